// Data generation of a section: the pass loop over a section's children on
// tk5 with the first family's grouping, the generator double logging what
// ran where (block jobs and group collection on the calling thread or on
// workers), golden-data folders, a collection that fails on a worker, and
// one section from its description to its blocks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_bitstream_format.h"
#include "kestro_common.h"
#include "kestro_family_var1.h"
#include "kestro_scratch_dir.h"
#include "kestro_tuskar.h"
#include "zav_common_xml_voren_assembler_auto_export.h"
#include "zav_voren.h"

namespace {

typedef std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator CHILD;

// The first family's assembler with the section members in reach.
class TUSKAR_GENERATE_PROBE : public KESTRO_TUSKAR {
 public:
  explicit TUSKAR_GENERATE_PROBE(KESTRO_TUSKAR_ARG* argument) : KESTRO_TUSKAR(argument, false, false) {}
  using KESTRO_FAMILY_VAR1::m_section_bitstream;
  using KESTRO_FAMILY_VAR1::m_tracker;
};

// tk5 set up as a run does; one description whose io section holds the
// children under test; the section's blocks in `blocks`.
class FamilyVar1Generate : public FamilyVar1Fixture<TUSKAR_GENERATE_PROBE> {
 protected:
  void SetUp() override {
    FamilyVar1Fixture::SetUp();
    KESTRO_SETTING_MGR::set_memory_track(true);
    // Exception mode: an error frees nothing tracked, so what a failed pass
    // leaves behind stays visible.
    KESTRO_SETTING_MGR::set_assertion(false);
  }
  void TearDown() override {
    release_blocks();
    assembler.reset();
    root.reset();
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
    FamilyVar1Fixture::TearDown();
  }

  void set_up(const std::string& children, DWORD thread_count, const std::string& settings = "",
              const std::string& section_kind = "IO") {
    release_blocks();
    assembler.reset();
    log.clear();
    argument.thread_count = thread_count;
    set_up_shipped("tk5", "<voren><settings " + settings + "/><bitstream><io_main_section>" + children +
                              "</io_main_section></bitstream></voren>");
    if (HasFatalFailure()) return;
    tracker = KESTRO_TRACKER();
    tracker.bitstream_type_name = section_kind;
    assembler->m_tracker = &tracker;
    assembler->m_section_bitstream = &blocks;
    log.clear();  // the set-up's own calls
  }
  void release_blocks() {
    for (KESTRO_BITSTREAM_BLOCK& block : blocks) KESTRO_RELEASE_ARRAY(block.data);
    blocks.clear();
    if (assembler) {
      assembler->m_section_bitstream = nullptr;
      assembler->m_tracker = nullptr;
    }
  }

  const std::vector<ZAV_COMMON_XML_ELEMENT*>& childs() {
    return root->bitstream.at(0)->get_childs().at(0)->get_childs();
  }
  ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings() { return root->settings.at(0); }

  // The whole section; the start position must end at the end.
  void generate(bool is_fw_file = false) {
    CHILD start = childs().begin();
    assembler->generate_section_data(is_fw_file, root.get(), settings(), start, childs().end());
    EXPECT_TRUE(start == childs().end());
  }
  size_t count(const std::string& prefix) const { return log.calls(prefix).size(); }
  // The section's first `count` blocks as written: each block's type, then
  // its bytes.
  std::vector<BYTE> section_bytes(size_t count = SIZE_MAX) const {
    std::vector<BYTE> bytes;
    for (const KESTRO_BITSTREAM_BLOCK& block : blocks) {
      if (count-- == 0) break;
      bytes.insert(bytes.end(), reinterpret_cast<const BYTE*>(&block.type),
                   reinterpret_cast<const BYTE*>(&block.type) + sizeof(block.type));
      bytes.insert(bytes.end(), block.data, block.data + block.size);
    }
    return bytes;
  }
  // Calls whose text contains `part`.
  size_t count_containing(const std::string& part) const {
    const std::vector<std::string> calls = log.calls();
    return std::count_if(calls.begin(), calls.end(),
                         [&](const std::string& call) { return call.find(part) != std::string::npos; });
  }

