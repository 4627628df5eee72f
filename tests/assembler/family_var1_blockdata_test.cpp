// Block data of a sector array on tk5: the array's own generator settings,
// the input data of its block (fixed pattern, design image with its geometry
// and swizzle checks, register data), the job it is queued as, the
// golden-dump record and the progress lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_bitstream_format.h"
#include "kestro_database.h"
#include "kestro_family_var1.h"
#include "kestro_scratch_dir.h"
#include "kestro_sof_reader.h"
#include "sofgen.h"
#include "zav_common_xml_voren_assembler_auto_export.h"
#include "zav_voren.h"

namespace {

// The queued jobs of a scheduler, read through a member pointer.
struct THREAD_MGR_VIEW : KESTRO_VOREN_THREAD_MGR {
  using KESTRO_VOREN_THREAD_MGR::m_block_list;
};
// The view's using-declaration makes the protected job list nameable, and the member pointer is
// then applied to any scheduler.
const std::vector<KESTRO_VOREN_THREAD_BLOCK*>& queued_jobs(const KESTRO_VOREN_THREAD_MGR& mgr) {
  return mgr.*(&THREAD_MGR_VIEW::m_block_list);
}

// `index` counts DWORDs, so DWORD 15 is read from byte offset 60.
DWORD dword_at(const BYTE* data, DWORD index) { return get_dword(data + index * 4); }

// A tk5 assembler set up as a run is, at sector (0, 0) of the SECTOR grid
// (type f1, CNOC 2, 1), with design images from the builder.
class FamilyVar1BlockData : public FamilyVar1Fixture<> {
 protected:
  // The address CNOC (2, 1) is what the missing-record message reports as "CNOC X2Y1".
  void SetUp() override {
    FamilyVar1Fixture::SetUp();
    standin.reset(voren_get_factory());
    info->attribute.xy_address.cnoc_x = 2;
    info->attribute.xy_address.cnoc_y = 1;
  }
  // One test points m_tracker at a tracker on its own stack, and that tracker is gone by teardown;
  // clearing the pointer keeps the base teardown from reaching it.
  void TearDown() override {
    if (assembler) assembler->m_tracker = nullptr;
    FamilyVar1Fixture::TearDown();
  }

  // Writes the default tk5 image after `edit`; returns its path.
  template <class EDIT>
  std::string write_image(const std::string& name, EDIT edit) {
    // The image starts from the generator's default tk5 content; `edit` may reshape or drop
    // sections before it is written.
    SOFGEN_IMAGE image;
    EXPECT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_PATTERN, image), "");
    edit(image);
    const std::string path = folder + "/" + name;
    EXPECT_EQ(image.write(path), "");
    return path;
  }
  std::string write_image(const std::string& name) {
    return write_image(name, [](SOFGEN_IMAGE&) {});
  }

  // The assembler of a description with these settings attributes and
  // labelled images ({label, file}); the first image is the main one.
  FAMILY_VAR1_PROBE& make_assembler(const std::string& settings_attributes = "",
                                    const std::vector<std::pair<std::string, std::string>>& images = {}) {
    // The description text is assembled by hand. For example, settings "a=\"1\"" with images
    // {{"A", "x.sof"}} give `<settings a="1"/><input_file><sof_file label="A"
    // file="x.sof"/></input_file>`.
    std::string text = "<settings " + settings_attributes + "/>";
    // The input_file element appears only when there is an image or a user data folder to list.
    // That is why dat_directory must be set before this call.
    if (!images.empty() || !dat_directory.empty()) {
      text += "<input_file>";
      for (const auto& image : images)
        text += "<sof_file label=\"" + image.first + "\" file=\"" + image.second + "\"/>";
      if (!dat_directory.empty()) text += "<dat_directory>" + dat_directory + "</dat_directory>";
      text += "</input_file>";
    }
    argument.xml = folder + "/run.xml";
    // The generators come from the factory built in SetUp. Each call sets up a new run, so tests
    // that loop call this once per case.
    set_up_shipped("tk5", minimal_bitstream_description(text), standin.get());
    // Design inputs are read from the parsed description before the data kind is set. The kind
    // defaults to CRAM, so a test needing another kind calls use_data afterwards.
    assembler->setup_design_inputs(root.get());
    assembler->set_family_short_name("tk");
    use_data("CRAM");
    return *assembler;
  }
  // The data kind being built at the SECTOR f1 sector.
  void use_data(const std::string& data_name) {
    assembler->m_cnt_name = "SECTOR";
    assembler->m_sector_type_name = "f1";
    assembler->m_uppercase_data_name = data_name;
    // The lowercase name is derived, for example "CRAM_HIPI" becomes "cram_hipi". It forms part of
    // the image record name, such as cnt_core_data_cram_x0_y0.
    std::string lower = data_name;
    stl_tolower(lower);
    assembler->m_lowercase_data_name = lower;
    // Every data kind here is built at the SECTOR cnt, so the database must know it.
    ASSERT_NE(assembler->m_database->select_cnt("SECTOR"), nullptr);
  }
  ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings() { return root->settings.front(); }
  VOREN_IBLOCK* top_block() { return assembler->m_generator->get_block("SECTOR_ARRAY", 0); }
  // frame_count is passed so that create_block_data can write the frame count of the block into
  // it.
  VOREN_IARRAY* create(const std::string& data_label = "", const std::string& second_label = "",
                       bool full_frames = true, bool from_image_ok = false) {
    return assembler->create_block_data(top_block(), settings(), info.get(), data_label, second_label, frame_count,
                                        from_image_ok, full_frames);
  }
  void set_pattern(ZAV_COMMON_XML_ENUM pattern, DWORD value = 0, DWORD incr = 0) {
    info->attribute.data_source.data_pattern = pattern;
    info->attribute.data_source.value = value;
    info->attribute.data_source.incr = incr;
  }

  ScratchDir scratch{"family_blockdata_"};
  const std::string folder = scratch.path();
  std::string dat_directory;  // the input file's user data folder, when set
  // The stand-in's own generators (not the scripted ones).
  std::unique_ptr<VOREN_IGEN_FACTORY> standin;
  std::unique_ptr<ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO> info{new ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO()};
  // The sentinel shows a count that was never written.
  DWORD frame_count = 0xDEAD;
};

