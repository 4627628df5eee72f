// Block groups: the blocks of each channel collected into one output per
// channel, and the sector-group descriptor that announces exactly the 4 KB
// data blocks the collector will cut from those outputs.
#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <new>

#include "zav_voren_standin.h"

namespace {

constexpr DWORD SECTOR_GROUP_ACTION = 23;
// Each channel output is counted in data blocks of this size, and each block takes one bitmap bit
// in the descriptor.
constexpr QWORD DATA_BLOCK_SIZE = 4096;
constexpr DWORD DESCRIPTOR_TYPE_FIRMWARE = 4;
constexpr DWORD DESCRIPTOR_TYPE_ERAM = 2;
// Added to a channel section's flag word only when interleaving is on and the descriptor type is
// ERAM.
constexpr DWORD INTERLEAVED_ERAM = 1u << 16;

// Rounds up: 4097 bytes give 2 blocks, and 0 bytes give 0.
QWORD blocks_of(QWORD bytes) { return (bytes + DATA_BLOCK_SIZE - 1) / DATA_BLOCK_SIZE; }

}  // namespace

STANDIN_VOREN_BUFFER_POOL::BUFFER STANDIN_VOREN_BUFFER_POOL::take(QWORD size) {
  BUFFER buffer;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // lower_bound picks the smallest kept buffer that is large enough. With 8 MiB and 16 MiB kept,
    // a 10 MiB request gets the 16 MiB buffer, so capacity may exceed size.
    auto fit = m_free.lower_bound(size);
    if (fit != m_free.end()) {
      buffer.capacity = fit->first;
      buffer.data = std::move(fit->second);
      m_free.erase(fit);
      m_kept_bytes -= buffer.capacity;
      return buffer;
    }
    // No kept buffer is large enough: the new one replaces the largest, so
    // the pool never holds more buffers than were in use at once.
    if (!m_free.empty()) {
      const auto largest = std::prev(m_free.end());
      m_kept_bytes -= largest->first;
      m_free.erase(largest);
    }
  }
  // Allocated outside the lock. With nothrow, running out of memory yields null data and capacity
  // 0 instead of an exception.
  buffer.data.reset(new (std::nothrow) BYTE[size]);
  buffer.capacity = buffer.data ? size : 0;
  return buffer;
}

void STANDIN_VOREN_BUFFER_POOL::give(BUFFER buffer) {
  if (!buffer.data) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Written as a subtraction because m_kept_bytes never exceeds the limit, so the test cannot
  // overflow. With 30 MiB kept, a 4 MiB buffer is freed.
  if (buffer.capacity > KEPT_BYTES_LIMIT - m_kept_bytes) return;  // freed here
  // Called from group destructors: when even the entry cannot be kept, the
  // buffer is simply freed.
  try {
    m_free.emplace(buffer.capacity, std::move(buffer.data));
    m_kept_bytes += buffer.capacity;
  } catch (const std::bad_alloc&) {
  }
}

// Channel buffers and any buffers still reserved all go back to the shared pool, which may keep
// them for other groups.
STANDIN_VOREN_BLOCK_GROUP::~STANDIN_VOREN_BLOCK_GROUP() {
  clear_outputs();
  for (STANDIN_VOREN_BUFFER_POOL::BUFFER& reserved : m_reserved) m_pool->give(std::move(reserved));
}

void STANDIN_VOREN_BLOCK_GROUP::refuse_setup(const std::string& why) {
  // Only the first setup failure is kept for collect(); the last error is updated on every
  // refusal.
  if (m_setup_failure.empty()) m_setup_failure = why;
  standin_set_last_error("block group: " + why);
}

void STANDIN_VOREN_BLOCK_GROUP::add_array(VOREN_IARRAY* array, DWORD dc) {
  auto* ours = dynamic_cast<STANDIN_VOREN_ARRAY*>(array);
  if (ours == nullptr || dc > 1) {
    refuse_setup(voren_text("no array of this generator, or channel %u is not 0 or 1", dc));
    return;
  }
  for (const auto& block : ours->generator().blocks()) {
    // Only blocks that hold input join the group, in the generator's block order. The first of
    // them also becomes m_first.
    if (!block->has_input()) continue;
    if (m_first == nullptr) m_first = block.get();
    m_blocks[dc].push_back(block.get());
  }
}

