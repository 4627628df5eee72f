// A user's words as a line shows them: whatever bytes a word holds, what is
// shown is valid UTF-8 without a control character, within its bound; a line
// that quotes the word shows it so, and keeps the line's other characters
// and its line breaks.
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

// The word and the pieces of it that a line may quote on their own: those
// between '=' and '|', and those between ':'.
std::vector<std::string> word_and_pieces(const std::string& word) {
  std::vector<std::string> pieces = {word};
  for (const char* separators : {"=|", ":"}) {
    for (size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
      end = word.find_first_of(separators, start);
      pieces.push_back(word.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
  }
  return pieces;
}

// A piece that a line may show otherwise than the escape of the line would:
// one of more than 200 bytes, or one holding a line break beside a byte that
// is no control character. Found in the line's own text, it could be taken
// for the user's; any other piece must never be.
bool may_be_shown_by_itself(const std::string& piece) {
  bool line_break = false, other = false;
  for (char c : piece) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte == '\n' || byte == '\r') {
      line_break = true;
    } else if (byte >= 0x20 && byte != 0x7F) {
      other = true;
    }
  }
  return piece.size() > 200 || (line_break && other);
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
    // The word between two halves of the line's own text.
    const std::string before = around.substr(0, around.size() / 2), after = around.substr(around.size() / 2);
    const std::string text = before + " " + word + " " + after;
    const std::string line = gen_shown_text(gen_shown_words_in(text, {word}), true);
    for (char c : line) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) __builtin_trap();
    }
    // Unless the line's own text holds a piece that could be the user's, it
    // is shown as the escape shows it, its line breaks kept, and the word
    // either so or as gen_shown_words shows it.
    const size_t word_at = before.size() + 1;
    for (const std::string& piece : word_and_pieces(word)) {
      if (piece.empty() || !may_be_shown_by_itself(piece)) continue;
      for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        if (at < word_at || at + piece.size() > word_at + word.size()) return;
      }
    }
    const std::string own_before = gen_shown_text(before + " ", true), own_after = gen_shown_text(" " + after, true);
    if (line.size() < own_before.size() + own_after.size() || line.compare(0, own_before.size(), own_before) != 0 ||
        line.compare(line.size() - own_after.size(), own_after.size(), own_after) != 0)
      __builtin_trap();
    const std::string middle = line.substr(own_before.size(), line.size() - own_before.size() - own_after.size());
    if (middle != shown && middle != gen_shown_text(word, true)) __builtin_trap();
  });
  return 0;
}
