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

// A line built elsewhere shows the run's words that need it as
// gen_shown_words does, a whole argument or a piece of one (an option's
// value, a KEY=VALUE entry's value), and leaves the rest of the line alone.
TEST(NumberText, ArgumentsShownWithinALine) {
  const std::string long_value(1000, 'v');
  const std::vector<std::string> arguments = {"--replace", "KEY=" + long_value + ".pmsf|X=\033x", "--part=\xFF",
                                              "short"};
  EXPECT_EQ(gen_shown_words_in("SOF file " + long_value + ".pmsf does not exist", arguments),
            "SOF file " + std::string(200, 'v') + "... (1,005 characters) does not exist");
  EXPECT_EQ(gen_shown_words_in("label \033x and \xFF, short", arguments), "label \\033x and \\xff, short");
  // Only the words of the run: the line's own text is never touched.
  EXPECT_EQ(gen_shown_words_in("a\nb\tc " + std::string(300, 'w'), arguments), "a\nb\tc " + std::string(300, 'w'));
  EXPECT_EQ(gen_shown_words_in("", arguments), "");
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
