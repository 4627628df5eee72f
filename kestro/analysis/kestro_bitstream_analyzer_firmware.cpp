// Firmware images (".fw"): the split into typed blocks and the manifest text,
// the manifest's fields, the channel and pause point of every block, and the
// checks of the FIXED and UPGRADE actions with the digests of the firmware
// data they cover.
#include <cstring>

#include "kestro_analysis_print.h"
#include "kestro_bitstream_analyzer.h"
#include "kestro_block_reader.h"
#include "kestro_common_firmware.h"
#include "kestro_info.h"
#include "rux_gen.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// Both actions: the action code, then the action's size in bytes.
constexpr uint64_t ACTION_SIZE_OFFSET = 4;
// FIXED action: firmware ID, count of the data blocks behind it, and from
// byte 24 on one digest per data block.
constexpr uint64_t FIXED_ID_OFFSET = 8;
constexpr uint64_t FIXED_COUNT_OFFSET = 12;
// The FIXED header covers code, size, ID and count at bytes 0, 4, 8 and 12, and digest k starts at
// 24 + k times the digest width. For example, three SHA-384 digests give an action size of 24 + 3
// * 48 = 168.
constexpr DWORD FIXED_HEADER_SIZE = 24;
// UPGRADE action: count of the upgrade data blocks behind it, its magic.
constexpr uint64_t UPGRADE_COUNT_OFFSET = 8;
// The offset is counted from the start of the UPGRADE action. verify_fixed_upgrade adds the FIXED
// action's size to it because there the UPGRADE action follows the FIXED action in the same block.
constexpr uint64_t UPGRADE_MAGIC_OFFSET = 16;
// Compared as a whole dword read at UPGRADE_MAGIC_OFFSET; nothing is derived from it.
constexpr DWORD UPGRADE_MAGIC = 0x6DABF6E8;
// This is the smallest UPGRADE action size accepted. verify_fixed_upgrade also requires that this
// many bytes fit after the FIXED action before it reads the UPGRADE size.
constexpr DWORD UPGRADE_MIN_SIZE = 24;
// The longest manifest text behind the MFST header.
constexpr DWORD MFST_MAX_TEXT = _4K_SIZE_ - KESTRO_MFST_TEXT_OFFSET;

// A fixed data block routed to DC0 or DC1 is retyped to the matching DC type in analyze_firmware.
// Action blocks and upgrade data blocks must be routed to CPU, and ROUTE_KEY is refused for every
// block.
constexpr DWORD ROUTE_DC0 = VOREN_BLOCK_ROUTING_FIFO0;
constexpr DWORD ROUTE_DC1 = VOREN_BLOCK_ROUTING_FIFO1;
constexpr DWORD ROUTE_CPU = VOREN_BLOCK_ROUTING_TYPE1;
constexpr DWORD ROUTE_KEY = VOREN_BLOCK_ROUTING_TYPE2;
// A strict manifest must name its leading hashed blocks: this preset marks
// the field as not yet read.
constexpr DWORD BLOCKS_TO_HASH_REQUIRED = 0xFFFFFFFF;
// verify_firmware's indent that stands for indent 0.
constexpr DWORD INDENT_ZERO = 0xFFFFFFFE;

// The code is looked up by name once and kept in a function-local static, so every later call
// returns that first value.
DWORD fixed_action_code() {
  static const DWORD code = get_enum_map_value("ACTION", "FIXED_ACTION");
  return code;
}
DWORD upgrade_action_code() {
  static const DWORD code = get_enum_map_value("ACTION", "UPGRADE_ACTION");
  return code;
}

// An MFST block is recognised by a zero first dword plus the tag. retrieve_firmware_info tests
// this before it compares the first dword with the action codes.
bool is_mfst_block(const KESTRO_BLOCK_READER& block) {
  return block.dword(0, "MFST zero word") == 0 &&
         std::memcmp(block.bytes(KESTRO_MFST_TAG_OFFSET, KESTRO_MFST_TAG_SIZE, "MFST tag"), KESTRO_MFST_TAG,
                     KESTRO_MFST_TAG_SIZE) == 0;
}

// Manifest keys, in the order of their once-only flags.
enum MFEST_KEY { FIRMWARE_ID, JTAGID, DATA_ROUTING, PAUSE_POINTS, BLOCKS_TO_HASH, PCFNAME, KEY_COUNT };
// `repeated` is the message text used when the same key appears on a second line.
struct MFEST_KEY_INFO {
  const char* key;
  size_t shortest;  // a line is taken only when it is longer than this
  const char* repeated;
};
// Entries must stay in MFEST_KEY order, because the enum value indexes this table and the
// once-only flags. Every shortest equals its key's length except JTAGID: the key has 7 characters
// but shortest is 10. So a JTAGID value needs at least four characters, while the other keys need
// one. A shorter JTAGID line matches no key and ends in the missing-JTAG warning.
const MFEST_KEY_INFO MFEST_KEYS[KEY_COUNT] = {{"FirmwareId=", 11, "!checked[0]"},   {"JTAGID=", 10, "!checked[1]"},
                                              {"DataRouting=", 12, "!checked[2]"},  {"PausePoints=", 12, "!checked[3]"},
                                              {"BlocksToHash=", 13, "!checked[4]"}, {"PCFNAME=", 8, "!checked[5]"}};

