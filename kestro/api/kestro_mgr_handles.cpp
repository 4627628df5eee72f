// Design-image reader handles of the public interface: opening an image as an
// opaque reader (or taking back the finished bitstreams embedded in it),
// copying, querying and releasing readers, and the reader of embedded
// bitstream blobs.
#include <cstring>
#include <string>
#include <vector>

#include "kestro_block_reader.h"
#include "kestro_common.h"
#include "kestro_common_dev.h"
#include "kestro_common_firmware.h"
#include "kestro_info.h"
#include "kestro_mgr.h"
#include "kestro_mgr_call.h"
#include "kestro_owned.h"
#include "kestro_sof_helper.h"
#include "kestro_sof_reader.h"
#include "kestro_sof_writer.h"
#include "rux_cfg_ini.h"
#include "rux_fio.h"
#include "zav_common.h"
#include "zav_common_ini.h"
#include "zav_common_zip.h"
#include "zav_holv.h"

namespace {

// Pairs of the bitstream set.
constexpr uint32_t SET_DEVICE_INFO = 0;
constexpr uint32_t SET_DATA1 = 1;
constexpr uint32_t SET_DATA2 = 2;
// Developer setting that names the archive of the enablement check.
constexpr uint32_t DEVELOPER_ENABLEMENT_ARCHIVE = 5;
// Bit of the INI debug features that switches stand-alone mode on.
constexpr int DEBUG_FEATURE_STANDALONE = 1 << 2;
// Vsections served by the queries, with their kinds.
constexpr const char CORE_STRINGS_NAME[] = "ENCRYPTED_IP_CORE_STRINGS";
constexpr uint32_t CORE_STRINGS_KIND = 3;
constexpr const char DEBUG_FILES_NAME[] = "TORVANE_DEBUG_FILES";
constexpr uint32_t DEBUG_FILES_KIND = 2;

// The six pairs that the bitstream set reader fills with plain new[] copies,
// freed on every way out.
struct BITSTREAM_SET {
  ZAV_KESTRO_BITSTEAM set;
  BITSTREAM_SET() = default;
  BITSTREAM_SET(const BITSTREAM_SET&) = delete;
  BITSTREAM_SET& operator=(const BITSTREAM_SET&) = delete;
  ~BITSTREAM_SET() {
    for (ZAV_KESTRO_BLOB& blob : set.blobs) delete[] blob.data;
  }
};

// Hands a reader made by this call out. What the tracker recorded from
// `mark` on is the reader's: once handed out, it is the caller's, and a later
// call's bulk release on an internal error must not destroy it under the
// caller.
KESTRO_SOF_READER* hand_out(KESTRO_OWNED_OBJECT<KESTRO_SOF_READER>& made, uint64_t mark) {
  KESTRO_SOF_READER* handed = made.take();
  if (handed != nullptr) KESTRO_SETTING_MGR::hand_mem_ptrs_to_caller(mark);
  return handed;
}

// The first vsection of that kind and exact name, or null.
const KESTRO_SOF_VDATA* find_vsection(KESTRO_SOF_READER* reader, uint32_t kind, const char* name) {
  std::vector<KESTRO_SOF_VDATA*>* sof_vdata = reader->get_vdata_list();
  KESTRO_CHECK(sof_vdata != NULL);
  for (const KESTRO_SOF_VDATA* vdata : *sof_vdata) {
    if (vdata != nullptr && vdata->type == kind && vdata->name == name) return vdata;
  }
  return nullptr;
}

// What the records of an embedded bitstream gave.
struct EMBEDDED_RESULT {
  bool used = false;
  KESTRO_DATA_ITEMS full_data;
  KESTRO_DATA_ITEMS io_data;
};

// The bitstream set of a ptag-61 record: device information into `info`
// (when given), data1 and data2 into the result's lists.
void read_bitstream_set(const KESTRO_POF_PTAG_DATA& record, KESTRO_SOF_DEVICE_INFO* info, EMBEDDED_RESULT& result,
                        void (*read_blob)(const uint8_t*, uint32_t, std::vector<KESTRO_DATA>&)) {
  BITSTREAM_SET bitstream;
  KESTRO_CHECK_MSG(HOLV_DATA_SERVER::read_kestro_bitstream(bitstream.set, record.data, record.size),
                   "Embedded bitstream record of %u bytes is malformed", record.size);
  const ZAV_KESTRO_BLOB& device_info = bitstream.set.blobs[SET_DEVICE_INFO];
  const ZAV_KESTRO_BLOB& data1 = bitstream.set.blobs[SET_DATA1];
  const ZAV_KESTRO_BLOB& data2 = bitstream.set.blobs[SET_DATA2];
  KESTRO_CHECK_MSG(device_info.size > 0 && device_info.data != NULL, "%s",
                   "bitstream.device_info.size > 0 && bitstream.device_info.data != NULL");
  KESTRO_CHECK_MSG(data1.size > 0 && data1.data != NULL, "%s",
                   "bitstream.data1.size > 0 && bitstream.data1.data != NULL");

  KESTRO_INFO::print_relative(1, "Read Device info");
  if (info != nullptr) {
    KESTRO_CHECK_MSG(HOLV_DATA_SERVER::read_kestro_device_info(*info, device_info.data, device_info.size),
                     "Embedded device information of %u bytes is malformed", device_info.size);
  }
  KESTRO_INFO::print_relative(1, "Read Data1");
  read_blob(data1.data, data1.size, result.full_data.list);
  if (data2.size > 0 && data2.data != NULL) {
    KESTRO_INFO::print_relative(1, "Read Data2");
    read_blob(data2.data, data2.size, result.io_data.list);
  } else {
    KESTRO_CHECK_MSG(data2.size == 0 && data2.data == NULL, "%s",
                     "bitstream.data2.size == 0 && bitstream.data2.data == NULL");
  }
  if (info != nullptr) {
    KESTRO_INFO::print_relative(1, "CMF and Firmware information:");
    if (KESTRO_SETTING_MGR::is_standalone_exe()) {
      const int width = static_cast<int>(info->firmware_name_width);
      for (const auto& firmware : info->firmware_list) {
        ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, KESTRO_SETTING_MGR::get_info_offset() + 2, "%-*s : %s", width,
                                  firmware.first.c_str(), firmware.second.c_str());
      }
    }
  }
  result.used = true;
}

