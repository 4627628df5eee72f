// The ".dat" debug text of a bitstream: one line per little-endian word with
// the names of the fields that begin in it, a title per 4 KB block, and the
// choice of title and comment decoder by block type.
//
// Blocks that carry keys are written as they are: the text is as sensitive
// as the bitstream it shows, and nothing here logs block contents elsewhere.
#include "kestro_bitstream_format_dump.h"

#include <cstdio>

#include "kestro_family_traits.h"

namespace {
using kestro_dump::BIT_COMMENT_COUNT;
using kestro_dump::BYTE_COMMENT_COUNT;
using kestro_dump::COMMENT_ARRAY;

constexpr uint32_t WORD_BYTES = 4;
// A certificate block is two 4 KB parts: descriptor, then signature descriptor.
constexpr uint32_t CERT_BLOCK_SIZE = 2 * _4K_SIZE_;

// A failed write is an internal error that names the block title being dumped.
void write_text(FILE* output, const std::string& text, const std::string& title) {
  KESTRO_CHECK_MSG(std::fputs(text.c_str(), output) != EOF, "Failed to write the debug text of block \"%s\"",
                   title.c_str());
}

// The comments of the units of one word in ascending order, joined by " + ".
std::string word_comment(const std::string* comments, uint32_t first_unit, uint32_t units) {
  // Word g covers entries g*units to g*units+units-1: in byte mode word 3 joins entries 12-15, in
  // bit mode entries 96-127. A null array gives no comment.
  std::string comment;
  if (comments == nullptr) return comment;
  for (uint32_t u = first_unit; u < first_unit + units; ++u) {
    if (comments[u].empty()) continue;
    if (!comment.empty()) comment += " + ";
    comment += comments[u];
  }
  return comment;
}

// A text on one dump line: a line feed or carriage return in it (a comment
// action holds any bytes) is shown as "\n" or "\r", so that every line
// stays one word and the dump reads back.
std::string one_line(const std::string& text) {
  // Text without line breaks is returned unchanged.
  if (text.find_first_of("\n\r") == std::string::npos) return text;
  std::string line;
  // The reserve only leaves room for a few escapes; more just grow the string.
  line.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n')
      line += "\\n";
    else if (c == '\r')
      line += "\\r";
    else
      line += c;
  }
  return line;
}

// Title and comment source of the 4 KB blocks other than CMF and certificate.
enum class COMMENT_SOURCE { NONE, MAIN_DESCRIPTOR, SIGNATURE, ACTION, HASH };

// The title parts and comment source chosen for one block type.
struct BLOCK_KIND {
  const char* kind;
  const char* channel;
  COMMENT_SOURCE source;
  bool named_data;  // the title takes " (data => <name>)" when named
};

// Maps each 4 KB block type to its title and comment source; several types share one entry. CMF
// and certificate types are absent because debug_bitstream handles them first. Any other type
// returns false, which debug_bitstream turns into an internal error.
bool find_block_kind(KESTRO_BISTREAM_BLOCK_TYPE type, BLOCK_KIND& kind) {
  switch (type) {
    case KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK:
      kind = {"Main Descriptor", "CPU", COMMENT_SOURCE::MAIN_DESCRIPTOR, false};
      return true;
    case KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK:
      kind = {"Signature Descriptor", "CPU", COMMENT_SOURCE::SIGNATURE, false};
      return true;
    case KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK:
    case KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK:
      kind = {"Firmware action", "CPU", COMMENT_SOURCE::ACTION, false};
      return true;
    case KESTRO_CPU_BISTREAM_UPGRADE_ACTION_BLOCK:
      kind = {"Signed Upgrader", "CPU", COMMENT_SOURCE::ACTION, false};
      return true;
    case KESTRO_CPU_BISTREAM_UPGRADE_DATA_BLOCK:
      // This type gets a title but no field comments.
      kind = {"Upgrade Signature Descriptor", "CPU", COMMENT_SOURCE::NONE, false};
      return true;
    case KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK:
    case KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK:
      kind = {"Hash Block", "CPU", COMMENT_SOURCE::HASH, false};
      return true;
    case KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK:
    case KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK:
    case KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK:
      kind = {"Bitstream Action", "CPU", COMMENT_SOURCE::ACTION, false};
      return true;
    case KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK:
      kind = {"Firmware", "DC0", COMMENT_SOURCE::NONE, false};
      return true;
    case KESTRO_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK:
      kind = {"Key Challenge data", "DC0", COMMENT_SOURCE::NONE, false};
      return true;
    case KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK:
      // Only the DC0 and DC1 configuration data blocks carry the block name in their title.
      kind = {"Data", "DC0", COMMENT_SOURCE::NONE, true};
      return true;
    case KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK:
      kind = {"Setup Data", "DC0", COMMENT_SOURCE::NONE, false};
      return true;
    case KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK:
      kind = {"HPS Data", "DC0", COMMENT_SOURCE::NONE, false};
      return true;
    case KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK:
      kind = {"Firmware", "DC1", COMMENT_SOURCE::NONE, false};
      return true;
    case KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK:
      kind = {"Data", "DC1", COMMENT_SOURCE::NONE, true};
      return true;
    case KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK:
      kind = {"Setup Data", "DC1", COMMENT_SOURCE::NONE, false};
      return true;
    case KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK:
      kind = {"Key Data", "KEY", COMMENT_SOURCE::NONE, false};
      return true;
    default:
      return false;
  }
}