// A manifest number; text that is not a number is refused by name instead
// of read as 0.
DWORD mfest_number(const char* key, const std::string& text) {
  // convert_string_to_dword reports failure through `valid`. The check then names both the key and
  // the text instead of letting a failed conversion pass as a value.
  bool valid = false;
  const DWORD value = ZAV_COMMON::convert_string_to_dword(text, true, &valid, nullptr, false);
  KESTRO_CHECK_MSG(valid, "Manifest value \"%s\" of %s is not a number", text.c_str(), key);
  return value;
}

// The value is split on spaces and each item is converted by mfest_number, keeping their order.
// For example, "0 1 1" gives {0, 1, 1}, and any item that is not a number fails the whole line.
std::vector<DWORD> mfest_numbers(const char* key, const std::string& text) {
  std::vector<DWORD> values;
  for (const std::string& item : ZAV_COMMON::split_string(text, " ", false, false, 0xFFFFFFFF, {}, "", true))
    values.push_back(mfest_number(key, item));
  return values;
}

// A fixed data block routed to CPU keeps the CPU type, so all three fixed data types count as
// firmware data.
bool is_firmware_data(KESTRO_BISTREAM_BLOCK_TYPE type) {
  return type == KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK || type == KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK ||
         type == KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK;
}
}  // namespace

// A separate analyzer is built over the image. Because it takes a DWORD size, larger images are
// refused first. The two masks together cover all 32 bits, so both checks pass only when the file
// type equals FILE_TYPE_FIRMWARE exactly.
void KESTRO_BITSTREAM_ANALYZER::analyze_firmware(const unsigned char* data, unsigned long size, std::string family,
                                                 std::vector<KESTRO_BITSTREAM_BLOCK>& blocks,
                                                 KESTRO_FIRMWARE_MFEST_INFO& mfest_info, bool strict_mfest,
                                                 bool quiet) {
  KESTRO_CHECK_MSG(size <= 0xFFFFFFFFul, "Firmware image of %lu bytes is too large", size);
  KESTRO_BITSTREAM_ANALYZER analyzer(data, DWORD(size), std::move(family), 1, false, false, strict_mfest, quiet);
  const DWORD file_type = analyzer.get_file_type();
  KESTRO_CHECK_MSG((file_type & 0xFFFFFFF4) == FILE_TYPE_FIRMWARE, "%s", "(file_type & 0xFFFFFFF4) == 4");
  KESTRO_CHECK_MSG((file_type & 0xB) == 0, "%s", "(file_type & 0xB) == 0");
  analyzer.get_bitstream(blocks, true);
  analyzer.get_mfest_info(mfest_info);
}

// The blocks live in a local KESTRO_OWNED_BLOCKS and are dropped on return; only the manifest
// information reaches the caller.
void KESTRO_BITSTREAM_ANALYZER::analyze_firmware(const unsigned char* data, unsigned long size, std::string family,
                                                 KESTRO_FIRMWARE_MFEST_INFO& mfest_info, bool strict_mfest,
                                                 bool quiet) {
  KESTRO_OWNED_BLOCKS blocks;
  analyze_firmware(data, size, std::move(family), blocks.list, mfest_info, strict_mfest, quiet);
}