  KESTRO_TRACKER tracker;
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
};

// One CRAM element of one sector of tk5 (x 0 to 3 on row 0), pattern data.
std::string cram(int x) {
  return "<cram pr_mode=\"NONE\"><info x=\"" + std::to_string(x) +
         "\" y=\"0\" data_pattern=\"FIX\" value=\"1\" incr=\"2\"/></cram>";
}
// The release of one CRAM block's input, as the double logs it.
const std::string CRAM_RELEASED = "/CRAM.set_data " + std::to_string(VOREN_TK_DATA_CRAM) + " 0 null";

// ---------------------------------------------------------------------------
// Passes

TEST_F(FamilyVar1Generate, SectionWithoutDataStillEndsItsPass) {
  for (DWORD threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    set_up("<nop/><comment_action>x</comment_action>", threads);
    generate();
    EXPECT_EQ(count("run.run_all_blocks"), 1u);
    EXPECT_EQ(count("run.end_section_pass"), 1u);
    EXPECT_EQ(count("run.create_block_group"), 0u);
    EXPECT_EQ(count("group."), 0u);
    // Nothing was given data: no golden step.
    EXPECT_EQ(count("run.end_golden_dump"), 0u);
    ASSERT_EQ(blocks.size(), 1u);  // the comment's piece
  }
}

TEST_F(FamilyVar1Generate, EmptyRangeDoesNothing) {
  set_up(cram(0), 8);
  CHILD start = childs().end();
  assembler->generate_section_data(false, root.get(), settings(), start, childs().end());
  EXPECT_TRUE(log.calls().empty());
  EXPECT_TRUE(blocks.empty());
}

// Block jobs go to the scheduler and groups to worker slots only with more
// than one thread; the blocks come out the same either way.
TEST_F(FamilyVar1Generate, ThreadCountChoosesWhereJobsAndCollectionRun) {
  struct CASE {
    DWORD threads;
    bool workers;
  };
  std::vector<std::vector<BYTE>> first_bytes;
  for (const CASE& c : {CASE{1, false}, CASE{2, true}, CASE{8, true}}) {
    SCOPED_TRACE(c.threads);
    set_up("<main_descriptor/>" + cram(0) + cram(1) + cram(3), c.threads);
    generate();
    EXPECT_EQ(count("run.end_threaded_run"), c.workers ? 1u : 0u);
    // The stand-in runs what the scheduler left; the double sees only the
    // jobs the scheduler ran, on workers.
    EXPECT_EQ(count_containing("/CRAM.process 1"), c.workers ? 3u : 0u);
    EXPECT_EQ(count_containing("/CRAM.process 0"), 0u);
    EXPECT_EQ(count("group.collect 1"), c.workers ? 3u : 0u);
    EXPECT_EQ(count("group.collect 0"), c.workers ? 0u : 3u);
    first_bytes.push_back(section_bytes());
  }
  EXPECT_EQ(first_bytes[0], first_bytes[1]);
  EXPECT_EQ(first_bytes[0], first_bytes[2]);
}

// A FLUSH restarts: each pass collects, writes and ends on its own.
TEST_F(FamilyVar1Generate, FlushSplitsTheSectionIntoPasses) {
  set_up(cram(0) + "<flush/>" + cram(0) + "<flush/>" + cram(1), 1);
  generate();
  EXPECT_EQ(count("run.end_section_pass"), 3u);
  EXPECT_EQ(count("run.end_golden_dump 0"), 3u);
  EXPECT_EQ(count("group.collect 0"), 3u);
}

// Outside the single-pass kinds a repeated sector starts a new pass; the
// sector marks are cleared between passes, so that pass goes on.
TEST_F(FamilyVar1Generate, RepeatedSectorGoesToTheNextPass) {
  set_up(cram(0) + cram(0), 2, "", "PR");
  generate();
  EXPECT_EQ(count("run.end_section_pass"), 2u);
  EXPECT_EQ(count("group.collect 1"), 2u);
}

// The golden data of a process: the first dump into the folder itself,
// later ones into numbered subfolders; block inputs released either way.
TEST_F(FamilyVar1Generate, GoldenDumpFoldersAndRelease) {
  ScratchDir scratch("kestro_golden_");
  const std::string& folder = scratch.path();
  const std::string three_passes = cram(0) + "<flush/>" + cram(1) + "<flush/>" + cram(2);

  // No dump: "OFF", empty, or a firmware file; still released and ended.
  for (const char* value : {"OFF", ""}) {
    SCOPED_TRACE(value);
    set_up(cram(0), 1, std::string("dump_golden=\"") + value + "\"");
    generate();
    EXPECT_EQ(count("run.dump_golden_data"), 0u);
    EXPECT_EQ(count_containing(CRAM_RELEASED), 1u);
    EXPECT_EQ(count("run.end_golden_dump 0"), 1u);
  }
  EXPECT_TRUE(KESTRO_FAMILY_VAR1::M_KESTRO_GOLDEN_DUMP_LIST().empty());

  // Stand-alone: the numbered folders are announced as warnings.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_unit_test(true);
  set_up(three_passes, 1, "dump_golden=\"" + folder + "\"");
  printed.clear();
  generate();
  std::vector<std::string> warnings;
  for (const auto& m : printed)
    if (m.type == ZAV_COMMON_MSG_UT_WARNING && m.text.rfind("Dumping", 0) == 0) warnings.push_back(m.text);
  EXPECT_EQ(warnings, (std::vector<std::string>{"Dumping golden data at folder " + folder + "/1/ ...",
                                                "Dumping golden data at folder " + folder + "/2/ ..."}));
  const std::vector<std::string> texts = printed_texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Dumping golden data ..."), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Do all blocks ..."), 3);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Collecting all groups data ..."), 3);
  EXPECT_EQ(log.calls("run.dump_golden_data"),
            (std::vector<std::string>{"run.dump_golden_data " + folder, "run.dump_golden_data " + folder + "/1/",
                                      "run.dump_golden_data " + folder + "/2/"}));
  EXPECT_EQ(count_containing(CRAM_RELEASED), 3u);
  EXPECT_TRUE(std::filesystem::exists(folder + "/SECTOR_ARRAYX0Y0/CRAM.bin"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/2/SECTOR_ARRAYX2Y0/CRAM.bin"));
  EXPECT_TRUE(KESTRO_FAMILY_VAR1::M_KESTRO_GOLDEN_DUMP_LIST().empty());
}

// Where a pass collects its groups, and whether the blocks' input goes in
// front of the writer or behind it: a group collected inside the writer, or
// a golden dump, still reads that input once the writer has started.
TEST_F(FamilyVar1Generate, PassCollectsAndReleasesInputAsItsThreadsAndDumpSay) {
  ScratchDir scratch("kestro_golden_");
  struct CASE {
    DWORD threads;
    bool dump;
    bool collected_in_writer;
    bool released_behind_writer;
  };
  for (const CASE& c : {CASE{1, false, true, true}, CASE{1, true, true, true}, CASE{2, false, false, false},
                        CASE{2, true, false, true}, CASE{8, false, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.threads << (c.dump ? " threads, dump" : " threads"));
    set_up(cram(0) + cram(1) + cram(2), c.threads, c.dump ? "dump_golden=\"" + scratch.path() + "\"" : "");
    generate();
    const std::vector<std::string> calls = log.calls();
    std::vector<size_t> writer, collects, releases;
    for (size_t i = 0; i < calls.size(); ++i) {
      // The writer reads each group's descriptor before its blocks.
      if (calls[i] == "group.get_descriptor_size") writer.push_back(i);
      if (calls[i].rfind("group.collect ", 0) == 0) collects.push_back(i);
      if (calls[i].find(CRAM_RELEASED) != std::string::npos) releases.push_back(i);
    }
    ASSERT_EQ(writer.size(), 3u);
    ASSERT_EQ(collects.size(), 3u);
    ASSERT_EQ(releases.size(), 3u);
    EXPECT_EQ(collects.back() > writer.front(), c.collected_in_writer);
    EXPECT_EQ(releases.front() > writer.back(), c.released_behind_writer);
    if (!c.released_behind_writer) {
      EXPECT_LT(releases.back(), writer.front());
    }
  }
}

// ---------------------------------------------------------------------------
// Failures

// Groups whose channels differ in size and bytes, some longer than what one
// worker copies at once and more groups than workers: the data blocks follow
// the groups in order, each group's channels alternating DC0 first, routed
// by channel, with the same bytes at one thread and at several.
TEST_F(FamilyVar1Generate, GroupBlocksComeInGroupOrderWithTheirRoutes) {
  const DWORD BLOCK = 4096;
  const std::pair<DWORD, DWORD> sizes[] = {
      {5000, 9000},           {BLOCK, 0},       {0, 100},   {257 * BLOCK + 1, 3 * BLOCK}, {1, 1},
      {2 * BLOCK, BLOCK + 1}, {0, 300 * BLOCK}, {70000, 12}};
  script.lend_views = true;
  std::vector<std::pair<KESTRO_BISTREAM_BLOCK_TYPE, std::vector<BYTE>>> expected;
  std::string children;
  for (DWORD g = 0; g < 8; ++g) {
    children += "<cram pr_mode=\"NONE\"><info x=\"" + std::to_string(g % 4) + "\" y=\"" + std::to_string(g / 4) +
                "\" data_pattern=\"FIX\" value=\"1\" incr=\"2\"/></cram>";
    std::vector<BYTE> channel[2];
    for (DWORD dc = 0; dc < 2; ++dc) {
      const DWORD size = dc == 0 ? sizes[g].first : sizes[g].second;
      if (size == 0) continue;
      for (DWORD i = 0; i < size; ++i) channel[dc].push_back(static_cast<BYTE>(g * 31 + dc * 7 + i * 13 + i / 4096));
      script.group_thread_data[g][dc] = channel[dc];
    }
    for (size_t offset = 0; offset < std::max(channel[0].size(), channel[1].size()); offset += BLOCK) {
      for (DWORD dc = 0; dc < 2; ++dc) {
        if (channel[dc].size() <= offset) continue;
        std::vector<BYTE> block(channel[dc].begin() + offset,
                                channel[dc].begin() + std::min<size_t>(offset + BLOCK, channel[dc].size()));
        block.resize(BLOCK, 0);
        expected.emplace_back(dc == 0 ? KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK : KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK,
                              block);
      }
    }
  }
  for (DWORD threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    set_up(children, threads);
    generate();
    EXPECT_EQ(count("group.collect"), 8u);
    std::vector<std::pair<KESTRO_BISTREAM_BLOCK_TYPE, std::vector<BYTE>>> data_blocks;
    for (const KESTRO_BITSTREAM_BLOCK& block : blocks) {
      if (block.type != KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK && block.type != KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK)
        continue;
      data_blocks.emplace_back(block.type, std::vector<BYTE>(block.data, block.data + block.size));
    }
    ASSERT_EQ(data_blocks.size(), expected.size());
    for (size_t b = 0; b < expected.size(); ++b) {
      EXPECT_EQ(data_blocks[b].first, expected[b].first) << "block " << b;
      EXPECT_TRUE(data_blocks[b].second == expected[b].second) << "block " << b;
    }
  }
}

// A group left without data fails where the writer reaches it, with the
// same text at any thread count, while the blocks of the groups behind it
// are already being cut: no more tracked records stay behind than when the
// calling thread cuts.
TEST_F(FamilyVar1Generate, GroupWithoutDataFailsAlikeWhileOthersAreCut) {
  std::string children;
  for (DWORD g = 0; g < 4; ++g) {
    children += "<cram pr_mode=\"NONE\"><info x=\"" + std::to_string(g) +
                "\" y=\"0\" data_pattern=\"FIX\" value=\"1\" incr=\"2\"/></cram>";
    if (g != 1) script.group_thread_data[g][0] = std::vector<BYTE>(300 * 4096 + 5, static_cast<BYTE>(g + 1));
  }
  script.group_thread_data[1][0] = {};
  script.group_thread_data[1][1] = {};
  script.lend_views = true;
  std::vector<size_t> left;
  for (DWORD threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    // Counted once the assembler and its description are gone too: at one
    // thread the blocks' input stays with the assembler until then.
    release_blocks();
    assembler.reset();
    root.reset();
    const size_t before = KESTRO_SETTING_MGR::get_mem_record_count();
    set_up(children, threads);
    expect_internal_error([&] { generate(); },
                          "data_size.size() > 0 && largest_thread_size > 0 && thread_data != NULL");
    release_blocks();
    assembler.reset();
    root.reset();
    left.push_back(KESTRO_SETTING_MGR::get_mem_record_count() - before);
  }
  EXPECT_EQ(left[1], left[0]);
  EXPECT_EQ(left[2], left[0]);
}

TEST_F(FamilyVar1Generate, CollectionFailingOnAWorker) {
  // Group 0 holds one worker while group 1 fails at once on the other: no
  // further worker starts, group 0 ends, then one internal error here. The
  // hold is long enough that a loaded machine still runs group 1 within it.
  script.failing_collects = {1};
  script.collect_delay_ms = 1000;
  set_up(cram(0) + cram(1) + cram(2) + cram(3), 2);
  expect_internal_error([&] { generate(); }, "Scripted collect failure of group 1");
  EXPECT_EQ(count("group.collect 1"), 2u);
  EXPECT_EQ(count("group.collect_failed 1"), 1u);
  EXPECT_EQ(count("group.collect_end 1"), 1u);
  EXPECT_TRUE(blocks.empty());
}

TEST_F(FamilyVar1Generate, CollectionFailingOnTheCallingThread) {
  // At one thread the writer collects each group as it reaches it: group 1's
  // failure stops the pass right behind group 0's data block, with what a
  // good pass writes up to there, and group 2 is never collected.
  const std::string children = cram(0) + cram(1) + cram(2);
  set_up(children, 1);
  generate();
  const auto data_block = std::find_if(blocks.begin(), blocks.end(), [](const KESTRO_BITSTREAM_BLOCK& block) {
    return block.type == KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK;
  });
  ASSERT_NE(data_block, blocks.end());
  const std::vector<BYTE> up_to_group_0 = section_bytes(size_t(data_block - blocks.begin()) + 1);
  script.failing_collects = {1};
  set_up(children, 1);
  expect_internal_error([&] { generate(); }, "Scripted collect failure of group 1");
  EXPECT_EQ(count("group.collect 0"), 2u);
  EXPECT_EQ(section_bytes(), up_to_group_0);
}

TEST_F(FamilyVar1Generate, BlockJobFailingOnAWorker) {
  // The scheduler raises the job's failure once its workers are joined; the
  // pass's groups go with the error.
  script.failing_blocks = {"CRAM"};
  set_up(cram(0) + cram(1), 2);
  expect_internal_error([&] { generate(); }, "block->process(true)");
  EXPECT_EQ(count("group.collect"), 0u);
  EXPECT_TRUE(blocks.empty());
}

// A worker the system cannot start, at each start of a pass in turn (a
// block job, a group's collection, a copy of a group's blocks), is a
// refusal for lack of resources with that start's check text, raised once
// the started workers ended; nothing tracked stays behind (TearDown).
TEST_F(FamilyVar1Generate, WorkerThatCannotStartIsAResourceRefusal) {
  std::set<std::string> refused;
  for (size_t allowed = 0;; ++allowed) {
    SCOPED_TRACE(allowed);
    ASSERT_LT(allowed, 100u);
    set_up(cram(0) + cram(1) + cram(2) + cram(3), 2);
    THREAD_STARTS_LIMIT limit(allowed);
    const std::string text = resource_refusal_text([&] { generate(); });
    if (text == "<not refused: no error>") break;
    refused.insert(text);
  }
  EXPECT_EQ(refused, (std::set<std::string>{"block->id != 0", "threads[active] != 0", "piece.thread != NULL"}));
}

TEST_F(FamilyVar1Generate, CollectEntryRefusesNoGroup) {
  expect_internal_error([] { KESTRO_FAMILY_VAR1::group_collect_entry(nullptr); }, "group != NULL");
}

// ---------------------------------------------------------------------------
// The road through one section

TEST_F(FamilyVar1Generate, OneSectionFromDescriptionToBlocks) {
  // x0 y0 is west (DC0), x3 y0 east (DC1); FIX 1 incr 2 gives 1, 3, ... 31.
  const std::string children =
      "<main_descriptor/><cram><info x=\"0\" y=\"0\" data_pattern=\"FIX\" value=\"1\" incr=\"2\"/>"
      "<info x=\"3\" y=\"0\" data_pattern=\"FIX\" value=\"1\" incr=\"2\"/></cram>";
  std::vector<std::vector<BYTE>> runs;
  for (DWORD threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    set_up(children, threads);
    generate();
    ASSERT_GE(blocks.size(), 5u);
    EXPECT_EQ(blocks[0].type, KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK);
    EXPECT_EQ(get_dword(blocks[0].data), 0x97566593u);
    EXPECT_EQ(blocks[1].type, KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK);
    const size_t n = blocks.size();
    // The group descriptor, then its two data blocks.
    const KESTRO_BITSTREAM_BLOCK& descriptor = blocks[n - 3];
    ASSERT_EQ(descriptor.size, 100u);
    EXPECT_EQ(descriptor.type, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
    EXPECT_EQ(get_dword(descriptor.data), 23u);  // SECTOR_GROUP_ACTION
    EXPECT_EQ(get_dword(descriptor.data + 8), 2u);
    EXPECT_EQ(get_dword(descriptor.data + 96), 0x2u);  // block 1 goes to DC1
    EXPECT_EQ(blocks[n - 2].type, KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK);
    EXPECT_EQ(blocks[n - 1].type, KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK);
    for (size_t b = n - 2; b < n; ++b) {
      ASSERT_EQ(blocks[b].size, 4096u);
      for (DWORD w = 0; w < 16; ++w) EXPECT_EQ(get_dword(blocks[b].data + 4 * w), 1 + 2 * w) << "block " << b;
    }
    std::vector<BYTE> bytes;
    for (const KESTRO_BITSTREAM_BLOCK& block : blocks) bytes.insert(bytes.end(), block.data, block.data + block.size);
    runs.push_back(bytes);
  }
  EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace
