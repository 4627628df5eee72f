// Firmware sections: IF-action merging, the CPU routing optimisation, the
// FIXED action's digest table and the packing into 4 KB blocks.
//
// A firmware section is not chained through hash blocks. Its first block
// opens with the FIXED action, whose table holds one digest per later block
// of the packed section, so the table is written for the blocks as packing
// will lay them out, before packing happens.
#include <algorithm>
#include <cstring>
#include <deque>

#include "kestro_bitstream_format.h"
#include "kestro_info.h"
#include "zav_common.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// The FIXED action: code, size, then (at 12) the number of table entries;
// the table of digests starts at byte 24.
constexpr DWORD FIXED_SIZE_OFFSET = 4;
constexpr DWORD FIXED_COUNT_OFFSET = 12;
constexpr DWORD FIXED_TABLE_OFFSET = 24;
static_assert(FIXED_COUNT_OFFSET + 4 <= FIXED_TABLE_OFFSET, "the count precedes the table");

// An IF action: code, size, then the 16-bit count of the CPU actions it
// covers.
constexpr DWORD IF_SIZE_OFFSET = 4;
constexpr DWORD IF_COUNT_OFFSET = 8;
// The smallest IF action is 12 bytes: the code word, the size word, and the word at byte 8 whose
// low 16 bits get_word reads as the count.
constexpr DWORD IF_MIN_SIZE = 12;

// Block and entry sizes of a run; test mode uses tiny blocks whose table
// entries are the block index and a fixed marker instead of a digest.
constexpr DWORD FIRMWARE_BLOCK_SIZE = 4096;
// finalize_firmware uses these sizes when test is true. firmware_resize_and_repack_data treats any
// block size other than 4096 as test mode.
constexpr DWORD TEST_BLOCK_SIZE = 64;
constexpr DWORD TEST_HASH_BYTE = 8;
// Each 8-byte test entry holds these 4 bytes after the 4-byte block index.
constexpr BYTE TEST_ENTRY_MARK[4] = {0x78, 0x56, 0x34, 0x12};
// With this indent, print_msg gets an offset of 0 instead of get_info_offset() + indent.
constexpr DWORD NO_INDENT = 0xFFFFFFFF;

// The code is looked up on the first call and then cached in a function-local static.
DWORD fixed_action_code() {
  static const DWORD code = get_enum_from_string("ACTION", "FIXED_ACTION");
  return code;
}

DWORD if_action_code() {
  static const DWORD code = get_enum_from_string("ACTION", "IF_ACTION");
  return code;
}

// Only pieces routed as type 1 count as CPU pieces; every other piece is handled as a data block.
bool is_cpu(const KESTRO_BITSTREAM_BLOCK& block) { return block.routing == VOREN_BLOCK_ROUTING_TYPE1; }

// The blocks packing lays out when the first piece carries `extra` more
// bytes: CPU pieces fill a block in order until one does not fit; a data
// block closes the CPU block before it and is a block of its own.
DWORD count_packed_blocks(const std::vector<KESTRO_BITSTREAM_BLOCK>& firmware, uint64_t extra, DWORD BLOCK_SIZE) {
  DWORD count = 0;
  uint64_t fill = 0;
  for (DWORD block_index = 0; block_index < DWORD(firmware.size()); ++block_index) {
    const KESTRO_BITSTREAM_BLOCK& block = firmware[block_index];
    if (is_cpu(block)) {
      if (block_index == 0) {
        // The first piece is the FIXED action, and extra is the table that will grow it, so block
        // 0's fill includes the table.
        fill = block.size + extra;
        KESTRO_CHECK_MSG(fill <= BLOCK_SIZE, "Size %d exceed maximum block size of %d", static_cast<int>(fill),
                         static_cast<int>(BLOCK_SIZE));
        continue;
      }
      uint64_t data_size = fill + block.size;
      // A piece that overflows the current block counts that block as closed and opens the next
      // block with itself.
      if (data_size > BLOCK_SIZE) {
        ++count;
        data_size = block.size;
      }
      KESTRO_CHECK(data_size <= BLOCK_SIZE);
      fill = data_size;
      continue;
    }
    KESTRO_CHECK(block_index > 0);
    KESTRO_CHECK(block.size == BLOCK_SIZE);
    // A data block first closes a partly filled CPU block, so a CPU piece never shares a block
    // across a data block.
    if (fill > 0) ++count;
    ++count;
    fill = 0;
  }
  // A trailing CPU block that is still open is counted here.
  if (fill > 0) ++count;
  return count;
}

