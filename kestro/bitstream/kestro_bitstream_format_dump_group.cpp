// Field comments of the sector-group action: the data blocks of one group of
// sectors, the decompression setup of both data channels and the routing
// bitmap of the blocks.
#include "kestro_bitstream_format_dump.h"
#include "rux_mem.h"

// Names shown for the group's type word; any value not listed here shows as Unknown.
const std::map<DWORD, std::string> M_KESTRO_SECTOR_GROUP_DATA_TYPE_MAP = {
    {0, "Others"}, {1, "CRAM"}, {2, "ERAM"}, {3, "Serial Channel"}, {4, "Firmware"}, {5, "Regscan"},
};

namespace {
using kestro_dump::ACTION_CURSOR;

constexpr uint32_t CHANNEL_COUNT = 2;           // DC0, DC1
// Framesizes, six named words, the second pr_start_end word, the s4 word and eight secn_reg words:
// 1 + 6 + 1 + 1 + 8 = 17.
constexpr uint32_t SETUP_WORDS = 17;            // one decompression and S4 setup
constexpr uint32_t TEMPLATE_WORDS = 6;          // one template setup
constexpr uint32_t IV_WORDS = 4;                // one AES IV
constexpr uint32_t BLOCKS_PER_ROUTE_WORD = 32;  // one routing bit per data block

// For example, bit(0x10, 4) is 1 and bit(0x10, 3) is 0.
constexpr uint32_t bit(uint32_t word, uint32_t n) { return (word >> n) & 1; }

// Only bits 0-5, 11 and 24 of the flags word are reported; the rest are not shown.
std::string flags_comment(uint32_t flags) {
  return stl_sprintf(
      "--> flags (Dont flush DC0/1 FIFO: %d, 4CNOC mode: %d, 1CNOC mode: %d, Morvex GZIP mode: %d, 2D mode: %d, 2D PR "
      "mode: %d, S4 mask mode: %d, IOSSM branch: %d)",
      bit(flags, 0), bit(flags, 1), bit(flags, 2), bit(flags, 3), bit(flags, 4), bit(flags, 5), bit(flags, 11),
      bit(flags, 24));
}

// One 17-word decompression and S4 setup of channel `c`.
void setup_comments(ACTION_CURSOR& action, uint32_t c, uint32_t s) {
  static const char* const WORDS_1_TO_6[] = {"----> 2d_params ",        "----> 2d_offsets2blocks",
                                             "----> 2d_offsets2blocks", "----> 2d_num_erams_row",
                                             "----> 2d_offsets2eram",   "----> pr_start_end"};
  action.comment(stl_sprintf("--> DC%d Decompression + S4 Setup #%d ----> framesizes", c, s));
  action.skip_words(1);
  for (const char* text : WORDS_1_TO_6) {
    action.comment(text);
    action.skip_words(1);
  }
  action.skip_words(1);  // second word of pr_start_end
  action.comment("----> s4_sector_row");
  // The other two bytes of the same word hold fields of their own; nothing
  // else writes these slots.
  const uint64_t byte_index = static_cast<uint64_t>(action.index) * 4;
  // These comments are per byte: the s4 word at word index w starts at byte 4w, so bytes 4w+1 and
  // 4w+2 receive the extra names.
  action.comments[byte_index + 1] = "s4_start_row";
  action.comments[byte_index + 2] = "s4_flags";
  action.skip_words(1);
  for (uint32_t r = 0; r < 8; ++r) {
    action.comment(stl_sprintf("--> <cnoc>secn_reg%d", r));
    action.skip_words(1);
  }
}

// The templates of one kind (0 user, 1 test) of channel `c`.
void template_comments(ACTION_CURSOR& action, uint32_t c, uint32_t kind, uint32_t count) {
  static const char* const KIND_NAMES[] = {"USER", "TEST"};
  for (uint32_t n = 0; n < count; ++n) {
    // Bit 8 of a template's first word gives its kind. Since the user call runs before the test
    // call, every user template must come before every test template.
    const uint32_t found = bit(action.peek_word(), 8);
    KESTRO_CHECK_MSG(found == kind, "Expect to have DC%d %s Templates Setup, but found %s Templates Setup", c,
                     KIND_NAMES[kind], KIND_NAMES[found]);
    action.comment(stl_sprintf("--> DC%d %sTemplates Setup #%d", c, kind == 0 ? "" : "(TEST) ", n));
    action.skip_words(TEMPLATE_WORDS);
    KESTRO_CHECK_MSG(action.index < action.block_size, "%s", "index < block_size");
  }
}

// The section of channel `c`: counts, setups, templates and AES IV.
void channel_comments(ACTION_CURSOR& action, uint64_t end, uint32_t c, uint32_t key_select) {
  action.comment(stl_sprintf("--> DC%d Decompression Thread Count", c));
  const uint32_t threads = action.read_word();
  const uint32_t counts = action.peek_word();
  const uint32_t user = counts & 0xFF, test = (counts >> 8) & 0xFF, interleave = bit(counts, 16);
  action.comment(stl_sprintf("--> DC%d Templates Count (User: %d, Test: %d), ERAM interleave mode: %d", c, user, test,
                             interleave));
  action.skip_words(1);
  action.comment(stl_sprintf("--> DC%d 2D Row Info", c));
  action.skip_words(1);

  // Each count is checked against the action's end using a 64-bit product before its loop runs.
  // For example, 3 threads need 51 words.
  kestro_dump::need_action_words(action, end, static_cast<uint64_t>(threads) * SETUP_WORDS,
                                 stl_sprintf("DC%u thread count", c).c_str(), threads);
  for (uint32_t s = 0; s < threads; ++s) setup_comments(action, c, s);
  kestro_dump::need_action_words(action, end, (static_cast<uint64_t>(user) + test) * TEMPLATE_WORDS,
                                 stl_sprintf("DC%u template count", c).c_str(), user + test);
  template_comments(action, c, 0, user);
  template_comments(action, c, 1, test);
  // The IV is present only with a nonzero key select and at least one template; key select 1 with
  // no user or test templates has no IV.
  if (key_select != 0 && user + test != 0) {
    action.comment("--> AES IV");
    action.skip_words(IV_WORDS);
    KESTRO_CHECK_MSG(action.index < action.block_size, "%s", "index < block_size");
  }
}

}  // namespace

