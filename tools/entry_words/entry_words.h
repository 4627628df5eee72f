// The first words of a command line, shared by the programs under tools/:
// what a refused subcommand or option was probably meant to be, in one
// sentence that names the refused word.
#pragma once
#include <functional>
#include <string>
#include <vector>

// The number of single-character insertions, deletions and substitutions
// that turn `a` into `b`.
size_t entry_word_distance(const std::string& a, const std::string& b);

// The words of `choices` that `word` probably stands for: those within two
// edits of it and those it begins, nearest first, in the order of
// `choices` among equals.
std::vector<std::string> entry_word_suggestions(const std::string& word, const std::vector<std::string>& choices);

// What a program knows of its options before the subcommand: whether
// `option` ("--name" or "-n") is one, and whether it takes a value.
using ENTRY_OPTION_LOOKUP = std::function<bool(const std::string& option, bool& takes_value)>;

// The refusal of the first word of `args` (the arguments after the
// program's name) that is neither an option `known` names, nor the value of
// one, nor one of `subcommands`; "" when every word up to the first
// subcommand is known, with `*subcommand_at` (when given) set to that
// subcommand's index, or to args.size() when there is none. `program` names
// the program in the hint of where the choices are listed.
std::string entry_word_refusal(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& subcommands, const ENTRY_OPTION_LOOKUP& known,
                               size_t* subcommand_at = nullptr);