// The order of steps matters. retrieve_firmware_info cuts the image into typed blocks and takes
// the manifest text. blocks_to_hash is then preset so retrieve_mfest_info can tell an absent
// BlocksToHash line apart from a given one. Only after both does the code cross-check blocks
// against the manifest and verify the actions.
void KESTRO_BITSTREAM_ANALYZER::analyze_firmware(const BYTE* data, uint64_t size, bool strict_mfest) {
  KESTRO_CHECK_MSG(data != NULL && size > 0 && (size % _4K_SIZE_) == 0 && (size / _4K_SIZE_) >= 2,
                   "Firmware data cannot be NULL (%p), multiple of 4K size and at least two block (%d %d %d) - one "
                   "for FIXED and one for MFEST",
                   static_cast<const void*>(data), int(size), int(size / _4K_SIZE_), int(size % _4K_SIZE_));
  m_file_type |= FILE_TYPE_FIRMWARE;
  retrieve_firmware_info(data, size);
  KESTRO_CHECK_MSG(m_bitstream.list.size() > 0 && m_mfest_info.mfest_string.size() > 0, "%s",
                   "m_bitstream.size() > 0 && m_mfest_info.mfest_string.size() > 0");
  // In strict mode the sentinel makes an absent BlocksToHash line fail. Otherwise
  // retrieve_mfest_info forces the value to 1 with a warning.
  m_mfest_info.blocks_to_hash = strict_mfest ? BLOCKS_TO_HASH_REQUIRED : 0;
  retrieve_mfest_info();

  std::vector<KESTRO_BITSTREAM_BLOCK>& blocks = m_bitstream.list;
  const std::vector<DWORD>& routings = m_mfest_info.routings;
  const DWORD blocks_to_hash = m_mfest_info.blocks_to_hash;
  KESTRO_CHECK_MSG(!m_mfest_info.name.empty(), "%s", "!m_mfest_info.name.empty()");
  // The MFST block is kept out of the block list, so the image holds one routing per block plus
  // the MFST block. For example, 16K gives four blocks, which requires three routings and three
  // listed blocks.
  KESTRO_CHECK_MSG((size / _4K_SIZE_) == uint64_t(routings.size()) + 1, "%s",
                   "(size / _4K_SIZE_) == DWORD(m_mfest_info.routings.size() + 1)");
  KESTRO_CHECK_MSG(blocks_to_hash <= 3, "%s", "m_mfest_info.blocks_to_hash >= 0 && m_mfest_info.blocks_to_hash <= 3");
  // The hashed leading blocks are indexed directly below, so there must be at least that many
  // routed blocks.
  KESTRO_CHECK_MSG(blocks_to_hash <= routings.size(), "%s",
                   "m_mfest_info.blocks_to_hash <= DWORD(m_mfest_info.routings.size())");
  KESTRO_CHECK_MSG(blocks.size() == routings.size(), "Block size is %d but route size is %d", int(blocks.size()),
                   int(routings.size()));

  // Channels and pause points: a pause point names the byte at which its
  // block ends, and only the first one left is compared, in block order.
  std::vector<DWORD> pause_points = m_mfest_info.pause_points;
  // Block i ends at byte (i + 1) * 4K. For example, a pause point of 8192 marks block 1. Only the
  // front value is compared, so the values must ascend. With {8192, 4096}, block 1 is marked and
  // 4096 then never matches; unmatched values stay in the local copy without error.
  uint64_t block_end = _4K_SIZE_;
  for (size_t block_index = 0; block_index < blocks.size(); ++block_index, block_end += _4K_SIZE_) {
    KESTRO_BITSTREAM_BLOCK& block = blocks[block_index];
    if (!pause_points.empty() && pause_points.front() == block_end) {
      block.pause_point = true;
      pause_points.erase(pause_points.begin());
    }
    const DWORD routing = routings.at(block_index);
    // ROUTE_KEY is refused here as well as when the manifest is read, so the rule holds for every
    // block.
    KESTRO_CHECK_MSG(routing != ROUTE_KEY, "%s", "m_mfest_info.routings.at(block_index) != VOREN_BLOCK_ROUTING_TYPE2");
    // Action blocks and upgrade data blocks must be routed to CPU and keep their types.
    if (block.type == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK ||
        block.type == KESTRO_CPU_BISTREAM_UPGRADE_ACTION_BLOCK ||
        block.type == KESTRO_CPU_BISTREAM_UPGRADE_DATA_BLOCK) {
      KESTRO_CHECK_MSG(routing == ROUTE_CPU, "%s",
                       "m_mfest_info.routings.at(block_index) == VOREN_BLOCK_ROUTING_TYPE1");
      continue;
    }
    // Every other block must still be CPU fixed data as retrieve_firmware_info typed it. CPU
    // routing leaves it that way, while DC0 or DC1 routing retypes it.
    KESTRO_CHECK_MSG(block.type == KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK, "%s",
                     "block.type == KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK");
    if (routing == ROUTE_DC0)
      block.set_type(KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK);
    else if (routing == ROUTE_DC1)
      block.set_type(KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK);
  }

  // The leading blocks that the hash covers, then nothing but firmware data.
  auto type_at = [&](size_t index) { return blocks.at(index).type; };
  // Case 1 needs a FIXED action first. In case 2, two FIXED actions lead: retrieve_firmware_info
  // only allows that when the first one, at block 0, announces zero data blocks, so block 1 is
  // read as an action. Case 3 needs UPGRADE, then exactly one upgrade data block, then FIXED. A
  // second upgrade data block would sit at index 2 and fail the FIXED check.
  switch (blocks_to_hash) {
    case 1:
      KESTRO_CHECK_MSG(blocks.size() >= 1, "%s", "m_bitstream.size() >= 1");
      KESTRO_CHECK_MSG(type_at(0) == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK, "%s",
                       "m_bitstream.at(0).type == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK");
      break;
    case 2:
      KESTRO_CHECK_MSG(blocks.size() >= 2, "%s", "m_bitstream.size() >= 2");
      KESTRO_CHECK_MSG(type_at(0) == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK, "%s",
                       "m_bitstream.at(0).type == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK");
      KESTRO_CHECK_MSG(type_at(1) == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK, "%s",
                       "m_bitstream.at(1).type == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK");
      break;
    case 3:
      KESTRO_CHECK_MSG(blocks.size() >= 3, "%s", "m_bitstream.size() >= 3");
      KESTRO_CHECK_MSG(type_at(0) == KESTRO_CPU_BISTREAM_UPGRADE_ACTION_BLOCK, "%s",
                       "m_bitstream.at(0).type == KESTRO_CPU_BISTREAM_UPGRADE_ACTION_BLOCK");
      KESTRO_CHECK_MSG(type_at(1) == KESTRO_CPU_BISTREAM_UPGRADE_DATA_BLOCK, "%s",
                       "m_bitstream.at(1).type == KESTRO_CPU_BISTREAM_UPGRADE_DATA_BLOCK");
      KESTRO_CHECK_MSG(type_at(2) == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK, "%s",
                       "m_bitstream.at(2).type == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK");
      break;
    default:
      KESTRO_ERROR("Unsupported blocks_to_hash %d", int(blocks_to_hash));
  }
  // Every block after the hashed leading ones must be firmware data of one of the three fixed
  // types.
  for (size_t i = blocks_to_hash; i < blocks.size(); ++i)
    KESTRO_CHECK_MSG(is_firmware_data(type_at(i)), "%s",
                     "m_bitstream.at(i).type == KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK || m_bitstream.at(i).type == "
                     "KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK || m_bitstream.at(i).type == "
                     "KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK");

  const DWORD firmware_id = m_mfest_info.firmware_id;
  const DWORD block_count = DWORD(blocks.size());
  // With one hashed block, the FIXED action at block 0 covers all later blocks. With two, block 0
  // holds FIXED plus UPGRADE, and the FIXED action at block 1 covers the rest without an ID
  // comparison. With three, the UPGRADE action is checked, the upgrade data block is skipped, and
  // the FIXED action at block 2 covers the rest.
  if (blocks_to_hash == 1) {
    verify_fixed_firmware(&blocks[0], block_count, firmware_id, m_mfest_info.sha384, true);
  } else if (blocks_to_hash == 2) {
    verify_fixed_upgrade(blocks[0], firmware_id);
    verify_fixed_firmware(&blocks[1], block_count - 1, firmware_id, m_mfest_info.sha384, false);
  } else {
    verify_signed_upgrade(blocks[0]);
    verify_fixed_firmware(&blocks[2], block_count - 2, firmware_id, m_mfest_info.sha384, true);
  }
}