// Walks the image's records for an embedded bitstream: a version record of
// version 1 and then the bitstream set. Another version means the bitstream
// must be built again, so nothing is used.
void read_embedded_bitstream(const std::string& sof_file, KESTRO_SOF_DEVICE_INFO* info, EMBEDDED_RESULT& result,
                             void (*read_blob)(const uint8_t*, uint32_t, std::vector<KESTRO_DATA>&)) {
  KESTRO_SOF_CONTAINER sof;
  KESTRO_SOF_HELPER::read_sof_records(sof_file, sof, false,
                                      {KESTRO_SOF_EMBEDDED_VERSION_PTAG, KESTRO_SOF_EMBEDDED_PTAG});
  // 0: nothing seen yet, 1: a version record of the readable version seen.
  uint32_t kestro_tracking = 0;
  for (const KESTRO_POF_PTAG_DATA* ptag : sof.datas) {
    if (ptag->ptag == KESTRO_SOF_EMBEDDED_VERSION_PTAG) {
      KESTRO_CHECK(kestro_tracking == 0);
      ZAV_KESTRO_BITSTEAM_VERSION version;
      KESTRO_CHECK_MSG(HOLV_DATA_SERVER::read_kestro_bitstream_version(version, ptag->data, ptag->size),
                       "Embedded bitstream version record of %u bytes is malformed", ptag->size);
      if (version.version != KESTRO_SOF_EMBEDDED_VERSION) return;
      kestro_tracking = 1;
    } else if (ptag->ptag == KESTRO_SOF_EMBEDDED_PTAG) {
      KESTRO_CHECK(kestro_tracking == 1);
      read_bitstream_set(*ptag, info, result, read_blob);
      return;
    }
  }
}

// Marks the image's device as not enabled when the production archive holds
// no firmware of it under a SHA-256 folder. Without an archive nothing is
// checked.
void check_device_enabled(KESTRO_SOF_DEVICE_INFO& info) {
  std::string archive = ZAV_COMMON_INI::get_encrypted_string(DEVELOPER_ENABLEMENT_ARCHIVE, false);
  if (archive.empty()) {
    archive = KESTRO_COMMON_FIRMWARE::find_official_firmware_zip_path("PROD", info.basic_info.device_pcf,
                                                                      info.basic_info.family_pcf, nullptr);
  }
  if (archive.empty() || !FIO_FILE_SYSTEM::exists(archive.c_str())) return;

  // Only the names count: they come from the archive's directory, and no
  // entry is inflated.
  std::vector<std::string> names;
  const std::string error = ZAV_COMMON_ZIP::get_file_names(archive, names);
  refuse_bad_input(archive, [&] {
    KESTRO_CHECK_MSG(error.empty(), "%s", error.c_str());
    KESTRO_CHECK_MSG(!names.empty(), "Firmware zip %s holds no files", archive.c_str());
  });
  bool enabled = false;
  const std::string prefix = info.basic_info.device_pcf + "/SHA_256/";
  for (const std::string& name : names) {
    if (name.compare(0, prefix.size(), prefix) == 0) enabled = true;
  }
  if (!enabled) {
    KESTRO_SOF_HELPER::set_sof_error(info.error_info, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_NOT_ENABLED, "not enabled",
                                     "Device %s is not enabled", info.basic_info.device_pcf.c_str());
  }
}

}  // namespace