// ---------------------------------------------------------------------------
// The array's own settings

TEST_F(FamilyVar1BlockData, ArraySettingsFollowTheSection) {
  FAMILY_VAR1_PROBE& run = make_assembler(
      "enable_s4=\"FULL\" dummy_s4=\"ON\" gzip_store_mode=\"ON\" one_cnoc_mode=\"ON\" "
      "cram_high_voltage=\"ON\" bitstream_format=\"LSM\" two_d_compression=\"TARGET_ON\" gzip_morvex_mode=\"ON\"");
  // These run-level values are set before the array is made, to show that they are carried over
  // into the array's own copy.
  VOREN_MGR_PARAM* run_param = run.m_generator->get_mgr_param();
  run_param->tk_cnoc_test_mode = 1;
  run_param->pr_mode = 2;
  run_param->family_format = 1;
  KESTRO_TRACKER tracker;
  // An ASIC tracker is what makes the array's tk_asic 1.
  tracker.bitstream_type_name = "ASIC";
  run.m_tracker = &tracker;
  std::vector<std::string> morvex_calls;
  // The hook records each call and forces the mode on. The single recorded call "1 1" means
  // compression on and attribute ON.
  run.on_resolve_gzip_morvex_mode = [&](bool& gzip_mode, bool compression, uint8_t mode) {
    morvex_calls.push_back(std::to_string(compression) + " " + std::to_string(mode));
    gzip_mode = true;
  };
  ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS address;
  address.x = 1;
  VOREN_IARRAY* array = run.apply_block_settings(settings(), address);
  ASSERT_NE(array, nullptr);
  const VOREN_MGR_PARAM& param = *array->get_generator()->get_mgr_param();
  EXPECT_EQ(param.tk_sdm_format, 0u);
  // enable_s4 FULL becomes 2, and TARGET_ON for CRAM becomes 9.
  EXPECT_EQ(param.tk_s4_mode, 2);
  EXPECT_EQ(param.tk_dummy_s4, 1);
  EXPECT_EQ(param.tk_2d_compression, 9u);
  EXPECT_EQ(param.tk_gzip_store, 1);
  EXPECT_EQ(param.tk_gzip_morvex, 1);
  EXPECT_EQ(morvex_calls, std::vector<std::string>{"1 1"});
  EXPECT_EQ(param.tk_cnoc_test_mode, 1);
  EXPECT_EQ(param.pr_mode, 2u);
  EXPECT_EQ(param.family_format, 1u);
  EXPECT_EQ(param.tk_one_cnoc, 1);
  EXPECT_EQ(param.tk_asic, 1);
  EXPECT_EQ(param.tk_sdm_full, 0);  // tk5 runs LITE
  EXPECT_EQ(param.tk_cram_high_voltage, 1);
  // The run's own record is not touched.
  EXPECT_EQ(run_param->tk_2d_compression, 0u);
  // Each call makes a new array rather than returning the earlier one.
  EXPECT_NE(array, run.apply_block_settings(settings(), address));
}

