// HPS download: data for the HPS on-chip RAM (OCRAM) gathered into aligned
// ranges, compressed and cut into packets; boot-loader hex files read into
// boot-loader records under the same range rules.
#include <algorithm>
#include <memory>

#include "kestro_common.h"
#include "kestro_common_action.h"
#include "kestro_owned.h"
#include "rux_cfg_ini.h"
#include "rux_fio.h"
#include "zav_common.h"
#include "zav_common_hex_reader.h"

namespace {

// The INI key of the range alignment, and its default.
const char* const UNIT_SIZE_KEY = "HPS_DOWNLOAD_DATA_BYTE_ALIGNMENT_SIZE";
// Used when the INI key is absent; any value, read or default, must be a positive multiple of 8 or
// the action is refused.
constexpr int DEFAULT_UNIT_SIZE = 16;
// Boot-loader records are aligned to 8 bytes.
constexpr DWORD BOOTLOADER_UNIT_SIZE = 8;
// zlib level of the download stream.
constexpr int HPS_COMPRESSION_LEVEL = 8;

// HPS_DOWNLOAD_ACTION content after the 8-byte header.
constexpr uint64_t HPS_PACKET_COUNT_OFFSET = 8;
// Written as zero by create_hps_download_action.
constexpr uint64_t HPS_FLAGS_OFFSET = 12;
// Holds the number of address ranges, which equals addrs.size().
constexpr uint64_t HPS_RANGE_COUNT_OFFSET = 16;
// Written as zero; the address ranges start right after it.
constexpr uint64_t HPS_KEY_SELECT_OFFSET = 20;
// Each range is two dwords, the OCRAM address and then the rounded size, so a piece of 3 ranges is
// 24 + 3 * 8 = 48 bytes.
constexpr uint64_t HPS_RANGES_OFFSET = 24;
constexpr uint64_t HPS_RANGE_SIZE = 8;
static_assert(HPS_KEY_SELECT_OFFSET + 4 == HPS_RANGES_OFFSET, "ranges follow the key select");

// Sources of HPS_DATA by extension, in match order.
const std::vector<std::string> HPS_FILE_EXTENSIONS = {".dat", ".bin", ".hex", ".ihex"};
// These pair with the first two entries of HPS_FILE_EXTENSIONS as match_extension_index numbers
// them; an index of 0 is taken as no file extension and read as a SOF reference.
constexpr uint32_t EXTENSION_DAT = 1, EXTENSION_BIN = 2;
// Extensions accepted by get_bootloader.
const std::vector<std::string> HEX_EXTENSIONS = {".hex", ".ihex"};

// A file's bytes in a new[] buffer released on every path out.
struct FILE_BYTES {
  std::unique_ptr<BYTE[]> data;
  DWORD size = 0;
};

// A .dat file goes through convert_dat_to_rbf and any other extension is read as raw bytes; on
// failure the result carries a null buffer, which the caller refuses.
FILE_BYTES read_data_file(const std::string& file, uint32_t extension) {
  FILE_BYTES bytes;
  if (extension == EXTENSION_DAT) {
    bytes.data.reset(ZAV_COMMON::convert_dat_to_rbf(file, bytes.size));
  } else {
    BYTE* data = nullptr;
    if (ZAV_COMMON::zav_open_input_bin_file(file, data, bytes.size)) bytes.data.reset(data);
  }
  // Keeps a size from being reported without a buffer, so callers need only test data and size
  // together.
  if (!bytes.data) bytes.size = 0;
  return bytes;
}

}  // namespace

