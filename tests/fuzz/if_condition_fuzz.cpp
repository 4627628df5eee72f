// IF condition text: an accepted condition compiles to one well-formed
// prefix expression (operands of three bytes, NOT before one expression,
// AND, OR and EQUAL before two) that uses every byte; its IF piece holds that
// code padded to whole words.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kestro_common_action.h"
#include "kestro_test_access.h"

namespace {

// Index after the expression that starts at `at`, or 0 when there is none.
size_t expression_end(const std::vector<BYTE>& code, size_t at, int depth) {
  if (at >= code.size() || depth > 10000) return 0;
  switch (code[at]) {
    case 0x00:
    case 0x01:
      return at + 3 <= code.size() ? at + 3 : 0;
    case 0x02:
      return expression_end(code, at + 1, depth + 1);
    case 0x03:
    case 0x04:
    case 0x05: {
      const size_t left = expression_end(code, at + 1, depth + 1);
      return left == 0 ? 0 : expression_end(code, left, depth + 1);
    }
    default:
      return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  kestro_fuzz_guard([&] {
    const std::vector<BYTE> code = KESTRO_COMMON_ACTION_TEST_ACCESS::condition(text);
    if (code.empty() || expression_end(code, 0, 0) != code.size()) __builtin_trap();
    ZAV_COMMON_XML_VOREN_ASSEMBLER_IF_ACTION action;
    action.attribute.condition = text;
    std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
    try {
      KESTRO_COMMON_ACTION::create_if_action(&action, blocks);
    } catch (...) {
      // Only a code too long for one action is refused here.
      if (code.size() + 12 <= 4096 || !blocks.empty()) __builtin_trap();
      throw;
    }
    const KESTRO_BITSTREAM_BLOCK& piece = blocks.at(0);
    const size_t padded = (code.size() + 3) / 4 * 4;
    if (piece.size != 12 + padded || get_dword(piece.data + 4) != piece.size) __builtin_trap();
    for (size_t i = 0; i < padded; ++i) {
      if (piece.data[12 + i] != (i < code.size() ? code[i] : 0)) __builtin_trap();
    }
    KESTRO_RELEASE_ARRAY(blocks[0].data);
  });
  return 0;
}