// Block counts without the table (pre) and with the table of post - 1
// entries in the first block (post).
struct TABLE_COUNTS {
  DWORD pre;
  DWORD post;
};

TABLE_COUNTS table_block_counts(const std::vector<KESTRO_BITSTREAM_BLOCK>& firmware, DWORD BLOCK_SIZE,
                                DWORD HASH_BYTE) {
  TABLE_COUNTS counts;
  counts.pre = count_packed_blocks(firmware, 0, BLOCK_SIZE);
  const DWORD pre_block_count = counts.pre;
  KESTRO_CHECK(pre_block_count > 0);
  // The table needs one entry per block after the first, so pre - 1 entries are the estimate. post
  // is the layout with that table in block 0 and can be larger than pre when the table pushes
  // pieces into a new block. pre > 0 is checked first, so pre - 1 cannot wrap.
  counts.post = count_packed_blocks(firmware, uint64_t{counts.pre - 1} * HASH_BYTE, BLOCK_SIZE);
  const DWORD post_block_count = counts.post;
  KESTRO_CHECK(post_block_count > 0);
  return counts;
}

}  // namespace

void KESTRO_BITSTREAM_FORMAT::check_fixed_action_in_firmware(const std::vector<KESTRO_BITSTREAM_BLOCK>& firmware,
                                                             DWORD BLOCK_SIZE, bool test) {
  KESTRO_CHECK(firmware.size());
  const KESTRO_BITSTREAM_BLOCK& block = firmware.front();
  KESTRO_CHECK(block.type == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK);
  // The table is inserted at FIXED_TABLE_OFFSET (24), so a real FIXED action must reach that byte.
  KESTRO_CHECK(test || block.size >= 24);
  KESTRO_CHECK(block.routing == VOREN_BLOCK_ROUTING_TYPE1 && block.hashable);
  KESTRO_CHECK_MSG(block.data != NULL, "FIXED action block of %u bytes has no data", block.size);
  KESTRO_CHECK_MSG(test || get_dword(block.data) == fixed_action_code(), "%s",
                   "test || get_dword(block.data) == FIXED_ACTION");
  // The action's own size word must match the piece size, because firmware_update_fixed_action
  // rewrites that word with the grown size.
  KESTRO_CHECK(test || get_dword(block.data + 4) == block.size);
  DWORD fixed_action_count = 0;
  for (DWORD index = 0; index < DWORD(firmware.size()); ++index) {
    const KESTRO_BITSTREAM_BLOCK& block = firmware[index];
    KESTRO_CHECK(block.size <= BLOCK_SIZE);
    KESTRO_CHECK_MSG(block.type == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK ||
                         block.type == KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK ||
                         block.type == KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK ||
                         block.type == KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK ||
                         block.type == KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK,
                     "check_fixed_action_in_firmware() - Invaid block type 0x%08X", block.type);
    KESTRO_CHECK_MSG(block.size == 0 || block.data != NULL, "Firmware block %u of %u bytes has no data", index,
                     block.size);
    if (block.type == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK) ++fixed_action_count;
  }
  // Together with the check on the front, this means the FIXED action is exactly the first piece.
  KESTRO_CHECK(fixed_action_count == 1);
}

