// Number texts of the common library, case-blind comparison and the INI
// key table of the base layer.
#include <gtest/gtest.h>

#include "rux_cfg_ini.h"
#include "rux_gen.h"
#include "zav_common.h"

namespace {

TEST(NumberText, ConvertStringToDword) {
  struct CASE {
    const char* text;
    bool allow_hex;
    bool allow_negative;
    bool valid;
    DWORD value;
  };
  const CASE cases[] = {
      {"0x01500FFF", true, false, true, 0x01500FFF},
      {" 0XcFf07fFf ", true, false, true, 0xCFF07FFF},
      {"4294967295", false, false, true, 0xFFFFFFFF},
      {"4294967296", false, false, false, 0},
      {"0x100000000", true, false, false, 0},
      {"0x1G", true, false, false, 0},
      {"0x10", false, false, false, 0},  // hexadecimal only when allowed
      {"-1", false, false, false, 0},
      {"-1", false, true, true, 0xFFFFFFFF},
      {"0x", true, false, false, 0},
      {"", true, false, false, 0},
  };
  for (const CASE& c : cases) {
    bool valid = !c.valid;
    std::string error;
    EXPECT_EQ(ZAV_COMMON::convert_string_to_dword(c.text, c.allow_hex, &valid, &error, c.allow_negative), c.value)
        << c.text;
    EXPECT_EQ(valid, c.valid) << c.text;
    EXPECT_EQ(error.empty(), c.valid) << c.text;
  }
  // The out arguments may be absent.
  EXPECT_EQ(ZAV_COMMON::convert_string_to_dword("12", true, nullptr, nullptr, false), 12u);
}

TEST(NumberText, CaseBlindCompare) {
  EXPECT_EQ(gen_stricmp("Tk5RevB", "TK5REVB"), 0);
  EXPECT_LT(gen_stricmp("tk5", "tk5revb"), 0);
  EXPECT_GT(gen_stricmp("tk6", "TK5"), 0);
  EXPECT_EQ(gen_stricmp("", ""), 0);
}

TEST(NumberText, WhiteSpaceAtBothEnds) {
  const std::pair<const char*, const char*> cases[] = {
      {" \t 12 34\r\n", "12 34"}, {"x", "x"}, {" \t\r\n", ""}, {"", ""}, {"a \n b", "a \n b"}};
  for (const auto& c : cases) EXPECT_EQ(gen_remove_leading_and_trailing_white_spaces(c.first), c.second) << c.first;
  // split_string trims its items by the same rule.
  EXPECT_EQ(ZAV_COMMON::split_string(" a\t, b\r ,", ",", true, false, 0xFFFFFFFF, {}, "", true),
            (std::vector<std::string>{"a", "b"}));
}

TEST(NumberText, LongWordsShownWithinBounds) {
  const std::string short_enough(200, 'k');
  EXPECT_EQ(gen_shown_words(short_enough), short_enough);
  EXPECT_EQ(gen_shown_words(""), "");
  EXPECT_EQ(gen_shown_words(std::string(131072, 'k')), std::string(200, 'k') + "... (131,072 characters)");
  EXPECT_EQ(gen_shown_words(std::string(201, 'k')), std::string(200, 'k') + "... (201 characters)");
  // Characters, not bytes: a two-byte letter is counted once and never cut.
  std::string letters;
  for (int i = 0; i < 201; ++i) letters += "\xC3\xA9";
  EXPECT_EQ(gen_shown_words(letters), letters.substr(0, 400) + "... (201 characters)");
  std::string fits;
  for (int i = 0; i < 200; ++i) fits += "\xC3\xA9";
  EXPECT_EQ(gen_shown_words(fits), fits);
}

// What could change a terminal is escaped, one form for each kind: a control
// character as C writes it, a byte of no character and the two bytes of a
// control character of U+0080 to U+009F in hexadecimal; printable UTF-8 and
// a backslash stay as they are.
TEST(NumberText, WordsShownSafeForATerminal) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\033[2J\nb", "a\\033[2J\\nb"},
      {std::string("\0\x01\t\r\x1F\x7F", 6), "\\000\\001\\t\\r\\037\\177"},
      {"\xFF\xFE", "\\xff\\xfe"},
      {"C:\\dir\\n", "C:\\dir\\n"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xC2\x9B"
       "2J",
       "\\xc2\\x9b2J"},
      // Overlong forms, a surrogate, past U+10FFFF, stray and cut sequences.
      {"\xC0\xAF\xE0\x80\xAF", "\\xc0\\xaf\\xe0\\x80\\xaf"},
      {"\xED\xA0\x80\xF4\x90\x80\x80", "\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"},
      {"\x80x\xE2\x82", "\\x80x\\xe2\\x82"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gen_shown_words(c.first), c.second) << c.second;
    EXPECT_EQ(gen_shown_text(c.first), c.second) << c.second;
  }
  // The cut counts an escaped byte as one character and never splits an
  // escape.
  EXPECT_EQ(gen_shown_words(std::string(201, '\xFF')), [] {
    std::string shown;
    for (int i = 0; i < 200; ++i) shown += "\\xff";
    return shown;
  }() + "... (201 characters)");
  EXPECT_EQ(gen_shown_words(std::string(198, 'k') + "\n\n"), std::string(198, 'k') + "\\n\\n");
  EXPECT_EQ(gen_shown_words(std::string(200, 'k') + "\n"), std::string(200, 'k') + "... (201 characters)");
  // A text of several lines keeps its line feeds when asked to.
  EXPECT_EQ(gen_shown_text("a\nb\033", true), "a\nb\\033");
}

// A line built elsewhere, as a program shows it (the run's words, then the
// escape of the rest): a whole argument or a piece of one (an option's
// value, a KEY=VALUE entry's value) is shown as gen_shown_words shows it
// wherever the line holds it whole, and nothing is ever found inside the
// line's own text: a line break of its own, a character of which a piece is
// a byte, or the shown form of a longer word.
TEST(NumberText, ArgumentsShownWithinALine) {
  const std::string long_value(1000, 'v');
  const std::vector<std::string> arguments = {"--replace", "KEY=" + long_value + ".pmsf|X=\033x", "--part=\xFF",
                                              "short"};
  const auto line = [](const std::string& text, const std::vector<std::string>& words, bool lines = false) {
    return gen_shown_text(gen_shown_words_in(text, words), lines);
  };
  struct CASE {
    std::string text;
    std::vector<std::string> words;
    std::string shown;
    bool lines = false;  // a text of several lines
  };
  // A piece that the shown whole starts with.
  const std::string long_piece = std::string(200, 'A') + "... (4";
  const CASE cases[] = {
      {"SOF file " + long_value + ".pmsf does not exist", arguments,
       "SOF file " + std::string(200, 'v') + "... (1,005 characters) does not exist"},
      {"label \033x and \xFF, short", arguments, "label \\033x and \\xff, short"},
      // Only the words of the run: the line's own text is escaped alone.
      {"a\nb\tc " + std::string(300, 'w'), arguments, "a\\nb\\tc " + std::string(300, 'w')},
      {"", arguments, ""},
      // A word's line break is escaped where the whole word stands; a piece
      // that is one line break is never looked for, so the line's own
      // breaks stay.
      {"Cannot read a:\n:b/x.zip\nCannot read a:\n:b/y.zip",
       {"a:\n:b"},
       "Cannot read a:\\n:b/x.zip\nCannot read a:\\n:b/y.zip",
       true},
      {"first\nsecond", {"KEY:\n:x"}, "first\nsecond", true},
      {"one\n\ntwo", {"\n\n"}, "one\n\ntwo", true},
      {"KEY=a fake\nline here", {"KEY=a fake\nline"}, "KEY=a fake\\nline here", true},
      // A stray byte of the word is no part of a character of the line.
      {"--threads: \"\xC3\xA9:\xA9\" is not a whole number",
       {"\xC3\xA9:\xA9"},
       "--threads: \"\xC3\xA9:\\xa9\" is not a whole number"},
      // A word is found only from the start of a character to the end of one.
      {"\xE2\x82\xAC" + std::string(201, 'e'),
       {"\x82\xAC" + std::string(201, 'e')},
       "\xE2\x82\xAC" + std::string(201, 'e')},
      // A piece is not looked for inside the shown form of the whole.
      {"at " + long_piece + "|" + long_piece,
       {long_piece + "|" + long_piece},
       "at " + std::string(200, 'A') + "... (413 characters)"},
  };
  for (const CASE& c : cases) EXPECT_EQ(line(c.text, c.words, c.lines), c.shown) << c.shown;
}

TEST(IniKeys, IntegerValues) {
  EXPECT_EQ(cfg_get_int_value("KESTRO_TEST_KEY", 975), 975);
  cfg_set_value("KESTRO_TEST_KEY", "0xFFF");
  EXPECT_EQ(cfg_get_int_value("KESTRO_TEST_KEY", 975), 0xFFF);
  cfg_set_value("KESTRO_TEST_KEY", "-3");
  EXPECT_EQ(cfg_get_int_value("KESTRO_TEST_KEY", 975), -3);
  cfg_set_value("KESTRO_TEST_KEY", "0xFFFFFFFF");
  EXPECT_EQ(cfg_get_int_value("KESTRO_TEST_KEY", 975), -1);
  // Not a number: the default.
  cfg_set_value("KESTRO_TEST_KEY", "ON");
  EXPECT_EQ(cfg_get_int_value("KESTRO_TEST_KEY", 975), 975);
  cfg_remove_value("KESTRO_TEST_KEY");
  EXPECT_EQ(cfg_get_int_value("KESTRO_TEST_KEY", 511), 511);
  cfg_set_value("KESTRO_TEST_KEY", "1");
  cfg_remove_value("");
  EXPECT_EQ(cfg_get_int_value("KESTRO_TEST_KEY", 2), 2);
}

}  // namespace
