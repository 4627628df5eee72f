// IF conditions: the compiler of condition text into prefix byte code, the IF
// piece and its closing at IF_ACTION_END.
#include <algorithm>

#include "kestro_common.h"
#include "kestro_common_action.h"
#include "kestro_info.h"
#include "zav_common.h"

namespace {

// Operator bytes of the code; operands are {0x00 constant | 0x01 variable,
// low byte, high byte}.
constexpr BYTE IF_CODE_CONSTANT = 0x00, IF_CODE_VARIABLE = 0x01, IF_CODE_NOT = 0x02, IF_CODE_AND = 0x03,
               IF_CODE_OR = 0x04, IF_CODE_EQUAL = 0x05;
// Operation values of "SOF_OPERATION" that a condition may use.
constexpr DWORD OPERATION_OR = 0, OPERATION_AND = 1, OPERATION_EQ = 6;
// Operands are 16 bits.
constexpr DWORD IF_OPERAND_MAX = 0xFFFF;

// Fields of the IF piece after its 8-byte header.
constexpr DWORD IF_ACTION_COUNT_OFFSET = 8;
// Each count is a 16-bit word; update_if_action fills them in and refuses to run if either is
// already nonzero.
constexpr DWORD IF_DATA_COUNT_OFFSET = 10;
// The compiled code starts here, padded with zeros to a whole word.
constexpr DWORD IF_CODE_OFFSET = 12;

bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Every letter and digit belongs to a label: a blank between two of them
// separates two labels, so "0x1a 2" cannot merge into one number.
bool is_label_char(char c) { return is_capital(c) || (c >= 'a' && c <= 'z') || is_digit(c); }

// Lowercase letters are allowed only as a to f and x, for hex constants such as 0x1f. Underscores
// are not in this set and are accepted only through extra_chars.
bool is_condition_char(char c) {
  return c == '\t' || c == ' ' || c == '&' || c == '(' || c == ')' || is_digit(c) || c == '=' || is_capital(c) ||
         (c >= 'a' && c <= 'f') || c == 'x' || c == '|' || c == '~';
}

// Writes 3 bytes, with the value low byte first: a variable 0x1234 becomes 01 34 12.
void push_operand(std::vector<BYTE>& code, BYTE kind, DWORD value) {
  code.push_back(kind);
  code.push_back(static_cast<BYTE>(value & 0xFF));
  code.push_back(static_cast<BYTE>((value >> 8) & 0xFF));
}

// The condition with each operator written as its operation name between
// blanks: "HPS_PRESENT AND ~(DDR OR 5)".
std::string spell_operations(const std::string& condition) {
  std::string out;
  for (char c : condition) {
    if (c != '&' && c != '|' && c != '=') {
      out += c;
      continue;
    }
    std::string name;
    // Used only for the debug trace: each operator character is looked up as a SOF_OPERATION and
    // replaced by that operation's name.
    const DWORD operation = get_enum_from_string("SOF_OPERATION", std::string(1, c));
    get_sof_operation_string(operation, name);
    out += " " + name + " ";
  }
  return out;
}

}  // namespace

// Accepts a character from extra_chars only when it sits between two capitals. With "_",
// "HPS_PRESENT" passes, while "_A", "A_" and "A_1" do not.
bool KESTRO_COMMON_ACTION::is_additional_no_space_chars(char c, char previous, char next,
                                                        const std::string& extra_chars) {
  if (previous == '\0' || next == '\0' || extra_chars.empty()) return false;
  if (extra_chars.find(c) == std::string::npos) return false;
  return is_capital(previous) && is_capital(next);
}