void STANDIN_VOREN_BLOCK_GROUP::add_block(VOREN_IBLOCK* block, DWORD dc) {
  auto* ours = dynamic_cast<STANDIN_VOREN_BLOCK*>(block);
  if (ours == nullptr || dc > 1) {
    refuse_setup(voren_text("no block of this generator, or channel %u is not 0 or 1", dc));
    return;
  }
  if (m_first == nullptr) m_first = ours;
  m_blocks[dc].push_back(ours);
}

void STANDIN_VOREN_BLOCK_GROUP::set_names(const std::string& kind, const std::string& name) {
  m_kind = kind;
  m_name = name;
}
void STANDIN_VOREN_BLOCK_GROUP::set_interleave(bool on) { m_interleave = on; }
BYTE& STANDIN_VOREN_BLOCK_GROUP::multicast_flag() { return m_multicast; }

void STANDIN_VOREN_BLOCK_GROUP::add_active_frames(DWORD start, DWORD end, DWORD dc, DWORD index, DWORD opcode,
                                                  const std::string& data_name, bool flag) {
  // The range is recorded even when it is refused. index refers to the blocks already added on
  // that channel, so blocks must be added before their ranges.
  m_active.push_back(ACTIVE_RANGE{start, end, dc, index, opcode, data_name, flag});
  if (dc > 1 || index >= m_blocks[dc].size()) {
    refuse_setup(voren_text("no block %u on channel %u for frames %u..%u", index, dc, start, end));
    return;
  }
  STANDIN_VOREN_BLOCK* block = m_blocks[dc][index];
  if (!block->add_active_range(start, end)) refuse_setup("block " + block->name() + " takes no frame ranges");
}

// Returns both channel buffers to the pool, resets them to empty and clears the descriptor. After
// any failed collect, sizes read 0 and there is no descriptor.
void STANDIN_VOREN_BLOCK_GROUP::clear_outputs() {
  for (CHANNEL& channel : m_channels) {
    m_pool->give(std::move(channel.buffer));
    channel.buffer = STANDIN_VOREN_BUFFER_POOL::BUFFER();
    channel.size = 0;
  }
  m_descriptor.clear();
}

