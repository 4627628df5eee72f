// Label lists (bit masks and positions) and label expressions.
#include "kestro_label.h"

#include "kestro_common.h"

namespace {

// A mask has one bit per supported label.
constexpr uint32_t MAX_MASK_LABELS = 64;

// Plain ASCII range tests, without the C library's locale-dependent classification.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_letter(c) || is_digit(c); }

// Characters a raw expression may hold; the markers '!', '%' and '*' and the '#' of placeholders
// are not among them, so the raw text cannot contain them.
bool is_expression_char(char c) {
  return c == '\t' || c == ' ' || c == '&' || c == '(' || c == ')' || is_alnum(c) || c == '^' || c == '_' || c == '|' ||
         c == '~';
}

// Operators of a normalised expression.
bool is_operator(char c) { return c == '|' || c == '!' || c == '%' || c == '&' || c == '*' || c == '=' || c == '^'; }

// The search resumes after the inserted text, so a replacement is never rescanned; replacing "~|"
// with "!" in "a~|b~|c" gives "a!b!c".
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

// Tabs to blanks, runs of blanks to one, no blanks at either end.
std::string squeeze_blanks(std::string text) {
  for (char& c : text) {
    if (c == '\t') c = ' ';
  }
  std::string out;
  for (char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  size_t begin = out.find_first_not_of(' ');
  // A text of blanks only becomes empty.
  if (begin == std::string::npos) return std::string();
  size_t end = out.find_last_not_of(' ');
  return out.substr(begin, end - begin + 1);
}

std::string check_not_operators(const std::string& text) {
  // Only a '~' followed by a blank is checked, and the character after the blank must then be '('
  // or a letter: "~ a" passes, while "a ~ | b" fails.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '~' || text[i + 1] != ' ') continue;
    char next = i + 2 < text.size() ? text[i + 2] : '\0';
    if (next != '(' && !is_letter(next)) return "ERROR: Not operator '~' must be followed by open bracket '(' or label";
  }
  return std::string();
}

// Blanks may separate tokens but never stand alone between two labels.
std::string check_blanks(const std::string& text) {
  // After squeeze_blanks no blank stands at either end, so every blank checked has both
  // neighbours. "ab cd" fails as a missing operator, "a_ |b" because a label ends in '_', and "a|
  // 1b" because a label starts with a digit.
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] != ' ') continue;
    char before = text[i - 1];
    char after = text[i + 1];
    if (is_alnum(before) && is_alnum(after)) return "ERROR: Missing operator between labels";
    if (before == '_') return "ERROR: Label cannot end with character '_'";
    if (after == '_' || is_digit(after)) return "ERROR: Label cannot start with character '_' or numberic";
  }
  return std::string();
}

}  // namespace

// Answers the position of `value` in `supported`, comparing upper-cased copies when case does not
// matter, so "b" in {"A","B","C"} gives 1. An empty value, fewer than two choices, an empty choice
// or no match is reported through KESTRO_ERROR with the caller's file and line.
uint32_t KESTRO_COMMON::find_string_to_linear_index(bool case_sensitive, std::string file, uint32_t line,
                                                    std::string value, std::vector<std::string> supported) {
  const int line_number = static_cast<int>(line);
  if (value.empty())
    KESTRO_ERROR("find_string_to_linear_index() File %s at line %d: Input argument is empty", file.c_str(),
                 line_number);
  if (supported.size() < 2)
    KESTRO_ERROR("find_string_to_linear_index() File %s at line %d: Check string must be more than 1", file.c_str(),
                 line_number);
  std::string combination;
  for (const std::string& label : supported) {
    if (label.empty())
      KESTRO_ERROR("find_string_to_linear_index() File %s at line %d: Check string is empty", file.c_str(),
                   line_number);
    if (!combination.empty()) combination += "|";
    combination += label;
  }
  if (!case_sensitive) stl_toupper(value);
  for (size_t i = 0; i < supported.size(); ++i) {
    std::string label = supported[i];
    if (!case_sensitive) stl_toupper(label);
    // With duplicate choices the first match wins.
    if (label == value) return static_cast<uint32_t>(i);
  }
  // The message lists the choices joined with '|', "A|B|C" for the example above.
  KESTRO_ERROR("File %s at line %d - String \"%s\" is not supported, supported combination is \"%s\"", file.c_str(),
               line_number, value.c_str(), combination.c_str());
}