TEST_F(FamilyVar1BlockData, ArraySettingsWithoutCompressionOrS4) {
  FAMILY_VAR1_PROBE& run =
      make_assembler("compression=\"OFF\" gzip_store_mode=\"ON\" enable_s4=\"OFF\" dummy_s4=\"ON\"");
  // A FULL SDM feature gives sdm_format 1 and sdm_full 1, against LITE's 0 and 0.
  run.m_sdm_feature = ZAV_COMMON_XML_ENUM_FULL;
  const VOREN_MGR_PARAM& param = *run.apply_block_settings(settings(), {})->get_generator()->get_mgr_param();
  // Compression OFF leaves gzip store and morvex at 0 even though gzip_store_mode is ON, and S4
  // OFF does the same for dummy S4.
  EXPECT_EQ(param.tk_sdm_format, 1u);
  EXPECT_EQ(param.tk_s4_mode, 0);
  EXPECT_EQ(param.tk_dummy_s4, 0);
  EXPECT_EQ(param.tk_2d_compression, 0u);
  EXPECT_EQ(param.tk_gzip_store, 0);
  EXPECT_EQ(param.tk_gzip_morvex, 0);
  EXPECT_EQ(param.tk_asic, 0);
  EXPECT_EQ(param.tk_sdm_full, 1);
}

TEST_F(FamilyVar1BlockData, TwoDCompressionBitsByDataKind) {
  struct CASE {
    const char* data;
    const char* value;
    DWORD bits;
  };
  // Modes whose names restrict them to the other kind (ERAM_ONLY for CRAM, CRAM_ONLY for ERAM)
  // give 0. ADVANCE_ON on ERAM gives the plain ERAM value 2, and BBUS gives 0 for any mode.
  const std::vector<CASE> cases = {
      {"CRAM", "ON", 1},           {"CRAM", "SEMI_TARGET_ON", 9},
      {"CRAM", "ADVANCE_ON", 17},  {"CRAM", "CRAM_ONLY_SEMI_ADVANCE_ON", 17},
      {"CRAM", "ERAM_ONLY_ON", 0}, {"CRAM", "OFF", 0},
      {"ERAM", "ON", 2},           {"ERAM", "TARGET_ON", 10},
      {"ERAM", "ADVANCE_ON", 2},   {"ERAM", "ERAM_ONLY_SEMI_TARGET_ON", 10},
      {"ERAM", "CRAM_ONLY_ON", 0}, {"BBUS", "TARGET_ON", 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.data) + " " + c.value);
    // A fresh assembler per case, with the kind set afterwards because make_assembler resets it to
    // CRAM.
    make_assembler(std::string("two_d_compression=\"") + c.value + "\"");
    use_data(c.data);
    EXPECT_EQ(assembler->apply_block_settings(settings(), {})->get_generator()->get_mgr_param()->tk_2d_compression,
              c.bits);
  }
}

TEST_F(FamilyVar1BlockData, ArraySettingsRefusals) {
  FAMILY_VAR1_PROBE& run = make_assembler();
  expect_internal_error([&] { run.apply_block_settings(nullptr, {}); }, "m_generator != NULL && setting != NULL");
  ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS outside;
  // x = 40 lies outside the SECTOR grid, so no block is found for the address.
  outside.x = 40;
  expect_internal_error([&] { run.apply_block_settings(settings(), outside); }, "block != NULL");
  // AUTO must already be resolved to LITE or FULL before array settings are applied.
  run.m_sdm_feature = ZAV_COMMON_XML_ENUM_AUTO;
  expect_internal_error([&] { run.apply_block_settings(settings(), {}); },
                        "m_sdm_feature == ZAV_COMMON_XML_ENUM_LITE || m_sdm_feature == ZAV_COMMON_XML_ENUM_FULL");
}

// ---------------------------------------------------------------------------
// Frame data from a pattern