// The CMF and certificate descriptor layouts are known for the families of
// the first base flow only; the others are shown without comments.
bool knows_descriptor_layout(const std::string& family) {
  // A family without traits is treated as having no known layout.
  const KESTRO_FAMILY_TRAITS* traits = KESTRO_FAMILY_TRAITS::find(family);
  return traits != nullptr && traits->runs_tuskar_base_flow();
}

// "Block #<counter> (<kind>) - Routing: <channel>".
std::string format_title(const char* kind, const char* channel, unsigned long block_index) {
  // block_index counts printed 4 KB parts, not entries of the bitstream vector.
  return stl_sprintf("Block #%lu (%s) - Routing: %s", block_index, kind, channel);
}
}  // namespace

// Takes ownership of `comments` and releases it on return or unwind. block_size is only validated:
// it must equal the comment count (4096 bytes, or 32768 bits in bit mode). The dump always covers
// 4096 data bytes as 1024 lines.
void KESTRO_COMMON::print_debug_bitstream(FILE* output, std::string* comments, unsigned long block_size,
                                          const uint8_t* data, std::string block_info, bool bit_mode) {
  COMMENT_ARRAY owned(comments);
  if (bit_mode) {
    KESTRO_CHECK(output != NULL && block_size == (_4K_SIZE_ * 8) && data != NULL && block_info.size());
  } else {
    KESTRO_CHECK(output != NULL && block_size == _4K_SIZE_ && data != NULL && block_info.size());
  }
  // Units per word: 4 bytes, or the 32 bits of the same 4 bytes.
  const uint32_t units = bit_mode ? WORD_BYTES * 8 : WORD_BYTES;
  const KESTRO_BLOCK_READER block(data, _4K_SIZE_);
  std::string line;
  for (uint32_t g = 0; g < _4K_SIZE_ / WORD_BYTES; ++g) {
    // Eight hex digits plus the terminating NUL.
    char hex[9];
    std::snprintf(hex, sizeof(hex), "%08X", block.dword(g * WORD_BYTES, "printed word"));
    line.assign(hex);
    const std::string comment = one_line(word_comment(owned.get(), g * units, units));
    if (!comment.empty()) line += " // " + comment;
    // The first line always carries the title. A bare " //" is added when it has no comment,
    // giving for example "00000000 // { Block #3 (Firmware) - Routing: DC0 }".
    if (g == 0) {
      if (comment.empty()) line += " //";
      line += " { " + one_line(block_info) + " }";
    }
    line += '\n';
    // Each line is written at once, so a failed write stops the dump partway through.
    write_text(output, line, block_info);
  }
}