uint32_t KESTRO_COMMON::convert_string_to_linear_index(bool case_sensitive, std::string file, uint32_t line,
                                                       std::string value, std::vector<std::string> supported) {
  return find_string_to_linear_index(case_sensitive, file, line, value, supported);
}

// Splits `value` on '|' and sets one bit per label position, so "B|C" against {"A","B","C"} gives
// bits 1 and 2, a mask of 6. A repeated label sets the same bit again.
uint64_t KESTRO_COMMON::convert_string_to_bit_index(bool case_sensitive, std::string file, uint32_t line,
                                                    std::string value, std::vector<std::string> supported) {
  const int line_number = static_cast<int>(line);
  if (value.empty()) KESTRO_ERROR("File: %s at line %d -> input string is empty", file.c_str(), line_number);
  if (value.front() == '|' || value.back() == '|')
    KESTRO_ERROR("File: %s at line %d -> input string \"%s\" cannot start and end with \"|\"", file.c_str(),
                 line_number, value.c_str());
  // Blanks stay: they belong to the labels.
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t bar = value.find('|'); bar != std::string::npos; bar = value.find('|', start)) {
    pieces.push_back(value.substr(start, bar - start));
    start = bar + 1;
  }
  pieces.push_back(value.substr(start));
  // Every piece is checked before any look-up, so "A||B" is reported as a doubled bar rather than
  // as an empty label.
  for (const std::string& piece : pieces) {
    if (piece.empty())
      KESTRO_ERROR("File: %s at line %d -> cannot have two continuous \"|\"", file.c_str(), line_number);
  }
  uint64_t mask = 0;
  for (const std::string& piece : pieces) {
    uint32_t index = find_string_to_linear_index(case_sensitive, file, line, piece, supported);
    // A label past bit 63 would alias onto a low bit of the mask.
    if (index >= MAX_MASK_LABELS)
      KESTRO_ERROR("File: %s at line %d -> label \"%s\" is at position %u, beyond the 64 bits of the mask",
                   file.c_str(), line_number, piece.c_str(), index);
    mask |= uint64_t{1} << index;
  }
  return mask;
}

// Checks that brackets balance and returns an error text or empty. When exactly one top-level
// group exists, the outer pairs that enclose the whole text are stripped in place, so "((a|b))"
// becomes "a|b", while "(a)|(b)" has two groups and stays as it is.
std::string KESTRO_COMMON::check_bracket_level(std::string& expression) {
  int64_t depth = 0;
  uint32_t top_level_groups = 0;
  for (char c : expression) {
    if (c == '(') {
      if (depth == 0) ++top_level_groups;
      ++depth;
    } else if (c == ')') {
      if (depth == 0) return "ERROR: Invalid ')' level";
      --depth;
    }
  }
  if (depth > 0) return "ERROR: Incomplete close bracket ')'";
  if (top_level_groups != 1) return std::string();
  // Strip outer pairs while the first "(" closes at the last character.
  while (expression.size() >= 2 && expression.front() == '(') {
    int64_t level = 0;
    size_t close = std::string::npos;
    for (size_t i = 0; i < expression.size(); ++i) {
      if (expression[i] == '(') ++level;
      if (expression[i] == ')' && --level == 0) {
        close = i;
        break;
      }
    }
    if (close != expression.size() - 1) break;
    expression = expression.substr(1, expression.size() - 2);
  }
  return std::string();
}

