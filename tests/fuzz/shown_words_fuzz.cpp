// A user's words as a line shows them: whatever bytes a word holds, what is
// shown is valid UTF-8 without a control character, within its bound, and a
// line that quotes the word shows it the same way.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "rux_gen.h"

namespace {

// Valid UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF) with
// no C0 or C1 control character and no DEL.
bool safe_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || c > 0xF4 || i + length > text.size()) return false;
    unsigned long code = c & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || (code >= 0x80 && code <= 0x9F))
      return false;
    i += length;
  }
  return true;
}

}  // namespace

// Byte 0 splits the rest: a word of that many bytes (modulo the size), and
// a line around it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size < 1) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = rest.empty() ? 0 : data[0] % (rest.size() + 1);
  const std::string word = rest.substr(0, cut), around = rest.substr(cut);
  kestro_fuzz_guard([&] {
    const std::string shown = gen_shown_words(word);
    // 200 characters of at most four escaped bytes each, and the length.
    if (!safe_utf8(shown) || shown.size() > 200 * 16 + 64) __builtin_trap();
    if (!safe_utf8(gen_shown_text(rest))) __builtin_trap();
    const std::string line = gen_shown_text(gen_shown_words_in("at " + word + " " + around, {word}), true);
    for (char c : line) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) __builtin_trap();
    }
  });
  return 0;
}
