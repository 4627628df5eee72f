// Key texts: the split of a key specification and the key-file look-up over
// arbitrary text. The first line is the key specification, the rest the key
// file's text (split into lines as the line reader does).
#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kestro_key_text.h"

namespace {

std::vector<std::string> file_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    size_t stop = end > pos && text[end - 1] == '\r' ? end - 1 : end;
    if (stop > pos) lines.emplace_back(text, pos, stop - pos);
    pos = end + 1;
  }
  return lines;
}

void release_key(uint8_t* key) {
  if (key == nullptr) return;
  OPENSSL_cleanse(key, 32);
  delete[] key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string spec = input.substr(0, newline);
  const std::vector<std::string> lines = file_lines(newline == std::string::npos ? "" : input.substr(newline + 1));
  kestro_fuzz_guard([&] {
    std::vector<std::string> parts = kestro_key_text::split_key_spec(spec);
    // Every ':' splits, empty parts included.
    size_t colons = 0;
    for (char c : spec) colons += c == ':';
    if (parts.size() != colons + 1) __builtin_trap();
    if (!kestro_key_text::is_key_file_form(parts)) {
      release_key(kestro_key_text::convert_key_text(spec));
      return;
    }
    const std::string wanted = parts.size() == 3 ? parts[1] + "#" + std::to_string(size % 7) : parts[1];
    // A look-up either finds 32 bytes or refuses.
    uint8_t* key = kestro_key_text::find_key_file_entry(lines, "fuzz.key", parts[1], wanted);
    if (key == nullptr) __builtin_trap();
    release_key(key);
  });
  return 0;
}