// Validates one OCRAM range and records it. The size is range_size when nonzero, else data_size,
// rounded up to UNIT_SIZE. The range must start and end inside the OCRAM and must not overlap any
// range already in addrs and sizes. On success the address and rounded size are appended, so the
// two vectors stay the same length and sizes.back() is this range's size.
void KESTRO_COMMON_ACTION::check_hps_address_range(std::vector<DWORD>& addrs, std::vector<DWORD>& sizes, DWORD addr,
                                                   DWORD data_size, DWORD range_size, DWORD OCRAM_START_ADDR,
                                                   DWORD OCRAM_END_ADDR_PLUS_ONE, DWORD UNIT_SIZE) {
  KESTRO_CHECK_MSG(addr >= OCRAM_START_ADDR && addr < OCRAM_END_ADDR_PLUS_ONE,
                   "Valid address range is 0x%08X - 0x%08X, but found 0x%08X", OCRAM_START_ADDR,
                   OCRAM_END_ADDR_PLUS_ONE, addr);
  KESTRO_CHECK_MSG(UNIT_SIZE > 0, "%s", "UNIT_SIZE > 0");
  KESTRO_CHECK_MSG((addr % UNIT_SIZE) == 0, "%s", "(addr % UNIT_SIZE) == 0");
  KESTRO_CHECK(data_size > 0);
  // A range_size of 0 means the range is as long as its data.
  const uint64_t wanted = range_size != 0 ? range_size : data_size;
  // Rounds up in 64 bits so a size near 0xFFFFFFFF cannot wrap: with UNIT_SIZE 16, a size of 100
  // gives (100 + 15) / 16 * 16 = 112.
  const uint64_t size = (wanted + UNIT_SIZE - 1) / UNIT_SIZE * UNIT_SIZE;
  // The rounded size alone must not exceed the OCRAM's length, whatever the address.
  KESTRO_CHECK_MSG(static_cast<uint64_t>(OCRAM_START_ADDR) + size <= OCRAM_END_ADDR_PLUS_ONE, "%s",
                   "(OCRAM_START_ADDR + size) <= OCRAM_END_ADDR_PLUS_ONE");
  // The range must also end inside the OCRAM: a range that only starts there
  // would download past the on-chip RAM.
  const uint64_t first = addr;
  // Inclusive end in 64 bits: addr 0x1000 with size 112 gives last 0x106F.
  const uint64_t last = first + size - 1;
  KESTRO_CHECK_MSG(last < OCRAM_END_ADDR_PLUS_ONE,
                   "Address (0x%08X - 0x%08llX) ends beyond the valid address range 0x%08X - 0x%08X", addr,
                   static_cast<unsigned long long>(last), OCRAM_START_ADDR, OCRAM_END_ADDR_PLUS_ONE);
  // Compares against every earlier range. Ranges that only touch are accepted, for example one
  // ending at 0x106F and the next starting at 0x1070.
  for (size_t i = 0; i < addrs.size(); ++i) {
    const uint64_t earlier_first = addrs[i];
    const uint64_t earlier_last = earlier_first + sizes[i] - 1;
    KESTRO_CHECK_MSG(last < earlier_first || first > earlier_last,
                     "Address (0x%08X - 0x%08X) overlap with (0x%08X - 0x%08X)", static_cast<DWORD>(first),
                     static_cast<DWORD>(last), static_cast<DWORD>(earlier_first), static_cast<DWORD>(earlier_last));
  }
  // Appended only after every check has passed.
  addrs.push_back(addr);
  sizes.push_back(static_cast<DWORD>(size));
}

// Appends exactly range_size bytes: the data cut to range_size, then zeros. With data_size 100 and
// range_size 112, that is 100 data bytes and 12 zeros. If range_size is below data_size, the tail
// of the data is dropped.
void KESTRO_COMMON_ACTION::push_hps_concatenate_data(std::vector<BYTE>& concatenate_data, const BYTE* data,
                                                     DWORD data_size, DWORD range_size, DWORD UNIT_SIZE) {
  const DWORD taken = std::min(data_size, range_size);
  concatenate_data.insert(concatenate_data.end(), data, data + taken);
  concatenate_data.insert(concatenate_data.end(), range_size - taken, 0);
  // Every append is a whole number of units, so the buffer stays aligned to range starts.
  KESTRO_CHECK_MSG(UNIT_SIZE > 0 && (concatenate_data.size() % UNIT_SIZE) == 0, "%s",
                   "(concatenate_data.size() % UNIT_SIZE) == 0");
}

