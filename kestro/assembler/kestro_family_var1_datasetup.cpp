// Section data set-up: one pass over a section's children turns the data
// elements into block groups of the generator; after the generator has run,
// the two data-channel outputs of a group become 4 KB section blocks with
// their routing.
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_common_action.h"
#include "kestro_database.h"
#include "kestro_family_var1.h"
#include "kestro_info.h"
#include "kestro_jobs.h"
#include "kestro_standin_extras.h"
#include "zav_common.h"
#include "zav_voren.h"

namespace {

constexpr DWORD BLOCK_SIZE = 4096;

// Generator mode bits of 2-D compression: the kind, then how its targets are
// chosen.
constexpr DWORD TWO_D_MODE_CRAM = 1;
constexpr DWORD TWO_D_MODE_ERAM = 2;
constexpr DWORD TWO_D_MODE_TARGET = 8;
constexpr DWORD TWO_D_MODE_ADVANCE = 16;

// A new 4 KB array, not tracked, holding the next `rest` bytes of `from` (at
// most 4 KB), zero behind them; only the tail is cleared, the rest is written
// once.
BYTE* copy_block(const BYTE* from, uint64_t rest) {
  const size_t chunk = static_cast<size_t>(rest < BLOCK_SIZE ? rest : BLOCK_SIZE);
  BYTE* block = new BYTE[BLOCK_SIZE];
  memcpy(block, from, chunk);
  if (chunk < BLOCK_SIZE) memset(block + chunk, 0, BLOCK_SIZE - chunk);
  return block;
}

// The same block, tracked.
BYTE* cut_block(const BYTE* from, uint64_t rest) {
  BYTE* block = copy_block(from, rest);
  KESTRO_TRACK_ARRAY(block);
  return block;
}

// Calls `cut(dc, offset, rest)` for each 4 KB block of the channels of
// `sizes` bytes, in block order: one channel block by block; both channels
// alternately, DC0 first, until each one's bytes end. Offsets, not pointers:
// a pass that only counts the blocks has no bytes to point into.
template <class CUT>
void for_each_block(const DWORD sizes[2], CUT cut) {
  const DWORD largest = sizes[0] > sizes[1] ? sizes[0] : sizes[1];
  for (uint64_t offset = 0; offset < largest; offset += BLOCK_SIZE) {
    for (DWORD dc = 0; dc < 2; ++dc) {
      if (sizes[dc] > offset) cut(dc, offset, sizes[dc] - offset);
    }
  }
}

// The `size` bytes of channel `dc` of a collected group: the group's own
// view, or a copy into `copy` where it lends none.
const BYTE* channel_bytes(VOREN_IBLOCK_GROUP* group, DWORD dc, DWORD size, KESTRO_OWNED_BUFFER& copy) {
  const BYTE* bytes = KESTRO_STANDIN_EXTRAS::view_thread_data(*group, dc);
  if (bytes != nullptr) return bytes;
  copy = kestro_new_owned_bytes(size, false);
  group->get_thread_data(copy.get(), size, dc);
  return copy.get();
}

// The copies handed to one worker at a time: about 1 MiB, so that a large
// group spreads over the workers and a small one costs no start of its own.
constexpr size_t COPIES_PER_PIECE = 256;

// A worker thread's heap grows by just what one request needs, and each
// growth is an mprotect of the heap's mapping, which holds the process's
// memory map against every other thread's page faults meanwhile: a piece of
// 4 KB blocks cut from an ungrown heap changes the map once per block (some
// 15,000 times for a large device). Taking the room of `bytes` in a few
// requests below the allocator's mapping threshold and giving them back at
// once leaves the heap's mapping grown (a trim returns the pages, not the
// mapping), so a piece grows it a few times at most and a later piece on the
// same worker not at all.
void grow_worker_heap(size_t bytes) {
  constexpr size_t STEP = size_t{64} << 10;
  constexpr size_t MAX_STEPS = 32;
  // Operator calls rather than new-expressions, which the compiler may drop
  // as unused.
  void* steps[MAX_STEPS];
  size_t taken = 0;
  while (taken < MAX_STEPS && taken * STEP < bytes) {
    steps[taken] = ::operator new[](STEP, std::nothrow);
    if (steps[taken] == nullptr) break;
    ++taken;
  }
  while (taken > 0) ::operator delete[](steps[--taken]);
}

const char* on_off(bool on) { return on ? "ON" : "OFF"; }

// The element whose child list holds `child`, searched from `element` down.
ZAV_COMMON_XML_ELEMENT* find_parent(ZAV_COMMON_XML_ELEMENT* element, const ZAV_COMMON_XML_ELEMENT* child) {
  for (ZAV_COMMON_XML_ELEMENT* c : element->get_childs()) {
    if (c == child) return element;
  }
  for (ZAV_COMMON_XML_ELEMENT* c : element->get_childs()) {
    ZAV_COMMON_XML_ELEMENT* parent = find_parent(c, child);
    if (parent != NULL) return parent;
  }
  return NULL;
}

// Sections whose data may name a sector only once: a repeat there is a fault
// of the description, not a reason to start another pass.
bool is_single_pass_section(const std::string& section) {
  return section == "IO" || section == "CORE" || section == "HPIO" || section == "DCIO" || section == "HPS" ||
         section == "TEST";
}

struct ELEMENT_RELEASE {
  void operator()(ZAV_COMMON_XML_ELEMENT* element) const { ZAV_COMMON_XML_ELEMENT::release(element); }
};

}  // namespace