// Normalizes and checks a condition's text. On success the condition is rewritten with every blank
// removed and an empty string is returned. On error a message is returned and the condition is
// left untouched.
std::string KESTRO_COMMON_ACTION::get_rid_if_condition_operation_redundancy_char(std::string& condition,
                                                                                 const std::string& extra_chars) {
  if (condition.empty()) return "ERROR: String is empty!";
  // Every character must be in the condition set or be an allowed extra character.
  for (size_t i = 0; i < condition.size(); ++i) {
    const char c = condition[i];
    if (is_condition_char(c)) continue;
    const char previous = i > 0 ? condition[i - 1] : '\0';
    const char next = i + 1 < condition.size() ? condition[i + 1] : '\0';
    if (!is_additional_no_space_chars(c, previous, next, extra_chars))
      return stl_sprintf("ERROR: Character '%c' is not a supported character", c);
  }
  // Tabs to blanks, runs of blanks to one, none at either end.
  std::string text;
  for (char c : condition) {
    if (c == '\t') c = ' ';
    if (c == ' ' && !text.empty() && text.back() == ' ') continue;
    text += c;
  }
  // A text of only blanks becomes empty and is left to the bracket check.
  const size_t begin = text.find_first_not_of(' ');
  text = begin == std::string::npos ? std::string() : text.substr(begin, text.find_last_not_of(' ') - begin + 1);
  // Only a "~" followed by a blank is checked here: "~ (" and "~ A" pass, while "~ 5" and "~ ~"
  // are refused.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '~' || text[i + 1] != ' ') continue;
    const char next = i + 2 < text.size() ? text[i + 2] : '\0';
    if (next != '(' && !is_capital(next))
      return "ERROR: Not operator '~' must be followed by open bracket '(' or variable";
  }
  // A single blank between two label characters means two labels without an operator, as in "A B"
  // or "0x1a 2".
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == ' ' && is_label_char(text[i - 1]) && is_label_char(text[i + 1]))
      return "ERROR: Missing operator between labels";
  }
  const std::string error = KESTRO_COMMON::check_bracket_level(text);
  if (!error.empty()) return error;
  // Blanks are removed only now, because the checks above read their positions.
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  condition = text;
  return std::string();
}

// Appends a NOT byte when negated, then one operand. An IF_VARIABLE name becomes a variable
// operand; any other label must parse as a number up to 0xFFFF and becomes a constant, so "0x10"
// gives 00 10 00.
void KESTRO_COMMON_ACTION::push_back_label(std::vector<BYTE>& code, const std::string& label, bool negated) {
  if (negated) code.push_back(IF_CODE_NOT);
  bool found = false;
  // The enum is tried first, so a label that names a variable is never read as a number.
  const DWORD variable = get_enum_from_string("IF_VARIABLE", label, true, &found);
  if (found) {
    KESTRO_CHECK(variable <= 0xFFFF);
    push_operand(code, IF_CODE_VARIABLE, variable);
    return;
  }
  bool valid = false;
  const DWORD value = ZAV_COMMON::convert_string_to_dword(label, true, &valid, nullptr, false);
  if (!valid || value > IF_OPERAND_MAX) {
    const std::string names = get_enum_map_name_list("IF_VARIABLE");
    KESTRO_ERROR(
        "Invalid CONDITION string \"%s\", supported CONDITION are \n    (a) variable of %s \n    (b) integer of range "
        "from 0 - 0xFFFF",
        label.c_str(), names.c_str());
  }
  push_operand(code, IF_CODE_CONSTANT, value);
}

// A label naming an already compiled group, such as "#1", is replaced by that group's whole code,
// with NOT in front when negated. Any other label goes to push_back_label.
void KESTRO_COMMON_ACTION::push_back_label_or_data(const std::vector<KESTRO_IF_CONDITION>& conditions,
                                                   std::vector<BYTE>& code, const std::string& label, bool negated) {
  for (const KESTRO_IF_CONDITION& condition : conditions) {
    if (condition.label != label) continue;
    if (negated) code.push_back(IF_CODE_NOT);
    code.insert(code.end(), condition.code.begin(), condition.code.end());
    return;
  }
  push_back_label(code, label, negated);
}

// Appends one operand. When an operation follows it, the operation's byte is put at the very front
// of the code, which builds prefix order from left to right.
void KESTRO_COMMON_ACTION::perform_if_condition(const std::vector<KESTRO_IF_CONDITION>& conditions,
                                                const std::string& label, bool negated, std::vector<BYTE>& code,
                                                DWORD operation) {
  KESTRO_CHECK(!label.empty());
  push_back_label_or_data(conditions, code, label, negated);
  // The last operand of an expression has no operator after it.
  if (operation == KESTRO_IF_NO_OPERATION) return;
  KESTRO_CHECK_MSG(operation == OPERATION_OR || operation == OPERATION_AND || operation == OPERATION_EQ, "%s",
                   "operation == 0 || operation == 1 || operation == 6");
  // Left to right without precedence: each operator goes in front of all
  // that came before it.
  const BYTE op = operation == OPERATION_OR ? IF_CODE_OR : operation == OPERATION_AND ? IF_CODE_AND : IF_CODE_EQUAL;
  // For "A&B|C": A with & gives [AND A]; B with | gives [OR AND A B]; then C gives [OR AND A B C],
  // meaning (A AND B) OR C.
  code.insert(code.begin(), op);
}