// On success rewrites `expression` into the normalised form: blanks removed, enclosing brackets
// stripped, and "~|", "~&" and "~^" turned into '!', '%' and '*'. "( a ~& b )" strips to " a ~& b
// ", loses its blanks and becomes "a%b".
std::string check_label_expression(std::string& expression) {
  if (expression.empty()) return "ERROR: String is empty!";
  for (char c : expression) {
    if (!is_expression_char(c)) return stl_sprintf("ERROR: Character '%c' is not a supported character", c);
  }
  std::string working = squeeze_blanks(expression);
  std::string error = check_not_operators(working);
  if (error.empty()) error = check_blanks(working);
  if (error.empty()) error = KESTRO_COMMON::check_bracket_level(working);
  // On any error `expression` is left as the caller gave it.
  if (!error.empty()) return error;
  replace_all(working, " ", "");
  replace_all(working, "~|", "!");
  replace_all(working, "~&", "%");
  replace_all(working, "~^", "*");
  expression = working;
  return std::string();
}

// Repeatedly takes the first ')' and the nearest '(' before it, which is the innermost group, and
// replaces that group with "#0", "#1", and so on. Each group's text goes to `original` and its
// placeholder to `replacement` at the same index, so "((a|b)&c)|d" becomes "(#0&c)|d" and then
// "#1|d". The remaining top level and then each recorded group are checked, and the first error is
// returned.
std::string resolve_label_expression_brackets(std::string& expression, std::vector<std::string>& original,
                                              std::vector<std::string>& replacement) {
  if (expression.empty()) return "ERROR: String is empty!";
  std::string& string = expression;
  KESTRO_CHECK(KESTRO_COMMON::check_bracket_level(string).empty());
  uint32_t count = 0;
  for (size_t close = string.find(')'); close != std::string::npos; close = string.find(')')) {
    // Balanced brackets: the first ")" has its "(" before it.
    size_t open = string.rfind('(', close);
    KESTRO_CHECK(open != std::string::npos);
    std::string original_string = string.substr(open, close - open + 1);
    KESTRO_CHECK(KESTRO_COMMON::check_bracket_level(original_string).empty());
    std::string placeholder = stl_sprintf("#%u", count++);
    string.replace(open, close - open + 1, placeholder);
    original.push_back(original_string);
    replacement.push_back(placeholder);
  }
  KESTRO_CHECK(replacement.size() == original.size());
  std::string error = check_label_sub_expression(string);
  for (size_t i = 0; error.empty() && i < original.size(); ++i) error = check_label_sub_expression(original[i]);
  return error;
}

// Scans a bracket-free expression as labels separated by single operators. The first character may
// not be an operator, '_' or a digit, and the last may not be an operator, '_' or '~'.
std::string check_label_sub_expression(std::string expression) {
  if (expression.empty()) return "ERROR: String is empty!";
  const char first = expression.front();
  if (is_operator(first) || first == '_' || is_digit(first)) return "ERROR: Invalid first char of label";
  const char last = expression.back();
  if (is_operator(last) || last == '_' || last == '~') return "ERROR: Invalid last char of label";
  bool after_operator = false;
  bool in_label = false;
  bool label_began_with_not = false;
  for (char c : expression) {
    if (is_operator(c)) {
      // Two operators in a row, as in "a|&b", are refused.
      if (after_operator || !in_label) return "ERROR: Invalid double operation";
      after_operator = true;
      in_label = false;
    } else if (in_label) {
      // A '~' inside a label, as in "a~b", is refused.
      if (c == '~') return "ERROR: Invalid '~' operator in a label";
      // A NOT directly before a placeholder is allowed.
      if (c == '#' && !label_began_with_not) return "ERROR: Missing operator between label";
      label_began_with_not = false;
    } else {
      after_operator = false;
      in_label = true;
      label_began_with_not = c == '~';
    }
  }
  return std::string();
}

// Maps operations 0 to 6 to OR, AND, XOR, NOR, NAND, XNOR and EQ, so 4 gives "NAND". A value of 7
// or more clears `name` and returns an error text.
std::string get_sof_operation_string(uint32_t operation, std::string& name) {
  static const char* const names[] = {"OR", "AND", "XOR", "NOR", "NAND", "XNOR", "EQ"};
  if (operation < sizeof(names) / sizeof(names[0])) {
    name = names[operation];
    return std::string();
  }
  name.clear();
  return stl_sprintf("ERROR: Invalid operation enum (%u)", operation);
}