// True when `data_name` ("CRAM" or "ERAM") is compressed in two dimensions
// under the `two_d_compression` value; `mode` (may be null) then receives
// the generator's mode bits (CRAM 1, 9 or 17; ERAM 2 or 10).
bool KESTRO_FAMILY_VAR1::is_2d_compression_target(bool two_d_compression, const std::string& data_name,
                                                  ZAV_COMMON_XML_ENUM two_d_value, bool semi_allowed, DWORD* mode) {
  if (!two_d_compression) return false;
  bool target = false;
  bool semi = false;
  DWORD bits = 0;
  if (data_name == "CRAM") {
    bits = TWO_D_MODE_CRAM;
    switch (two_d_value) {
      case ZAV_COMMON_XML_ENUM_SEMI_ON:
      case ZAV_COMMON_XML_ENUM_CRAM_ONLY_SEMI_ON:
        semi = true;
        [[fallthrough]];
      case ZAV_COMMON_XML_ENUM_ON:
      case ZAV_COMMON_XML_ENUM_CRAM_ONLY_ON:
        target = true;
        break;
      case ZAV_COMMON_XML_ENUM_SEMI_TARGET_ON:
      case ZAV_COMMON_XML_ENUM_CRAM_ONLY_SEMI_TARGET_ON:
        semi = true;
        [[fallthrough]];
      case ZAV_COMMON_XML_ENUM_TARGET_ON:
      case ZAV_COMMON_XML_ENUM_CRAM_ONLY_TARGET_ON:
        target = true;
        bits |= TWO_D_MODE_TARGET;
        break;
      case ZAV_COMMON_XML_ENUM_SEMI_ADVANCE_ON:
      case ZAV_COMMON_XML_ENUM_CRAM_ONLY_SEMI_ADVANCE_ON:
        semi = true;
        [[fallthrough]];
      case ZAV_COMMON_XML_ENUM_ADVANCE_ON:
      case ZAV_COMMON_XML_ENUM_CRAM_ONLY_ADVANCE_ON:
        target = true;
        bits |= TWO_D_MODE_ADVANCE;
        break;
      default:
        break;
    }
  } else if (data_name == "ERAM") {
    // ERAM has no advanced targets: ADVANCE_ON compresses it plainly.
    bits = TWO_D_MODE_ERAM;
    switch (two_d_value) {
      case ZAV_COMMON_XML_ENUM_SEMI_ON:
      case ZAV_COMMON_XML_ENUM_SEMI_ADVANCE_ON:
      case ZAV_COMMON_XML_ENUM_ERAM_ONLY_SEMI_ON:
        semi = true;
        [[fallthrough]];
      case ZAV_COMMON_XML_ENUM_ON:
      case ZAV_COMMON_XML_ENUM_ADVANCE_ON:
      case ZAV_COMMON_XML_ENUM_ERAM_ONLY_ON:
        target = true;
        break;
      case ZAV_COMMON_XML_ENUM_SEMI_TARGET_ON:
      case ZAV_COMMON_XML_ENUM_ERAM_ONLY_SEMI_TARGET_ON:
        semi = true;
        [[fallthrough]];
      case ZAV_COMMON_XML_ENUM_TARGET_ON:
      case ZAV_COMMON_XML_ENUM_ERAM_ONLY_TARGET_ON:
        target = true;
        bits |= TWO_D_MODE_TARGET;
        break;
      default:
        break;
    }
  }
  if (!target || (semi && !semi_allowed)) return false;
  if (mode != NULL) *mode = bits;
  return true;
}