// Comments the whole sector-group action: four header words, then the sections of DC0 and DC1 in
// that order, then the routing bitmap. end bounds every counted part.
void kestro_dump::decode_sector_group(ACTION_CURSOR& action) {
  KESTRO_CHECK_MSG(action.content_size > 4 && action.index < action.block_size, "%s",
                   "content_size > 4 && index < block_size");
  const uint64_t end = static_cast<uint64_t>(action.index) + action.content_size;

  action.comment("--> number of block");
  const uint32_t blocks = action.read_word();
  KESTRO_CHECK(blocks > 0);
  action.comment(flags_comment(action.peek_word()));
  action.skip_words(1);
  const auto type = M_KESTRO_SECTOR_GROUP_DATA_TYPE_MAP.find(action.peek_word());
  action.comment(type != M_KESTRO_SECTOR_GROUP_DATA_TYPE_MAP.end() ? stl_sprintf("--> type (%s)", type->second.c_str())
                                                                   : std::string("--> type (Unknown)"));
  action.skip_words(1);
  action.comment("--> AES key select");
  const uint32_t key_select = action.read_word();

  // Both channels use the one key select read from the header.
  for (uint32_t c = 0; c < CHANNEL_COUNT; ++c) channel_comments(action, end, c, key_select);

  // One routing bit per block, rounded up to whole words: 33 blocks need 2 words, or 8 bytes.
  const uint64_t route_words = (static_cast<uint64_t>(blocks) + BLOCKS_PER_ROUTE_WORD - 1) / BLOCKS_PER_ROUTE_WORD;
  need_action_words(action, end, route_words, "block count", blocks);
  action.comment(stl_sprintf("--> Data routing that used up %d DWORD(s) or %d Bytes", static_cast<int>(route_words),
                             static_cast<int>(route_words * 4)));
  action.skip_words(route_words);
}