TEST_F(FamilyVar1BlockData, FixPatternCountsUpFromAFreshCopy) {
  FAMILY_VAR1_PROBE& run = make_assembler();
  // The FIX pattern with value 1 and increment 2 gives 1, 3, 5, ... for successive DWORDs.
  set_pattern(ZAV_COMMON_XML_ENUM_FIX, 1, 2);
  // Three DWORDs of a four-DWORD buffer: the fourth stays untouched.
  std::vector<BYTE> bytes(16, 0xEE);
  BYTE* data = bytes.data();
  for (int round = 0; round < 2; ++round) {
    // One row of 96 columns is 96 bits, which is 3 DWORDs. The second round gives the same 1, 3, 5
    // and leaves value at 1, because the count runs on a copy of the data source.
    run.get_frame_data(info->attribute.data_source, &data, 16, 1, 96, 0, info->attribute.xy_address, "", "");
    EXPECT_EQ(dword_at(data, 0), 1u);
    EXPECT_EQ(dword_at(data, 1), 3u);
    EXPECT_EQ(dword_at(data, 2), 5u);
    EXPECT_EQ(dword_at(data, 3), 0xEEEEEEEEu);
    EXPECT_EQ(info->attribute.data_source.value, 1u);
  }
  // The last DWORD of a part-filled frame counts too; the value wraps.
  set_pattern(ZAV_COMMON_XML_ENUM_FIX, 0xFFFFFFFF, 1);
  // 33 columns plus 7 pad bits still fit in 2 DWORDs, and 0xFFFFFFFF plus 1 wraps to 0.
  run.get_frame_data(info->attribute.data_source, &data, 16, 1, 33, 7, info->attribute.xy_address, "", "");
  EXPECT_EQ(dword_at(data, 0), 0xFFFFFFFFu);
  EXPECT_EQ(dword_at(data, 1), 0u);

  // 97 bits need 4 DWORDs, which is 16 bytes, more than the 12 given.
  expect_internal_error(
      [&] { run.get_frame_data(info->attribute.data_source, &data, 12, 1, 97, 0, info->attribute.xy_address, "", ""); },
      "Frame data of 97 bits does not fit a buffer of 12 bytes");
  BYTE* none = nullptr;
  expect_internal_error(
      [&] { run.get_frame_data(info->attribute.data_source, &none, 16, 1, 32, 0, info->attribute.xy_address, "", ""); },
      "data != NULL && (* data) != NULL");
}

TEST_F(FamilyVar1BlockData, FixCramBlockGetsItsDataOnTheCallingThread) {
  // With one thread the data is made at once on the calling thread, so nothing is queued.
  argument.thread_count = 1;
  FAMILY_VAR1_PROBE& run = make_assembler();
  set_pattern(ZAV_COMMON_XML_ENUM_FIX, 1, 2);
  VOREN_IARRAY* array = create();
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(frame_count, 8u);
  EXPECT_TRUE(queued_jobs(run.m_voren_thread_mgr).empty());
  // f1 CRAM: 8 frames of 64 bits, one zero-filled buffer, held by the run.
  ASSERT_EQ(run.m_tracked_arrays.size(), 1u);
  // f1 CRAM is 8 frames of 64 bits, which is 64 bytes or 16 DWORDs, so the last DWORD is 1 + 15 ×
  // 2 = 31.
  EXPECT_EQ(dword_at(run.m_tracked_arrays[0], 15), 31u);
  VOREN_IBLOCK* block = array->get_generator()->get_block("CRAM", 0);
  ASSERT_TRUE(block->process(true));
  ASSERT_EQ(block->get_data_size(), 64u);
  std::vector<BYTE> out(64);
  block->copy_data(out.data());
  // The block's output equals the held buffer, so the block reads that buffer as it is.
  EXPECT_EQ(memcmp(out.data(), run.m_tracked_arrays[0], 64), 0);

  // Each created array adds a golden-dump entry naming its owner, array, data name and a data type
  // of 0 for CRAM.
  const auto& golden = KESTRO_FAMILY_VAR1::M_KESTRO_GOLDEN_DUMP_LIST();
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(golden.back().owner, &run);
  EXPECT_EQ(golden.back().array, array);
  EXPECT_EQ(golden.back().data_name, "CRAM");
  EXPECT_EQ(golden.back().data_type, 0u);
}

TEST_F(FamilyVar1BlockData, BlockIsQueuedUnderItsSectorName) {
  // With several threads and a RANDOM pattern, the block becomes a job named after the cnt and
  // sector type, "SECTOR_f1".
  argument.thread_count = 8;
  FAMILY_VAR1_PROBE& run = make_assembler();
  set_pattern(ZAV_COMMON_XML_ENUM_RANDOM);
  VOREN_IARRAY* array = create();
  const auto& jobs = queued_jobs(run.m_voren_thread_mgr);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]->name, "SECTOR_f1");
  EXPECT_EQ(jobs[0]->block, array->get_generator()->get_block("CRAM", 0));
  // Running the scheduler empties its queue and leaves the block's 64 bytes in place.
  run.m_voren_thread_mgr.run(8);
  EXPECT_EQ(jobs.size(), 0u);
  EXPECT_EQ(array->get_generator()->get_block("CRAM", 0)->get_data_size(), 64u);
}