void KESTRO_BITSTREAM_FORMAT::manager_if_blocks(std::vector<KESTRO_BITSTREAM_BLOCK>& firmware, DWORD BLOCK_SIZE) {
  // The pieces move into a deque and firmware is rebuilt from the front, so each merged piece can
  // be dropped without shifting a vector.
  std::deque<KESTRO_BITSTREAM_BLOCK> temp(firmware.begin(), firmware.end());
  firmware.clear();
  const auto give_back = kestro_give_back_on_exit(firmware, temp);
  DWORD if_action_count = 0;
  size_t if_start_index = 0;
  while (!temp.empty()) {
    KESTRO_CHECK(temp.front().size > 0 && (temp.front().size % 4) == 0);
    KESTRO_BITSTREAM_BLOCK& block = temp.front();
    // Only CPU pieces use up the IF count. A data block met while the count is open is pushed
    // as-is, and a covered piece that is itself an IF action is merged, not started as a new IF.
    if (is_cpu(block) && if_action_count > 0) {
      // A covered action joins the IF action's piece.
      KESTRO_CHECK_MSG(block.size >= 8, "Action piece of %u bytes under an IF action has no size word", block.size);
      KESTRO_CHECK(temp.front().size == get_dword(temp.front().data + 4));
      // The merged IF piece must still fit into one block, since packing never splits a piece.
      KESTRO_CHECK((firmware.at(if_start_index).size + temp.front().size) <= BLOCK_SIZE);
      KESTRO_BITSTREAM_BLOCK& if_block = firmware.at(if_start_index);
      const DWORD merged_size = if_block.size + block.size;
      BYTE* merged = new BYTE[merged_size]();
      KESTRO_TRACK_ARRAY(merged);
      std::memcpy(merged, if_block.data, if_block.size);
      std::memcpy(merged + if_block.size, block.data, block.size);
      // Both old arrays are released. The IF piece now owns merged, and the covered piece leaves
      // the deque, so the piece count drops by one for each merge.
      KESTRO_RELEASE_ARRAY(if_block.data);
      KESTRO_RELEASE_ARRAY(block.data);
      if_block.data = merged;
      if_block.size = merged_size;
      temp.pop_front();
      --if_action_count;
      continue;
    }
    if (is_cpu(block) && get_dword(block.data) == if_action_code()) {
      KESTRO_CHECK_MSG(block.size >= 8, "IF action piece of %u bytes has no size word", block.size);
      KESTRO_CHECK_MSG(temp.front().size == get_dword(temp.front().data + IF_SIZE_OFFSET), "%s",
                       "temp.front().size == get_dword(temp.front().data + 4)");
      KESTRO_CHECK_MSG(temp.front().size >= IF_MIN_SIZE, "%s", "temp.front().size >= 12");
      KESTRO_CHECK(temp.front().size <= BLOCK_SIZE);
      // For example, a count of 2 makes the next two CPU pieces join this piece, which grows by
      // their sizes.
      if_action_count = get_word(block.data + IF_COUNT_OFFSET);
      // This is the index where push_back below stores the IF piece, so later merges find it
      // there.
      if_start_index = firmware.size();
    }
    firmware.push_back(block);
    temp.pop_front();
  }
  // An IF count that runs past the last piece fails here.
  KESTRO_CHECK(if_action_count == 0);
}

DWORD KESTRO_BITSTREAM_FORMAT::get_firmware_track(const std::vector<KESTRO_BITSTREAM_BLOCK>& firmware, DWORD BLOCK_SIZE,
                                                  bool test) {
  check_fixed_action_in_firmware(firmware, BLOCK_SIZE, test);
  // Even while in a CPU run, odd while in a data run.
  DWORD track = 0;
  for (const KESTRO_BITSTREAM_BLOCK& block : firmware) {
    if (is_cpu(block)) {
      if (track % 2) ++track;
    } else {
      // Every data block must already fill a whole block, since packing never merges data blocks.
      KESTRO_CHECK(block.size == BLOCK_SIZE);
      if (track % 2 == 0) ++track;
    }
  }
  return track;
}

// The leading CPU run and the data run after it are copied unchanged. The return value is the
// index of the first piece after them, where the reordering starts.
DWORD KESTRO_BITSTREAM_FORMAT::copy_first_two_firmware_track(const std::vector<KESTRO_BITSTREAM_BLOCK>& source,
                                                             std::vector<bool>& taken,
                                                             std::vector<KESTRO_BITSTREAM_BLOCK>& firmware) {
  KESTRO_CHECK(firmware.size() == 0);
  DWORD index = 0;
  for (; index < DWORD(source.size()) && is_cpu(source[index]); ++index) {
    firmware.push_back(source[index]);
    taken[index] = true;
  }
  for (; index < DWORD(source.size()) && !is_cpu(source[index]); ++index) {
    firmware.push_back(source[index]);
    taken[index] = true;
  }
  return index;
}

