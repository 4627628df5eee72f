// Packing of action pieces into 4 KB action blocks, and the AES slots of the
// actions that announce decompressor data.
#include <cstring>
#include <deque>

#include "kestro_bitstream_format.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// Action codes that announce decompressor data, from the enum-name map.
const DWORD SETUP_DECOMP_ACTION = get_enum_from_string("ACTION", "SETUP_DECOMP_ACTION");
const DWORD SECTOR_GROUP_ACTION = get_enum_from_string("ACTION", "SECTOR_GROUP_ACTION");
const DWORD HPS_DOWNLOAD_ACTION = get_enum_from_string("ACTION", "HPS_DOWNLOAD_ACTION");

// Action header: code, then the size in bytes including this header.
constexpr uint64_t ACTION_CODE_OFFSET = 0;
constexpr uint64_t ACTION_SIZE_OFFSET = 4;
constexpr uint64_t ACTION_HEADER_SIZE = 8;
// Fields of the three data-announcing actions.
constexpr uint64_t BLOCK_COUNT_OFFSET = 8;
constexpr uint64_t ADDRESS_COUNT_OFFSET = 16;
constexpr uint64_t AES_FLAG_OFFSET = 20;
constexpr uint64_t ANNOUNCE_BODY_OFFSET = 24;
constexpr uint64_t AES_SLOT_SIZE = 16;
// A sector-group action: two decompressor groups of a 3-word head,
// 17-word thread records and 6-word template records.
constexpr uint64_t GROUP_HEAD_SIZE = 12;
constexpr uint64_t DECMP_THREAD_RECORD_SIZE = 17 * 4;
constexpr uint64_t TEMPLATE_RECORD_SIZE = 6 * 4;
constexpr int SECTOR_GROUP_COUNT = 2;
static_assert(ANNOUNCE_BODY_OFFSET == AES_FLAG_OFFSET + 4, "announce body follows the AES flag");

// Words of a bitmap of `bits_per_block` bits for each of `block_count`
// blocks, in bytes.
uint64_t bitmap_bytes(uint64_t block_count, uint64_t bits_per_block) {
  return 4 * ((block_count * bits_per_block + 31) / 32);
}

// Walks the two decompressor groups of a sector-group action: fills the
// slot offsets and returns the bytes that missing slots would add.
uint64_t walk_sector_group(const BYTE* action, uint64_t action_size, bool aes, uint64_t block_count, bool bitmap,
                           std::vector<DWORD>& offsets) {
  uint64_t needed = 0;
  uint64_t current_index = ANNOUNCE_BODY_OFFSET;
  for (int group = 0; group < SECTOR_GROUP_COUNT; ++group) {
    KESTRO_CHECK((current_index + 12) < action_size);
    const uint64_t decmp_threads = get_dword(action + current_index);
    const uint32_t template_word = get_dword(action + current_index + 4);
    const uint64_t templates = template_word & 0xFF;
    const uint64_t test_templates = (template_word >> 8) & 0xFF;
    current_index += GROUP_HEAD_SIZE;
    if (decmp_threads > 0) KESTRO_CHECK((templates + test_templates));
    KESTRO_CHECK((current_index + (decmp_threads * 17 * 4)) < action_size);
    current_index += decmp_threads * DECMP_THREAD_RECORD_SIZE;
    KESTRO_CHECK((current_index + ((templates + test_templates) * 6 * 4)) < action_size);
    current_index += (templates + test_templates) * TEMPLATE_RECORD_SIZE;
    const bool has_templates = (templates + test_templates) > 0;
    offsets.push_back(has_templates ? static_cast<DWORD>(current_index) : 0);
    if (!has_templates) continue;
    if (aes) {
      KESTRO_CHECK((current_index + 16) < action_size);
      current_index += AES_SLOT_SIZE;
    } else {
      needed += AES_SLOT_SIZE;
    }
  }
  const uint64_t expected = current_index + bitmap_bytes(block_count, 1);
  KESTRO_CHECK_MSG(expected == action_size, "Sector Group action size: expect %lld but found %lld",
                   static_cast<long long>(expected), static_cast<long long>(action_size));
  // Without slots the device later reads a bitmap of two bits per block.
  if (!aes && bitmap) needed += bitmap_bytes(block_count, 2) - bitmap_bytes(block_count, 1);
  return needed;
}