TEST_F(FamilyVar1BlockData, EramOfF1ReportsTwoFrames) {
  make_assembler();
  use_data("ERAM");
  set_pattern(ZAV_COMMON_XML_ENUM_FIX);
  VOREN_IARRAY* array = create();
  // 512 rows x 80 columns in frames of 20480 bits.
  EXPECT_EQ(frame_count, 2u);
  VOREN_IBLOCK* block = array->get_generator()->get_block("ERAM", 0);
  ASSERT_TRUE(block->process(true));
  EXPECT_EQ(block->get_data_size(), 512u * 80 / 8);
}

TEST_F(FamilyVar1BlockData, CreationRefusals) {
  FAMILY_VAR1_PROBE& run = make_assembler();
  set_pattern(ZAV_COMMON_XML_ENUM_FIX);
  expect_internal_error(
      [&] { run.create_block_data(nullptr, settings(), info.get(), "", "", frame_count, false, true); },
      "top_param_block != NULL && setting != NULL");
  use_data("ERAM");
  // A second image label is only accepted for CRAM.
  expect_internal_error([&] { create("", "B"); }, "data_second_sof_label.empty() || m_uppercase_data_name == \"CRAM\"");
  // A kind the sector type has no block for: lr has no ERAM.
  run.m_sector_type_name = "lr";
  info->attribute.xy_address.x = 1;
  info->attribute.xy_address.y = 1;
  // Only that some refusal happens is checked, not its text.
  EXPECT_NE(error_text([&] { create(); }), "<no error>");
}

TEST_F(FamilyVar1BlockData, UserFileFillsAsMuchAsBothHold) {
  // Set before make_assembler, because the folder is written into the description.
  dat_directory = folder;
  struct CASE {
    size_t file_bytes;
    size_t copied;  // of the 64-byte f1 CRAM buffer
  };
  for (const CASE& c : std::vector<CASE>{{10, 10}, {64, 64}, {100, 64}}) {
    SCOPED_TRACE(c.file_bytes);
    std::vector<BYTE> file(c.file_bytes);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<BYTE>(i + 1);
    // The file is named after the record of CRAM at (0, 0) and is rewritten for each case before
    // the run that reads it.
    std::ofstream(folder + "/cnt_core_data_cram_x0_y0.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    FAMILY_VAR1_PROBE& run = make_assembler();
    // The DAT pattern copies the smaller of the file and the buffer, zero-filling the rest: 10
    // bytes give 10, 100 give 64.
    set_pattern(ZAV_COMMON_XML_ENUM_DAT);
    create();
    ASSERT_EQ(run.m_tracked_arrays.size(), 1u);
    std::vector<BYTE> expected(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(c.copied));
    expected.resize(64, 0);
    EXPECT_EQ(std::vector<BYTE>(run.m_tracked_arrays[0], run.m_tracked_arrays[0] + 64), expected);
  }
}

// ---------------------------------------------------------------------------
// Frame data from the design image

TEST_F(FamilyVar1BlockData, ImageRecordMayFallShortOfTheBufferByThreeBytes) {
  struct CASE {
    int shortfall;  // bytes the record lacks against the 64-byte buffer
    bool accepted;
  };
  // The record has 64 minus `shortfall` bytes. Up to 3 bytes short is accepted; 4 short, or 1 byte
  // over (65 bytes), is refused.
  const std::vector<CASE> cases = {{0, true}, {1, true}, {3, true}, {4, false}, {-1, false}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.shortfall);
    const std::string file = write_image("short" + std::to_string(c.shortfall) + ".sof", [&](SOFGEN_IMAGE& image) {
      SOFGEN_SECTION* section = image.find_section("core", "cram", 0, 0);
      ASSERT_NE(section, nullptr);
      section->data.resize(64 - c.shortfall, 0xA5);
    });
    // Swizzle is off so that the block's bytes can be compared with the record directly.
    FAMILY_VAR1_PROBE& run = make_assembler("swizzle_sof=\"OFF\"", {{"A", file}});
    VOREN_IARRAY* array = nullptr;
    std::string error = error_text([&] { array = create(); });
    if (c.accepted) {
      EXPECT_EQ(error, "<no error>");
      // The block reads the record's bytes, zero behind them.
      KESTRO_SOF_READER* sof = run.get_sof_reader("A", "", false, false);
      const KESTRO_SOF_DATA* record = sof->get_data("cnt_core_data_cram_x0_y0", "");
      ASSERT_NE(record, nullptr);
      std::vector<BYTE> expected(record->data, record->data + record->size);
      expected.resize(64, 0);
      VOREN_IBLOCK* block = array->get_generator()->get_block("CRAM", 0);
      ASSERT_TRUE(block->process(true));
      ASSERT_EQ(block->get_data_size(), 64u);
      std::vector<BYTE> output(64);
      block->copy_data(output.data());
      EXPECT_EQ(output, expected);
      // A whole record is lent in place; a short one is copied into a buffer
      // whose tail is zero.
      ASSERT_EQ(run.m_tracked_arrays.size(), c.shortfall == 0 ? 0u : 1u);
      if (c.shortfall > 0) {
        EXPECT_EQ(std::vector<BYTE>(run.m_tracked_arrays[0], run.m_tracked_arrays[0] + 64), expected);
      }
    } else {
      EXPECT_EQ(error, "data_dword_aligned_size >= sof_data->size && (data_dword_aligned_size - sof_data->size) <= 3");
    }
  }
}