// The image is walked 4K block by block. After an UPGRADE or FIXED action, its announced count of
// following blocks is taken as data whatever they hold. The MFST block is kept in m_mfest_block,
// not the block list. A block that is none of these adds nothing, so the caller's
// block-against-routing count check fails.
void KESTRO_BITSTREAM_ANALYZER::retrieve_firmware_info(const BYTE* data, uint64_t size) {
  KESTRO_CHECK_MSG(data != NULL && size > 0 && (size % _4K_SIZE_) == 0 && (size / _4K_SIZE_) >= 2, "%s",
                   "data != NULL && size > 0 && (size % _4K_SIZE_) == 0 && (size/ _4K_SIZE_) >= 2");
  KESTRO_CHECK_MSG(m_bitstream.list.size() == 0, "%s", "m_bitstream.size() == 0");
  const DWORD FIXED_ACTION = fixed_action_code();
  const DWORD UPGRADE_ACTION = upgrade_action_code();
  const uint64_t count = size / _4K_SIZE_;
  // upgrade_seen keeps the upgrade data count to place the FIXED action. For example, UPGRADE at
  // block 0 announcing 2 makes blocks 1 and 2 upgrade data and requires FIXED at block 3. Without
  // UPGRADE, FIXED may only sit at block 0 or 1.
  DWORD upgrade_pending = 0, fixed_pending = 0, upgrade_seen = 0;
  uint64_t fixed_index = 0;
  DWORD fixed_count = 0;
  auto add = [&](KESTRO_BISTREAM_BLOCK_TYPE type, const BYTE* bytes) {
    m_bitstream.list.push_back(KESTRO_BITSTREAM_BLOCK(type, bytes, _4K_SIZE_));
  };
  for (uint64_t i = 0; i < count; ++i) {
    const BYTE* bytes = data + i * _4K_SIZE_;
    // Blocks that an action announced are its data, whatever they hold.
    if (upgrade_pending > 0) {
      add(KESTRO_CPU_BISTREAM_UPGRADE_DATA_BLOCK, bytes);
      --upgrade_pending;
      continue;
    }
    if (fixed_pending > 0) {
      add(KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK, bytes);
      --fixed_pending;
      continue;
    }
    const KESTRO_BLOCK_READER block(bytes, _4K_SIZE_);
    const DWORD code = block.dword(0, "action code");
    if (is_mfst_block(block)) {
      // The MFST block may neither open the image nor sit anywhere but last.
      KESTRO_CHECK_MSG(i != 0, "%s", "In firmware file, first block can only be a FIXED block or Upgrade Block");
      KESTRO_CHECK_MSG(i == count - 1, "%s", "MFEST info can only exist at the end of the firmware file");
      const DWORD length = block.dword(KESTRO_MFST_LENGTH_OFFSET, "manifest length");
      // This checks the length against the room behind the MFST header before get_mfest_string
      // reads the text.
      KESTRO_CHECK_MSG(length <= MFST_MAX_TEXT, "MFST manifest of %u bytes is longer than the %u bytes its block holds",
                       length, MFST_MAX_TEXT);
      m_mfest_info.mfest_string = get_mfest_string(bytes);
      m_mfest_block.assign(bytes, bytes + _4K_SIZE_);
    } else if (code == UPGRADE_ACTION) {
      // UPGRADE may only be block 0, and it must announce at least one data block.
      KESTRO_CHECK_MSG(i == 0 && upgrade_seen == 0, "%s",
                       "In firmware file, Upgrade block must be first block and exist once");
      const DWORD upgrade_data_count = block.dword(UPGRADE_COUNT_OFFSET, "upgrade data count");
      KESTRO_CHECK_MSG(upgrade_data_count > 0, "%s", "upgrade_data_count > 0");
      add(KESTRO_CPU_BISTREAM_UPGRADE_ACTION_BLOCK, bytes);
      upgrade_pending = upgrade_seen = upgrade_data_count;
    } else if (code == FIXED_ACTION) {
      // A FIXED action at block 0 with data leaves no place for a second one. For example, count 2
      // makes blocks 1 and 2 data, and block 3 fails because i must be 0 or upgrade_seen + 1 = 1.
      KESTRO_CHECK_MSG(i == 0 || i == uint64_t(upgrade_seen) + 1, "%s",
                       "In firmware file, FIXED block must be first block or after Upgrade block and its data");
      add(KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK, bytes);
      // fixed_count and fixed_index are kept only for the message given when the announced data
      // overruns the image.
      fixed_pending = fixed_count = block.dword(FIXED_COUNT_OFFSET, "firmware data count");
      fixed_index = i;
    }
  }
  KESTRO_CHECK_MSG(upgrade_pending == 0, "%s", "Expect there are more data for upgrade block");
  // The announced data ran into the end of the image (the MFST block, if
  // any, was taken as data on the way).
  KESTRO_CHECK_MSG(fixed_pending == 0,
                   "FIXED action at block #%llu announces %u firmware data blocks, but the image ends %u blocks short",
                   static_cast<unsigned long long>(fixed_index), fixed_count, fixed_pending);
  KESTRO_CHECK_MSG(m_mfest_info.mfest_string.size() > 0, "%s", "There must be MFEST info at the end of the file");
}

