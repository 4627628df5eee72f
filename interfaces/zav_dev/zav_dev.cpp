/*
 * Answers device-name and part-number queries from the shared device set, which each call fetches
 * afresh with STANDIN_DEVICE_SET::get(). The two helpers in the anonymous namespace record an
 * "unknown part" or "unknown device" error whenever a name look-up fails. Each public method then
 * only picks its fallback: an empty string, the input unchanged, outputs left untouched, or an
 * all-ones sentinel. The reverse look-ups (by index, by hash, and from device to part) walk the
 * part list in order and return the first match.
 */
#include "zav_dev.h"

#include "standin_device_set.h"

namespace {

// Returned by get_opn_enum both for an unknown part and for a known part without an index; only
// the error text tells the two apart.
const DWORD NO_OPN_INDEX = 0xFFFFFFFF;
const QWORD NO_OPN_HASH = 0xFFFFFFFFFFFFFFFFull;
// Only bits 0-47 take part in hash matching. Two hashes that differ only above bit 47 therefore
// find the same part.
const QWORD OPN_HASH_MASK = 0xFFFFFFFFFFFFull;

const STANDIN_PART* known_part(const STANDIN_DEVICE_SET& set, const std::string& name) {
  const STANDIN_PART* part = set.find_part(name);
  if (!part) standin_set_last_error("unknown part \"" + name + "\"");
  return part;
}

const STANDIN_DEVICE* known_device(const STANDIN_DEVICE_SET& set, const std::string& name) {
  const STANDIN_DEVICE* device = set.find_device(name);
  if (!device) standin_set_last_error("unknown device \"" + name + "\"");
  return device;
}

}  // namespace

std::string ZAVDEV_DEVICE_GRAMMAR_MGR::get_pcf_family_pcf(const std::string& device_pcf) {
  auto set = STANDIN_DEVICE_SET::get();
  const STANDIN_DEVICE* device = known_device(*set, device_pcf);
  // An unknown device gives "" here, never a family name.
  return device ? device->family->family_pcf() : std::string();
}

void ZAVDEV_DEVICE_GRAMMAR_MGR::get_zav_pcfs(const std::string& part, std::string& device_pcf,
                                             std::string& family_pcf) {
  auto set = STANDIN_DEVICE_SET::get();
  const STANDIN_PART* p = known_part(*set, part);
  // The outputs are assigned only after the look-up succeeds, so on failure they keep whatever the
  // caller put in them.
  if (!p) return;
  device_pcf = p->device->pcf;
  family_pcf = p->device->family->family_pcf();
}

void ZAVDEV_DEVICE_GRAMMAR_MGR::get_dev_pcfs(const std::string& device_name, std::string& device_pcf,
                                             std::string& family_pcf) {
  auto set = STANDIN_DEVICE_SET::get();
  const STANDIN_DEVICE* device = known_device(*set, device_name);
  if (!device) return;
  device_pcf = device->pcf;
  family_pcf = device->family->family_pcf();
}

// Both flags are unnamed and never read; the answer depends only on the name.
std::string ZAVDEV_DEVICE_GRAMMAR_MGR::get_zav_name(const std::string& name, bool, bool) {
  auto set = STANDIN_DEVICE_SET::get();
  const STANDIN_PART* p = known_part(*set, name);
  return p ? p->zav_name : name;
}

std::string ZAVDEV_DEVICE_GRAMMAR_MGR::get_package_name(const std::string& name, bool) {
  auto set = STANDIN_DEVICE_SET::get();
  const STANDIN_PART* p = known_part(*set, name);
  return p ? p->package : name;
}

DWORD ZAVDEV_MGR::get_opn_enum(const std::string& part) {
  auto set = STANDIN_DEVICE_SET::get();
  const STANDIN_PART* p = known_part(*set, part);
  if (!p) return NO_OPN_INDEX;
  // A part can be known yet carry no index. It then gets the same sentinel as an unknown part,
  // with its own error message.
  if (!p->has_opn_index) {
    standin_set_last_error("part \"" + p->name + "\" has no part-number index");
    return NO_OPN_INDEX;
  }
  return p->opn_index;
}

QWORD ZAVDEV_MGR::get_opn_hash(const std::string& part) {
  auto set = STANDIN_DEVICE_SET::get();
  const STANDIN_PART* p = known_part(*set, part);
  // A known part's hash is returned as stored, without the 48-bit mask applied.
  return p ? p->opn_hash : NO_OPN_HASH;
}

std::string ZAVDEV_MGR::get_opn(DWORD index) {
  auto set = STANDIN_DEVICE_SET::get();
  // Parts without an index are skipped, even when their opn_index field holds the requested value.
  for (const STANDIN_PART& p : set->parts())
    if (p.has_opn_index && p.opn_index == index) return p.name;
  standin_set_last_error("no part has part-number index " + std::to_string(index));
  return std::string();
}

std::string ZAVDEV_MGR::get_opn_from_hash(QWORD hash) {
  auto set = STANDIN_DEVICE_SET::get();
  // Both sides are masked before comparing. For example, a hash whose high 16 bits are set still
  // matches a part whose stored hash has the same low 48 bits.
  for (const STANDIN_PART& p : set->parts())
    if ((p.opn_hash & OPN_HASH_MASK) == (hash & OPN_HASH_MASK)) return p.name;
  standin_set_last_error("no part has the part-number hash " + std::to_string(hash));
  return std::string();
}

std::string ZAVDEV_MGR::get_part_name_from_pcf(const std::string& device_pcf) {
  auto set = STANDIN_DEVICE_SET::get();
  const STANDIN_DEVICE* device = known_device(*set, device_pcf);
  if (!device) return std::string();
  // The match is by pointer identity with the device found above. The first such part in the set's
  // order wins.
  for (const STANDIN_PART& p : set->parts())
    if (p.device == device) return p.name;
  standin_set_last_error("device \"" + device->pcf + "\" has no part");
  return std::string();
}
