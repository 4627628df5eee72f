// The two container jobs of the design-image writer: boot-loader embedding
// (ptag 62) and bitstream embedding (ptags 60 and 61). Both read the whole
// container, change its records and write it back whole through the
// container writer, so a refusal at any step leaves an earlier output as it
// was and releases what was made through the tracker.
#include <cstdio>
#include <cstring>

#include "kestro_common.h"
#include "kestro_info.h"
#include "kestro_owned.h"
#include "kestro_sof_writer.h"
#include "rux_fio.h"
#include "zav_common.h"
#include "zav_pof.h"

namespace {

constexpr uint16_t BOOTLOADER_PTAG = 62;

// A new tracked array holding a copy of the bytes.
uint8_t* tracked_copy(const std::vector<BYTE>& bytes) {
  uint8_t* copy = new uint8_t[bytes.size()];
  KESTRO_TRACK_ARRAY(copy);
  std::memcpy(copy, bytes.data(), bytes.size());
  return copy;
}

// Gives a record new contents, releasing the old ones; the CRC read with the
// old contents no longer holds.
void replace_record_data(KESTRO_POF_PTAG_DATA* record, const std::vector<BYTE>& bytes, KESTRO_SOF_RECORD_CRCS& crcs) {
  crcs.erase(record);
  uint8_t* copy = tracked_copy(bytes);
  KESTRO_RELEASE_ARRAY(record->data);
  record->data = copy;
  record->size = static_cast<uint32_t>(bytes.size());
}

// Appends a record and counts it. The record joins the container before its
// bytes are made, so the container releases it on every path.
void append_record(KESTRO_SOF_CONTAINER& sof, uint16_t ptag, const std::vector<BYTE>& bytes,
                   KESTRO_SOF_RECORD_CRCS& crcs) {
  KESTRO_POF_PTAG_DATA* record = new KESTRO_POF_PTAG_DATA();
  KESTRO_TRACK_OBJECT(record);
  sof.datas.push_back(record);
  record->ptag = ptag;
  replace_record_data(record, bytes, crcs);
  sof.ptag_count += 1;
}

// Record contents are 32-bit sized; a larger serialised record cannot be
// stored.
void check_record_size(const std::vector<BYTE>& bytes) {
  KESTRO_CHECK_MSG(bytes.size() <= UINT32_MAX, "Design-image record of %zu bytes is too large", bytes.size());
}

}  // namespace

KESTRO_SOF_WRITER::KESTRO_SOF_WRITER(const std::string& input_file, const std::string& output_file,
                                     const std::vector<ZAV_KESTRO_BOOTLOADER>& bootloaders)
    : m_output_file(output_file), m_swizzle(false), m_io_factory(pof_get_io_factory()) {
  KESTRO_CHECK(FIO_FILE_SYSTEM::exists(input_file.c_str()));
  KESTRO_SOF_CONTAINER sof;
  // The records' CRCs as read, so the unchanged ones are not read again for
  // the new file's CRC.
  KESTRO_SOF_RECORD_CRCS crcs;
  KESTRO_SOF_HELPER::read_sof_file(input_file, sof, false, &crcs);

  // An empty list means: no boot loader in the copy.
  std::vector<BYTE> bootloader;
  if (!bootloaders.empty()) {
    HOLV_DATA_SERVER::write_kestro_bootloader(bootloaders, bootloader);
    check_record_size(bootloader);
  }
  bool used = bootloader.empty();

  for (auto it = sof.datas.begin(); it != sof.datas.end(); ++it) {
    if ((*it)->ptag != BOOTLOADER_PTAG) continue;
    if (bootloader.empty()) {
      KESTRO_POF_PTAG_DATA* removed = *it;
      sof.datas.erase(it);
      crcs.erase(removed);
      KESTRO_RELEASE_OBJECT(removed);
      sof.ptag_count -= 1;
      // An image with a second boot-loader record is refused: which of the
      // two it means is unknown.
      for (const KESTRO_POF_PTAG_DATA* ptag : sof.datas)
        KESTRO_CHECK_MSG(ptag->ptag != BOOTLOADER_PTAG, "%s", "ptag->ptag != 62");
    } else {
      KESTRO_INFO::print_stdout("Update bootloader data in the SOF");
      replace_record_data(*it, bootloader, crcs);
      used = true;
    }
    break;
  }

  if (!used) {
    KESTRO_INFO::print_stdout("Add bootloader data in the SOF");
    append_record(sof, BOOTLOADER_PTAG, bootloader, crcs);
    // What was appended must read back as a boot-loader list.
    std::vector<ZAV_KESTRO_BOOTLOADER> scratch;
    const bool parsed =
        HOLV_DATA_SERVER::read_kestro_bootloader(scratch, sof.datas.back()->data, sof.datas.back()->size);
    for (ZAV_KESTRO_BOOTLOADER& entry : scratch) delete[] entry.data;
    KESTRO_CHECK(parsed);
  }

  KESTRO_SOF_HELPER::write_sof_file(m_output_file, sof, &crcs);
}