// Appends `size` bytes of `data` (a tracked array, released here and set
// to null) to `group_data` as 4096-byte tracked arrays, the last one
// zero-padded.
void KESTRO_FAMILY_VAR1::split_thread_data(BYTE*& data, DWORD size, std::vector<BYTE*>& group_data) {
  KESTRO_CHECK(data != NULL || size == 0);
  // 64-bit steps: the last step past a size near 4 GiB must not wrap.
  for (uint64_t offset = 0; offset < size; offset += BLOCK_SIZE) {
    group_data.push_back(cut_block(data + offset, size - offset));
  }
  KESTRO_RELEASE_ARRAY(data);
}

// The blocks of a pass's groups, cut on workers ahead of the writer. The
// calling thread does everything that touches the tracker or the generator:
// it takes a group's channel views (or copies), starts the cuts in pieces
// and tracks each block once its piece has ended; a worker allocates the
// blocks of its piece and copies their bytes, so the first touch of their
// fresh pages is spread over the workers instead of queued on the calling
// thread. The writer takes the groups in list order, and a group's pieces are
// started a few groups ahead of it at most, so the cut blocks and the
// collected outputs are not all resident together. Whatever is left is
// joined and released when the pass ends, also on an error.
struct KESTRO_FAMILY_VAR1::GROUP_CUTS {
  struct COPY {
    const BYTE* from;
    uint64_t rest;
    // Allocated by the piece's worker; not tracked yet, so freed with its
    // piece unless the writer took it.
    std::unique_ptr<BYTE[]> block;
  };
  struct PIECE {
    std::vector<COPY> copies;
    bool done = false;  // its job has ended
  };
  struct GROUP {
    VOREN_IBLOCK_GROUP* group;
    KESTRO_OWNED_BUFFER copies[2];  // where the group lends no view
    size_t block_count = 0;
    size_t first_piece = 0;
    size_t end_piece = 0;
  };

  GROUP_CUTS(const std::vector<VOREN_IBLOCK_GROUP*>& groups, DWORD thread_count)
      : m_thread_count(thread_count), m_jobs(thread_count, "piece.thread != NULL") {
    KESTRO_CHECK(thread_count > 0);
    m_groups.reserve(groups.size());
    for (VOREN_IBLOCK_GROUP* group : groups) {
      m_groups.emplace_back();
      m_groups.back().group = group;
    }
  }
  GROUP_CUTS(const GROUP_CUTS&) = delete;
  GROUP_CUTS& operator=(const GROUP_CUTS&) = delete;

  bool holds(const VOREN_IBLOCK_GROUP* group) const {
    return m_next_take < m_groups.size() && m_groups[m_next_take].group == group;
  }

  // Appends the blocks of the next group (`group`) to `blocks` once its
  // copies have ended; raises the first failure of a copy.
  void take(const VOREN_IBLOCK_GROUP* group, std::vector<BYTE*>& blocks) {
    KESTRO_CHECK_MSG(holds(group), "%s", "The section writer took a group out of order");
    GROUP& taken = m_groups[m_next_take];
    while (m_prepared <= m_next_take) prepare(m_groups[m_prepared++]);
    for (;;) {
      m_jobs.join_ended();
      // A failure is raised once every started copy has ended.
      if (m_jobs.failed()) m_jobs.finish();
      bool done = true;
      for (size_t p = taken.first_piece; p < taken.end_piece; ++p) done = done && m_pieces[p].done;
      if (done) break;
      start_pieces();
      m_jobs.wait_for_end();
    }
    // Each block is tracked as it passes to the writer's list; one the
    // tracker refuses stays with its piece, which frees it.
    blocks.reserve(blocks.size() + taken.block_count);
    for (size_t p = taken.first_piece; p < taken.end_piece; ++p) {
      for (COPY& copy : m_pieces[p].copies) {
        KESTRO_TRACK_ARRAY(copy.block.get());
        blocks.push_back(copy.block.release());
      }
    }
    m_untaken_blocks -= taken.block_count;
    for (KESTRO_OWNED_BUFFER& copy : taken.copies) copy.reset();
    ++m_next_take;
  }

