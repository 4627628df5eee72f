/*
 * Builds the one-sentence refusal for the first word of a command line that a program does not
 * know. entry_word_refusal walks the arguments and asks the caller's lookup about each option. At
 * the first plain word it either stops at a known subcommand or names the unknown word. To name
 * it, it ranks near subcommands with entry_word_suggestions, which scores each one with
 * entry_word_distance; one_of and quoted then format the list.
 */
#include "entry_words.h"

#include <algorithm>
#include <utility>

#include "rux_gen.h"

// A Levenshtein distance kept in one row: after row i, row[j] is the distance from a's first i
// characters to b's first j; for example "cat" and "cut" give 1.
size_t entry_word_distance(const std::string& a, const std::string& b) {
  // One row of the edit-distance table at a time.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // diagonal carries the previous row's row[j-1], the value each row[j] overwrites before the
    // next column needs it.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The three moves are deleting from a, inserting into a, and substituting (free when the
      // characters match).
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<std::string> entry_word_suggestions(const std::string& word, const std::vector<std::string>& choices) {
  constexpr size_t MAX_EDITS = 2;
  std::vector<std::pair<size_t, std::string>> near;
  // Without this, the empty string would prefix every choice and every choice would be suggested.
  if (word.empty()) return {};
  for (const std::string& choice : choices) {
    const size_t distance = entry_word_distance(word, choice);
    // A prefix counts at any distance: "ver" is three edits from "verify" but is still suggested.
    if (distance <= MAX_EDITS || choice.rfind(word, 0) == 0) near.emplace_back(distance, choice);
  }
  // The sort is stable, so choices at the same distance keep the order of `choices`.
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> words;
  for (const auto& n : near) words.push_back(n.second);
  return words;
}

namespace {

// A word of the command line, or a suggestion, within bounds.
std::string quoted(const std::string& word) { return "\"" + gen_shown_words(word) + "\""; }

// "\"a\"", "\"a\" or \"b\"", "\"a\", \"b\" or \"c\"".
std::string one_of(const std::vector<std::string>& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    // The last separator is " or " and the others are ", ": with three words, i=1 adds ", " and
    // i=2 adds " or ".
    if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
    text += quoted(words[i]);
  }
  return text;
}

std::string unknown_option(const std::string& program, const std::string& option, const ENTRY_OPTION_LOOKUP& known) {
  // known needs somewhere to write takes_value; its value is not used here.
  bool takes_value = false;
  // -V is the version flag of many programs; here it is only --version.
  if (option == "-V" && known("--version", takes_value))
    return "unknown option \"-V\"; " + program + " --version prints the version";
  return "unknown option " + quoted(option) + "; " + program + " --help lists the options";
}

}  // namespace

std::string entry_word_refusal(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& subcommands, const ENTRY_OPTION_LOOKUP& known,
                               size_t* subcommand_at) {
  size_t at_end = args.size();
  // A local sink lets the loop write *subcommand_at without checking for null each time.
  if (subcommand_at == nullptr) subcommand_at = &at_end;
  *subcommand_at = args.size();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Words after "--" are never checked, and *subcommand_at stays args.size().
    if (word == "--") return "";
    bool takes_value = false;
    // A long option is judged by its name up to any "="; only a value-taking option with no "="
    // consumes the next word, and that word is skipped unchecked.
    if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
      const size_t equals = word.find('=');
      const std::string option = word.substr(0, equals);
      if (!known(option, takes_value)) return unknown_option(program, option, known);
      if (takes_value && equals == std::string::npos) ++i;
      continue;
    }
    // A lone "-" is not an option, so it is checked as a subcommand below.
    if (word.size() > 1 && word[0] == '-') {
      // Short flags may be joined ("-vv"); the first that takes a value
      // takes the rest of the word, or the next word.
      for (size_t c = 1; c < word.size(); ++c) {
        const std::string option = std::string("-") + word[c];
        if (!known(option, takes_value)) return unknown_option(program, option, known);
        if (!takes_value) continue;
        // If the value-taking flag is the last character, its value is the next word ("-vo out");
        // otherwise the rest of this word is the value ("-oout").
        if (c + 1 == word.size()) ++i;
        break;
      }
      continue;
    }
    // The first plain word decides the outcome, so words after a subcommand belong to it and are
    // never checked here.
    if (std::find(subcommands.begin(), subcommands.end(), word) != subcommands.end()) {
      *subcommand_at = i;
      return "";
    }
    const std::vector<std::string> near = entry_word_suggestions(word, subcommands);
    std::string text = "unknown subcommand " + quoted(word);
    if (!near.empty()) return text + "; did you mean " + one_of(near) + "?";
    return text + "; " + program + " --help lists the subcommands";
  }
  return "";
}