// The reordering steps build the new order in a list of their own and take
// it over only when it is complete, so a failure leaves the section whole.
DWORD KESTRO_BITSTREAM_FORMAT::static_optimize_firmware(std::vector<KESTRO_BITSTREAM_BLOCK>& section, DWORD BLOCK_SIZE,
                                                        bool test) {
  const DWORD tracks = get_firmware_track(section, BLOCK_SIZE, test);
  // Fewer than 4 switches leaves the section in its order; the caller still gets the count.
  if (tracks < 4) return tracks;
  KESTRO_INFO::warning("Try to optimize CPU routing ... static packing");
  const std::vector<KESTRO_BITSTREAM_BLOCK>& source = section;
  const DWORD block_count = DWORD(source.size());
  std::vector<bool> taken(source.size(), false);
  std::vector<KESTRO_BITSTREAM_BLOCK> firmware;
  // The loop always ends. Each piece is at most BLOCK_SIZE, so every round takes at least the
  // first CPU piece left, or, when none is left, all remaining data blocks.
  const DWORD start = copy_first_two_firmware_track(source, taken, firmware);
  // Each round moves one block's worth of CPU pieces ahead of the data
  // blocks that stood before the first piece left behind.
  while (DWORD(firmware.size()) < block_count) {
    uint64_t data_size = 0;
    for (DWORD i = start; i < block_count; ++i) {
      if (taken[i] || !is_cpu(source[i])) continue;
      // Gathering stops at the first piece that does not fit instead of skipping it, so CPU pieces
      // keep their order.
      if (data_size + source[i].size > BLOCK_SIZE) break;
      data_size += source[i].size;
      KESTRO_CHECK(data_size <= BLOCK_SIZE);
      firmware.push_back(source[i]);
      taken[i] = true;
    }
    DWORD first_cpu_left = block_count;
    for (DWORD i = start; i < block_count; ++i) {
      if (!taken[i] && is_cpu(source[i])) {
        first_cpu_left = i;
        break;
      }
    }
    // Only data blocks ahead of the first CPU piece left behind follow this round's gathered CPU
    // pieces; later data blocks wait for a later round.
    for (DWORD i = start; i < first_cpu_left; ++i) {
      if (taken[i] || is_cpu(source[i])) continue;
      firmware.push_back(source[i]);
      taken[i] = true;
    }
  }
  KESTRO_CHECK(block_count == DWORD(firmware.size()));
  section.swap(firmware);
  return tracks;
}

DWORD KESTRO_BITSTREAM_FORMAT::copy_first_bitstream_track(const std::vector<KESTRO_BITSTREAM_BLOCK>& source,
                                                          std::vector<bool>& taken,
                                                          std::vector<KESTRO_BITSTREAM_BLOCK>& firmware, DWORD reserved,
                                                          DWORD BLOCK_SIZE, DWORD& fill) {
  KESTRO_CHECK(firmware.size() == 0);
  // The fill of the last block of the first CPU run, as the repacker will
  // see it with the grown FIXED action first.
  uint64_t data_size = 0;
  DWORD index = 0;
  for (; index < DWORD(source.size()) && is_cpu(source[index]); ++index) {
    if (index == 0) {
      data_size = uint64_t{source[index].size} + reserved;
    } else {
      data_size += source[index].size;
      if (data_size > BLOCK_SIZE) data_size = source[index].size;
    }
    KESTRO_CHECK(data_size <= BLOCK_SIZE);
    firmware.push_back(source[index]);
    taken[index] = true;
  }
  fill = static_cast<DWORD>(data_size);
  return index;
}

bool KESTRO_BITSTREAM_FORMAT::dynamic_optimize_firmware(std::vector<KESTRO_BITSTREAM_BLOCK>& section, DWORD BLOCK_SIZE,
                                                        DWORD HASH_BYTE) {
  KESTRO_INFO::warning("Try to optimize CPU routing ... dynamic packing");
  const TABLE_COUNTS counts = table_block_counts(section, BLOCK_SIZE, HASH_BYTE);
  // The space of the FIXED action's table, taken from the post layout, so the free room in the
  // first run's last block matches what the table update and the repacker will see.
  const DWORD reserved = (counts.post - 1) * HASH_BYTE;
  const std::vector<KESTRO_BITSTREAM_BLOCK>& source = section;
  const DWORD block_count = DWORD(source.size());
  std::vector<bool> taken(source.size(), false);
  std::vector<KESTRO_BITSTREAM_BLOCK> firmware;
  DWORD fill = 0;
  const DWORD start = copy_first_bitstream_track(source, taken, firmware, reserved, BLOCK_SIZE, fill);
  // CPU pieces behind the first data run move up while the last block of
  // the first CPU run still has room for them.
  bool moved = false;
  for (DWORD i = start; i < block_count; ++i) {
    // Data blocks are skipped, so each moved CPU piece jumps ahead of the first data run into the
    // first run's last block.
    if (!is_cpu(source[i])) continue;
    // The search stops at the first piece that does not fit, to keep CPU order; everything not
    // moved keeps its old relative order below.
    if (uint64_t{fill} + source[i].size > BLOCK_SIZE) break;
    fill += source[i].size;
    firmware.push_back(source[i]);
    taken[i] = true;
    moved = true;
  }
  for (DWORD i = start; i < block_count; ++i)
    if (!taken[i]) firmware.push_back(source[i]);
  KESTRO_CHECK(block_count == DWORD(firmware.size()));
  section.swap(firmware);
  // false means nothing moved, which ends finalize_firmware's optimising loop.
  return moved;
}

