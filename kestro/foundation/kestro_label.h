// Label expressions: the equations of labelled design images and the
// operators of IF conditions. Each check returns an empty text on success or a
// text beginning "ERROR: "; the caller decides whether that is fatal.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Validates an expression as written (labels, "|", "&", "^", their negations
// "~|", "~&", "~^", NOT "~", brackets, blanks and tabs). On success the
// expression becomes its normal form: no blanks, negated operators folded
// into "!", "%", "*", outer brackets spanning the whole text removed. On
// failure it is left unchanged.
std::string check_label_expression(std::string& expression);

// Replaces every bracket group of a normalised expression, innermost and
// leftmost first, by a placeholder "#0", "#1", ...; the group contents go to
// `original` and the placeholders to `replacement`, in the same order. Then
// checks the resolved expression and every content with
// check_label_sub_expression. Unbalanced brackets are an internal error.
std::string resolve_label_expression_brackets(std::string& expression, std::vector<std::string>& original,
                                              std::vector<std::string>& replacement);

// Checks one bracket-free part of a normalised expression.
std::string check_label_sub_expression(std::string expression);

// Name of a label-operation code: OR, AND, XOR, NOR, NAND, XNOR, EQ for 0 to 6.
std::string get_sof_operation_string(uint32_t operation, std::string& name);