// Compiles one expression without brackets, in which groups appear as "#n" labels. It reads the
// text character by character, collecting labels, a leading "~" and operators. The resulting code
// is stored under label in conditions so later expressions can inline it, and is also returned.
std::vector<BYTE> KESTRO_COMMON_ACTION::get_linear_if_condition(std::vector<KESTRO_IF_CONDITION>& conditions,
                                                                const std::string& label, const std::string& equation) {
  KESTRO_CHECK(equation.size());
  std::vector<BYTE> code;
  std::string current;
  bool inverted = false;
  bool must_be_label = false;
  bool must_not_be_operation = false;
  uint64_t label_count = 0;
  uint64_t opeation_count = 0;
  for (std::string::const_iterator i = equation.begin(); i != equation.end(); ++i) {
    const char c = *i;
    // Right after "~", the next character must start the label: a digit, a capital, or the "#" of
    // a group reference.
    if (must_be_label) {
      KESTRO_CHECK_MSG(is_digit(c) || is_capital(c) || c == '#', "%s",
                       "((*i) >= '0' && (*i) <= '9') || ((*i) >= 'A' && (*i) <= 'Z') || (*i) == '#'");
      KESTRO_CHECK_MSG(!must_not_be_operation && current.empty(), "%s", "!must_not_be_operation && label.empty()");
      current += c;
      ++label_count;
      must_be_label = false;
    } else if (c == '~') {
      // Two "~" signs in a row are refused.
      KESTRO_CHECK(!inverted);
      KESTRO_CHECK_MSG(current.empty(), "%s", "label.empty()");
      inverted = true;
      must_be_label = true;
      // "~" after an operator is the operand's start, not a second operator.
      must_not_be_operation = false;
    } else if (c == '&' || c == '|' || c == '=') {
      ++opeation_count;
      // Each operator must follow exactly one new label. In "A&&B", the second & sees 1 label
      // against 2 operators.
      KESTRO_CHECK(label_count == opeation_count);
      KESTRO_CHECK_MSG(!must_be_label && !must_not_be_operation && !current.empty(), "%s",
                       "!must_be_label && !must_not_be_operation && !label.empty()");
      const DWORD operation = get_enum_from_string("SOF_OPERATION", std::string(1, c));
      perform_if_condition(conditions, current, inverted, code, operation);
      current.clear();
      inverted = false;
      must_not_be_operation = true;
    } else {
      // A label is counted once, on its first character.
      if (current.empty()) ++label_count;
      current += c;
      must_not_be_operation = false;
    }
  }
  // There must be exactly one more label than operators; a trailing operator or a trailing "~"
  // fails here.
  KESTRO_CHECK(label_count == (opeation_count + 1));
  KESTRO_CHECK_MSG(!must_be_label && !must_not_be_operation && !current.empty(), "%s",
                   "!must_be_label && !must_not_be_operation && !label.empty()");
  perform_if_condition(conditions, current, inverted, code, KESTRO_IF_NO_OPERATION);
  conditions.push_back(KESTRO_IF_CONDITION{label, code});
  return code;
}

// Turns a condition string into byte code. It normalizes the text, splits it into bracket groups
// with "#" labels, compiles each group in order, then compiles the root expression, which can
// refer to the groups by label.
std::vector<BYTE> KESTRO_COMMON_ACTION::get_condition(std::string condition) {
  // The "_" is allowed inside variable names, between capitals.
  std::string error = get_rid_if_condition_operation_redundancy_char(condition, "_");
  if (!error.empty()) KESTRO_ERROR("%s", error.c_str());
  if (KESTRO_SETTING_MGR::is_debug_enable(1)) KESTRO_INFO::trace(2, "IF Condition => " + spell_operations(condition));

  std::vector<std::string> groups;
  std::vector<std::string> labels;
  // groups and labels are parallel: labels[i] is the name under which groups[i] is compiled.
  error = resolve_label_expression_brackets(condition, groups, labels);
  if (!error.empty()) KESTRO_ERROR("%s", error.c_str());

  // Inner groups first, so every "#n" is compiled before a group uses it.
  std::vector<KESTRO_IF_CONDITION> conditions;
  for (size_t i = 0; i < groups.size(); ++i) {
    KESTRO_INFO::trace(3, stl_sprintf("Temp IF Condition %s : %s", labels[i].c_str(), groups[i].c_str()));
    get_linear_if_condition(conditions, labels[i], groups[i]);
  }
  KESTRO_INFO::trace(3, stl_sprintf("Temp IF Condition #root : %s", condition.c_str()));
  return get_linear_if_condition(conditions, "#root", condition);
}