KESTRO_SOF_WRITER::KESTRO_SOF_WRITER(const std::string& input_file, const std::string& output_file,
                                     const std::vector<KESTRO_DATA>* full_data, const std::vector<KESTRO_DATA>* io_data,
                                     const KESTRO_SOF_DEVICE_INFO* info)
    : m_output_file(output_file), m_swizzle(false), m_io_factory(pof_get_io_factory()) {
  KESTRO_CHECK(FIO_FILE_SYSTEM::exists(input_file.c_str()));
  KESTRO_CHECK(full_data != NULL && full_data->size() > 0);
  KESTRO_CHECK(io_data != NULL);
  KESTRO_CHECK(info != NULL);
  KESTRO_CHECK(info->basic_info.support_kestro && info->error_info.msg.empty());

  KESTRO_SOF_CONTAINER sof;
  KESTRO_SOF_RECORD_CRCS crcs;
  KESTRO_SOF_HELPER::read_sof_file(input_file, sof, false, &crcs);

  // Version record: this writer's version and the tool that embedded.
  std::vector<BYTE> kestro_version;
  {
    ZAV_KESTRO_BITSTEAM_VERSION version;
    version.version = KESTRO_SOF_EMBEDDED_VERSION;
    version.full_version = ZAV_COMMON::get_taviron_full_version();
    HOLV_DATA_SERVER::write_kestro_bitstream_version(version, kestro_version);
  }
  KESTRO_CHECK(kestro_version.size());

  // Bitstream record: device information, full items, IO items, three empty
  // pairs.
  ZAV_KESTRO_BITSTEAM pairs;
  // The pairs' tracked buffers, released when the job ends on any path (a
  // no-op for a block an internal error already freed).
  KESTRO_OWNED_ARRAY<BYTE> pair_bytes[3];
  {
    std::vector<BYTE> kestro;
    HOLV_DATA_SERVER::write_kestro_device_info(*info, kestro);
    KESTRO_CHECK(kestro.size());
    check_record_size(kestro);
    pair_bytes[0].reset(tracked_copy(kestro));
    pairs.blobs[0].data = pair_bytes[0].get();
    pairs.blobs[0].size = static_cast<uint32_t>(kestro.size());
  }
  {
    uint32_t size = 0;
    uint8_t* data = add_kestro_data(full_data, size);
    pair_bytes[1].reset(data);
    pairs.blobs[1].data = data;
    pairs.blobs[1].size = size;
    KESTRO_CHECK(data != NULL && size > 0);
  }
  if (!io_data->empty()) {
    uint32_t size = 0;
    uint8_t* data = add_kestro_data(io_data, size);
    pair_bytes[2].reset(data);
    pairs.blobs[2].data = data;
    pairs.blobs[2].size = size;
    KESTRO_CHECK(data != NULL && size > 0);
  }
  std::vector<BYTE> kestro;
  // The record holds the pairs whole: room for all of them at once, so the
  // bitstream bytes are copied once.
  uint64_t record_size = 6;
  for (const ZAV_KESTRO_BLOB& blob : pairs.blobs) record_size += 4 + uint64_t{blob.size};
  KESTRO_CHECK_MSG(record_size <= UINT32_MAX, "Design-image record of %llu bytes is too large",
                   static_cast<unsigned long long>(record_size));
  kestro.reserve(record_size);
  HOLV_DATA_SERVER::write_kestro_bitstream(pairs, kestro);
  KESTRO_CHECK(kestro.size());
  check_record_size(kestro);

  // 0: neither seen, 1: version seen, 3: version then bitstream seen.
  uint32_t kestro_tracking = 0;
  bool version_used = false;
  bool kestro_used = false;
  for (KESTRO_POF_PTAG_DATA* ptag : sof.datas) {
    if (ptag->ptag == KESTRO_SOF_EMBEDDED_VERSION_PTAG) {
      KESTRO_CHECK(kestro_tracking == 0);
      kestro_tracking = 1;
      replace_record_data(ptag, kestro_version, crcs);
      version_used = true;
    } else if (ptag->ptag == KESTRO_SOF_EMBEDDED_PTAG) {
      KESTRO_CHECK(kestro_tracking == 1);
      kestro_tracking = 3;
      KESTRO_CHECK(ptag->data != NULL);
      replace_record_data(ptag, kestro, crcs);
      kestro_used = true;
    }
  }
  KESTRO_CHECK(kestro_tracking == 0 || kestro_tracking == 3);
  if (!version_used) append_record(sof, KESTRO_SOF_EMBEDDED_VERSION_PTAG, kestro_version, crcs);
  if (!kestro_used) append_record(sof, KESTRO_SOF_EMBEDDED_PTAG, kestro, crcs);

  KESTRO_SOF_HELPER::write_sof_file(m_output_file, sof, &crcs);
}

