/*
 * Answers part and device queries for DEV_PART_MANAGER from the device-set snapshot taken at
 * construction. Every part query first goes through part_of. When the enumeration is unknown,
 * part_of stores thread-local error text, and the caller then returns a neutral value:
 * DEV_DEVICE_INVALID, 0, DEV_DIE_TYPE_NULL, an empty string or false.
 */
#include "mek_dev.h"

#include "standin_device_set.h"

namespace {
// Resource number of the processor subsystem; trait number of an AS ordering part.
const DWORD RESOURCE_HPS = 32;
const DWORD TRAIT_AS_OPN = 48;
}  // namespace

// STANDIN_DEVICE_SET::get() throws std::runtime_error if the default set cannot be loaded. Holding
// its shared_ptr keeps this snapshot alive after a later load() replaces the set.
DEV_PART_MANAGER::DEV_PART_MANAGER() : m_set(STANDIN_DEVICE_SET::get()) {}

DEV_PART_MANAGER::~DEV_PART_MANAGER() = default;

const STANDIN_PART* DEV_PART_MANAGER::part_of(DEV_PART_ENUM part) const {
  const STANDIN_PART* found = m_set->find_part_by_enum(part);
  if (!found) standin_set_last_error("unknown part enumeration " + std::to_string(static_cast<DWORD>(part)));
  return found;
}

DEV_DEVICE_ENUM DEV_PART_MANAGER::get_device_of(DEV_PART_ENUM part) const {
  const STANDIN_PART* p = part_of(part);
  return p ? static_cast<DEV_DEVICE_ENUM>(p->device->enumeration) : DEV_DEVICE_INVALID;
}

DEV_DEVICE_ENUM DEV_PART_MANAGER::get_base_device_of(DEV_DEVICE_ENUM device) const {
  const STANDIN_DEVICE* d = m_set->find_device_by_enum(device);
  if (!d) {
    standin_set_last_error("unknown device enumeration " + std::to_string(static_cast<DWORD>(device)));
    return DEV_DEVICE_INVALID;
  }
  // A known device with no base also yields DEV_DEVICE_INVALID, but without error text.
  return d->base_device ? static_cast<DEV_DEVICE_ENUM>(d->base_device->enumeration) : DEV_DEVICE_INVALID;
}

DWORD DEV_PART_MANAGER::get_device_resource_count_of(DEV_PART_ENUM part, DWORD resource) const {
  const STANDIN_PART* p = part_of(part);
  if (!p) return 0;
  // Only resource 32 carries a count; any other resource number gives 0 for a known part.
  return resource == RESOURCE_HPS ? p->hps : 0;
}

DWORD DEV_PART_MANAGER::get_family_variant_of(DEV_PART_ENUM part) const {
  const STANDIN_PART* p = part_of(part);
  return p ? p->family_variant : 0;
}

DEV_DIE_TYPE_ENUM DEV_PART_MANAGER::get_device_die_type_of(DEV_PART_ENUM part, DEV_DIE_LOCATION_ENUM location) const {
  const STANDIN_PART* p = part_of(part);
  if (!p) return DEV_DIE_TYPE_NULL;
  // die_types has 11 entries, so locations 0..10 are valid; 11 or more would index past the array.
  if (location >= STANDIN_DIE_LOCATION_COUNT) {
    standin_set_last_error("invalid die location " + std::to_string(static_cast<DWORD>(location)));
    return DEV_DIE_TYPE_NULL;
  }
  // A location the file did not list returns the stored default 45.
  return static_cast<DEV_DIE_TYPE_ENUM>(p->die_types[location]);
}

std::string DEV_PART_MANAGER::get_hbm_code_of(DEV_PART_ENUM part) const {
  const STANDIN_PART* p = part_of(part);
  return p ? p->hbm : std::string();
}

bool DEV_PART_MANAGER::test_part_trait_of(DEV_PART_ENUM part, DWORD trait) const {
  const STANDIN_PART* p = part_of(part);
  if (!p) return false;
  return trait == TRAIT_AS_OPN && p->as_opn;
}
