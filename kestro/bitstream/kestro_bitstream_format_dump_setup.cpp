// Field comments of the set-up actions of the data path: the IP library
// addresses of one side, a decompression table and the S4 masks.
#include "kestro_bitstream_format_dump.h"
#include "rux_mem.h"
#include "zav_common.h"

namespace {
using kestro_dump::ACTION_CURSOR;

// Words of the AES IV. With the four leading words (block count, side, table, key select), these 4
// words make up the content size of 8 that the keyed case requires.
constexpr uint32_t IV_WORDS = 4;

// Side word: 0 west, 1 east.
void side_comment(ACTION_CURSOR& action) {
  // The word is only peeked, so the comment is written before skip_words moves the cursor past it.
  const uint32_t temp = action.peek_word();
  KESTRO_CHECK(temp == 0 || temp == 1);
  action.comment(temp == 0 ? "--> WEST" : "--> EAST");
  action.skip_words(1);
}

// Two 16-bit IP addresses in one word, the low half named first.
void address_pair_comment(ACTION_CURSOR& action, int low_ip, int high_ip) {
  const uint32_t word = action.peek_word();
  // The word is split into two 16-bit halves. For 0x00340012, the low half 0x0012 is shown first
  // under the low IP number and the high half 0x0034 second.
  const std::string low = ZAV_COMMON::convert_dword_to_hex_string(word & 0xFFFF, 4, true);
  const std::string high = ZAV_COMMON::convert_dword_to_hex_string(word >> 16, 4, true);
  action.comment(stl_sprintf("--> ip%d addr: %s, ip%d addr: %s", low_ip, low.c_str(), high_ip, high.c_str()));
  action.skip_words(1);
}

void plain_comment(ACTION_CURSOR& action, const std::string& text) {
  action.comment(text);
  action.skip_words(1);
}

// Kind 8 is the only other value decode_setup_decomp lets through, so the default case names it.
const char* table_name(uint32_t kind) {
  switch (kind) {
    case 2:
      return "GZIP codebook";
    case 4:
      return "2D IP lib";
    default:
      return "2D Sector info";
  }
}

}  // namespace

void kestro_dump::decode_setup_libraries(ACTION_CURSOR& action) {
  const uint32_t content_size = action.content_size;
  // A content of 4 words ends after the ip4 word; a content of 6 adds the two predict-setting
  // words.
  KESTRO_CHECK(content_size == 4 || content_size == 6);
  side_comment(action);
  address_pair_comment(action, 1, 0);
  address_pair_comment(action, 3, 2);
  plain_comment(action, "--> ip4 addr");
  if (content_size == 4) return;
  plain_comment(action, "--> 2D Predict Setting 0");
  plain_comment(action, "--> 2D Predict Setting 1");
}

void kestro_dump::decode_setup_decomp(ACTION_CURSOR& action) {
  const uint32_t content_size = action.content_size;
  // The content is 4 words without an IV and 8 with the 4-word IV; the key-select word decides
  // which size must hold.
  KESTRO_CHECK(content_size == 4 || content_size == 8);
  uint32_t temp = action.peek_word();
  KESTRO_CHECK(temp > 0);
  plain_comment(action, stl_sprintf("--> %d blocks data", static_cast<int>(temp)));
  side_comment(action);
  temp = action.peek_word();
  KESTRO_CHECK(temp == 2 || temp == 4 || temp == 8);
  plain_comment(action, stl_sprintf("--> Table: %s", table_name(temp)));
  // The word is peeked before plain_comment skips it, because its value decides whether an IV
  // follows.
  const uint32_t key_select = action.peek_word();
  plain_comment(action, "--> AES key select");
  if (key_select != 0) {
    KESTRO_CHECK(content_size == 8);
    action.comment("--> AES IV");
    action.skip_words(IV_WORDS);
  } else {
    KESTRO_CHECK(content_size == 4);
  }
}

void kestro_dump::decode_setup_s4(ACTION_CURSOR& action) {
  const uint32_t content_size = action.content_size;
  // Eight mask words come first, then four IP length words; i from 8 to 11 is printed as iplength0
  // to iplength3.
  if (content_size == 12) {
    for (int i = 0; i < 12; ++i)
      plain_comment(action, i < 8 ? stl_sprintf("--> s4mask%d", i) : stl_sprintf("--> iplength%d", i - 8));
  } else if (content_size == 34) {
    plain_comment(action, "--> CORE IP Length");
    plain_comment(action, "--> CORE IP Start");
    // The first 16 words are named EVEN and the last 16 ODD, each group numbered 0 to 15.
    for (int i = 0; i < 32; ++i) {
      plain_comment(action, i < 16 ? stl_sprintf("--> IP%d EVEN S4 Mask and Length", i)
                                   : stl_sprintf("--> IP%d ODD S4 Mask and Length", i - 16));
    }
  } else {
    // Both sizes were handled above, so this check always fails, and any other content size stops
    // the dump with this condition's text.
    KESTRO_CHECK(content_size == 12 || content_size == 34);
  }
}