// Builds one HPS download action. Each HPS_DATA entry becomes one or more OCRAM ranges, and their
// bytes are joined in entry order. The joined buffer is zlib-compressed and cut into packet_size
// buffers appended to hps_data. A single action piece then records the packet count and the
// address and size of each range. The return value is the compressed size, not the padded packet
// total.
DWORD KESTRO_COMMON_ACTION::create_hps_download_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_HPS_DOWNLOAD_ACTION* action,
                                                       std::vector<KESTRO_BITSTREAM_BLOCK>& blocks,
                                                       std::vector<BYTE*>& hps_data,
                                                       KESTRO_HPS_HANDOFF_CALLBACK get_handoff_binary_from_sof,
                                                       KESTRO_HPS_BOOTLOADER_CALLBACK get_bootloader_from_sof,
                                                       void* ptr, DWORD packet_size, DWORD OCRAM_START_ADDR,
                                                       DWORD OCRAM_END_ADDR_PLUS_ONE) {
  // hps_data must start empty so that the packets appended here are all the packets the action
  // counts.
  KESTRO_CHECK_MSG(action != NULL && action->hps_data.size() && hps_data.size() == 0, "%s",
                   "action != NULL && action->hps_data.size() && hps_data.size() == 0");
  KESTRO_CHECK(OCRAM_START_ADDR < OCRAM_END_ADDR_PLUS_ONE);
  // Packets are cut by this size.
  KESTRO_CHECK(packet_size > 0);
  // The alignment of every range comes from the INI, not from the caller.
  const int unit = cfg_get_int_value(UNIT_SIZE_KEY, DEFAULT_UNIT_SIZE);
  KESTRO_CHECK_MSG(unit > 0 && (unit % 8) == 0, "%s", "UNIT_SIZE > 0 && (UNIT_SIZE % 8) == 0");
  const DWORD UNIT_SIZE = static_cast<DWORD>(unit);

  std::vector<BYTE> concatenate_data;
  std::vector<DWORD> addrs;
  std::vector<DWORD> sizes;
  // Checks and records the range first, because the byte append uses sizes.back(), the rounded
  // size that only the check produces.
  auto add_range = [&](DWORD addr, const BYTE* data, DWORD data_size, DWORD range_size) {
    check_hps_address_range(addrs, sizes, addr, data_size, range_size, OCRAM_START_ADDR, OCRAM_END_ADDR_PLUS_ONE,
                            UNIT_SIZE);
    push_hps_concatenate_data(concatenate_data, data, data_size, sizes.back(), UNIT_SIZE);
  };

  for (const ZAV_COMMON_XML_VOREN_ASSEMBLER_HPS_DATA* hps : action->hps_data) {
    KESTRO_CHECK_MSG(hps != NULL && hps->value.size(), "%s", "hps != NULL && hps->value.size()");
    // The extension decides the source: .dat or .bin is one file range, .hex or .ihex gives one
    // range per record, and none means a SOF reference.
    const uint32_t extension = ZAV_COMMON::match_extension_index(hps->value, HPS_FILE_EXTENSIONS);
    // Only real files are checked for existence; SOF references are not paths.
    if (extension != 0) {
      KESTRO_CHECK_MSG(FIO_FILE_SYSTEM::exists(hps->value.c_str()), "File %s does not exist", hps->value.c_str());
    }
    // One range at the entry's address; an attribute size of 0 takes the file's size.
    if (extension == EXTENSION_DAT || extension == EXTENSION_BIN) {
      FILE_BYTES bytes = read_data_file(hps->value, extension);
      const BYTE* current_data = bytes.data.get();
      const DWORD current_size = bytes.size;
      KESTRO_CHECK(current_data != NULL && current_size > 0);
      // The file buffer is released at the end of this iteration, after its bytes have been copied
      // into concatenate_data.
      add_range(hps->attribute.address, current_data, current_size, hps->attribute.size);
    } else if (extension != 0) {
      // Hex records carry their own lengths, so an explicit size is refused.
      KESTRO_CHECK(hps->attribute.size == 0);
      RODIR_HEX_READER reader;
      KESTRO_CHECK_MSG(reader.set_file(hps->value) && reader.read_hex_file(false, false), "Fail to read hex file %s",
                       hps->value.c_str());
      const std::vector<RODIR_HEX_RECORD>* hex_vec = reader.get_hex_records();
      KESTRO_CHECK(hex_vec != NULL);
      for (const RODIR_HEX_RECORD& record : *hex_vec) {
        // The length is inclusive: first_address 0x10 and last_address 0x1F give 16 bytes.
        add_range(record.address_base + record.first_address, record.data,
                  record.last_address - record.first_address + 1, 0);
      }
    } else {
      // The value must read "SOF:HPS_HANDOFF" or "SOF:HPS_BOOTLOADER"; ptr is passed back
      // unchanged to whichever callback is used.
      KESTRO_CHECK(get_handoff_binary_from_sof != NULL);
      KESTRO_CHECK(ptr != NULL);
      const std::vector<std::string> sof_info =
          ZAV_COMMON::split_string(hps->value, ":", false, true, 0xFFFFFFFF, {}, "", true);
      KESTRO_CHECK(sof_info.size() == 2);
      KESTRO_CHECK_MSG(
          sof_info.front() == "SOF" && (sof_info.back() == "HPS_HANDOFF" || sof_info.back() == "HPS_BOOTLOADER"), "%s",
          "sof_info.front() == \"SOF\" && (sof_info.back() == \"HPS_HANDOFF\" || sof_info.back() == "
          "\"HPS_BOOTLOADER\")");
      // The handoff binary becomes a single range at the entry's address.
      if (sof_info.back() == "HPS_HANDOFF") {
        DWORD current_size = 0;
        const BYTE* current_data = get_handoff_binary_from_sof(current_size, ptr);
        KESTRO_CHECK(current_data != NULL && current_size > 0);
        add_range(hps->attribute.address, current_data, current_size, hps->attribute.size);
      } else {
        KESTRO_CHECK_MSG(get_bootloader_from_sof != NULL, "%s", "No callback function to get bootloader from SOF");
        const std::vector<ZAV_KESTRO_BOOTLOADER>* bootloaders = get_bootloader_from_sof(ptr);
        KESTRO_CHECK(bootloaders != NULL);
        for (const ZAV_KESTRO_BOOTLOADER& record : *bootloaders) {
          const ZAV_KESTRO_BOOTLOADER* bootloader = &record;
          KESTRO_CHECK(bootloader->data != NULL && bootloader->size > 0);
          add_range(bootloader->address, bootloader->data, bootloader->size, hps->attribute.size);
        }
      }
    }
  }

  // This can only fail if no entry produced bytes, because each append keeps the alignment.
  KESTRO_CHECK(concatenate_data.size() > 0 && (concatenate_data.size() % UNIT_SIZE) == 0);
  KESTRO_CHECK(addrs.size() > 0 && addrs.size() == sizes.size());
  // Checked before anything is handed out: the piece must fit one action.
  const uint64_t piece_size = HPS_RANGES_OFFSET + HPS_RANGE_SIZE * addrs.size();
  // For example, 3 ranges need a piece of 24 + 8 * 3 = 48 bytes.
  KESTRO_CHECK_MSG(piece_size <= _4K_SIZE_, "HPS download of %llu address ranges does not fit one action",
                   static_cast<unsigned long long>(addrs.size()));

  // The ranges lie apart inside the OCRAM, so their sum fits 32 bits.
  DWORD compressed_size = 0;
  // The compressed copy is released when the function returns, after the packets have taken their
  // bytes.
  const std::unique_ptr<BYTE[]> compressed_hps_data(ZAV_COMMON::zlib_compress(
      concatenate_data.data(), static_cast<DWORD>(concatenate_data.size()), compressed_size, HPS_COMPRESSION_LEVEL));
  KESTRO_CHECK(compressed_hps_data != NULL && compressed_size > 0);

  // Ceiling division in 64 bits: 10000 compressed bytes with packet_size 4096 give 3 packets, the
  // last holding 1808 bytes.
  const uint64_t packet_count = (static_cast<uint64_t>(compressed_size) + packet_size - 1) / packet_size;
  for (uint64_t i = 0; i < packet_count; ++i) {
    const uint64_t offset = i * packet_size;
    const uint64_t length = std::min<uint64_t>(packet_size, compressed_size - offset);
    // Every packet is a full packet_size and zero-filled, so the last one ends in zeros. It is
    // tracked and handed to hps_data before any bytes are copied in.
    BYTE* packet = new BYTE[packet_size]();
    KESTRO_TRACK_ARRAY(packet);
    hps_data.push_back(packet);
    std::copy(compressed_hps_data.get() + offset, compressed_hps_data.get() + offset + length, packet);
  }

  // The returned pointer is the content after the 8-byte header; stepping back 8 lets the offsets
  // above count from the piece start.
  BYTE* content = create_bitstream_action_block(blocks, get_action_code(action), static_cast<DWORD>(piece_size)) - 8;
  put_dword(content + HPS_PACKET_COUNT_OFFSET, static_cast<DWORD>(packet_count));
  put_dword(content + HPS_FLAGS_OFFSET, 0);
  put_dword(content + HPS_RANGE_COUNT_OFFSET, static_cast<DWORD>(addrs.size()));
  put_dword(content + HPS_KEY_SELECT_OFFSET, 0);
  for (size_t i = 0; i < addrs.size(); ++i) {
    put_dword(content + HPS_RANGES_OFFSET + HPS_RANGE_SIZE * i, addrs[i]);
    put_dword(content + HPS_RANGES_OFFSET + HPS_RANGE_SIZE * i + 4, sizes[i]);
  }
  // The device needs this to know where the real stream ends inside the zero-padded last packet.
  return compressed_size;
}

