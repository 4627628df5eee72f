// Small texts made from bytes: zero-terminated fields and tool versions, and
// text files read as lines.
#include <openssl/crypto.h>

#include <cstring>
#include <fstream>

#include "rux_ver.h"
#include "zav_common.h"

// Stops at the first zero byte within count. memchr never looks past count, so a field with no
// zero byte gives all count bytes.
std::string ZAV_COMMON::get_null_termination_string(const uint8_t* data, uint32_t count) {
  if (data == nullptr) return std::string();
  const void* zero = std::memchr(data, 0, count);
  const size_t length = zero == nullptr ? count : static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
  return std::string(reinterpret_cast<const char*>(data), length);
}

// Major comes from bits 24–31, minor from bits 20–23 and update from bits 16–19; the low 16 bits
// are ignored. Example: 0x01230000 gives "1.2.3".
std::string ZAV_COMMON::get_taviron_full_version_string(uint32_t version) {
  const unsigned major = version >> 24;
  const unsigned minor = (version >> 20) & 0xF;
  const unsigned update = (version >> 16) & 0xF;
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(update);
}

// Reverses the function above, so "1.2.3" gives 0x01230000. The text must have exactly three
// dot-separated parts, each trimmed. An empty part is kept and passed to the converter rather than
// changing the count. Any failure returns 0 with valid set to false.
uint32_t ZAV_COMMON::get_taviron_version(const std::string& text, bool* valid, std::string* error) {
  auto fail = [&](const std::string& reason) -> uint32_t {
    if (valid != nullptr) *valid = false;
    if (error != nullptr) *error = reason;
    return 0;
  };
  // Field widths of the version word: major 8 bits at 24, minor and update
  // 4 bits at 20 and 16.
  static const struct {
    const char* name;
    uint32_t limit;
    unsigned shift;
  } FIELDS[] = {{"major", 256, 24}, {"minor", 16, 20}, {"update", 16, 16}};
  const std::vector<std::string> parts = split_string(text, ".", true, true, 0xFFFFFFFF, {}, "", true);
  if (parts.size() != 3) return fail("\"" + text + "\" is not a version <major>.<minor>.<update>");
  uint32_t version = 0;
  for (size_t i = 0; i < 3; ++i) {
    bool number = false;
    std::string reason;
    const uint32_t value = convert_string_to_dword(parts[i], false, &number, &reason, false);
    if (!number) return fail("version " + std::string(FIELDS[i].name) + " \"" + parts[i] + "\": " + reason);
    // Each value must stay below its field's limit, so that shifting it cannot spill into the
    // neighbouring field.
    if (value >= FIELDS[i].limit)
      return fail("version " + std::string(FIELDS[i].name) + " " + parts[i] + " is not below " +
                  std::to_string(FIELDS[i].limit));
    version |= value << FIELDS[i].shift;
  }
  if (valid != nullptr) *valid = true;
  return version;
}

uint32_t ZAV_COMMON::get_taviron_full_version() {
  // The build refuses version fields that do not fit the word, so the text
  // always parses.
  return get_taviron_version(ver_get_full_version(false));
}

// Reads the whole file into one buffer, then cuts lines at each LF, dropping a CR just before it.
// trim removes only spaces and tabs, skip_empty is applied after trimming, and a max_lines of 0
// means no limit. A final newline does not add an empty line. Example: "a\r\n\r\nb" gives "a", "",
// "b". Returns false with lines left empty when the file cannot be opened or read, or is 4 GiB or
// more.
bool ZAV_COMMON::zav_open_input_file(const std::string& path, std::vector<std::string>& lines, uint32_t max_lines,
                                     bool trim, bool skip_empty) {
  lines.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in.good()) return false;
  in.seekg(0, std::ios::end);
  std::streamoff end = in.tellg();
  // The size must fit in 32 bits.
  if (end < 0 || static_cast<uint64_t>(end) >= (uint64_t{1} << 32)) return false;
  in.seekg(0, std::ios::beg);
  // One buffer of the exact size, wiped before release: the file may be a
  // key file.
  std::vector<char> buffer(static_cast<size_t>(end));
  struct WIPE {
    std::vector<char>& b;
    ~WIPE() {
      if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
    }
  } wipe{buffer};
  if (!buffer.empty() && !in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) return false;
  size_t pos = 0;
  while (pos < buffer.size() && (max_lines == 0 || lines.size() < max_lines)) {
    size_t eol = pos;
    while (eol < buffer.size() && buffer[eol] != '\n') ++eol;
    // The last line may have no newline; in that case next stops at the buffer end.
    size_t next = eol < buffer.size() ? eol + 1 : eol;
    size_t b = pos;
    size_t e = eol;
    if (e > b && buffer[e - 1] == '\r') --e;
    if (trim) {
      while (b < e && (buffer[b] == ' ' || buffer[b] == '\t')) ++b;
      while (e > b && (buffer[e - 1] == ' ' || buffer[e - 1] == '\t')) --e;
    }
    if (e > b || !skip_empty) lines.emplace_back(buffer.data() + b, e - b);
    pos = next;
  }
  return true;
}
