// The entry-word refusal of a program that parses its command line with
// CLI11: the subcommands and the options before them come from the app.
#pragma once
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "entry_words.h"

// The refusal of the first word before a subcommand, or before a subcommand
// of that subcommand, that `app` does not know (see entry_word_refusal); ""
// when there is none. Options of the enclosing apps count as known, as
// CLI11 passes them through.
inline std::string cli_entry_word_refusal(const CLI::App& app, int argc, char** argv) {
  const std::vector<std::string> all(argv + 1, argv + argc);
  std::vector<const CLI::App*> chain = {&app};
  std::string program = app.get_name();
  size_t start = 0;
  while (start <= all.size()) {
    std::vector<std::string> subcommands;
    for (const CLI::App* sub : chain.back()->get_subcommands([](const CLI::App*) { return true; }))
      subcommands.push_back(sub->get_name());
    if (subcommands.empty()) return "";
    const ENTRY_OPTION_LOOKUP known = [&chain](const std::string& name, bool& takes_value) {
      for (const CLI::App* level : chain) {
        const CLI::Option* option = level->get_option_no_throw(name);
        if (option == nullptr) continue;
        takes_value = option->get_items_expected_min() > 0;
        return true;
      }
      return false;
    };
    const std::vector<std::string> args(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
    size_t at = 0;
    const std::string refusal = entry_word_refusal(program, args, subcommands, known, &at);
    if (!refusal.empty() || at == args.size()) return refusal;
    chain.push_back(chain.back()->get_subcommand(args[at]));
    program += " " + args[at];
    start += at + 1;
  }
  return "";
}