  // The worker of one piece: a new 4 KB block for each copy, zero behind
  // the bytes it holds.
  static int copy_entry(void* argument) {
    PIECE* piece = static_cast<PIECE*>(argument);
    KESTRO_CHECK(piece != NULL);
    // A block and the allocator's few bytes in front of it.
    grow_worker_heap(piece->copies.size() * (BLOCK_SIZE + 64));
    for (COPY& copy : piece->copies) copy.block.reset(copy_block(copy.from, copy.rest));
    return 0;
  }

 private:
  // The copies of the group's blocks, queued as pieces. A group without
  // data queues none: the writer refuses it.
  void prepare(GROUP& entry) {
    const BYTE* bytes[2] = {nullptr, nullptr};
    DWORD sizes[2] = {0, 0};
    for (DWORD dc = 0; dc < 2; ++dc) {
      sizes[dc] = entry.group->get_thread_data_size(dc);
      if (sizes[dc] > 0) bytes[dc] = channel_bytes(entry.group, dc, sizes[dc], entry.copies[dc]);
    }
    entry.first_piece = m_pieces.size();
    for_each_block(sizes, [&](DWORD dc, uint64_t offset, uint64_t rest) {
      if (m_pieces.size() == entry.first_piece || m_pieces.back().copies.size() == COPIES_PER_PIECE) {
        m_pieces.emplace_back();
        m_pieces.back().copies.reserve(COPIES_PER_PIECE);
      }
      m_pieces.back().copies.push_back(COPY{bytes[dc] + offset, rest, nullptr});
      ++entry.block_count;
      ++m_untaken_blocks;
    });
    entry.end_piece = m_pieces.size();
  }

  // Starts queued pieces while workers are free, preparing the groups
  // behind the one taken while fewer pieces wait than there are workers.
  void start_pieces() {
    for (;;) {
      if (m_next_piece == m_pieces.size()) {
        // Ahead of the group taken, about one piece per worker waits
        // in blocks: they add to the pass's resident outputs.
        if (m_prepared >= m_groups.size() || m_prepared > m_next_take + m_thread_count) return;
        if (m_prepared > m_next_take && m_untaken_blocks >= size_t{m_thread_count} * COPIES_PER_PIECE) return;
        prepare(m_groups[m_prepared++]);
        continue;
      }
      if (!m_jobs.has_room()) return;
      PIECE& piece = m_pieces[m_next_piece];
      if (!m_jobs.start(KESTRO_JOB{copy_entry, &piece, nullptr, &piece.done})) return;
      ++m_next_piece;
    }
  }

  DWORD m_thread_count;
  std::vector<GROUP> m_groups;
  // Every piece queued so far; a deque, since a worker holds its piece.
  std::deque<PIECE> m_pieces;
  size_t m_prepared = 0;        // groups whose pieces are queued
  size_t m_next_take = 0;       // the group the writer takes next
  size_t m_next_piece = 0;      // the next piece to start
  size_t m_untaken_blocks = 0;  // queued for groups not taken yet
  // Last: the copies still running end before their pieces and the groups'
  // copies go.
  KESTRO_JOBS m_jobs;
};

void KESTRO_FAMILY_VAR1::GROUP_CUTS_END::operator()(GROUP_CUTS* cuts) const { delete cuts; }

void KESTRO_FAMILY_VAR1::start_group_cuts(DATA_PASS& pass, DWORD thread_count) {
  pass.cuts.reset(new GROUP_CUTS(pass.groups, thread_count));
}