void* KESTRO_MGR::get_sof_reader_ptr(std::string sof_file, const std::string& smsf_file, KESTRO_SOF_DEVICE_INFO* info,
                                     bool swizzle, bool unswizzle, bool use_embedded,
                                     std::vector<KESTRO_DATA>& full_data, std::vector<KESTRO_DATA>& io_data,
                                     std::vector<KESTRO_MSG>& msgs, void* sof_reader) {
  const KESTRO_MGR_CALL call;
  if ((cfg_get_int_value("KESTRO_DEBUG_FEATURE", 0) & DEBUG_FEATURE_STANDALONE) != 0)
    KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_CHECK_MSG(!sof_file.empty() && full_data.size() == 0 && io_data.size() == 0, "%s",
                   "!sof_file.empty() && full_data.size() == 0 && io_data.size() == 0");

  // The caller's lists and device information get the embedded bitstream
  // only once all of it has been read.
  EMBEDDED_RESULT embedded;
  KESTRO_SOF_DEVICE_INFO embedded_info;
  if (use_embedded) {
    refuse_bad_input(sof_file, [&] {
      read_embedded_bitstream(sof_file, info != nullptr ? &embedded_info : nullptr, embedded,
                              &KESTRO_MGR::get_embedded_rbf_from_data);
    });
  }

  // A reader made here is released unless the call hands it out.
  const uint64_t mark = KESTRO_SETTING_MGR::get_mem_mark();
  KESTRO_OWNED_OBJECT<KESTRO_SOF_READER> made;
  KESTRO_SOF_READER* reader = nullptr;
  if (embedded.used) {
    if (info != nullptr) *info = embedded_info;
    embedded.full_data.hand_to(full_data);
    embedded.io_data.hand_to(io_data);
  } else {
    reader = static_cast<KESTRO_SOF_READER*>(sof_reader);
    if (reader == nullptr) {
      made.track(new KESTRO_SOF_READER(sof_file, "", smsf_file, swizzle, unswizzle, 2, &msgs));
      reader = made.get();
    }
    KESTRO_CHECK_MSG(reader != nullptr, "%s", "sof_reader");
    if (info != nullptr) KESTRO_SOF_HELPER::copy_device_info(*reader->get_device_info(), *info);
  }

  if (full_data.empty() && io_data.empty() && info != nullptr && info->error_info.msg.empty() &&
      info->basic_info.support_kestro) {
    // An archive that cannot be read is refused as the archive's fault, a
    // device name that cannot name one as the image's.
    refuse_bad_input(sof_file, [&] { check_device_enabled(*info); });
  }
  hand_out(made, mark);
  return reader;
}

void* KESTRO_MGR::duplicate_sof_reader_ptr(void* sof_reader) {
  const KESTRO_MGR_CALL call;
  if (sof_reader == nullptr) return nullptr;
  const uint64_t mark = KESTRO_SETTING_MGR::get_mem_mark();
  KESTRO_OWNED_OBJECT<KESTRO_SOF_READER> made;
  made.track(new KESTRO_SOF_READER(*static_cast<KESTRO_SOF_READER*>(sof_reader)));
  return hand_out(made, mark);
}

void KESTRO_MGR::delete_sof_reader_ptr(void* sof_reader) {
  const KESTRO_MGR_CALL call;
  KESTRO_SOF_READER* reader = static_cast<KESTRO_SOF_READER*>(sof_reader);
  KESTRO_RELEASE_OBJECT(reader);
}

bool KESTRO_MGR::is_sof_reader_file_match(void* sof_reader, std::string sof_file, std::string smsf_file) {
  const KESTRO_MGR_CALL call;
  if (sof_reader == nullptr) return false;
  KESTRO_SOF_READER* reader = static_cast<KESTRO_SOF_READER*>(sof_reader);
  return reader->get_sof_input() == sof_file && reader->get_smsf_input() == smsf_file;
}

std::string KESTRO_MGR::get_core_string(void* sof_reader) {
  const KESTRO_MGR_CALL call;
  if (sof_reader == nullptr) return std::string();
  const KESTRO_SOF_VDATA* vdata =
      find_vsection(static_cast<KESTRO_SOF_READER*>(sof_reader), CORE_STRINGS_KIND, CORE_STRINGS_NAME);
  if (vdata == nullptr || vdata->size == 0 || vdata->data == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(vdata->data), vdata->size);
}

