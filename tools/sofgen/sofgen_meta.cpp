// Meta descriptions ("sof_meta.pb") of the synthetic device set: the section
// layout of each device's default image without payloads, one file per
// device-database folder, and the byte-exact check of the committed files.
#include <algorithm>
#include <map>
#include <memory>

#include "kestro_common.h"
#include "kestro_family_traits.h"
#include "pof_wire.pb.h"
#include "rux_whole_file.h"
#include "sofgen.h"
#include "sofgen_internal.h"
#include "standin_device_set.h"
#include "zav_common.h"
#include "zav_pof.h"

namespace {

constexpr uint64_t MAX_META = 64ull << 20;  // what the design-image layer parses
const char META_FILE[] = "sof_meta.pb";

// A device PCF becomes a folder name and a meta's device entry: one path
// piece of lower-case letters, digits and '_'.
bool is_meta_name(const std::string& name) {
  if (name.empty() || name.size() > 64 || !KESTRO_COMMON::is_safe_path_piece(name)) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// "14nm/tk4h" and the like: where the meta of a device lives; a folder named
// by several devices holds the union of their layouts.
std::string meta_folder_of(const STANDIN_DEVICE& device) {
  const KESTRO_FAMILY_TRAITS* family = KESTRO_FAMILY_TRAITS::find(device.family_name);
  return family == nullptr ? std::string() : family->meta_folder(device.pcf);
}

void add_type(POF_WIRE::SECTOR_RECORD& record, const SOFGEN_SECTION& section) {
  POF_WIRE::SECTION_TYPE* type = record.add_types();
  type->set_id(section.id);
  type->set_data_name(section.data_name);
  type->set_row(section.row);
  type->set_col(section.col);
  type->set_size(static_cast<DWORD>(section.data.size()));
}

// Merges a later device's sector into a record of the same CNT name and
// position: equal data names must agree, new ones are appended.
std::string merge_types(POF_WIRE::SECTOR_RECORD& record, const SOFGEN_SECTOR& sector, const std::string& pcf) {
  for (const SOFGEN_SECTION& section : sector.sections) {
    const POF_WIRE::SECTION_TYPE* same = nullptr;
    for (const POF_WIRE::SECTION_TYPE& t : record.types())
      if (t.data_name() == section.data_name) same = &t;
    if (same == nullptr) {
      add_type(record, section);
      continue;
    }
    if (same->id() != section.id || same->row() != section.row || same->col() != section.col ||
        same->size() != section.data.size())
      return sofgen_format(
          "%s: %s x%u y%u %s has id %u, row %u, col %u, size %zu; an earlier device has %u, %u, %u, %u", pcf.c_str(),
          sector.cnt_name.c_str(), sector.x, sector.y, section.data_name.c_str(), section.id, section.row, section.col,
          section.data.size(), same->id(), same->row(), same->col(), same->size());
  }
  return "";
}

std::string make_meta(const std::vector<std::string>& names, std::vector<BYTE>& out) {
  if (names.empty()) return "No device for the meta description";
  std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::get();
  std::vector<const STANDIN_DEVICE*> devices;
  for (const std::string& name : names) {
    if (!KESTRO_COMMON::is_safe_path_piece(name)) return "Unsafe device PCF \"" + name + "\"";
    const STANDIN_DEVICE* device = set->find_device(name);
    if (device == nullptr || device->family == nullptr) return "Unknown device \"" + name + "\"";
    if (!is_meta_name(device->pcf)) return "Unsafe device PCF \"" + device->pcf + "\"";
    if (std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(device);
  }
  std::sort(devices.begin(), devices.end(),
            [](const STANDIN_DEVICE* a, const STANDIN_DEVICE* b) { return a->pcf < b->pcf; });
  for (const STANDIN_DEVICE* device : devices) {
    if (device->family != devices[0]->family)
      return "Devices " + devices[0]->pcf + " and " + device->pcf + " are of different families";
  }

  POF_WIRE::META meta;
  meta.set_format(1);
  meta.set_comment("Untitled");
  // The debug writer unswizzles what it builds when asked to, as for the
  // default images.
  meta.set_swizzler(1);
  for (const STANDIN_DEVICE* device : devices) {
    meta.add_devices(device->pcf);
    SOFGEN_IMAGE image;
    std::string error = sofgen_from_device(device->pcf, ".dmsf", SOFGEN_FILL_ZERO, image);
    if (!error.empty()) return error;
    for (const SOFGEN_SECTOR& sector : image.sectors) {
      POF_WIRE::SECTOR_RECORD* record = nullptr;
      for (POF_WIRE::SECTOR_RECORD& r : *meta.mutable_sectors())
        if (r.cnt_name() == sector.cnt_name && r.x() == sector.x && r.y() == sector.y) record = &r;
      if (record != nullptr) {
        error = merge_types(*record, sector, device->pcf);
        if (!error.empty()) return error;
        continue;
      }
      record = meta.add_sectors();
      record->set_cnt_name(sector.cnt_name);
      record->set_tile_type(sector.tile_type);
      record->set_x(sector.x);
      record->set_y(sector.y);
      record->set_has_data(false);
      for (const SOFGEN_SECTION& section : sector.sections) add_type(*record, section);
    }
  }
  // Section types in ascending id, as in every record we write; a type
  // merged in from a later device takes its place by id.
  for (POF_WIRE::SECTOR_RECORD& record : *meta.mutable_sectors()) {
    std::stable_sort(record.mutable_types()->begin(), record.mutable_types()->end(),
                     [](const POF_WIRE::SECTION_TYPE& a, const POF_WIRE::SECTION_TYPE& b) { return a.id() < b.id(); });
  }
  std::vector<BYTE> bytes;
  if (!sofgen_serialise(meta, bytes)) return "Meta description does not serialise";
  // What is shipped must pass the strict rules the library reads it with.
  std::unique_ptr<POF_META> check(pof_get_io_factory()->parse_meta(bytes, true));
  if (check == nullptr) return pof_get_io_factory()->get_last_error();
  out.swap(bytes);
  return "";
}

// Every meta of the device set: relative folder -> device PCFs.
std::string meta_plan(std::map<std::string, std::vector<std::string>>& plan) {
  std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::get();
  for (const STANDIN_DEVICE& device : set->devices()) {
    if (!is_meta_name(device.pcf)) return "Unsafe device PCF \"" + device.pcf + "\"";
    const std::string folder = meta_folder_of(device);
    if (folder.empty()) return "Device " + device.pcf + " has no meta folder";
    plan[folder].push_back(device.pcf);
  }
  return "";
}

std::string meta_path(const std::string& db_folder, const std::string& folder) {
  std::string path = db_folder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + folder + "/" + META_FILE;
}

// The files of every device folder, written as one set: all of them or, on
// a failure or an interrupt, none, the earlier ones left as they were.
std::string write_metas(const std::string& db_folder) {
  std::map<std::string, std::vector<std::string>> plan;
  std::string error = meta_plan(plan);
  if (!error.empty()) return error;
  RUX_WHOLE_FILE_SET files;
  for (const auto& entry : plan) {
    std::vector<BYTE> bytes;
    error = make_meta(entry.second, bytes);
    if (!error.empty()) return entry.first + ": " + error;
    const std::pair<const void*, size_t> part(bytes.data(), bytes.size());
    if (!files.add(meta_path(db_folder, entry.first), &part, 1)) return files.error();
  }
  return files.commit() ? "" : files.error();
}

std::string check_metas(const std::string& db_folder) {
  std::map<std::string, std::vector<std::string>> plan;
  std::string error = meta_plan(plan);
  if (!error.empty()) return error;
  std::string differences;
  for (const auto& entry : plan) {
    std::vector<BYTE> expected;
    error = make_meta(entry.second, expected);
    if (!error.empty()) return entry.first + ": " + error;
    const std::string path = meta_path(db_folder, entry.first);
    error = sofgen_compare_shipped(path, MAX_META, expected);
    if (!error.empty()) differences += (differences.empty() ? "" : "\n") + error;
  }
  return differences;
}

}  // namespace

std::string sofgen_make_meta(const std::vector<std::string>& device_pcfs, std::vector<BYTE>& out) {
  return sofgen_guarded([&] { return make_meta(device_pcfs, out); }, "Device set: ");
}

std::string sofgen_write_metas(const std::string& db_folder) {
  return sofgen_guarded([&] { return write_metas(db_folder); }, "Device set: ");
}

std::string sofgen_check_metas(const std::string& db_folder) {
  return sofgen_guarded([&] { return check_metas(db_folder); }, "Device set: ");
}
