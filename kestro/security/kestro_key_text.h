// Key texts: the parts of a key specification and the entries of a key
// file, taken as text (the file is read by the caller). Internal to the
// library.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kestro_key_text {

// Stands in an error text for anything that may be key material (a line of
// a key file, a key specification).
constexpr char KEY_TEXT_MASK[] = "<key text withheld>";

// Wipes the characters of every text.
void wipe_texts(std::vector<std::string>& texts);

// The parts of a key specification, split at every ':' (empty parts kept).
std::vector<std::string> split_key_spec(const std::string& key_spec);
// The key-file form: "file.key:name" or "file.key:name:auto".
bool is_key_file_form(const std::vector<std::string>& parts);
// The 32 bytes of a hexadecimal key text (new[]), or null.
uint8_t* convert_key_text(const std::string& text);

// The key of the first line of `lines` whose name is `wanted` (letter case
// ignored), as 32 new[] bytes. Every line up to it must be "name<tab>key";
// a key that is not 32 bytes of hex ends the search. `file` and
// `entry_name` only fill the error texts.
uint8_t* find_key_file_entry(const std::vector<std::string>& lines, const std::string& file,
                             const std::string& entry_name, const std::string& wanted);

}  // namespace kestro_key_text
