// Label lists and label expressions.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "kestro_common.h"
#include "kestro_test_support.h"

namespace {

// A label's position in this list is its bit: WEST is bit 0, EAST bit 1, TEST_WEST bit 2 and
// TEST_EAST bit 3.
const std::vector<std::string> DIRECTIONS = {"WEST", "EAST", "TEST_WEST", "TEST_EAST"};

class LabelTest : public ::testing::Test {
 protected:
  void TearDown() override { KESTRO_SETTING_MGR::delete_mgr(); }
};

// Each label sets bit 1 << position, and repeats set the same bit again. When not case sensitive,
// the input is matched as upper case. For example, "west|TEST_EAST" gives 1 | 8 = 9, and
// "WEST|west|TEST_EAST" also gives 9.
TEST_F(LabelTest, LabelListsBecomeMasks) {
  struct CASE {
    bool case_sensitive;
    const char* value;
    uint64_t mask;
  };
  const CASE cases[] = {
      {false, "west|TEST_EAST", 9},
      {false, "WEST|west|TEST_EAST", 9},
      {true, "EAST", 2},
      {false, "test_west|east|West|TEST_EAST", 15},
  };
  for (const CASE& c : cases)
    EXPECT_EQ(c.mask, KESTRO_COMMON::convert_string_to_bit_index(c.case_sensitive, "f.cpp", 1, c.value, DIRECTIONS))
        << c.value;
  std::vector<std::string> many;
  for (int i = 0; i < 64; ++i) many.push_back("L" + std::to_string(i));
  // Position 63 is the highest bit of the 64-bit mask and is accepted.
  EXPECT_EQ(uint64_t{1} << 63, KESTRO_COMMON::convert_string_to_bit_index(true, "f.cpp", 1, "L63", many));
}

// The caller's file name and line open every message. Syntax faults use the "File: ... ->" form
// and unknown labels the "File ... -" form. Blanks are not trimmed, so "WEST " is a label of its
// own, and a case-insensitive miss is reported upper-cased ("NORTH").
TEST_F(LabelTest, BadLabelListsNameTheCaller) {
  struct CASE {
    bool case_sensitive;
    const char* value;
    const char* text;
  };
  const CASE cases[] = {
      {false, "", "File: src.cpp at line 12 -> input string is empty"},
      {false, "|WEST", "File: src.cpp at line 12 -> input string \"|WEST\" cannot start and end with \"|\""},
      {false, "WEST|", "File: src.cpp at line 12 -> input string \"WEST|\" cannot start and end with \"|\""},
      {false, "WEST||EAST", "File: src.cpp at line 12 -> cannot have two continuous \"|\""},
      // Blanks belong to the labels.
      {false, "WEST | EAST",
       "File src.cpp at line 12 - String \"WEST \" is not supported, supported combination is "
       "\"WEST|EAST|TEST_WEST|TEST_EAST\""},
      {false, "north",
       "File src.cpp at line 12 - String \"NORTH\" is not supported, supported combination is "
       "\"WEST|EAST|TEST_WEST|TEST_EAST\""},
      {true, "west",
       "File src.cpp at line 12 - String \"west\" is not supported, supported combination is "
       "\"WEST|EAST|TEST_WEST|TEST_EAST\""},
  };
  for (const CASE& c : cases)
    expect_internal_error(
        [&] { KESTRO_COMMON::convert_string_to_bit_index(c.case_sensitive, "src.cpp", 12, c.value, DIRECTIONS); },
        c.text);
}

// L64 would need bit 64 of a 64-bit mask. It is refused rather than shifted onto a low bit, even
// though L0 before it is valid.
TEST_F(LabelTest, LabelPast63CannotAliasALowBit) {
  std::vector<std::string> many;
  for (int i = 0; i < 66; ++i) many.push_back("L" + std::to_string(i));
  expect_internal_error([&] { KESTRO_COMMON::convert_string_to_bit_index(true, "src.cpp", 3, "L0|L64", many); },
                        "File: src.cpp at line 3 -> label \"L64\" is at position 64, beyond the 64 bits of the mask");
  // A single position has no such limit.
  EXPECT_EQ(65u, KESTRO_COMMON::convert_string_to_linear_index(true, "src.cpp", 3, "L65", many));
}

// The linear index is the label's position, so "test_east" gives 3 when not case sensitive. The
// input must not be empty, the check list needs more than one entry, and none of its entries may
// be empty.
TEST_F(LabelTest, LinearIndexChecksItsLists) {
  EXPECT_EQ(3u, KESTRO_COMMON::convert_string_to_linear_index(false, "a.cpp", 5, "test_east", DIRECTIONS));
  EXPECT_EQ(1u, KESTRO_COMMON::convert_string_to_linear_index(true, "a.cpp", 5, "EAST", DIRECTIONS));
  expect_internal_error([] { KESTRO_COMMON::convert_string_to_linear_index(true, "a.cpp", 5, "", DIRECTIONS); },
                        "find_string_to_linear_index() File a.cpp at line 5: Input argument is empty");
  expect_internal_error([] { KESTRO_COMMON::convert_string_to_linear_index(true, "a.cpp", 5, "ON", {"ON"}); },
                        "find_string_to_linear_index() File a.cpp at line 5: Check string must be more than 1");
  expect_internal_error(
      [] {
        KESTRO_COMMON::convert_string_to_linear_index(true, "a.cpp", 5, "ON", {"ON", ""});
      },
      "find_string_to_linear_index() File a.cpp at line 5: Check string is empty");
}

// On success, check_label_expression rewrites its argument: blanks and tabs go, ~| becomes !, ~&
// becomes %, ~^ becomes *, and brackets around the whole expression go. On an error the text is
// left as it was. Input of only blanks becomes empty without an error, while an already empty
// string is an error.
TEST_F(LabelTest, ExpressionsAreCheckedAndNormalised) {
  struct CASE {
    const char* input;
    const char* error;
    const char* result;  // the expression afterwards
  };
  const CASE cases[] = {
      {"a  &\tb", "", "a&b"},
      {"A ~| B", "", "A!B"},
      {"A ~& B", "", "A%B"},
      {"~(A & B) ^ C", "", "~(A&B)^C"},
      {"A ~^ (B | ~C)", "", "A*(B|~C)"},
      {"((A|B))", "", "A|B"},
      {"~ A|B", "", "~A|B"},
      {" \t ", "", ""},
      {"", "ERROR: String is empty!", ""},
      {"A B", "ERROR: Missing operator between labels", "A B"},
      {"A = B", "ERROR: Character '=' is not a supported character", "A = B"},
      {"A & 1B", "ERROR: Label cannot start with character '_' or numberic", "A & 1B"},
      {"A & _B", "ERROR: Label cannot start with character '_' or numberic", "A & _B"},
      {"A_ & B", "ERROR: Label cannot end with character '_'", "A_ & B"},
      {"A & ~ |B", "ERROR: Not operator '~' must be followed by open bracket '(' or label", "A & ~ |B"},
      {"(A | B", "ERROR: Incomplete close bracket ')'", "(A | B"},
      {"A) | (B", "ERROR: Invalid ')' level", "A) | (B"},
  };
  for (const CASE& c : cases) {
    std::string expression = c.input;
    EXPECT_EQ(c.error, check_label_expression(expression)) << c.input;
    EXPECT_EQ(c.result, expression) << c.input;
  }
}

// Brackets are removed only while the first '(' pairs with the last ')'. "((A)|(B))" loses one
// pair, but "(A)|(B)" keeps both because its first '(' closes after A, and "~(A)" does not start
// with '('.
TEST_F(LabelTest, BracketLevelStripsOnlyWholeSpanningPairs) {
  const char* cases[][3] = {
      {"((A|B))", "", "A|B"},
      {"((A)|(B))", "", "(A)|(B)"},
      {"(A)|(B)", "", "(A)|(B)"},
      {"(A|B)&C", "", "(A|B)&C"},
      {"~(A)", "", "~(A)"},
      {"(()", "ERROR: Incomplete close bracket ')'", "(()"},
      {")(", "ERROR: Invalid ')' level", ")("},
  };
  for (const auto& c : cases) {
    std::string expression = c[0];
    EXPECT_EQ(c[1], KESTRO_COMMON::check_bracket_level(expression)) << c[0];
    EXPECT_EQ(c[2], expression) << c[0];
  }
}

// The innermost bracket group is cut out into `original` and replaced by "#n", n counting from 0,
// and the scan repeats, so later groups may hold earlier markers. "(A|(B&C))&D" gives #0 = "B&C",
// #1 = "A|#0" and leaves "#1&D".
TEST_F(LabelTest, BracketGroupsResolveInnermostFirst) {
  std::string expression = "(A|(B&C))&D";
  std::vector<std::string> original;
  std::vector<std::string> replacement;
  EXPECT_EQ("", resolve_label_expression_brackets(expression, original, replacement));
  EXPECT_EQ("#1&D", expression);
  EXPECT_EQ((std::vector<std::string>{"B&C", "A|#0"}), original);
  EXPECT_EQ((std::vector<std::string>{"#0", "#1"}), replacement);

  // Here double brackets are not merged: the inner (A|B) becomes #0 and the outer pair around it
  // becomes #1 = "#0", so the later groups are numbered #2 and #3.
  expression = "((A|B))&(C^~(D))";
  original.clear();
  replacement.clear();
  EXPECT_EQ("", resolve_label_expression_brackets(expression, original, replacement));
  EXPECT_EQ("#1&#3", expression);
  EXPECT_EQ((std::vector<std::string>{"A|B", "#0", "D", "C^~#2"}), original);
}

// Each cut-out part is checked with the sub-expression rules, and its error text is returned.
// Unbalanced brackets, or original and replacement lists of different lengths, raise an internal
// error instead, so callers must pass balanced input and lists of equal length.
TEST_F(LabelTest, ResolvedPartsAreChecked) {
  std::vector<std::string> original;
  std::vector<std::string> replacement;
  std::string expression;
  EXPECT_EQ("ERROR: String is empty!", resolve_label_expression_brackets(expression, original, replacement));
  expression = "A&(B||C)";
  EXPECT_EQ("ERROR: Invalid double operation", resolve_label_expression_brackets(expression, original, replacement));
  expression = "A(B)";
  original.clear();
  replacement.clear();
  EXPECT_EQ("ERROR: Missing operator between label",
            resolve_label_expression_brackets(expression, original, replacement));
  expression = "(A|B";
  expect_internal_error([&] { resolve_label_expression_brackets(expression, original, replacement); },
                        "KESTRO_COMMON::check_bracket_level(string).empty()");
  std::vector<std::string> one = {"X"};
  std::vector<std::string> none;
  expression = "A|B";
  expect_internal_error([&] { resolve_label_expression_brackets(expression, one, none); },
                        "replacement.size() == original.size()");
}

// Sub-expressions arrive with the compound operators already folded, so "*" and "=" pass. A
// doubled operator, a '~' inside a label, and a marker or label right after another operand are
// errors. So is a label starting with a digit, '_' or an operator, or ending with an operator, '~'
// or '_'.
TEST_F(LabelTest, SubExpressionChecks) {
  const char* cases[][2] = {
      {"A|B", ""},
      {"~#0&B", ""},
      {"#1&D", ""},
      {"~A*B=C", ""},
      {"", "ERROR: String is empty!"},
      {"A||B", "ERROR: Invalid double operation"},
      {"A|~B~C", "ERROR: Invalid '~' operator in a label"},
      {"A#0", "ERROR: Missing operator between label"},
      {"~A#0", "ERROR: Missing operator between label"},
      {"1A", "ERROR: Invalid first char of label"},
      {"_A", "ERROR: Invalid first char of label"},
      {"!A", "ERROR: Invalid first char of label"},
      {"A&", "ERROR: Invalid last char of label"},
      {"A~", "ERROR: Invalid last char of label"},
      {"A_", "ERROR: Invalid last char of label"},
  };
  for (const auto& c : cases) EXPECT_EQ(c[1], check_label_sub_expression(c[0])) << c[0];
}

// Codes 0..6 name OR, AND, XOR, NOR, NAND, XNOR and EQ. Code 7 returns an error and clears the
// name rather than leaving "stale".
TEST_F(LabelTest, OperationNames) {
  const char* names[] = {"OR", "AND", "XOR", "NOR", "NAND", "XNOR", "EQ"};
  for (uint32_t i = 0; i < 7; ++i) {
    std::string name;
    EXPECT_EQ("", get_sof_operation_string(i, name));
    EXPECT_EQ(names[i], name);
    // The operator character of the enum-name map carries the same code.
  }
  std::string name = "stale";
  EXPECT_EQ("ERROR: Invalid operation enum (7)", get_sof_operation_string(7, name));
  EXPECT_EQ("", name);
  // Each operator character maps through SOF_OPERATION to the code of the name above: "!" is 3
  // (NOR) and "=" is 6 (EQ).
  const char* operators[] = {"|", "&", "^", "!", "%", "*", "="};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(i, get_enum_from_string("SOF_OPERATION", operators[i]));
}

}  // namespace