// The action block being filled: its buffer, its fill and its reserve.
struct OPEN_BLOCK {
  BYTE* data = nullptr;
  uint64_t cpu_data_index = 0;
  uint64_t reserved_size = 0;
};
}  // namespace

DWORD KESTRO_BITSTREAM_FORMAT::analyze_aes_info(const KESTRO_BITSTREAM_BLOCK& block, bool bitmap,
                                                std::vector<KESTRO_BITSTREAM_AES_INFO>* aes_info) {
  KESTRO_CHECK(block.type == KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  KESTRO_CHECK(block.data != NULL);
  KESTRO_CHECK(block.size > 0 && (block.size % 4) == 0);
  uint64_t needed = 0;
  uint64_t index = 0;
  while (index < block.size) {
    const BYTE* action = block.data + index;
    const DWORD action_code = get_dword(action + ACTION_CODE_OFFSET);
    if (action_code == 0) {
      // A zero code ends the action list: the rest of the block is zero
      // padding, and the walk has reached the block's end.
      for (const BYTE* temp = action + 4; temp < block.data + block.size; ++temp) KESTRO_CHECK(*temp == 0);
      index = block.size;
      break;
    }
    KESTRO_CHECK_MSG(index + ACTION_HEADER_SIZE <= block.size,
                     "Action 0x%08X at offset 0x%08X has no size word in a block of %u bytes", action_code,
                     static_cast<unsigned>(index), block.size);
    const uint64_t action_size = get_dword(action + ACTION_SIZE_OFFSET);
    KESTRO_CHECK(action_size >= 8 && (action_size % 4) == 0);
    KESTRO_CHECK((index + action_size) <= block.size);
    if (action_code == SETUP_DECOMP_ACTION || action_code == HPS_DOWNLOAD_ACTION ||
        action_code == SECTOR_GROUP_ACTION) {
      KESTRO_CHECK(action_size >= 24);
      const uint64_t block_count = get_dword(action + BLOCK_COUNT_OFFSET);
      KESTRO_CHECK(block_count > 0);
      const DWORD aes = get_dword(action + AES_FLAG_OFFSET);
      KESTRO_CHECK(aes == 0 || aes == 1);
      KESTRO_BITSTREAM_AES_INFO info;
      info.aes = aes == 1;
      info.block_count = static_cast<DWORD>(block_count);
      info.pointer = block.data + index;
      info.action_code = action_code;
      if (action_code == SETUP_DECOMP_ACTION) {
        info.data_type = KESTRO_BITSTREAM_SETUP_DATA;
        info.offset.push_back(static_cast<DWORD>(ANNOUNCE_BODY_OFFSET));
        if (info.aes) {
          KESTRO_CHECK(action_size == 40);
        } else {
          KESTRO_CHECK(action_size == 24);
          needed += AES_SLOT_SIZE;
        }
      } else if (action_code == HPS_DOWNLOAD_ACTION) {
        info.data_type = KESTRO_BITSTREAM_HPS_DATA;
        info.offset.push_back(static_cast<DWORD>(ANNOUNCE_BODY_OFFSET));
        const uint64_t address_count = get_dword(action + ADDRESS_COUNT_OFFSET);
        if (info.aes) {
          KESTRO_CHECK((40 + (address_count * 8)) == action_size);
        } else {
          KESTRO_CHECK((24 + (address_count * 8)) == action_size);
          needed += AES_SLOT_SIZE;
        }
      } else {
        info.data_type = KESTRO_BITSTREAM_CONFIG_DATA;
        needed += walk_sector_group(action, action_size, info.aes, block_count, bitmap, info.offset);
      }
      if (aes_info != nullptr) aes_info->push_back(info);
    }
    index += action_size;
  }
  KESTRO_CHECK(index == block.size);
  // Every slot and bitmap word lies inside the block, so this fits.
  return static_cast<DWORD>(needed);
}

void KESTRO_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream,
                                                               bool keep_open, DWORD BLOCK_SIZE, bool no_reserve) {
  KESTRO_CHECK(bitstream.size());
  std::deque<KESTRO_BITSTREAM_BLOCK> temp(bitstream.begin(), bitstream.end());
  bitstream.clear();
  const auto give_back = kestro_give_back_on_exit(bitstream, temp);
  OPEN_BLOCK open;
  while (!temp.empty()) {
    KESTRO_BITSTREAM_BLOCK& block = temp.front();
    const DWORD first_word = (block.size >= 4 && block.data != nullptr) ? get_dword(block.data) : 0;
    KESTRO_CHECK_MSG(block.size > 0 && block.size <= BLOCK_SIZE,
                     "Type: 0x%0X, Size %d > 0 and %d <= %d, First data [0x%08X]", block.type, block.size, block.size,
                     BLOCK_SIZE, first_word);
    KESTRO_CHECK_MSG(block.data != NULL, "Type: 0x%0X, Size %d block has no data", block.type, block.size);
    if (block.type == KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) {
      KESTRO_CHECK(!temp.front().pause_point);
      if (block.size == BLOCK_SIZE) {
        open = OPEN_BLOCK();
        bitstream.push_back(block);
        temp.pop_front();
        continue;
      }
      const uint64_t reserve = no_reserve ? 0 : analyze_aes_info(block, true, nullptr);
      if (open.data != nullptr && open.cpu_data_index + open.reserved_size + block.size + reserve <= BLOCK_SIZE) {
        std::memcpy(open.data + open.cpu_data_index, block.data, block.size);
        open.cpu_data_index += block.size;
        open.reserved_size += reserve;
        const uint64_t cpu_data_index = open.cpu_data_index;
        const uint64_t reserved_size = open.reserved_size;
        KESTRO_CHECK((cpu_data_index + reserved_size) <= BLOCK_SIZE);
      } else {
        // A piece whose own slots cannot fit a fresh block can never be
        // encrypted in place: refuse it here, not at encryption.
        KESTRO_CHECK_MSG(block.size + reserve <= BLOCK_SIZE,
                         "Action piece of %u bytes needs %u bytes of AES reserve, more than a block of %u bytes holds",
                         block.size, static_cast<unsigned>(reserve), BLOCK_SIZE);
        BYTE* packed = new BYTE[BLOCK_SIZE]();
        KESTRO_TRACK_ARRAY(packed);
        std::memcpy(packed, block.data, block.size);
        bitstream.emplace_back(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, BLOCK_SIZE, packed, false, std::string());
        open.data = packed;
        open.cpu_data_index = block.size;
        open.reserved_size = reserve;
      }
      KESTRO_RELEASE_ARRAY(block.data);
      temp.pop_front();
      continue;
    }
    if (!kestro_block_type_has(block.type, KESTRO_BLOCK_TYPE_SET::FULL_SIZE_DATA))
      KESTRO_ERROR("Unsupported bistream block type in bitstream_resize_and_repack_data(): %08X", block.type);
    KESTRO_CHECK_MSG(block.size == BLOCK_SIZE, "Type %03X should be 0x%08X size, but found 0x%08X size",
                     block.data_type, BLOCK_SIZE, block.size);
    // Decompressor data may follow the action block that announces it
    // while later pieces still join that block.
    const bool decompressor_data =
        block.data_type >= KESTRO_BITSTREAM_CONFIG_DATA && block.data_type <= KESTRO_BITSTREAM_HPS_DATA;
    if (!(keep_open && decompressor_data)) open = OPEN_BLOCK();
    bitstream.push_back(block);
    temp.pop_front();
  }
}