TEST_F(FamilyVar1BlockData, ImageRecordMustMatchTheGeometry) {
  const std::string image = write_image("a.sof");
  FAMILY_VAR1_PROBE& run = make_assembler("swizzle_sof=\"OFF\"", {{"A", image}});
  std::vector<BYTE> bytes(64);
  BYTE* data = bytes.data();
  // `fill` checks the geometry against the record of the current address: rows against its rows,
  // and columns plus pad against its columns.
  auto fill = [&](DWORD rows, DWORD columns, DWORD pad) {
    return error_text(
        [&] { run.get_frame_data({}, &data, 64, rows, columns, pad, info->attribute.xy_address, "A", ""); });
  };
  // A refusal of the image names its file.
  const auto refused_file = [&](FAMILY_VAR1_PROBE& assembler) {
    try {
      assembler.get_frame_data({}, &data, 64, 8, 64, 0, info->attribute.xy_address, "A", "");
    } catch (const KESTRO_INPUT_REFUSAL& refusal) {
      return refusal.source();
    } catch (const std::runtime_error& error) {
      return std::string("<not refused: ") + error.what() + ">";
    }
    return std::string("<no error>");
  };
  EXPECT_EQ(fill(8, 64, 0), "<no error>");
  EXPECT_EQ(fill(8, 60, 2), "SOF col data and HOLV col data mismatch: 64 vs (60 + 2)");
  EXPECT_EQ(fill(7, 64, 0), "SOF row data and HOLV row data mismatch: 8 vs 7");
  info->attribute.xy_address.x = 3;  // an f1 sector whose record is missing below
  // In the full image the record at x = 3 exists, so this passes; the second image below drops it.
  EXPECT_EQ(fill(8, 64, 0), "<no error>");
  info->attribute.xy_address.x = 1;  // an ir sector: its record has another shape
  // The shape mismatch of the ir record counts as an input refusal, and the refusal names the
  // image file.
  EXPECT_EQ(refused_file(run), image);

  info->attribute.xy_address.x = 3;
  const std::string lacking =
      write_image("b.sof", [](SOFGEN_IMAGE& image) { EXPECT_TRUE(image.remove_sector("core", 3, 0)); });
  FAMILY_VAR1_PROBE& other = make_assembler("", {{"A", lacking}});
  EXPECT_EQ(
      error_text([&] { other.get_frame_data({}, &data, 64, 8, 64, 0, info->attribute.xy_address, "A", ""); }),
      "Could not locate CRAM data from SECTOR SSM X3Y0 (CNOC X2Y1) - expect cnt_core_data_cram_x3_y0 exist in SOF");
  EXPECT_EQ(refused_file(other), lacking);
}