// The text ends at its first NUL within the declared length, or at the length itself. Every byte
// from there to the block's end must be zero. For example, length 100 with a NUL at 80 returns 80
// characters and needs bytes 80 to 4095 zero.
std::string KESTRO_BITSTREAM_ANALYZER::get_mfest_string(const BYTE* data) {
  const KESTRO_BLOCK_READER block(data, _4K_SIZE_);
  KESTRO_CHECK_MSG(is_mfst_block(block), "%s", "Cannot match the MFST block signature");
  const DWORD size = block.dword(KESTRO_MFST_LENGTH_OFFSET, "manifest length");
  KESTRO_CHECK_MSG(size != 0, "%s", "There must be manifest info");
  KESTRO_CHECK_MSG(uint64_t(size) + KESTRO_MFST_TEXT_OFFSET <= _4K_SIZE_, "%s", "(size + 12) <= _4K_SIZE_");
  const char* text = reinterpret_cast<const char*>(block.bytes(KESTRO_MFST_TEXT_OFFSET, size, "manifest text"));
  const size_t length = strnlen(text, size);
  for (uint64_t index = KESTRO_MFST_TEXT_OFFSET + length; index < _4K_SIZE_; ++index)
    KESTRO_CHECK_MSG(data[index] == 0, "%s", "MFST block remaining data after manifest info should be NULL");
  return std::string(text, length);
}

