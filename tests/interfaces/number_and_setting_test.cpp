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