TEST_F(FamilyVar1BlockData, CramIsSwizzledOnlyInBaOnMode) {
  const std::string file = write_image("a.sof");
  struct CASE {
    const char* swizzle;
    const char* data;
    bool swizzled;
  };
  // Only BA_ON swizzles, and only CRAM and CRAM_HIPI; ERAM under BA_ON is read unchanged.
  const std::vector<CASE> cases = {
      {"BA_ON", "CRAM", true}, {"BA_ON", "CRAM_HIPI", true}, {"OFF", "CRAM", false}, {"BA_ON", "ERAM", false}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.swizzle) + " " + c.data);
    FAMILY_VAR1_PROBE& run = make_assembler(std::string("swizzle_sof=\"") + c.swizzle + "\"", {{"A", file}});
    use_data(c.data);
    const bool eram = std::string(c.data) == "ERAM";
    // ERAM is 512 × 80 bits, which is 5120 bytes; CRAM is 8 × 64 bits, which is 64 bytes.
    const DWORD rows = eram ? 512 : 8;
    const DWORD columns = eram ? 80 : 64;
    const DWORD size = rows * columns / 8;
    std::vector<BYTE> bytes(size);
    BYTE* data = bytes.data();
    run.get_frame_data({}, &data, size, rows, columns, 0, info->attribute.xy_address, "A", "");

    // The record name comes from the database, so the expected bytes are read from the same record
    // the assembler used.
    const std::string name = KESTRO_DATABASE::convert_cnt_data_name_to_sof_data_name(
        "tuskar", "SECTOR", run.m_lowercase_data_name, &info->attribute.xy_address);
    const KESTRO_SOF_DATA* record = run.get_sof_reader("A", "", false, false)->get_data(name, "");
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->size, size);
    std::vector<BYTE> expected(record->data, record->data + size);
    if (c.swizzled) {
      BYTE* copy = expected.data();
      KESTRO_BITSTREAM_FORMAT::apply_swizzle_data(&copy, size * 8, true, std::string(c.data) == "CRAM" ? 37 : 65, "f1",
                                                  "tuskar", "tk5");
      // This guards the comparison: a swizzle that left the bytes unchanged would let an
      // unswizzled read pass.
      EXPECT_NE(expected, std::vector<BYTE>(record->data, record->data + size));
    }
    EXPECT_EQ(bytes, expected);
  }
}

TEST_F(FamilyVar1BlockData, SecondaryCramComesOnlyFromTheImageOfWholeFrames) {
  // Records one byte short of the buffer are copied, not lent in place, so
  // that each image read leaves a buffer to count.
  const std::string first = write_image("a.sof", [](SOFGEN_IMAGE& image) {
    SOFGEN_SECTION* section = image.find_section("core", "cram", 0, 0);
    ASSERT_NE(section, nullptr);
    section->data.resize(63);
  });
  const std::string second = write_image("b.sof", [](SOFGEN_IMAGE& image) {
    SOFGEN_SECTION* section = image.find_section("core", "cram", 0, 0);
    ASSERT_NE(section, nullptr);
    section->data.assign(63, 0x5A);
  });
  struct CASE {
    ZAV_COMMON_XML_ENUM pattern;
    const char* data_second_label;
    const char* info_second_label;
    bool full_frames;
    size_t buffers;
  };
  // A secondary CRAM is read (two buffers) only when a second label comes from either source, no
  // pattern is set and frames are whole. Partial frames, or a FIX or RANDOM pattern, keep it to
  // the main image.
  const std::vector<CASE> cases = {
      {ZAV_COMMON_XML_ENUM__INVALID__, "B", "", true, 2},  {ZAV_COMMON_XML_ENUM__INVALID__, "", "B", true, 2},
      {ZAV_COMMON_XML_ENUM__INVALID__, "B", "", false, 1}, {ZAV_COMMON_XML_ENUM__INVALID__, "", "", true, 1},
      {ZAV_COMMON_XML_ENUM_FIX, "B", "B", true, 1},        {ZAV_COMMON_XML_ENUM_RANDOM, "", "B", true, 1},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.data_second_label) + "/" + c.info_second_label + " " + std::to_string(c.pattern));
    FAMILY_VAR1_PROBE& run = make_assembler("swizzle_sof=\"OFF\"", {{"A", first}, {"B", second}});
    set_pattern(c.pattern);
    info->attribute.second_sof_label = c.info_second_label;
    create("A", c.data_second_label, c.full_frames);
    ASSERT_EQ(run.m_tracked_arrays.size(), c.buffers);
    if (c.buffers == 2) {
      std::vector<BYTE> expected(63, 0x5A);
      expected.push_back(0);
      // The secondary buffer holds the second image's 63 bytes of 0x5A and a zero tail.
      EXPECT_EQ(std::vector<BYTE>(run.m_tracked_arrays[1], run.m_tracked_arrays[1] + 64), expected);
    }
  }
}

// ---------------------------------------------------------------------------
// Register data