// One bitstream block may print as several 4 KB blocks; block_index advances once per printed
// part, so titles number the 4 KB blocks across the whole stream.
void KESTRO_BITSTREAM_FORMAT::debug_bitstream(FILE* output, const KESTRO_BITSTREAM_BLOCK& block,
                                              unsigned long& block_index, unsigned long hash_byte_size,
                                              std::string family, KESTRO_CNOC_NAME_CALLBACK callback, void* context) {
  // Every block is a non-empty whole number of 4 KB parts.
  KESTRO_CHECK(block.size > 0 && (block.size % _4K_SIZE_) == 0);
  if (block.type == KESTRO_CPU_BISTREAM_CMF_BLOCK) {
    KESTRO_CHECK(block.routing == VOREN_BLOCK_ROUTING_TYPE1 && !block.hashable);
    // Part 0 is the CMF descriptor, part 1 its signature descriptor, and any further part is plain
    // CMF. For example, a 12 KB CMF at block_index 5 prints blocks #5 to #7 and leaves block_index
    // at 8.
    for (uint32_t k = 0; k < block.size / _4K_SIZE_; ++k) {
      // The offset is computed in 64 bits so a large part count cannot wrap.
      const uint8_t* part = block.data + static_cast<uint64_t>(k) * _4K_SIZE_;
      if (k == 0) {
        // Families without a known layout get the descriptor printed bare.
        std::string* comments =
            knows_descriptor_layout(family) ? kestro_dump::create_cmf_descriptor_comments() : nullptr;
        KESTRO_COMMON::print_debug_bitstream(output, comments, _4K_SIZE_, part,
                                             format_title("CMF Descriptor", "CPU", block_index), false);
      } else if (k == 1) {
        std::string* comments = debug_signature_bitstream(part, "CMF", family);
        KESTRO_COMMON::print_debug_bitstream(output, comments, _4K_SIZE_, part,
                                             format_title("CMF Signature Descriptor", "CPU", block_index), false);
      } else {
        KESTRO_COMMON::print_debug_bitstream(output, nullptr, _4K_SIZE_, part, format_title("CMF", "CPU", block_index),
                                             false);
      }
      ++block_index;
    }
    return;
  }
  if (block.type == KESTRO_CPU_BISTREAM_CERT_BLOCK) {
    KESTRO_CHECK(block.routing == VOREN_BLOCK_ROUTING_TYPE1 && !block.hashable);
    // A certificate must be exactly a descriptor and a signature part.
    KESTRO_CHECK_MSG(block.size == CERT_BLOCK_SIZE, "%s", "block_size == (2 * _4K_SIZE_)");
    std::string* comments = knows_descriptor_layout(family) ? kestro_dump::create_cert_descriptor_comments() : nullptr;
    KESTRO_COMMON::print_debug_bitstream(output, comments, _4K_SIZE_, block.data,
                                         format_title("CERT Descriptor", "CPU", block_index), false);
    ++block_index;
    const uint8_t* signature = block.data + _4K_SIZE_;
    comments = debug_signature_bitstream(signature, "CERT", family);
    KESTRO_COMMON::print_debug_bitstream(output, comments, _4K_SIZE_, signature,
                                         format_title("CERT Signature Descriptor", "CPU", block_index), false);
    ++block_index;
    return;
  }

  // All other block types are exactly one 4 KB part.
  KESTRO_CHECK(block.size == _4K_SIZE_);
  BLOCK_KIND kind;
  KESTRO_CHECK_MSG(find_block_kind(block.type, kind), "Unknown bitstream block %08X",
                   static_cast<uint32_t>(block.type));
  std::string title = format_title(kind.kind, kind.channel, block_index);
  if (kind.named_data && !block.name.empty()) title += stl_sprintf(" (data => %s)", block.name.c_str());

  bool bit_mode = false;
  std::string* comments = nullptr;
  switch (kind.source) {
    case COMMENT_SOURCE::MAIN_DESCRIPTOR: {
      // Unlike the CMF and certificate descriptors, a main descriptor of an unsupported family is
      // an error rather than a bare dump.
      KESTRO_CHECK(family.size() > 0);
      const KESTRO_FAMILY_TRAITS* traits = KESTRO_FAMILY_TRAITS::find(family);
      KESTRO_CHECK_MSG(traits != nullptr && traits->runs_tuskar_base_flow(), "Unsupported family %s", family.c_str());
      // Held by the owner so an error inside the decoder releases the array; take() then hands it
      // to print_debug_bitstream.
      COMMENT_ARRAY names(get_pcf_main_descriptor(family));
      kestro_dump::decode_main_descriptor_values(names.get(), block.data);
      comments = names.take();
      // Main descriptor comments are per bit, so the array has BIT_COMMENT_COUNT entries.
      bit_mode = true;
      break;
    }
    case COMMENT_SOURCE::SIGNATURE:
      comments = debug_signature_bitstream(block.data, "Main Descriptor", family);
      break;
    case COMMENT_SOURCE::ACTION:
      // The digest length passes in words: a 32-byte digest gives 8, a 48-byte one 12.
      comments = KESTRO_COMMON::get_action_debug_bitstream(block.data, static_cast<uint32_t>(hash_byte_size / 4),
                                                           callback, context, true);
      break;
    case COMMENT_SOURCE::HASH: {
      // The decoder hands the array over before it reads the header.
      COMMENT_ARRAY hash_comments;
      KESTRO_COMMON::get_hash_block_debug_bitstream(&hash_comments.ref(), _4K_SIZE_, block.data, hash_byte_size);
      comments = hash_comments.take();
      break;
    }
    case COMMENT_SOURCE::NONE:
      break;
  }
  // The count passed matches what print_debug_bitstream checks for the chosen mode: 32768 in bit
  // mode, 4096 otherwise.
  KESTRO_COMMON::print_debug_bitstream(output, comments, bit_mode ? BIT_COMMENT_COUNT : BYTE_COMMENT_COUNT, block.data,
                                       title, bit_mode);
  // A single 4 KB block advances the counter by one.
  ++block_index;
}