DWORD KESTRO_BITSTREAM_FORMAT::calculate_firmware_4k_block(const std::vector<KESTRO_BITSTREAM_BLOCK>& firmware,
                                                           DWORD extra, DWORD BLOCK_SIZE) {
  return count_packed_blocks(firmware, extra, BLOCK_SIZE);
}

void KESTRO_BITSTREAM_FORMAT::firmware_update_fixed_action(const BYTE* block, BYTE* slot, DWORD hash, bool test,
                                                           DWORD block_index) {
  if (test) {
    // Test entries are the 4-byte block index followed by TEST_ENTRY_MARK, 8 bytes in all,
    // matching TEST_HASH_BYTE.
    put_dword(slot, block_index);
    std::memcpy(slot + 4, TEST_ENTRY_MARK, sizeof(TEST_ENTRY_MARK));
    return;
  }
  const KESTRO_BITSTREAM_HASH_KIND* kind = get_hash_kind(hash);
  KESTRO_CHECK_MSG(kind != nullptr, "%s", "hash == ZAV_COMMON_XML_ENUM_SHA_256 || hash == ZAV_COMMON_XML_ENUM_SHA_384");
  // The digest covers FIRMWARE_BLOCK_SIZE bytes, including the zero tail of a partly filled block.
  // The returned array is copied into the slot and then freed here with delete[].
  BYTE* digest = ZAV_COMMON::get_block_sha(block, FIRMWARE_BLOCK_SIZE, kind->digest_size);
  KESTRO_CHECK_MSG(digest != NULL, "SHA digest of firmware block %u failed", block_index);
  std::memcpy(slot, digest, kind->digest_size);
  delete[] digest;
}

