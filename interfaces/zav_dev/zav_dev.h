// zav_dev: device grammar (names and PCFs) and part numbers. All members are
// static; names match without ASCII case, and a part is known by any of its
// orderable, package or programming names.
#pragma once
#include <string>

#include "rux_types.h"

class ZAVDEV_DEVICE_GRAMMAR_MGR {
 public:
  // "<family>_family" of a known device PCF or user string; "" otherwise.
  static std::string get_pcf_family_pcf(const std::string& device_pcf);
  // A known part's device PCF (lower case) and family PCF; outputs are left
  // unchanged for an unknown part.
  static void get_zav_pcfs(const std::string& part, std::string& device_pcf, std::string& family_pcf);
  // The same for a known device name (user string or PCF).
  static void get_dev_pcfs(const std::string& device_name, std::string& device_pcf, std::string& family_pcf);
  // A known part's programming name; the input unchanged otherwise. The
  // flags are accepted and ignored.
  static std::string get_zav_name(const std::string& name, bool flag, bool reserved);
  // A known part's package name; the input unchanged otherwise.
  static std::string get_package_name(const std::string& name, bool reserved);
};

class ZAVDEV_MGR {
 public:
  // The part's part-number index; 0xFFFFFFFF when unknown or absent.
  static DWORD get_opn_enum(const std::string& part);
  // The part's 48-bit part-number hash; all ones when unknown.
  static QWORD get_opn_hash(const std::string& part);
  // Orderable name of the part with that index; "" if none.
  static std::string get_opn(DWORD index);
  // Orderable name of the part with that hash (bits 0-47 compared); "" if none.
  static std::string get_opn_from_hash(QWORD hash);
  // Orderable name of the device's first part (file order); "" if none.
  static std::string get_part_name_from_pcf(const std::string& device_pcf);
};
