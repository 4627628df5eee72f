// Release of a run's sections.
#include "kestro_family_var1_sections.h"

#include "kestro_common.h"

namespace family_var1_sections {

// Frees one section's block data, last block first, then its block list and tracker; either
// pointer may be null.
void release_section(std::vector<KESTRO_BITSTREAM_BLOCK>*& blocks, KESTRO_TRACKER*& tracker) {
  // A block list already reported as released is not walked.
  if (blocks != nullptr && !KESTRO_SETTING_MGR::was_released(blocks)) {
    for (auto block = blocks->rbegin(); block != blocks->rend(); ++block) {
      KESTRO_RELEASE_ARRAY(block->data);
      block->name.clear();
    }
  }
  KESTRO_RELEASE_OBJECT(blocks);
  KESTRO_RELEASE_OBJECT(tracker);
}

void release_sections(std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams,
                      std::vector<KESTRO_TRACKER*>& trackers) {
  // Pops from the back of both lists, one section per pass: with 3 block lists and 2 trackers, the
  // first pass frees a block list alone; equal lengths then release each block list with its
  // tracker.
  while (!bitstreams.empty() || !trackers.empty()) {
    std::vector<KESTRO_BITSTREAM_BLOCK>* blocks = nullptr;
    KESTRO_TRACKER* tracker = nullptr;
    if (bitstreams.size() >= trackers.size()) {
      blocks = bitstreams.back();
      bitstreams.pop_back();
    }
    if (trackers.size() > bitstreams.size()) {
      tracker = trackers.back();
      trackers.pop_back();
    }
    release_section(blocks, tracker);
  }
}

}  // namespace family_var1_sections
