// mek_dev: the device database's part manager.
#pragma once
#include <memory>
#include <string>

#include "mek_dstr.h"

class STANDIN_DEVICE_SET;
struct STANDIN_PART;
struct STANDIN_DEVICE;

// A cheap object made per operation; it keeps the device set it was made
// from, so a later swap of the set does not change its answers.
class DEV_PART_MANAGER {
 public:
  DEV_PART_MANAGER();
  ~DEV_PART_MANAGER();

  DEV_DEVICE_ENUM get_device_of(DEV_PART_ENUM part) const;
  // The base device, or DEV_DEVICE_INVALID when there is none.
  DEV_DEVICE_ENUM get_base_device_of(DEV_DEVICE_ENUM device) const;
  // Resource 32 (processor subsystem): the part's count; other resources 0.
  DWORD get_device_resource_count_of(DEV_PART_ENUM part, DWORD resource) const;
  DWORD get_family_variant_of(DEV_PART_ENUM part) const;
  // The die type at a location; DEV_DIE_TYPE_NULL when none is listed.
  DEV_DIE_TYPE_ENUM get_device_die_type_of(DEV_PART_ENUM part, DEV_DIE_LOCATION_ENUM location) const;
  std::string get_hbm_code_of(DEV_PART_ENUM part) const;
  // Trait 48 (AS ordering part); other traits false.
  bool test_part_trait_of(DEV_PART_ENUM part, DWORD trait) const;

 private:
  const STANDIN_PART* part_of(DEV_PART_ENUM part) const;
  std::shared_ptr<const STANDIN_DEVICE_SET> m_set;
};