void KESTRO_BITSTREAM_FORMAT::firmware_update_fixed_action(std::vector<KESTRO_BITSTREAM_BLOCK>& firmware, DWORD hash,
                                                           DWORD indent, DWORD BLOCK_SIZE, DWORD HASH_BYTE, bool test) {
  const TABLE_COUNTS counts = table_block_counts(firmware, BLOCK_SIZE, HASH_BYTE);
  const DWORD post_block_count = counts.post;
  // With a single block there is no later block to list, so the FIXED action stays without a
  // table.
  if (post_block_count == 1) return;
  if (KESTRO_SETTING_MGR::is_standalone_exe())
    ZAV_COMMON_MSG::print_msg(0, indent == NO_INDENT ? 0 : KESTRO_SETTING_MGR::get_info_offset() + indent, "%s",
                              "Update FIXED action");
  check_fixed_action_in_firmware(firmware, BLOCK_SIZE, test);

  // Grow the FIXED action by its table. The table goes in at byte 24 and
  // whatever the action held behind byte 24 follows it, so nothing is lost.
  KESTRO_BITSTREAM_BLOCK& fixed = firmware.front();
  const DWORD entries = post_block_count - 1;
  const uint64_t table_size = uint64_t{entries} * HASH_BYTE;
  KESTRO_CHECK_MSG(fixed.size >= FIXED_TABLE_OFFSET, "FIXED action of %u bytes has no room for its table at byte %u",
                   fixed.size, FIXED_TABLE_OFFSET);
  // Example: a 40-byte action with 3 entries of 48 bytes grows to 184 bytes. Bytes 0-23 stay in
  // place, the zeroed table fills 24-167, and old bytes 24-39 move to 168-183. The size word
  // becomes 184 and the count word 3.
  const uint64_t grown_size = fixed.size + table_size;
  KESTRO_CHECK_MSG(grown_size <= BLOCK_SIZE,
                   "FIXED action of %u bytes with %u table entries exceeds a block of %u bytes", fixed.size, entries,
                   BLOCK_SIZE);
  BYTE* grown = new BYTE[grown_size]();
  KESTRO_TRACK_ARRAY(grown);
  std::memcpy(grown, fixed.data, FIXED_TABLE_OFFSET);
  std::memcpy(grown + FIXED_TABLE_OFFSET + table_size, fixed.data + FIXED_TABLE_OFFSET,
              fixed.size - FIXED_TABLE_OFFSET);
  put_dword(grown + FIXED_SIZE_OFFSET, static_cast<DWORD>(grown_size));
  put_dword(grown + FIXED_COUNT_OFFSET, entries);
  KESTRO_RELEASE_ARRAY(fixed.data);
  fixed.data = grown;
  fixed.size = static_cast<DWORD>(grown_size);
  BYTE* const table = grown + FIXED_TABLE_OFFSET;

  // Lay the blocks out as the repacker will and put each later block's
  // entry into the table; entry k belongs to block k + 1.
  std::vector<BYTE> scratch(BLOCK_SIZE, 0);
  DWORD block_count = 0;
  // fixed.size is already the grown size, so block 0's fill includes the table.
  uint64_t fill = 0;
  auto put_entry = [&](const BYTE* bytes) {
    KESTRO_CHECK_MSG(block_count >= 1 && block_count <= entries,
                     "FIXED action table holds %u entries, but block %u needs one", entries, block_count);
    firmware_update_fixed_action(bytes, table + uint64_t{block_count - 1} * HASH_BYTE, hash, test, block_count);
  };
  for (auto i = firmware.begin(); i != firmware.end(); ++i) {
    const KESTRO_BITSTREAM_BLOCK& piece = *i;
    if (is_cpu(piece)) {
      if (i == firmware.begin()) {
        // Block 0 holds the table itself and gets no entry. While block_count is 0, its pieces are
        // only counted, never copied into scratch.
        fill = piece.size;
      } else if (fill + piece.size <= BLOCK_SIZE) {
        if (block_count > 0) std::memcpy(scratch.data() + fill, piece.data, piece.size);
        fill += piece.size;
      } else {
        // Leaving block 0 writes no entry; from then on, block_count is the index of the block
        // being filled, and its entry goes to slot block_count - 1.
        if (block_count > 0) {
          put_entry(scratch.data());
          // scratch is zeroed after each entry, so a partly filled block is hashed with a zero
          // tail, like the zeroed blocks of firmware_resize_and_repack_data.
          std::fill(scratch.begin(), scratch.end(), 0);
        }
        std::memcpy(scratch.data(), piece.data, piece.size);
        fill = piece.size;
        ++block_count;
      }
      continue;
    }
    // A data block closes an open CPU block with that block's entry. Its own entry is then taken
    // straight from its bytes, because data blocks are not repacked.
    if (fill > 0) {
      if (block_count > 0) {
        put_entry(scratch.data());
        std::fill(scratch.begin(), scratch.end(), 0);
      }
      ++block_count;
    }
    KESTRO_CHECK((*i).size == BLOCK_SIZE);
    put_entry(piece.data);
    ++block_count;
    fill = 0;
  }
  // The last CPU block is still open here; its entry is written, and block_count becomes the total
  // number of blocks.
  if (fill > 0 && block_count > 0) {
    put_entry(scratch.data());
    ++block_count;
  }
  // The walk with the grown action must give exactly the post count that sized the table;
  // otherwise the table would not match the packed layout.
  KESTRO_CHECK(block_count == post_block_count);
}

