// rux_gen: where the tool family's installation lives.
#pragma once
#include <string>
#include <vector>

// The module folder: env KESTRO_MODULE_DIR, else the folder of the shared
// object or executable that holds this code. No trailing separator.
std::string gen_get_module_path();
// Tests: a non-empty folder replaces the resolution above; "" restores it.
void gen_set_module_path(const std::string& folder);

// The shipped data folder, the root of the default folders below: the folder
// an installed package registered, else "<module folder>/../share/kestro" (an
// installed program) when it exists, else the build's own data folder
// compiled in. No trailing separator.
std::string gen_get_data_dir();
// Registers the data folder of an installed copy; the package configuration
// gives its users a small source that calls this before main. "" removes it.
void gen_set_installed_data_dir(const char* folder);

// The device database folder: env KESTRO_DEVICE_DB_DIR, else "device_db/" of
// the data folder; always with a trailing "/".
std::string gen_get_device_db_fullpath();
// Tests: a non-empty folder replaces the resolution above; "" restores it.
void gen_set_device_db_fullpath(const std::string& folder);

// Compares two texts ignoring ASCII letter case; 0 when equal, else the sign
// of the first difference.
int gen_stricmp(const char* a, const char* b);
// Compares two texts byte by byte, letter case counting; 0 when equal, else
// the sign of the first difference (bytes taken as unsigned).
int gen_strcmp(const char* a, const char* b);
// The text without the blanks, tabs, carriage returns and line feeds at its
// two ends.
std::string gen_remove_leading_and_trailing_white_spaces(const std::string& text);
// A user's words (a key, a value, a path, an option) as a message quotes
// them: whole up to 200 characters, else their first 200 and their length
// ("... (131,072 characters)"), so one long word cannot flood a line; and
// safe for a terminal: a control character is escaped as C writes it ("\n",
// "\t", "\r", else three octal digits: "\033", "\177"), a control character
// of two bytes (U+0080 to U+009F) and every byte that is no part of valid
// UTF-8 as hexadecimal bytes ("\xc2\x9b", "\xff"); any other character,
// a backslash included, is shown as it is. UTF-8 characters are counted (an
// escaped byte as one) and never cut in two.
std::string gen_shown_words(const std::string& words);
// A text with every character escaped as gen_shown_words escapes it, whole:
// for a line whose words come from elsewhere (a file, the system). With
// `line_breaks`, a line feed stays: a text of several lines.
std::string gen_shown_text(const std::string& text, bool line_breaks = false);
// A line built by others (a library's sentence) that may quote the words of
// a run's `arguments`, for gen_shown_text to escape after: each argument,
// each piece of one between '=' and '|' (an option's value, the keys and
// values of a list of entries) and each between ':' (the fields of a value)
// is shown as gen_shown_words shows it wherever the line holds it whole,
// from the start of a character to the end of one, when that escape would
// not show it the same: a word of more than 200 characters (cut), or one
// that holds a line break beside a character shown as it is (the break
// escaped, so that it cannot pass for one of the line's own). Every other
// word, a single control character or a byte of no character among them,
// is left to that escape, so that nothing is ever found inside the line's
// own text: its characters and line breaks. The longer word is looked for
// first, and a word shown is never looked into again. The rest of the line
// stays as it is.
std::string gen_shown_words_in(std::string text, const std::vector<std::string>& arguments);
// The arguments of a command line (argv[1] on) that gen_shown_words shows
// otherwise than as given: the `arguments` for gen_shown_words_in. Most runs
// have none, and their lines then cost nothing to show.
std::vector<std::string> gen_words_shown_otherwise(int argc, const char* const* argv);

// Temporary files.
// The temporary folder: env TMPDIR when set and not empty, else "/tmp";
// always with a trailing "/".
std::string gen_get_temp_path();
// Creates a new empty file "<folder><prefix>XXXXXX.tmp" (a fresh unique part,
// made exclusively, mode 0600) and returns its path; "" when it cannot be
// made. A prefix holding '/' is refused, so the file stays in `folder`. An
// interrupt removes the file until gen_remove_temp_file does; until then a
// descriptor of its folder stays open, in which both remove it.
std::string gen_create_temp_file(const std::string& folder, const std::string& prefix);
// The same with `extension` (".txt") in place of ".tmp"; "" also for an
// extension holding '/'.
std::string gen_create_temp_file_with_extension(const std::string& folder, const std::string& prefix,
                                                const std::string& extension);
// Removes a file made by the two above; false when it could not be removed.
bool gen_remove_temp_file(const std::string& path);