// The first line must be the name in square brackets, and the brackets are removed. Each later
// line is matched against the key table, a key may appear once, and its trimmed value is parsed.
// FirmwareId and DataRouting are required, while JTAGID and BlocksToHash get defaults. Routings
// and pause points must start empty because values are appended.
void KESTRO_BITSTREAM_ANALYZER::retrieve_mfest_info() {
  KESTRO_FIRMWARE_MFEST_INFO& info = m_mfest_info;
  KESTRO_CHECK_MSG(info.mfest_string.size() > 0, "%s", "m_mfest_info.mfest_string.size() > 0");
  KESTRO_CHECK_MSG(info.routings.size() == 0, "%s", "m_mfest_info.routings.size() == 0");
  KESTRO_CHECK_MSG(info.pause_points.size() == 0, "%s", "m_mfest_info.pause_points.size() == 0");
  // Lines as written: a key counts only at the very start of its line, and
  // only the value behind it is trimmed.
  const std::vector<std::string> lines =
      ZAV_COMMON::split_string(info.mfest_string, "\n", false, false, 0xFFFFFFFF, {}, "", true);
  KESTRO_CHECK_MSG(lines.size() >= 4, "%s", "lines.size() >= 4");
  info.name = lines[0];
  KESTRO_CHECK_MSG(info.name.size() >= 2 && info.name.front() == '[' && info.name.back() == ']', "%s",
                   "m_mfest_info.name.size() >= 2 && m_mfest_info.name.front() == '[' && "
                   "m_mfest_info.name.back() == ']'");
  info.name = info.name.substr(1, info.name.size() - 2);

  bool checked[KEY_COUNT] = {};
  for (size_t l = 1; l < lines.size(); ++l) {
    const std::string& line = lines[l];
    int key = 0;
    // The first table entry whose key starts the line, and whose length limit the line exceeds, is
    // taken. Lines that match no key are skipped without error.
    while (key < KEY_COUNT && !(line.size() > MFEST_KEYS[key].shortest && line.rfind(MFEST_KEYS[key].key, 0) == 0))
      ++key;
    if (key == KEY_COUNT) continue;
    const MFEST_KEY_INFO& entry = MFEST_KEYS[key];
    KESTRO_CHECK_MSG(!checked[key], "%s", entry.repeated);
    checked[key] = true;
    // Only the text after the key is trimmed, so "FirmwareId= 12 " gives "12".
    const std::string value = gen_remove_leading_and_trailing_white_spaces(line.substr(std::strlen(entry.key)));
    switch (key) {
      case FIRMWARE_ID:
        // A line can pass the length test yet trim to nothing, as "FirmwareId=   " does. Such a
        // line is refused here.
        KESTRO_CHECK_MSG(!value.empty(), "%s", "!line.empty()");
        info.firmware_id = mfest_number(entry.key, value);
        break;
      case JTAGID:
        KESTRO_CHECK_MSG(!value.empty(), "%s", "!line.empty()");
        info.jtagid = mfest_number(entry.key, value);
        break;
      case DATA_ROUTING:
        for (DWORD routing : mfest_numbers(entry.key, value)) {
          // Each routing must be numerically below ROUTE_KEY, and the order of the list follows
          // the blocks.
          KESTRO_CHECK_MSG(routing < DWORD(ROUTE_KEY), "%s",
                           "ZAV_COMMON::convert_string_to_dword(routing_string) < DWORD(VOREN_BLOCK_ROUTING_TYPE2)");
          info.routings.push_back(routing);
        }
        break;
      case PAUSE_POINTS:
        // Pause points are kept in manifest order, which analyze_firmware compares against
        // ascending block ends.
        for (DWORD pause_point : mfest_numbers(entry.key, value)) info.pause_points.push_back(pause_point);
        break;
      case BLOCKS_TO_HASH:
        // Any number is taken here; the range 1 to 3 is checked after all lines are read.
        info.blocks_to_hash = mfest_number(entry.key, value);
        break;
      case PCFNAME:
        // The name is stored as trimmed and is not checked further.
        info.pcf_name = value;
        break;
    }
  }
  KESTRO_CHECK_MSG(checked[FIRMWARE_ID] && checked[DATA_ROUTING], "%s", "checked[0] && checked[2]");
  // A missing or too-short JTAGID line only warns, and the ID is set to 0.
  if (!checked[JTAGID]) {
    KESTRO_INFO::warning(
        "Cannot locate JTAG ID in MFEST info or it is in incorrect format. You should regenerate your "
        "FW file.");
    info.jtagid = 0;
  }
  // When the line is absent, the strict-mode sentinel preset by analyze_firmware is still in
  // place, and this check fails. Otherwise the value was preset to 0 and is forced to 1.
  if (!checked[BLOCKS_TO_HASH]) {
    KESTRO_CHECK_MSG(info.blocks_to_hash != BLOCKS_TO_HASH_REQUIRED, "%s",
                     "Cannot locate BlocksToHash in MFEST info. You should regenerate your FW file.");
    KESTRO_INFO::warning(
        "Cannot locate BlocksToHash in MFEST info. Force it to 1. You should regenerate your FW file.");
    info.blocks_to_hash = 1;
  }
  KESTRO_CHECK_MSG(info.blocks_to_hash == 1 || info.blocks_to_hash == 2 || info.blocks_to_hash == 3, "%s",
                   "m_mfest_info.blocks_to_hash == 1 || m_mfest_info.blocks_to_hash == 2 || "
                   "m_mfest_info.blocks_to_hash == 3");
}

// The caller's digest width must match the action's size, and one pointer per digest slot is
// appended. The pointers point into `data`, so they stay usable only while that block does. The ID
// and count are printed only in the standalone tool. INDENT_ZERO prints at offset 0; any other
// indent adds one to the info offset.
void KESTRO_BITSTREAM_ANALYZER::verify_firmware(const BYTE* data, std::vector<const BYTE*>& firmware_hashes,
                                                bool sha384, DWORD indent) {
  KESTRO_CHECK_MSG(firmware_hashes.size() == 0, "%s", "firmware_hashes.size() == 0");
  const KESTRO_BLOCK_READER action(data, _4K_SIZE_);
  KESTRO_CHECK_MSG(action.dword(0, "action code") == fixed_action_code(), "%s", "action == FIXED_ACTION");
  const DWORD size = action.dword(ACTION_SIZE_OFFSET, "FIXED action size");
  const DWORD id = action.dword(FIXED_ID_OFFSET, "firmware ID");
  const DWORD count = action.dword(FIXED_COUNT_OFFSET, "firmware data count");
  // A digest is 48 bytes for SHA-384 or 32 bytes for SHA-256. For example, three SHA-256 digests
  // require size 24 + 96 = 120.
  const uint64_t entry = sha384 ? 48 : 32;
  KESTRO_CHECK_MSG(size == FIXED_HEADER_SIZE + uint64_t(count) * entry, "%s",
                   "size == (24 + (count * (sha384 ? 48 : 32)))");
  // The size lies within the block, so every digest slot does.
  for (DWORD k = 0; k < count; ++k)
    firmware_hashes.push_back(action.bytes(FIXED_HEADER_SIZE + k * entry, entry, "firmware block digest"));
  if (KESTRO_SETTING_MGR::is_standalone_exe()) {
    const uint32_t offset = indent == INDENT_ZERO ? 0 : KESTRO_SETTING_MGR::get_info_offset() + indent + 1;
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, offset, "ID: %d", int(id));
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, offset, "Count: %d", int(count));
  }
}

