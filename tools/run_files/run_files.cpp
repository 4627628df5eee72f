/*
 * Collects a run's inputs and outputs under the options naming them. check() then tests each
 * output with rux_check_output in declared order, recording where each lands. It next compares the
 * outputs in pairs, then each existing input against every output. An output may share an input's
 * file only when its may_be is that input's option. in_place searches the inputs added so far, so
 * it must follow the matching input() call.
 */
#include "run_files.h"

RUN_FILES& RUN_FILES::input(const std::string& option, const std::string& path) {
  if (!path.empty()) m_inputs.push_back({option, path});
  return *this;
}

RUN_FILES& RUN_FILES::output(const std::string& option, const std::string& path, const std::string& may_be) {
  if (!path.empty()) m_outputs.push_back({option, path, may_be});
  return *this;
}

RUN_FILES& RUN_FILES::in_place(const std::string& words, const std::string& input_option) {
  for (const INPUT& input : m_inputs) {
    // The first input with that option wins, and may_be is set to it so check() accepts this
    // overlap.
    if (input.option == input_option) return output(words, input.path, input_option);
  }
  return *this;
}

RUN_FILES::FINDING RUN_FILES::check() {
  FINDING found;
  // After an early return, this holds only the outputs checked before the failure.
  m_places.clear();
  for (size_t i = 0; i < m_outputs.size(); ++i) {
    RUX_FILE_PLACE place;
    if (!rux_check_output(m_outputs[i].path, &found.text, &place)) {
      found.kind = FINDING::KIND::UNWRITABLE;
      found.output = i;
      return found;
    }
    m_places.push_back(place);
  }
  for (size_t i = 0; i < m_places.size(); ++i) {
    for (size_t j = i + 1; j < m_places.size(); ++j) {
      // If outputs 0 and 2 share a file, the finding is ONE_FILE with output 0 and other 2.
      if (m_places[i] == m_places[j]) return {FINDING::KIND::ONE_FILE, "", i, j};
    }
  }
  for (size_t k = 0; k < m_inputs.size(); ++k) {
    RUX_FILE_PLACE place;
    // An input that is not there is refused as an input, later.
    if (!rux_file_place(m_inputs[k].path, &place)) continue;
    for (size_t i = 0; i < m_places.size(); ++i) {
      if (m_places[i] == place && m_outputs[i].may_be != m_inputs[k].option)
        return {FINDING::KIND::OVER_INPUT, "", i, k};
    }
  }
  return found;
}
