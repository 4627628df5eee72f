// What the library learns about a design image as a whole: its device and
// family, the texts it stores, the named values derived from it and the first
// error found in it. The entry points that open an image fill it in for the
// caller (kestro_mgr.h), so it is one of the public headers.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Generic value enumeration of design images (HPS orders, error types, DAP
// split modes); defined with the foundation's name tables.
enum ZAV_KESTRO_GENERIC_ENUM : uint32_t;

// Device and family of the image.
struct KESTRO_SOF_BASIC_INFO {
  std::string device_pcf;                   // empty until resolved
  std::string family_pcf;                   // empty until resolved
  bool support_kestro = false;              // the family is one this library assembles
  std::vector<std::string> family_variant;  // part tags from the device database, in test order
};

// Texts stored in the image.
struct KESTRO_SOF_METADATA_INFO {
  std::string device_name;  // always upper case
  std::string creator;
  std::string pof_string1;
  std::string pof_string2;
  std::string comment;
};

// Named values derived from the image. Names have 1 to 255 characters and are
// compared as byte strings.
struct KESTRO_SOF_VALUE_INFO {
  std::map<std::string, bool> bool_values;
  std::map<std::string, uint32_t> dword_values;
  std::map<std::string, std::string> string_values;
  std::map<std::string, ZAV_KESTRO_GENERIC_ENUM> enum_values;
  std::map<std::string, std::vector<uint8_t>> byte_values;

  // Insert a new name; an existing one is overwritten only when
  // allow_duplication is set.
  void set_bool(const std::string& name, bool value, bool allow_duplication);
  void set_dword(const std::string& name, uint32_t value, bool allow_duplication);
  void set_enum(const std::string& name, ZAV_KESTRO_GENERIC_ENUM value, bool allow_duplication);
  void set_bytes(const std::string& name, std::vector<uint8_t> value, bool allow_duplication);

  // The stored boolean of a name. `found` (may be null) tells whether the name
  // exists; a missing name gives `default_value` when allow_missing is set.
  bool get_bool(const std::string& name, bool* found, bool allow_missing, bool default_value) const;
  // The same for a 32-bit value and for a byte vector (a copy; a missing
  // name gives an empty vector when allowed).
  uint32_t get_dword(const std::string& name, bool* found, bool allow_missing, uint32_t default_value) const;
  std::vector<uint8_t> get_bytes(const std::string& name, bool* found, bool allow_missing) const;
};

// The first error found in the image; an image has an error exactly when msg
// is not empty.
struct KESTRO_SOF_ERROR_INFO {
  uint8_t flag = 0;                // the power-management VID mode asked for the error
  ZAV_KESTRO_GENERIC_ENUM type{};  // error type
  std::string reason;              // "corrupted", "incompatible", "incomplete", "invalid", "not enabled"
  std::string msg;
};

struct KESTRO_SOF_DEVICE_INFO {
  KESTRO_SOF_BASIC_INFO basic_info;
  KESTRO_SOF_METADATA_INFO metadata_info;
  KESTRO_SOF_VALUE_INFO value_info;
  KESTRO_SOF_ERROR_INFO error_info;
  uint32_t firmware_name_width = 0;  // longest name of firmware_list, for aligned printing
  std::vector<std::pair<std::string, std::string>> firmware_list;  // CMF and firmware (name, value)
};