void KESTRO_BITSTREAM_FORMAT::finalize_firmware(std::vector<KESTRO_BITSTREAM_BLOCK>& firmware, DWORD indent, DWORD hash,
                                                bool test) {
  const KESTRO_BITSTREAM_HASH_KIND* kind = get_hash_kind(hash);
  KESTRO_CHECK_MSG(kind != nullptr, "%s", "hash == ZAV_COMMON_XML_ENUM_SHA_256 || hash == ZAV_COMMON_XML_ENUM_SHA_384");
  const DWORD BLOCK_SIZE = test ? TEST_BLOCK_SIZE : FIRMWARE_BLOCK_SIZE;
  const DWORD HASH_BYTE = test ? TEST_HASH_BYTE : kind->digest_size;
  check_fixed_action_in_firmware(firmware, BLOCK_SIZE, test);
  // IF merging comes before optimising, so an IF action and the pieces it covers move as one
  // piece.
  manager_if_blocks(firmware, BLOCK_SIZE);
  const DWORD firmware_count = DWORD(firmware.size());
  // Static and dynamic passes alternate until the static pass finds fewer than 2 switches, or the
  // dynamic pass moves nothing.
  while (true) {
    const DWORD tracks = static_optimize_firmware(firmware, BLOCK_SIZE, test);
    if (tracks < 2) break;
    if (!dynamic_optimize_firmware(firmware, BLOCK_SIZE, HASH_BYTE)) break;
  }
  // The table is written last, for the final order, because it depends on how the pieces will be
  // packed.
  firmware_update_fixed_action(firmware, hash, indent, BLOCK_SIZE, HASH_BYTE, test);
  // Reordering and the table update keep the piece count that IF merging left.
  KESTRO_CHECK(firmware_count == DWORD(firmware.size()));
}

void KESTRO_BITSTREAM_FORMAT::firmware_resize_and_repack_data(std::vector<KESTRO_BITSTREAM_BLOCK>& firmware,
                                                              DWORD BLOCK_SIZE) {
  KESTRO_CHECK(firmware.size());
  // Test mode is recognised by a block size other than 4096.
  check_fixed_action_in_firmware(firmware, BLOCK_SIZE, BLOCK_SIZE != FIRMWARE_BLOCK_SIZE);
  std::deque<KESTRO_BITSTREAM_BLOCK> temp(firmware.begin(), firmware.end());
  firmware.clear();
  const auto give_back = kestro_give_back_on_exit(firmware, temp);
  // The packed CPU block being filled, if any.
  BYTE* open = nullptr;
  uint64_t cpu_data_index = 0;
  while (!temp.empty()) {
    KESTRO_BITSTREAM_BLOCK& block = temp.front();
    KESTRO_CHECK(temp.front().size > 0 && temp.front().size <= BLOCK_SIZE);
    if (is_cpu(block)) {
      KESTRO_CHECK(!temp.front().pause_point);
      // A full-size CPU piece becomes a block of its own and closes the open block, so the next
      // smaller piece starts a new one.
      if (block.size == BLOCK_SIZE) {
        open = nullptr;
        if (block.type == KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK)
          block.set_type(KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK);
        firmware.push_back(block);
        temp.pop_front();
        continue;
      }
      // A piece joins the open block only when the block has room, the same rule
      // count_packed_blocks and the table walk use.
      if (open != nullptr && cpu_data_index + block.size <= BLOCK_SIZE) {
        std::memcpy(open + cpu_data_index, block.data, block.size);
        cpu_data_index += block.size;
        KESTRO_CHECK(cpu_data_index <= BLOCK_SIZE);
      } else {
        // The packed block is zero-initialised, so its unused tail equals the zeroed scratch whose
        // digest went into the table.
        BYTE* packed = new BYTE[BLOCK_SIZE]();
        KESTRO_TRACK_ARRAY(packed);
        std::memcpy(packed, block.data, block.size);
        // The packed block that starts with the FIXED action keeps that type; every other packed
        // CPU block becomes fixed data.
        const KESTRO_BISTREAM_BLOCK_TYPE type = block.type == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK
                                                    ? KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK
                                                    : KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK;
        firmware.emplace_back(type, BLOCK_SIZE, packed, false, std::string());
        open = packed;
        cpu_data_index = block.size;
      }
      // The piece's bytes now live in the packed block, so its own array is released.
      KESTRO_RELEASE_ARRAY(block.data);
      temp.pop_front();
      continue;
    }
    KESTRO_CHECK(temp.front().type == KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK ||
                 temp.front().type == KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK ||
                 temp.front().type == KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK);
    KESTRO_CHECK_MSG(block.size == BLOCK_SIZE, "Type %03X should be 0x%08X size, but found 0x%08X size",
                     block.data_type, BLOCK_SIZE, block.size);
    // A data block closes the open CPU block, so the CPU pieces after it start a new packed block.
    open = nullptr;
    firmware.push_back(block);
    temp.pop_front();
  }
}