void KESTRO_MGR::set_sof_reader_part(void* sof_reader, const std::string& part) {
  const KESTRO_MGR_CALL call;
  KESTRO_CHECK_MSG(sof_reader != nullptr, "%s", "sof_reader");
  KESTRO_SOF_READER* reader = static_cast<KESTRO_SOF_READER*>(sof_reader);
  std::string device_pcf;
  std::string family_pcf;
  const std::string listed = KESTRO_COMMON_DEV::find_listed_part(part, device_pcf, family_pcf);
  KESTRO_CHECK_MSG(!listed.empty(), "Part %s is no part of the parts list", part.c_str());
  const std::string& image_pcf = reader->get_device_info()->basic_info.device_pcf;
  KESTRO_CHECK_MSG(device_pcf == image_pcf, "Part %s is of device PCF %s, but the image is of device PCF %s",
                   part.c_str(), device_pcf.c_str(), image_pcf.c_str());
  // Dies and part numbers are looked up by the orderable name, the name an
  // image of the part records.
  const std::string orderable = KESTRO_COMMON_DEV::get_orderable_part_name(listed);
  KESTRO_CHECK_MSG(!orderable.empty(), "Part %s has no part number in the device set", part.c_str());
  reader->set_device_name(orderable);
}

uint8_t* KESTRO_MGR::get_sld_data(void* sof_reader, uint32_t& size) {
  const KESTRO_MGR_CALL call;
  size = 0;
  if (sof_reader == nullptr) return nullptr;
  const KESTRO_SOF_VDATA* vdata =
      find_vsection(static_cast<KESTRO_SOF_READER*>(sof_reader), DEBUG_FILES_KIND, DEBUG_FILES_NAME);
  if (vdata == nullptr) return nullptr;
  uint8_t* copy = new uint8_t[vdata->size]();
  if (vdata->size > 0 && vdata->data != nullptr) std::memcpy(copy, vdata->data, vdata->size);
  size = vdata->size;
  return copy;
}

void KESTRO_MGR::get_embedded_rbf_from_data(const uint8_t* kestro_data, uint32_t kestro_data_size,
                                            std::vector<KESTRO_DATA>& data) {
  KESTRO_CHECK_MSG(kestro_data_size > 0 && kestro_data != NULL, "%s", "kestro_data_size > 0 && kestro_data != NULL");
  KESTRO_CHECK(data.size() == 0);
  const KESTRO_BLOCK_READER blob(kestro_data, kestro_data_size);
  KESTRO_DATA_ITEMS items;
  uint64_t size = 0;
  while (size < kestro_data_size) {
    // Header and payload are both checked against the blob's end before a
    // byte of them is read.
    KESTRO_CHECK_MSG(blob.holds(size, KESTRO_SOF_EMBEDDED_ITEM_HEADER_SIZE), "%s", "size == kestro_data_size");
    const uint16_t type = blob.word(size, "embedded item type");
    KESTRO_CHECK_MSG(type != KESTRO_DATA_TYPE_DO_NOT_USE_MIN && type < KESTRO_DATA_TYPE_DO_NOT_USE_MAX,
                     "Detect unknown data type (%d) - Incompatible embedded bitstream, you need to update the "
                     "embedded bitstream using same build",
                     type);
    const uint32_t block_size = blob.dword(size + KESTRO_SOF_EMBEDDED_ITEM_SIZE_OFFSET, "embedded item size");
    KESTRO_CHECK_MSG(block_size > 0 && ((block_size % _4K_SIZE_) == 0), "%s",
                     "block_size > 0 && ((block_size % _4K_SIZE_) == 0)");
    KESTRO_CHECK_MSG(blob.holds(size + KESTRO_SOF_EMBEDDED_ITEM_HEADER_SIZE, block_size), "%s",
                     "size == kestro_data_size");
    uint8_t* block_data = new uint8_t[block_size]();
    KESTRO_CHECK(block_data != NULL);
    items.list.push_back({block_size, block_data, type});
    std::memcpy(block_data,
                blob.bytes(size + KESTRO_SOF_EMBEDDED_ITEM_HEADER_SIZE, block_size, "embedded item payload"),
                block_size);
    size += KESTRO_SOF_EMBEDDED_ITEM_HEADER_SIZE + block_size;
  }
  KESTRO_CHECK(size == kestro_data_size);
  items.hand_to(data);
}

void KESTRO_MGR::get_embedded_rbf_from_vdata(const KESTRO_SOF_VDATA* vdata_ptr, std::vector<KESTRO_DATA>& data) {
  KESTRO_CHECK(vdata_ptr != NULL);
  const KESTRO_SOF_VDATA* vdata = vdata_ptr;
  KESTRO_CHECK(vdata != NULL && vdata->size > 0 && vdata->data != NULL);
  KESTRO_CHECK(data.size() == 0);
  get_embedded_rbf_from_data(vdata->data, vdata->size, data);
}