// The digest width is derived from the action's size and count and reported through `sha384`: 2
// means no digests, 1 means 48 bytes and 0 means 32 bytes. The check after the hash loop passes
// only if verify_hash has taken one digest per data block.
void KESTRO_BITSTREAM_ANALYZER::verify_fixed_firmware(const KESTRO_BITSTREAM_BLOCK* blocks, DWORD block_count,
                                                      DWORD firmware_id, BYTE& sha384, bool compare_id) {
  KESTRO_ANALYSIS_INFO(2, "%s", "FIXED Firmware ...");
  KESTRO_CHECK_MSG(block_count > 0, "%s", "block_count > 0");
  const KESTRO_BLOCK_READER action(blocks[0].data, blocks[0].size);
  KESTRO_CHECK_MSG(action.dword(0, "action code") == fixed_action_code(), "%s",
                   "get_dword(blocks[0].data) == FIXED_ACTION");
  const DWORD size = action.dword(ACTION_SIZE_OFFSET, "FIXED action size");
  const DWORD id = action.dword(FIXED_ID_OFFSET, "firmware ID");
  const DWORD fixed_count = action.dword(FIXED_COUNT_OFFSET, "firmware data count");
  if (compare_id)
    KESTRO_CHECK_MSG(id == firmware_id, "MFST ID is %d, but FIXED action ID is %d", int(firmware_id), int(id));
  // The action and its digest table lie within its block; a larger size
  // would make digest slots past it.
  KESTRO_CHECK_MSG(size <= _4K_SIZE_,
                   "FIXED action of %u bytes (%u firmware block digests) is larger than its block of %u bytes", size,
                   fixed_count, _4K_SIZE_);
  sha384 = 2;
  std::vector<const BYTE*> firmware_hashes;
  if (fixed_count == 0) {
    // With zero data blocks the action is only its header. The count check further down then needs
    // block_count to be exactly 1.
    KESTRO_CHECK_MSG(size == FIXED_HEADER_SIZE && block_count, "%s", "size == 24 && block_count");
    KESTRO_ANALYSIS_INFO(3, "ID: %d", int(id));
    KESTRO_ANALYSIS_INFO(3, "Count: %d", int(fixed_count));
  } else {
    KESTRO_CHECK_MSG(size > FIXED_HEADER_SIZE, "%s", "size > 24");
    // The bytes after the header must split evenly into one digest per block. For example, size
    // 168 with count 3 gives 48 bytes (SHA-384), while count 2 gives 72 bytes and is refused.
    KESTRO_CHECK_MSG((size - FIXED_HEADER_SIZE) % fixed_count == 0, "%s", "(size - 24) % fixed_count == 0");
    const DWORD hash_byte = (size - FIXED_HEADER_SIZE) / fixed_count;
    KESTRO_CHECK_MSG(hash_byte == 32 || hash_byte == 48, "%s", "hash_byte == 32 || hash_byte == 48");
    sha384 = hash_byte == 48 ? 1 : 0;
    // A zero m_hash means no width is set yet. The first FIXED action sets it, and every later one
    // must use the same width.
    if (m_hash == 0) {
      m_hash = sha384 ? ZAV_COMMON_XML_ENUM_SHA_384 : ZAV_COMMON_XML_ENUM_SHA_256;
    } else if (sha384) {
      KESTRO_CHECK_MSG(m_hash == ZAV_COMMON_XML_ENUM_SHA_384, "%s", "m_hash == ZAV_COMMON_XML_ENUM_SHA_384");
    } else {
      KESTRO_CHECK_MSG(m_hash == ZAV_COMMON_XML_ENUM_SHA_256, "%s", "m_hash == ZAV_COMMON_XML_ENUM_SHA_256");
    }
    // verify_firmware reads the same action again with the width just derived, so its size formula
    // matches, and collects the digest pointers.
    verify_firmware(blocks[0].data, firmware_hashes, sha384 == 1, 2);
  }
  // The FIXED action plus one data block per digest must make up exactly block_count blocks.
  KESTRO_CHECK_MSG(block_count == DWORD(firmware_hashes.size()) + 1, "%s",
                   "block_count == (DWORD(firmware_hashes.size()) + 1)");
  for (DWORD i = 1; i < block_count; ++i)
    verify_hash(sha384 == 1, blocks[i].data, firmware_hashes, __LINE__, _4K_SIZE_, false);
  KESTRO_CHECK_MSG(firmware_hashes.size() == 0, "%s", "firmware_hashes.size() == 0");
}