// The two data-channel outputs of a collected group as 4096-byte tracked
// arrays (the last of a channel zero-padded) with one routing entry each
// (0 DC0, 1 DC1); the caller owns the arrays. With hex_firmware each
// channel's size is appended to m_hex_firmware_sizes; with
// record_encryption_info it is recorded as 0x10D / 0x1010D. The blocks
// come from the pass's cut on workers when `cuts` holds the group.
void KESTRO_FAMILY_VAR1::collect_thread_data(VOREN_IBLOCK_GROUP* group, std::vector<BYTE*>& group_data,
                                             std::vector<DWORD>& group_routing, bool hex_firmware,
                                             bool record_encryption_info, GROUP_CUTS* cuts) {
  KESTRO_CHECK(group != NULL);
  static const KESTRO_BISTREAM_BLOCK_TYPE CHANNEL_BLOCK_TYPES[2] = {KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK,
                                                                    KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK};
  DWORD data_size[2] = {0, 0};
  for (DWORD dc = 0; dc < 2; ++dc) {
    data_size[dc] = group->get_thread_data_size(dc);
    if (data_size[dc] == 0) continue;
    if (hex_firmware) m_hex_firmware_sizes.push_back(data_size[dc]);
    if (record_encryption_info) add_encryption_data_info(CHANNEL_BLOCK_TYPES[dc], data_size[dc]);
  }
  KESTRO_CHECK_MSG(data_size[0] > 0 || data_size[1] > 0, "%s",
                   "data_size.size() > 0 && largest_thread_size > 0 && thread_data != NULL");
  const size_t first_block = group_data.size();
  if (cuts != nullptr && cuts->holds(group)) {
    cuts->take(group, group_data);
    // The blocks are cut: only their routes are counted here.
    for_each_block(data_size, [&](DWORD dc, uint64_t, uint64_t) { append_routings(group_routing, 1, dc == 0); });
  } else {
    const BYTE* bytes[2] = {nullptr, nullptr};
    KESTRO_OWNED_BUFFER thread_data[2];  // copies, where the group lends no view
    for (DWORD dc = 0; dc < 2; ++dc) {
      if (data_size[dc] > 0) bytes[dc] = channel_bytes(group, dc, data_size[dc], thread_data[dc]);
    }
    for_each_block(data_size, [&](DWORD dc, uint64_t offset, uint64_t rest) {
      group_data.push_back(cut_block(bytes[dc] + offset, rest));
      append_routings(group_routing, 1, dc == 0);
    });
  }
  KESTRO_CHECK_MSG(group_data.size() > first_block && group_data.size() == group_routing.size(), "%s",
                   "group_data.size() > 0 && group_data.size() == group_routing.size()");
}

namespace {

// The fault text of a repeated sector, or the warning that ends the pass.
std::string duplication_text(bool fault, const KESTRO_SECTOR_INFO* sector, const std::string& cnt_name,
                             const std::string& data_name) {
  if (fault) {
    return stl_sprintf("Duplication definition of sector %s X%dY%d (CNOC X%dY%d) for %s data", cnt_name.c_str(),
                       sector->x, sector->y, sector->cnoc_x, sector->cnoc_y, data_name.c_str());
  }
  return stl_sprintf("%s X%dY%d (CNOC X%dY%d) had been duplicated, flushing out existing %s data", cnt_name.c_str(),
                     sector->x, sector->y, sector->cnoc_x, sector->cnoc_y, data_name.c_str());
}

// Writes an eSRAM frame into the golden-data folder of the settings.
void dump_esram_golden(const std::string& dump_golden, const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address,
                       const BYTE* frame, uint64_t size, DWORD col) {
  const std::string folder = stl_sprintf("%s/ESRAM_ARRAYX%dY%d/", dump_golden.c_str(), static_cast<int>(address.x),
                                         static_cast<int>(address.y));
  KESTRO_INFO::print_relative(2,
                              stl_sprintf("Create folder %s if not exists for dumping eSRAM golden", folder.c_str()));
  const std::string file = folder + "ESRAM_BBUS.img";
  KESTRO_CHECK_MSG(!ZAV_COMMON::create_folder(file).empty(), "Cannot create folder %s for dumping eSRAM golden",
                   folder.c_str());
  std::string error;
  KESTRO_CHECK_MSG(ZAV_COMMON::print_bin_text_file(file, frame, size, 1, col, &error),
                   "Cannot write eSRAM golden image %s: %s", file.c_str(), error.c_str());
}

// Puts `action` in the place of `data` among its parent's children and
// releases `data`.
void replace_data_element(
    ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root, ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data,
    std::unique_ptr<ZAV_COMMON_XML_VOREN_ASSEMBLER_CONFIG_DXR_ESRAM_ACTION, ELEMENT_RELEASE> action) {
  ZAV_COMMON_XML_ELEMENT* parent = find_parent(root, data);
  KESTRO_CHECK_MSG(parent != NULL, "%s", "ESRAM_BBUS data must be a child of its section");
  // The action takes the element's place in a list of the same length, so
  // the list keeps its storage and the pass positions into it stay valid;
  // a list that moved would leave them dangling.
  std::vector<ZAV_COMMON_XML_ELEMENT*> replaced = parent->get_childs();
  const ZAV_COMMON_XML_ELEMENT* const* storage = parent->get_childs().data();
  std::replace(replaced.begin(), replaced.end(), static_cast<ZAV_COMMON_XML_ELEMENT*>(data),
               static_cast<ZAV_COMMON_XML_ELEMENT*>(action.get()));
  parent->set_childs(replaced);
  action.release();
  KESTRO_CHECK_MSG(parent->get_childs().data() == storage, "%s", "The section's child list moved");
  ZAV_COMMON_XML_ELEMENT::release(data);
}

}  // namespace