// Exceptions are caught here, so collect() only ever fails through the last error. On failure,
// outputs are cleared.
void STANDIN_VOREN_BLOCK_GROUP::collect(bool) {
  std::string why;
  bool done = false;
  try {
    done = collect_all(why);
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (!done) {
    clear_outputs();
    standin_set_last_error("block group: " + why);
  }
}

void STANDIN_VOREN_BLOCK_GROUP::reserve_thread_data() {
  QWORD sizes[2] = {0, 0};
  for (DWORD dc = 0; dc < 2; ++dc) {
    for (STANDIN_VOREN_BLOCK* block : m_blocks[dc]) {
      std::string why;
      // One block not ready means nothing is reserved, since collect would fail anyway.
      if (!block->output_ready(why)) return;
      sizes[dc] += block->output_size();
    }
  }
  for (DWORD dc = 0; dc < 2; ++dc) {
    // Empty channels, channels over 4 GiB and channels whose reserved buffer is already large
    // enough are skipped. The smaller old buffer goes back to the pool before the new one is
    // taken.
    if (sizes[dc] == 0 || sizes[dc] > 0xFFFFFFFFull || m_reserved[dc].capacity >= sizes[dc]) continue;
    m_pool->give(std::move(m_reserved[dc]));
    m_reserved[dc] = m_pool->take(sizes[dc]);
  }
}

bool STANDIN_VOREN_BLOCK_GROUP::collect_all(std::string& why) {
  // Order: clear old outputs, report any setup failure, check every block and sum sizes, build
  // both channels, then build the descriptor.
  clear_outputs();
  if (!m_setup_failure.empty()) {
    why = m_setup_failure;
    return false;
  }
  QWORD sizes[2] = {0, 0};
  for (DWORD dc = 0; dc < 2; ++dc) {
    for (STANDIN_VOREN_BLOCK* block : m_blocks[dc]) {
      std::string reason;
      if (!block->output_ready(reason)) {
        why = voren_text("channel %u: block ", dc) + block->name() + ": " + reason;
        return false;
      }
      sizes[dc] += block->output_size();
    }
    // The limit exists because a channel's size is stored as a DWORD.
    if (sizes[dc] > 0xFFFFFFFFull) {
      why = voren_text("channel %u holds more than 4 GiB", dc);
      return false;
    }
  }
  if (sizes[0] == 0 && sizes[1] == 0) {
    why = "both channels are empty";
    return false;
  }
  for (DWORD dc = 0; dc < 2; ++dc) {
    if (!build_channel(dc, sizes[dc], why)) return false;
  }
  DWORD type = 0;
  // A group of kind "FW" always uses the firmware type. Otherwise the first added block decides,
  // and 0 is used when no block was added.
  if (m_kind == "FW") {
    type = DESCRIPTOR_TYPE_FIRMWARE;
  } else if (m_first != nullptr) {
    type = m_first->descriptor_type();
  }
  build_descriptor(type);
  return true;
}

bool STANDIN_VOREN_BLOCK_GROUP::build_channel(DWORD dc, QWORD size, std::string& why) {
  CHANNEL& channel = m_channels[dc];
  // An empty channel keeps a null buffer and size 0.
  if (size == 0) return true;
  // Every byte of the channel is written below, so a reused buffer needs no
  // clearing.
  if (m_reserved[dc].data && m_reserved[dc].capacity >= size) {
    channel.buffer = std::move(m_reserved[dc]);
    m_reserved[dc] = STANDIN_VOREN_BUFFER_POOL::BUFFER();
  } else {
    channel.buffer = m_pool->take(size);
  }
  if (!channel.buffer.data) {
    why = voren_text("out of memory for channel %u", dc);
    return false;
  }
  channel.size = static_cast<DWORD>(size);
  BYTE* out = channel.buffer.data.get();
  const std::vector<STANDIN_VOREN_BLOCK*>& blocks = m_blocks[dc];
  // Without interleaving, or with fewer than two blocks, the outputs are concatenated in add
  // order.
  if (!m_interleave || blocks.size() < 2) {
    QWORD at = 0;
    for (STANDIN_VOREN_BLOCK* block : blocks) {
      block->write_output(out + at);
      at += block->output_size();
    }
    return true;
  }
  // Interleave: 32-bit words round-robin over the blocks; a block drops out
  // when its words are used up (a last partial word is taken as it is).
  struct SOURCE {
    const BYTE* data;
    QWORD size;
    QWORD at;
    std::vector<BYTE> copy;  // for blocks that build their output on request
  };
  std::vector<SOURCE> sources(blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    SOURCE& s = sources[i];
    s.size = blocks[i]->output_size();
    s.at = 0;
    s.data = blocks[i]->output_view();
    if (s.data == nullptr) {
      s.copy.resize(s.size);
      blocks[i]->write_output(s.copy.data());
      s.data = s.copy.data();
    }
  }
  // While every block still has a whole word, the rounds are regular: each
  // takes one word of every block in turn.
  QWORD rounds = size;
  for (const SOURCE& s : sources) rounds = std::min(rounds, s.size / 4);
  QWORD at = 0;
  // A two-block path giving the same bytes as the general loop.
  if (sources.size() == 2) {
    const BYTE* first = sources[0].data;
    const BYTE* second = sources[1].data;
    for (QWORD r = 0; r < rounds; ++r) {
      std::memcpy(out + 8 * r, first + 4 * r, 4);
      std::memcpy(out + 8 * r + 4, second + 4 * r, 4);
    }
    at = 8 * rounds;
  } else {
    for (QWORD r = 0; r < rounds; ++r) {
      for (const SOURCE& s : sources) {
        std::memcpy(out + at, s.data + 4 * r, 4);
        at += 4;
      }
    }
  }
  for (SOURCE& s : sources) s.at = 4 * rounds;
  // Blocks of 10 and 4 bytes give one regular round (A0..3, B0..3), then A4..7, then A8..9; B is
  // skipped once used up. The loop ends because the block sizes sum to size, and each pass takes
  // at least one byte.
  while (at < size) {
    for (SOURCE& s : sources) {
      if (s.at >= s.size) continue;
      const QWORD take = s.size - s.at < 4 ? s.size - s.at : 4;
      std::memcpy(out + at, s.data + s.at, take);
      s.at += take;
      at += take;
    }
  }
  return true;
}

// One SECTOR_GROUP_ACTION: header, a section per channel (one user template
// for a channel with data), then one bitmap bit per data block in the order
// the collector cuts them: chunk k of DC0, then chunk k of DC1.
void STANDIN_VOREN_BLOCK_GROUP::build_descriptor(DWORD type) {
  const QWORD w = m_channels[0].size, e = m_channels[1].size;
  const QWORD west_blocks = blocks_of(w), east_blocks = blocks_of(e);
  const QWORD n = west_blocks + east_blocks;
  const QWORD bitmap_words = (n + 31) / 32;
  // Header of 6 words, 3 words per channel plus 6 when it has data, then the bitmap. With w=5000
  // and e=4096 there are n=3 blocks, so size is 24+36+36+4 = 100.
  const QWORD size = 24 + (12 + (w > 0 ? 24 : 0)) + (12 + (e > 0 ? 24 : 0)) + 4 * bitmap_words;
  std::vector<DWORD> words;
  words.reserve(static_cast<size_t>(size / 4));
  // Header words: action, total byte size, block count, 0, type, 0.
  words.insert(words.end(), {SECTOR_GROUP_ACTION, static_cast<DWORD>(size), static_cast<DWORD>(n), 0, type, 0});
  const DWORD interleave_flag = m_interleave && type == DESCRIPTOR_TYPE_ERAM ? INTERLEAVED_ERAM : 0;
  for (QWORD bytes : {w, e}) {
    // The middle word is 1 for a channel with data, plus the interleave flag; an empty channel's
    // word holds only the flag.
    words.insert(words.end(), {0, (bytes > 0 ? 1u : 0u) + interleave_flag, 0});
    if (bytes > 0) words.insert(words.end(), {0, static_cast<DWORD>(bytes), 0, 0, 0, 0});
  }
  const size_t bitmap = words.size();
  words.resize(bitmap + static_cast<size_t>(bitmap_words), 0);
  QWORD index = 0;
  // Only DC1 blocks get a set bit. With 2 west blocks and 1 east block the order is west 0, east
  // 1, west 2, so only bit 1 is set.
  for (QWORD k = 0; k < west_blocks || k < east_blocks; ++k) {
    if (k < west_blocks) ++index;
    if (k < east_blocks) {
      words[bitmap + static_cast<size_t>(index / 32)] |= 1u << (index % 32);
      ++index;
    }
  }
  m_descriptor.resize(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i) voren_put_le32(m_descriptor.data() + 4 * i, words[i]);
}

DWORD STANDIN_VOREN_BLOCK_GROUP::get_thread_data_size(DWORD dc) { return dc > 1 ? 0 : m_channels[dc].size; }

void STANDIN_VOREN_BLOCK_GROUP::get_thread_data(BYTE* dst, DWORD size, DWORD dc) {
  // The size must match the channel exactly; otherwise only an error is recorded and nothing is
  // copied.
  if (dc > 1 || size != m_channels[dc].size || (dst == nullptr && size > 0)) {
    standin_set_last_error(voren_text("block group: channel %u does not hold %u bytes", dc, size));
    return;
  }
  if (size > 0) std::memcpy(dst, m_channels[dc].buffer.data.get(), size);
}

const BYTE* STANDIN_VOREN_BLOCK_GROUP::view_thread_data(DWORD dc) {
  // The pointer stays valid only until the next collect or clear_outputs returns the buffer to the
  // pool.
  if (dc > 1 || m_channels[dc].size == 0) return nullptr;
  return m_channels[dc].buffer.data.get();
}

DWORD STANDIN_VOREN_BLOCK_GROUP::get_descriptor_size() { return static_cast<DWORD>(m_descriptor.size()); }

void STANDIN_VOREN_BLOCK_GROUP::copy_descriptor(BYTE* dst, DWORD size) {
  // Requires the exact descriptor size and fails while no descriptor was built.
  if (m_descriptor.empty() || size != m_descriptor.size() || dst == nullptr) {
    standin_set_last_error(voren_text("block group: the descriptor does not hold %u bytes", size));
    return;
  }
  std::memcpy(dst, m_descriptor.data(), size);
}

// Groups have no 2D setup: both calls always return 0 and write nothing.
DWORD STANDIN_VOREN_BLOCK_GROUP::get_2d_setup_size(DWORD) { return 0; }
DWORD STANDIN_VOREN_BLOCK_GROUP::get_2d_setup_data(BYTE*, DWORD) { return 0; }