// Writes an IF piece holding the compiled condition. Both counts are left for update_if_action,
// which sets them when IF_ACTION_END is reached.
void KESTRO_COMMON_ACTION::create_if_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_IF_ACTION* action,
                                            std::vector<KESTRO_BITSTREAM_BLOCK>& blocks) {
  KESTRO_CHECK(action != NULL);
  // Compiled before the piece exists: a refused condition leaves nothing.
  std::vector<BYTE> condition = get_condition(action->attribute.condition);
  KESTRO_CHECK(condition.size() > 0);
  while (condition.size() % 4 != 0) condition.push_back(0);
  const uint64_t size = IF_CODE_OFFSET + static_cast<uint64_t>(condition.size());
  KESTRO_CHECK_MSG(size <= _4K_SIZE_, "IF condition of %llu code bytes does not fit one action",
                   static_cast<unsigned long long>(condition.size()));
  BYTE* content = create_bitstream_action_block(blocks, get_action_code(action), static_cast<DWORD>(size));
  // content starts after the 8-byte header, so the code goes 4 bytes in.
  std::copy(condition.begin(), condition.end(), content + (IF_CODE_OFFSET - 8));
}

// Closes the most recent IF. It walks the blocks backward from the end, counting data blocks and
// non-IF hashable actions, until it reaches an IF piece, then writes both counts into it. For
// example, 2 actions and 3 data blocks after the IF give counts of 2 and 3.
void KESTRO_COMMON_ACTION::update_if_action(std::vector<KESTRO_BITSTREAM_BLOCK>& blocks) {
  // The IF action code is looked up once and kept for later calls.
  static const DWORD if_code = get_enum_from_string("ACTION", "IF_ACTION");
  uint64_t action_count = 0;
  uint64_t data_count = 0;
  for (std::vector<KESTRO_BITSTREAM_BLOCK>::reverse_iterator iter = blocks.rbegin(); iter != blocks.rend(); ++iter) {
    const KESTRO_BISTREAM_BLOCK_TYPE type = (*iter).type;
    if (type == KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK || type == KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK) {
      KESTRO_CHECK_MSG((*iter).size == _4K_SIZE_, "%s", "(* iter).size == _4K_SIZE_");
      ++data_count;
    } else if (type == KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) {
      KESTRO_CHECK((*iter).data != NULL && (*iter).size >= 8);
      // Hashable actions other than IF are counted as actions covered by the IF.
      if (get_dword((*iter).data) != if_code) {
        ++action_count;
        continue;
      }
      BYTE* piece = (*iter).data;
      KESTRO_CHECK((*iter).size >= IF_CODE_OFFSET);
      // An IF with nothing after it is refused.
      KESTRO_CHECK((action_count + data_count) > 0);
      // Both counts must fit the 16-bit words they are written to.
      KESTRO_CHECK(action_count <= 0xFFFF);
      KESTRO_CHECK(data_count <= 0xFFFF);
      // A second end for the same IF would silently widen it.
      KESTRO_CHECK_MSG(get_word(piece + IF_ACTION_COUNT_OFFSET) == 0 && get_word(piece + IF_DATA_COUNT_OFFSET) == 0,
                       "IF action is closed already (%u actions, %u data blocks); a second IF_ACTION_END has no IF",
                       get_word(piece + IF_ACTION_COUNT_OFFSET), get_word(piece + IF_DATA_COUNT_OFFSET));
      put_word(piece + IF_ACTION_COUNT_OFFSET, static_cast<WORD>(action_count));
      put_word(piece + IF_DATA_COUNT_OFFSET, static_cast<WORD>(data_count));
      return;
    } else if (type == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK) {
      // A fixed action block between an IF and its end is refused.
      KESTRO_ERROR("%s", "(* iter).type != KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK");
    } else {
      KESTRO_ERROR("%s",
                   "(* iter).type == KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK || (* iter).type == "
                   "KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK");
    }
  }
  // Reached when the walk passes the first block without finding an IF.
  KESTRO_ERROR("%s", "Not able to find IF action for END_IF termination");
}