// Makes the INFO's sector current and marks the data kind there; false when
// the sector already carries it in this pass.
bool KESTRO_FAMILY_VAR1::mark_data_sector(ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info, KESTRO_SECTOR_INFO*& sector) {
  const bool is_xy = KESTRO_COMMON_ACTION::check_address_xy(info, __FILE__, __LINE__);
  m_database->get_xy_address_info(is_xy, info->attribute.xy_address, m_cnt_name);
  sector = m_database->get_sector();
  KESTRO_CHECK(sector != NULL);
  return m_database->mark_sector_data(m_uppercase_data_name);
}

void KESTRO_FAMILY_VAR1::setup_esram_data(ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data, VOREN_IBLOCK* top_param_block,
                                          const KESTRO_CNT_SECTOR_INFO* cnt_sector_info,
                                          ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root,
                                          ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings) {
  KESTRO_CHECK_MSG(data->info.size() == 1, "%s", "data->info.size() == 1");
  ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info = data->info.front();
  KESTRO_CHECK_MSG(info != NULL, "%s", "info != NULL");
  KESTRO_SECTOR_INFO* sector = NULL;
  const bool marked = mark_data_sector(info, sector);
  m_sector_type_name = sector->sector_type_name;
  KESTRO_CHECK_MSG(marked, "%s", duplication_text(true, sector, m_cnt_name, m_uppercase_data_name).c_str());
  const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address = info->attribute.xy_address;
  VOREN_IARRAY* array = m_generator->create_array(m_cnt_name + "_ARRAY", address.x, address.y);
  KESTRO_CHECK(array != NULL);
  DWORD frame = 0;
  DWORD col = 0;
  DWORD pad = 0;
  get_block_parameter(array, top_param_block, address, cnt_sector_info->max_x, frame, col, pad);
  KESTRO_CHECK_MSG(frame == 1 && col > 0 && col < 0x10000, "%s", "frame == 1 && col > 0 && col < 0x10000");
  print_data_progress("Create", address.x, address.y, 1, col, pad);
  // One frame of bits and pad bits, in whole words.
  const uint64_t size = ((uint64_t{col} + pad + 31) >> 5) * 4;
  KESTRO_CHECK_MSG(size <= 0xFFFFFFFFull, "ESRAM frame of %u bits and %u pad bits is too large", col, pad);
  KESTRO_OWNED_BUFFER buffer = kestro_new_owned_bytes(static_cast<DWORD>(size), true);
  BYTE* frame_bytes = buffer.get();
  get_frame_data(info->attribute.data_source, &frame_bytes, static_cast<DWORD>(size), 1, col, pad, address,
                 data->attribute.sof_label, info->attribute.sof_label);

  std::unique_ptr<ZAV_COMMON_XML_VOREN_ASSEMBLER_CONFIG_DXR_ESRAM_ACTION, ELEMENT_RELEASE> action(
      new ZAV_COMMON_XML_VOREN_ASSEMBLER_CONFIG_DXR_ESRAM_ACTION);
  action->write_attribute_value("cnoc_x", address.cnoc_x);
  action->write_attribute_value("cnoc_y", address.cnoc_y);
  action->write_attribute_value("bitsize", col);
  action->write_attribute_string("data", ZAV_COMMON::convert_byte_array_to_standard_hex_string(
                                             buffer.get(), static_cast<DWORD>(size), false, false));

  const std::string& dump_golden = settings->attribute.dump_golden;
  if (!dump_golden.empty() && dump_golden != "OFF") dump_esram_golden(dump_golden, address, buffer.get(), size, col);
  replace_data_element(root, data, std::move(action));
}

