// The scripted generator double: it forwards to the stand-in, answers the
// scripted queries itself and logs every call, so the assembler tests can
// rely on it.
#include "scripted_generator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "standin_device_set.h"

namespace {

using BYTES = std::vector<BYTE>;

struct DOUBLE_RUN {
  SCRIPTED_GENERATOR_SCRIPT script;
  SCRIPTED_GENERATOR_LOG log;
  SCRIPTED_VOREN_FACTORY factory{&script, &log};
  std::unique_ptr<VOREN_IGENERATOR> generator;

  // tk5 of the shipped device set, set up as a run does.
  DWORD start() {
    generator.reset(factory.create_generator());
    if (!generator) return 0xFFFFFFFF;
    generator->set_family_pcf("tuskar_family");
    generator->set_device_pcf("tk5");
    return generator->process_pcfs(true, false);
  }
};

TEST(ScriptedGenerator, ForwardsToTheStandInAndLogsEveryCall) {
  DOUBLE_RUN run;
  ASSERT_EQ(run.start(), VOREN_NO_ERROR) << standin_last_error();
  VOREN_IBLOCK* main = run.generator->get_block("TK_MAIN_DESCR", 0);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(run.generator->get_block("TK_MAIN_DESCR", 0), main);  // one double per block
  EXPECT_EQ(main->get_data_size(), 4096u);
  EXPECT_EQ(run.generator->get_block("NO_SUCH_BLOCK", 0), nullptr);
  // Unscripted set-up queries give the stand-in's answers.
  EXPECT_EQ(run.generator->get_lib_count(), 0u);
  EXPECT_EQ(run.generator->get_s4_setup_size(), 48u);
  EXPECT_EQ(run.log.calls(), (std::vector<std::string>{
                                 "factory.create_generator",
                                 "run.set_family_pcf tuskar_family",
                                 "run.set_device_pcf tk5",
                                 "run.process_pcfs 1 0 1 67 null",
                                 "run.get_block TK_MAIN_DESCR 0",
                                 "run.get_block TK_MAIN_DESCR 0",
                                 "TK_MAIN_DESCR.get_data_size",
                                 "run.get_block NO_SUCH_BLOCK 0",
                                 "run.get_lib_count",
                                 "run.get_s4_setup_size",
                             }));
}

TEST(ScriptedGenerator, AnswersScriptedSetUpQueries) {
  DOUBLE_RUN run;
  run.script.lib_values = std::vector<DWORD>{7, 8, 9, 10, 11, 12};  // more than a real library has
  run.script.direction_values = std::vector<DWORD>{0x11, 0x22};
  run.script.lib_2d = BYTES{1, 2, 3};
  run.script.s4_setup = BYTES(16, 0xA5);
  run.script.s4_setup_size = 24;  // announces more than it holds
  run.script.codebooks[3] = BYTES{9, 8, 7, 6, 5};
  run.script.process_pcfs_result = VOREN_ERROR_NOT_READY;
  EXPECT_EQ(run.start(), VOREN_ERROR_NOT_READY);
  VOREN_IGENERATOR& g = *run.generator;

  EXPECT_EQ(g.get_lib_count(), 6u);
  EXPECT_EQ(g.get_lib_value(5), 12u);
  EXPECT_EQ(g.get_lib_value(6), 0u);
  EXPECT_EQ(g.get_direction_value(1), 0x22u);
  EXPECT_EQ(g.get_2d_lib_size(), 3u);
  EXPECT_EQ(g.get_s4_setup_size(), 24u);
  BYTES s4(24, 0);
  g.copy_s4_setup(s4.data(), 24);
  EXPECT_EQ(s4, [] {
    BYTES e(16, 0xA5);
    e.resize(24, 0);
    return e;
  }());
  EXPECT_EQ(g.get_morvex_codebook_size(3), 5u);
  EXPECT_EQ(g.get_morvex_codebook_size(4), 0u);
  BYTES book(8, 0);
  EXPECT_EQ(g.copy_morvex_codebook(book.data(), 8, 3, 1), 5u);
  EXPECT_EQ(book, (BYTES{9, 8, 7, 6, 5, 0, 0, 0}));
  EXPECT_EQ(g.copy_morvex_codebook(book.data(), 2, 3, 1), 2u);
  EXPECT_EQ(run.log.calls("run.copy_morvex_codebook"),
            (std::vector<std::string>{"run.copy_morvex_codebook 8 3 1", "run.copy_morvex_codebook 2 3 1"}));

  run.script.no_generator = true;
  EXPECT_EQ(run.factory.create_generator(), nullptr);
}

// A sector array's CRAM block through a group: a scripted failure keeps the
// stand-in block unprocessed, so the group collects nothing; a scripted
// descriptor replaces the stand-in's after collect.
TEST(ScriptedGenerator, FailingBlocksAndLongDescriptors) {
  const BYTES input(64, 0x3C);  // 8 frames of 64 bits
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing CRAM" : "plain CRAM");
    DOUBLE_RUN run;
    if (fail) run.script.failing_blocks.insert("CRAM");
    run.script.descriptor = BYTES(5000, 0x42);
    ASSERT_EQ(run.start(), VOREN_NO_ERROR) << standin_last_error();
    VOREN_IARRAY* array = run.generator->create_array("SECTOR_ARRAY", 0, 0);
    ASSERT_NE(array, nullptr) << standin_last_error();
    VOREN_IBLOCK* cram = array->get_generator()->get_block("CRAM", 0);
    ASSERT_NE(cram, nullptr);
    cram->set_data(VOREN_TK_DATA_CRAM, input.data(), 8 * 64, nullptr);
    std::unique_ptr<VOREN_IBLOCK_GROUP> group(run.generator->create_block_group());
    group->add_array(array, 0);
    EXPECT_EQ(group->get_descriptor_size(), 0u);  // nothing before collect
    EXPECT_EQ(cram->process(true), !fail);
    group->collect(true);
    EXPECT_EQ(group->get_thread_data_size(0), fail ? 0u : 64u);
    ASSERT_EQ(group->get_descriptor_size(), 5000u);
    BYTES descriptor(5000, 0);
    group->copy_descriptor(descriptor.data(), 5000);
    EXPECT_EQ(descriptor, BYTES(5000, 0x42));
    EXPECT_EQ(run.log.calls("SECTOR_ARRAY(0,0)/CRAM.process"),
              (std::vector<std::string>{"SECTOR_ARRAY(0,0)/CRAM.process 1"}));
    group.reset();
    run.generator->end_section_pass();
  }
}

}  // namespace