TEST_F(FamilyVar1BlockData, RegscanFromTheImageOnlyInAnAsicSection) {
  // No ASIC tracker is set here, so REGSCAN cannot come from the image, and no buffer is left
  // after the refusal.
  FAMILY_VAR1_PROBE& run = make_assembler("", {{"A", write_image("a.sof")}});
  use_data("REGSCAN");
  expect_internal_error(
      [&] { create(); },
      "REGSCAN info does not exist in SOF file, you need to use FIX, RANDOM or DAT data pattern for now");
  EXPECT_TRUE(run.m_tracked_arrays.empty());
}

TEST_F(FamilyVar1BlockData, RegscanFrameSizesMustCoverTheData) {
  struct CASE {
    const char* frame_size;
    const char* error;  // "" when accepted
  };
  // The listed DWORD counts must add up to data_size: 4 DWORDs are 128 bits, so "1, 3" and "4"
  // pass and "1,2" fails. In the wrapping rows, 4294967295 + 5 wraps to 4, and (134217728 + 4) ×
  // 32 is 2^32 + 128, which wraps to 128 bits; both are still refused.
  const std::vector<CASE> cases = {
      {"1, 3", ""},
      {"4", ""},
      {"1,2", "user_data_bit_size == (total_size * 32)"},
      // Sums that wrap in 32 bits to the 4 DWORDs of the data.
      {"4294967295,5", "user_data_bit_size == (total_size * 32)"},
      {"134217728,4", "user_data_bit_size == (total_size * 32)"},
      {"1,x", "Invalid REGSCAN frame size \"x\""},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.frame_size);
    FAMILY_VAR1_PROBE& run = make_assembler();
    use_data("REGSCAN");
    set_pattern(ZAV_COMMON_XML_ENUM_FIX, 7, 1);
    info->attribute.data_size = 4;
    info->attribute.frame_size = c.frame_size;
    // The delay carries surrounding whitespace, and the accepted cases pass with it.
    info->attribute.delay = " 12\t";
    std::string error = error_text([&] {
      VOREN_IARRAY* array = create();
      VOREN_IBLOCK* block = array->get_generator()->get_block("REGSCAN", 0);
      // KESTRO_CHECK inside the lambda turns a block failure into error text that the case can
      // compare.
      KESTRO_CHECK(block->process(true));
      KESTRO_CHECK(block->get_data_size() == 16);
    });
    EXPECT_EQ(error, *c.error ? c.error : "<no error>");
    if (!*c.error) {
      // An accepted REGSCAN run holds exactly one register buffer.
      EXPECT_EQ(run.m_sof_buffers.size(), 1u);
    }
  }
}

// ---------------------------------------------------------------------------
// Progress lines

TEST_F(FamilyVar1BlockData, ProgressLinesInStandAloneRuns) {
  // Progress lines are printed only in stand-alone runs, which the last part of this test shows.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  FAMILY_VAR1_PROBE& run = make_assembler();
  const uint32_t offset = KESTRO_SETTING_MGR::get_info_offset();
  set_pattern(ZAV_COMMON_XML_ENUM_FIX);
  printed.clear();
  create();
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].text, "Create CRAM data for tk_cram_f1, x=0, y=0, row=8, col=64, pad=0");
  EXPECT_EQ(printed[0].type, 0u);
  EXPECT_EQ(printed[0].indent, offset + 1);

  // Register kinds: their own line and the size, one level deeper at debug
  // level 2, with the debug line of the pattern.
  KESTRO_SETTING_MGR::set_debug_level(2);
  use_data("REGSCAN");
  info->attribute.data_size = 2;
  run.m_data_message_suffix = " (DC 1 CNOC 0)";
  printed.clear();
  create();
  std::vector<std::string> texts = printed_texts();
  EXPECT_EQ(texts, (std::vector<std::string>{"Create REGSCAN data for tk_regscan_f1, x=0, y=0 (DC 1 CNOC 0)",
                                             "Fix data ...", "Data size: 2 DWORD"}));
  ASSERT_EQ(printed.size(), 3u);
  EXPECT_EQ(printed[0].indent, offset + 3);
  // The pattern line's message type differs depending on whether unit-test mode is set.
  EXPECT_EQ(printed[1].type, KESTRO_SETTING_MGR::is_unit_test() ? 6u : 2u);
  EXPECT_EQ(printed[1].indent, offset + 4);
  EXPECT_EQ(printed[2].indent, offset + 4);

  KESTRO_SETTING_MGR::set_standalone_exe(false);
  printed.clear();
  // Outside stand-alone mode nothing is printed, whatever the arguments.
  run.print_data_progress("Create", 0, 0, 1, 2, 3);
  EXPECT_TRUE(printed.empty());
}

}  // namespace