// Applies a data element's setting and CNOC test-mode changes; false when
// they must wait for the next pass because groups exist.
bool KESTRO_FAMILY_VAR1::adopt_data_settings(ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data,
                                             ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings, bool groups_exist) {
  std::string old_setting;
  std::string new_setting;
  if (check_data_settings(data, settings, old_setting, new_setting, false)) {
    KESTRO_CHECK_MSG(old_setting != new_setting, "%s", "old_setting != new_setting");
    if (groups_exist) {
      KESTRO_INFO::warning(stl_sprintf("Setting will be changed from \"%s\" to \"%s\" onwards, flush out existing data",
                                       old_setting.c_str(), new_setting.c_str()));
      return false;
    }
    check_data_settings(data, settings, old_setting, new_setting, true);
    KESTRO_INFO::warning(stl_sprintf("Overwrite had been changed setting from \"%s\" to \"%s\" onwards",
                                     old_setting.c_str(), new_setting.c_str()));
  }
  const ZAV_XML_BOOL cnoc4 = data->attribute.cnoc4;
  if (update_cnoc_test_mode(cnoc4, false)) {
    const bool test_mode = m_generator->get_mgr_param()->tk_cnoc_test_mode != 0;
    if (groups_exist) {
      KESTRO_INFO::warning(stl_sprintf("CNOC4 setting will be changed from \"%s\" to \"%s\", flush out existing data",
                                       on_off(test_mode), on_off(!test_mode)));
      return false;
    }
    update_cnoc_test_mode(cnoc4, true);
    KESTRO_INFO::warning(stl_sprintf("CNOC4 setting had been changed from \"%s\" to \"%s\"", on_off(test_mode),
                                     on_off(m_generator->get_mgr_param()->tk_cnoc_test_mode != 0)));
  }
  return true;
}

bool KESTRO_FAMILY_VAR1::setup_data_group(std::vector<VOREN_IBLOCK_GROUP*>& block_groups,
                                          std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator child,
                                          ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data, VOREN_IBLOCK* top_param_block,
                                          KESTRO_CNT_SECTOR_INFO* cnt_sector_info,
                                          ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings, bool& restart) {
  if (!adopt_data_settings(data, settings, !block_groups.empty())) {
    restart = true;
    return false;
  }
  std::unique_ptr<VOREN_IBLOCK_GROUP> group(m_generator->create_block_group());
  KESTRO_CHECK_MSG(group != NULL, "%s", "block_group != NULL");
  group->set_names(m_uppercase_data_name, "");
  group->multicast_flag() = data->attribute.mcast ? 1 : 0;
  apply_interleave_rules(group.get(), data, settings);

  KESTRO_CHECK_MSG(!data->info.empty(), "%s", "Data info cannot be empty");
  for (ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info : data->info) {
    KESTRO_CHECK_MSG(info != NULL, "%s", "info != NULL");
    KESTRO_SECTOR_INFO* sector = NULL;
    if (mark_data_sector(info, sector)) continue;
    KESTRO_CHECK_MSG(!is_single_pass_section(m_tracker->bitstream_type_name), "%s",
                     duplication_text(true, sector, m_cnt_name, m_uppercase_data_name).c_str());
    // Elsewhere the sector's data goes into the next pass, after the groups
    // made so far.
    KESTRO_INFO::warning(duplication_text(false, sector, m_cnt_name, m_uppercase_data_name));
    return false;
  }
  create_data_groups(cnt_sector_info, data, top_param_block, settings, group.get(), child);
  block_groups.push_back(group.release());
  return true;
}

