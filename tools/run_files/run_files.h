// The files that one run of a subcommand names, shared by the programs under
// tools/: each input and each output declared once, by the option (or
// argument) that names it, and for an output the one input it may land on,
// the subcommand's use in place. Every output is checked before any work
// (rux_check_output) and compared, by the place it lands on, with the run's
// other outputs and with its inputs.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "rux_output_check.h"

class RUN_FILES {
 public:
  struct INPUT {
    // What names it on the command line: "--sof", "file", "input".
    std::string option;
    std::string path;
  };
  struct OUTPUT {
    // What names it: its option ("-o", "output"), or the words for an
    // output the run names itself ("its dump", "the CMF image (in place)").
    std::string option;
    std::string path;
    // The option of the one input it may land on; "" for none.
    std::string may_be;
  };

  // What the check found wrong, if anything.
  struct FINDING {
    enum class KIND {
      NONE,
      // An output that cannot be written: `text` says why (rux_check_output).
      UNWRITABLE,
      // Outputs `output` and `other` land on one file.
      ONE_FILE,
      // Output `output` lands on input `other`, which it may not replace.
      OVER_INPUT,
    };
    KIND kind = KIND::NONE;
    std::string text;
    size_t output = 0;
    size_t other = 0;
  };

  // An input of the run; an empty path names none.
  RUN_FILES& input(const std::string& option, const std::string& path);
  // An output at `path` (an empty one names none) that may land on the
  // input named by `may_be` alone.
  RUN_FILES& output(const std::string& option, const std::string& path, const std::string& may_be = "");
  // The output that is the input `input_option`'s own file, named by
  // `words`: that input's path as it was given, and no other spelling.
  RUN_FILES& in_place(const std::string& words, const std::string& input_option);

  // Checks each output in turn, then compares them: the first finding, or
  // one of kind NONE with every place filled.
  FINDING check();

  const std::vector<INPUT>& inputs() const { return m_inputs; }
  const std::vector<OUTPUT>& outputs() const { return m_outputs; }
  // Where each output lands, in the order declared, once check() found
  // nothing wrong.
  const std::vector<RUX_FILE_PLACE>& places() const { return m_places; }

 private:
  std::vector<INPUT> m_inputs;
  std::vector<OUTPUT> m_outputs;
  std::vector<RUX_FILE_PLACE> m_places;
};