// The block must hold a FIXED action, then an UPGRADE action starting at the FIXED size, then
// zeros to its end. The FIXED size is a multiple of 4 below 4K, so the UPGRADE code dword lies
// within the block.
void KESTRO_BITSTREAM_ANALYZER::verify_fixed_upgrade(const KESTRO_BITSTREAM_BLOCK& block, DWORD firmware_id) {
  KESTRO_ANALYSIS_INFO(2, "%s", "FIXED Upgrade ...");
  const KESTRO_BLOCK_READER reader(block.data, block.size);
  KESTRO_CHECK_MSG(reader.dword(0, "action code") == fixed_action_code(), "%s",
                   "get_dword(block.data) == FIXED_ACTION");
  const DWORD fixed_size = reader.dword(ACTION_SIZE_OFFSET, "FIXED action size");
  KESTRO_CHECK_MSG(fixed_size >= FIXED_HEADER_SIZE && fixed_size < _4K_SIZE_ && (fixed_size % 4) == 0, "%s",
                   "fixed_size >= 24 && fixed_size < _4K_SIZE_ && (fixed_size % 4) == 0");
  const DWORD id = reader.dword(FIXED_ID_OFFSET, "firmware ID");
  KESTRO_CHECK_MSG(id == firmware_id, "MFST ID is %d, but FIXED action ID is %d", int(firmware_id), int(id));
  KESTRO_CHECK_MSG(reader.dword(fixed_size, "UPGRADE action code") == upgrade_action_code(), "%s",
                   "get_dword(block.data + fixed_size) == UPGRADE_ACTION");
  // An UPGRADE header that would reach past the block fails the size check.
  const bool header_fits = uint64_t(fixed_size) + UPGRADE_MIN_SIZE <= _4K_SIZE_;
  // A zero size stands for an UPGRADE header that would not fit, and the next check refuses it.
  const DWORD upgrade_size = header_fits ? reader.dword(fixed_size + ACTION_SIZE_OFFSET, "UPGRADE action size") : 0;
  KESTRO_CHECK_MSG(
      upgrade_size >= UPGRADE_MIN_SIZE && uint64_t(fixed_size) + upgrade_size <= _4K_SIZE_ && (upgrade_size % 4) == 0,
      "%s", "upgrade_size >= 24 && (fixed_size + upgrade_size) <= _4K_SIZE_ && (upgrade_size % 4) == 0");
  // After the size check, fixed_size + upgrade_size is at most 4K with upgrade_size at least 24,
  // so the magic dword lies within the block.
  KESTRO_CHECK_MSG(reader.dword(fixed_size + UPGRADE_MAGIC_OFFSET, "UPGRADE magic") == UPGRADE_MAGIC, "%s",
                   "get_dword(block.data + fixed_size + 16) == 0x6DABF6E8");
  // For example, FIXED size 24 and UPGRADE size 24 require bytes 48 to 4095 to be zero.
  for (uint64_t index = uint64_t(fixed_size) + upgrade_size; index < block.size; ++index)
    KESTRO_CHECK_MSG(block.data[index] == 0, "%s", "block.data[index] == 0");
  KESTRO_ANALYSIS_INFO(3, "ID: %d", int(id));
}

// Only the UPGRADE action itself is checked: its size is 24 to 4K in steps of 4, its magic sits at
// byte 16, and the rest of the block is zero. The upgrade data block behind it is not read here.
void KESTRO_BITSTREAM_ANALYZER::verify_signed_upgrade(const KESTRO_BITSTREAM_BLOCK& block) {
  KESTRO_ANALYSIS_INFO(2, "%s", "SIGNED Upgrade ...");
  const KESTRO_BLOCK_READER reader(block.data, block.size);
  KESTRO_CHECK_MSG(reader.dword(0, "action code") == upgrade_action_code(), "%s",
                   "get_dword(block.data) == UPGRADE_ACTION");
  const DWORD upgrade_size = reader.dword(ACTION_SIZE_OFFSET, "UPGRADE action size");
  KESTRO_CHECK_MSG(upgrade_size >= UPGRADE_MIN_SIZE && upgrade_size <= _4K_SIZE_ && (upgrade_size % 4) == 0, "%s",
                   "upgrade_size >= 24 && upgrade_size <= _4K_SIZE_ && (upgrade_size % 4) == 0");
  KESTRO_CHECK_MSG(reader.dword(UPGRADE_MAGIC_OFFSET, "UPGRADE magic") == UPGRADE_MAGIC, "%s",
                   "get_dword(block.data + 16) == 0x6DABF6E8");
  for (uint64_t index = upgrade_size; index < block.size; ++index)
    KESTRO_CHECK_MSG(block.data[index] == 0, "%s", "block.data[upgrade_size] == 0");
}
