/*
 * Maps device, part and die-location names to enumerations and back, for callers without a part
 * manager. Each call fetches the current set through STANDIN_DEVICE_SET::get(), so it sees the
 * latest loaded set and can throw on a failed first load. On a miss it stores error text and
 * returns the invalid or empty value.
 */
#include "mek_dstr.h"

#include "standin_device_set.h"

DEV_DEVICE_ENUM dstr_get_dev_device_enum_by_string(const std::string& name) {
  const STANDIN_DEVICE* device = STANDIN_DEVICE_SET::get()->find_device(name);
  if (!device) {
    standin_set_last_error("unknown device \"" + name + "\"");
    return DEV_DEVICE_INVALID;
  }
  return static_cast<DEV_DEVICE_ENUM>(device->enumeration);
}

// Only the orderable name is compared, not the package or programming name that find_part also
// accepts. The first match in file order wins.
DEV_PART_ENUM dstr_get_dev_part_enum_by_string(const std::string& name) {
  for (const STANDIN_PART& part : STANDIN_DEVICE_SET::get()->parts())
    if (standin_equal_nocase(part.name, name)) return static_cast<DEV_PART_ENUM>(part.enumeration);
  standin_set_last_error("unknown orderable part \"" + name + "\"");
  return DEV_PART_INVALID;
}

std::string dstr_get_user_string(DEV_DEVICE_ENUM e) {
  const STANDIN_DEVICE* device = STANDIN_DEVICE_SET::get()->find_device_by_enum(e);
  if (!device) {
    standin_set_last_error("unknown device enumeration " + std::to_string(static_cast<DWORD>(e)));
    return std::string();
  }
  return device->user_string;
}

std::string dstr_get_user_string(DEV_DIE_TYPE_ENUM d) {
  std::string name = standin_die_type_name(d);
  // An empty name from standin_die_type_name means the number is not a die type.
  if (name.empty()) standin_set_last_error("unknown die type " + std::to_string(static_cast<DWORD>(d)));
  return name;
}

DEV_DIE_LOCATION_ENUM dstr_get_dev_die_location_enum_by_string(const std::string& name) {
  // Matches the name in any case and gives 0..10, or -1 when unknown.
  int location = standin_die_location_of(name);
  if (location < 0) {
    standin_set_last_error("unknown die location \"" + name + "\"");
    return DEV_DIE_LOCATION_INVALID;
  }
  return static_cast<DEV_DIE_LOCATION_ENUM>(location);
}
