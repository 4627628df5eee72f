// rux_cfg_ini: keys of the tool family's INI configuration. The keys live in
// one process-wide table that the host fills (tests too); a key that is not
// set reads as the caller's default.
#pragma once
#include <string>

// The key's value as an integer (decimal or "0x" hexadecimal); the default
// when the key is not set or its text is not such a number.
int cfg_get_int_value(const std::string& key, int default_value);
// The key as a switch: "ON", "TRUE" or a non-zero number is on; "OFF",
// "FALSE" or 0 is off (letter case ignored); any other text, or a key that is
// not set, gives the default.
bool cfg_is_on(const std::string& key, bool default_value);
// The key's text as set; the default when the key is not set.
std::string cfg_get_value(const std::string& key, const std::string& default_value);

// Sets a key to a text; an empty key is ignored.
void cfg_set_value(const std::string& key, const std::string& value);
// Removes one key, or every key when `key` is empty.
void cfg_remove_value(const std::string& key);