void KESTRO_FAMILY_VAR1::setup_hex_firmware_group(std::vector<VOREN_IBLOCK_GROUP*>& block_groups,
                                                  ZAV_COMMON_XML_ELEMENT* element,
                                                  ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root) {
  KESTRO_INFO::print_relative(1, ZAV_COMMON_XML::get_enum_name(element->get_sub_class_type()));
  auto* hex_firmware = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_HEX_FIRMWARE*>(element);
  KESTRO_CHECK_MSG(hex_firmware != NULL, "%s", "hex_firmware != NULL");
  // Hex firmware is built only into firmware output, whose fw_file names the
  // firmware's target.
  KESTRO_CHECK_MSG(!root->fw_file.empty(), "%s", "HEX_FIRMWARE is only supported in firmware output");
  std::unique_ptr<VOREN_IBLOCK_GROUP> group(
      create_hex_firmware_blocks(hex_firmware, root->fw_file.front()->attribute.target));
  KESTRO_CHECK_MSG(group != NULL, "%s", "block_group != NULL");
  block_groups.push_back(group.release());
}

KESTRO_CNT_SECTOR_INFO* KESTRO_FAMILY_VAR1::select_data_kind(ZAV_COMMON_XML_ENUM tag) {
  const std::string tag_name = ZAV_COMMON_XML::get_enum_name(tag);
  KESTRO_CNT_SECTOR_INFO* cnt_sector_info = m_database->get_cnt_sector_info();
  KESTRO_CHECK_MSG(cnt_sector_info != NULL, "%s", "cnt_sector_info != NULL");
  m_cnt_name = cnt_sector_info->cnt_info->key;
  m_uppercase_data_name = tag_name;
  m_lowercase_data_name = tag_name;
  stl_tolower(m_lowercase_data_name);
  return cnt_sector_info;
}

// One pass of a section's data: walks the children from `child` to
// `end_child`, moving `child` past each one handled. Every data element
// becomes one block group (appended to `block_groups`, which owns them), a
// HEX_FIRMWARE child the group of its firmware and an ESRAM_BBUS element a
// CONFIG_DXR_ESRAM_ACTION that takes its place among its parent's
// children. The pass ends early with `restart` set at a FLUSH (moved past)
// or at a setting or CNOC test-mode change while groups exist, and with
// `restart` clear at a sector that already carries the data outside the
// main sections; the element that ended it stays at `child`. `root` is the
// description root, `settings` the section's resolved settings.
void KESTRO_FAMILY_VAR1::setup_data(std::vector<VOREN_IBLOCK_GROUP*>& block_groups,
                                    std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator& child,
                                    std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator end_child,
                                    ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root,
                                    ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings, bool& restart) {
  KESTRO_CHECK(root != NULL && settings != NULL && m_generator != NULL && m_database != NULL && m_tracker != NULL);
  block_groups.clear();
  KESTRO_INFO::print_relative(0, "Setup data ...");
  restart = false;
  for (; child != end_child; ++child) {
    ZAV_COMMON_XML_ELEMENT* element = *child;
    KESTRO_CHECK(element != NULL);
    const ZAV_COMMON_XML_ENUM tag = element->get_sub_class_type();
    if (tag == ZAV_COMMON_XML_ENUM_HEX_FIRMWARE) {
      setup_hex_firmware_group(block_groups, element, root);
    } else if (tag == ZAV_COMMON_XML_ENUM_FLUSH) {
      ++child;
      restart = true;
      return;
    } else if (is_data_element(tag)) {
      KESTRO_INFO::print_relative(1, ZAV_COMMON_XML::get_enum_name(tag));
      auto* data = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*>(element);
      KESTRO_CHECK_MSG(data != NULL, "%s", "data != NULL");
      KESTRO_CNT_SECTOR_INFO* cnt_sector_info = select_data_kind(tag);
      VOREN_IBLOCK* top_param_block = m_generator->get_block(m_cnt_name + "_ARRAY", 0);
      KESTRO_INFO::trace_at(2, 2,
                            stl_sprintf("Setup %s %s data ... (Max X: %d, Max Y: %d)", m_cnt_name.c_str(),
                                        m_uppercase_data_name.c_str(), cnt_sector_info->max_x, cnt_sector_info->max_y));
      if (tag == ZAV_COMMON_XML_ENUM_ESRAM_BBUS) {
        setup_esram_data(data, top_param_block, cnt_sector_info, root, settings);
      } else if (!setup_data_group(block_groups, child, data, top_param_block, cnt_sector_info, settings, restart)) {
        return;
      }
    }
    // Actions, tables and comments are built with the section's blocks.
  }
}