// Reads a boot-loader hex file into records. Each record is checked as an OCRAM range with 8-byte
// alignment and gets its own zeroed copy of the bytes. It returns error text when the file cannot
// be read and an empty string on success. The output vector must be empty on entry.
std::string KESTRO_COMMON_ACTION::get_bootloader(const std::string& file,
                                                 std::vector<ZAV_KESTRO_BOOTLOADER>& bootloader, DWORD OCRAM_START_ADDR,
                                                 DWORD OCRAM_END_ADDR_PLUS_ONE) {
  KESTRO_CHECK_MSG(ZAV_COMMON::match_extension(file, HEX_EXTENSIONS), "%s", "Bootloader hex must have hex extension");
  KESTRO_CHECK(bootloader.size() == 0);
  RODIR_HEX_READER reader;
  // A read failure is reported as returned text rather than as a check, so the caller decides what
  // to do.
  if (!reader.set_file(file) || !reader.read_hex_file(false, false)) return "Fail to read hex file " + file;
  const std::vector<RODIR_HEX_RECORD>* hex_vec = reader.get_hex_records();
  KESTRO_CHECK(hex_vec != NULL);

  // Built aside and handed over whole: a refused range leaves the list empty.
  KESTRO_OWNED_BLOCK_LIST<ZAV_KESTRO_BOOTLOADER, false> list;
  std::vector<DWORD> addrs;
  std::vector<DWORD> sizes;
  for (const RODIR_HEX_RECORD& record : *hex_vec) {
    const DWORD address = record.address_base + record.first_address;
    // The stored size is the unrounded record length; create_hps_download_action later rounds it
    // again to the INI alignment.
    const DWORD size = record.last_address - record.first_address + 1;
    // range_size 0 makes the checked range the record length rounded up to 8 bytes,
    // overlap-checked against earlier records.
    check_hps_address_range(addrs, sizes, address, size, 0, OCRAM_START_ADDR, OCRAM_END_ADDR_PLUS_ONE,
                            BOOTLOADER_UNIT_SIZE);
    // The record enters the list with a null buffer, so the buffer allocated next is held by a
    // list entry as soon as it exists.
    list.list.push_back(ZAV_KESTRO_BOOTLOADER{address, size, nullptr});
    list.list.back().data = new BYTE[size]();
    std::copy(record.data, record.data + size, list.list.back().data);
  }
  // The vector receives every record at once, only after all of them have passed.
  bootloader = list.take();
  return std::string();
}