uint8_t* KESTRO_SOF_WRITER::add_kestro_data(const std::vector<KESTRO_DATA>* data, uint32_t& size) {
  KESTRO_CHECK(data != NULL && data->size() > 0);
  uint64_t total = 0;
  for (auto i = data->begin(); i != data->end(); ++i) {
    KESTRO_CHECK_MSG((*i).type != KESTRO_DATA_TYPE_DO_NOT_USE_MIN && (*i).type < KESTRO_DATA_TYPE_DO_NOT_USE_MAX, "%s",
                     "(*i).type != KESTRO_DATA_TYPE_INVALID && (*i).type < KESTRO_DATA_TYPE_DO_NOT_USE_MAX");
    KESTRO_CHECK((*i).data != NULL && (*i).size > 0 && (((*i).size % _4K_SIZE_) == 0));
    total += KESTRO_SOF_EMBEDDED_ITEM_HEADER_SIZE + uint64_t{(*i).size};
  }
  // The blob is one 32-bit sized pair of the record.
  KESTRO_CHECK_MSG(total <= UINT32_MAX, "Embedded bitstream of %llu bytes is too large",
                   static_cast<unsigned long long>(total));
  uint8_t* blob = new uint8_t[total];
  KESTRO_TRACK_ARRAY(blob);
  uint8_t* at = blob;
  for (const KESTRO_DATA& item : *data) {
    put_word(at, static_cast<uint16_t>(item.type));
    put_dword(at + KESTRO_SOF_EMBEDDED_ITEM_SIZE_OFFSET, item.size);
    std::memcpy(at + KESTRO_SOF_EMBEDDED_ITEM_HEADER_SIZE, item.data, item.size);
    at += KESTRO_SOF_EMBEDDED_ITEM_HEADER_SIZE + item.size;
  }
  size = static_cast<uint32_t>(total);
  return blob;
}
