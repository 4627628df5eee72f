#include "description_keys.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace kestro_host {

namespace {

constexpr std::string_view BLANKS = " \t\r\n";
constexpr std::string_view KEY_PREFIX = "KESTRO_";
// The longest reference worth decoding: "&#x10FFFF;" and a little more.
constexpr size_t LONGEST_REFERENCE = 12;
// Elements nested deeper than the document reader takes (libxml2's default)
// end the scan, so that a document of nothing but start tags holds no more
// than this many open texts.
constexpr size_t DEEPEST = 256;

void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The character of a reference "#65" or "#x41"; false for any other name.
bool character_reference(std::string_view name, uint32_t& code) {
  if (name.size() < 2 || name[0] != '#') return false;
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return false;
  code = 0;
  for (char c : digits) {
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    code = code * (hex ? 16 : 10) + digit;
    if (code > 0x10FFFF) return false;
  }
  return code != 0;
}

// `raw` with the predefined entities and character references replaced; a
// reference of another kind stays as it is.
std::string decoded(std::string_view raw) {
  static const std::pair<std::string_view, char> NAMED[] = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    const size_t end = raw[i] == '&' ? raw.find(';', i) : std::string_view::npos;
    if (end == std::string_view::npos || end - i > LONGEST_REFERENCE) {
      out += raw[i++];
      continue;
    }
    const std::string_view name = raw.substr(i + 1, end - i - 1);
    bool known = false;
    for (const auto& entity : NAMED) {
      if (name == entity.first) {
        out += entity.second;
        known = true;
      }
    }
    uint32_t code = 0;
    if (!known && character_reference(name, code)) {
      append_utf8(out, code);
      known = true;
    }
    if (known) {
      i = end + 1;
    } else {
      out += raw[i++];
    }
  }
  return out;
}

// An attribute value as the reader takes it: each line break and tab of
// the document a blank, then the references replaced.
std::string attribute_value(std::string_view raw) {
  std::string text(raw);
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return decoded(text);
}

}  // namespace

std::vector<std::string> document_values(const char* text, size_t size) {
  const std::string_view doc(text, size);
  std::vector<std::string> values;
  // The own text of each element still open, innermost last.
  std::vector<std::string> open;
  const auto element_text = [&](const std::string& own) {
    const size_t begin = own.find_first_not_of(BLANKS);
    if (begin == std::string::npos) return;
    values.push_back(own);
    const std::string trimmed = own.substr(begin, own.find_last_not_of(BLANKS) - begin + 1);
    if (trimmed != own) values.push_back(trimmed);
  };
  // The end of markup that starts at `at` and closes with `close`, or npos.
  const auto past = [&](size_t at, std::string_view close) {
    const size_t end = doc.find(close, at);
    return end == std::string_view::npos ? end : end + close.size();
  };
  size_t i = 0;
  while (i < doc.size()) {
    if (doc[i] != '<') {
      size_t next = doc.find('<', i);
      if (next == std::string_view::npos) next = doc.size();
      if (!open.empty()) open.back() += decoded(doc.substr(i, next - i));
      i = next;
      continue;
    }
    const std::string_view rest = doc.substr(i);
    size_t end = std::string_view::npos;
    if (rest.compare(0, 4, "<!--") == 0) {
      end = past(i + 4, "-->");
    } else if (rest.compare(0, 9, "<![CDATA[") == 0) {
      end = past(i + 9, "]]>");
      if (end != std::string_view::npos && !open.empty()) open.back() += doc.substr(i + 9, end - 3 - (i + 9));
    } else if (rest.compare(0, 2, "<?") == 0) {
      end = past(i + 2, "?>");
    } else if (rest.compare(0, 2, "<!") == 0) {
      end = past(i + 2, ">");
    } else if (rest.compare(0, 2, "</") == 0) {
      end = past(i + 2, ">");
      if (end != std::string_view::npos && !open.empty()) {
        element_text(open.back());
        open.pop_back();
      }
    } else {
      // A start tag: its attribute values in quotes, up to the first '>'
      // outside them; one that ends in "/>" holds no text.
      for (size_t j = i + 1; j < doc.size() && end == std::string_view::npos;) {
        const char c = doc[j];
        if (c == '"' || c == '\'') {
          const size_t quote = doc.find(c, j + 1);
          if (quote == std::string_view::npos) break;
          values.push_back(attribute_value(doc.substr(j + 1, quote - j - 1)));
          j = quote + 1;
        } else if (c == '>') {
          if (doc[j - 1] != '/') {
            if (open.size() == DEEPEST) return values;
            open.emplace_back();
          }
          end = j + 1;
        } else {
          ++j;
        }
      }
    }
    if (end == std::string_view::npos) break;
    i = end;
  }
  return values;
}

std::vector<std::string> description_keys(const std::vector<std::string>& values) {
  std::vector<std::string> keys;
  for (const std::string& value : values) {
    if (value.size() <= KEY_PREFIX.size() || value.compare(0, KEY_PREFIX.size(), KEY_PREFIX) != 0) continue;
    const bool named = std::all_of(value.begin(), value.end(),
                                   [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
    if (named) keys.push_back(value);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

}  // namespace kestro_host
