/*
 * Checks the record types used with the settings manager: a byte buffer that can register itself
 * with the memory tracker, a table of named command arguments, and the file stream wrappers. SetUp
 * turns assertion off so that a failed check throws, which lets error_text return the check's
 * text. It also turns tracking on so that each tracked buffer shows up in the record count.
 */
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "kestro_scratch_dir.h"
#include "kestro_test_support.h"

namespace {

class Records : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    // With assertion off, every failed check below throws instead of ending the run, so error_text
    // can catch it.
    KESTRO_SETTING_MGR::set_assertion(false);
    KESTRO_SETTING_MGR::set_memory_track(true);
  }
};

TEST_F(Records, ByteBufferFillTrackAndRelease) {
  {
    // Sixteen bytes, each set to 0xFF; the final true registers one tracker record, as the count
    // below shows.
    KESTRO_BYTE buffer(16, 0xFF, true);
    ASSERT_TRUE(buffer.is_valid());
    EXPECT_EQ(buffer.size, 16u);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(buffer.data[i], 0xFF);
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 1u);

    const uint8_t two[2] = {1, 2};
    // Index 15 with one byte is the last legal write: 15 + 1 = 16, the size.
    buffer.set_data(two, 1, 15);
    EXPECT_EQ(buffer.data[15], 1);
    // Two bytes at 15 would end at 17, past 16, so the range check fails; index 16 itself fails
    // the earlier index check.
    EXPECT_EQ(error_text([&] { buffer.set_data(two, 2, 15); }), "(i + s) <= size");
    EXPECT_EQ(error_text([&] { buffer.set_data(two, 1, 16); }), "i < size");
    EXPECT_EQ(error_text([&] { buffer.set_data(nullptr, 1, 0); }), "d != NULL && s > 0");

    buffer.type = 7;
    // Allocating zero bytes drops the storage and its record but leaves the type field as it was.
    buffer.allocate(0);
    EXPECT_FALSE(buffer.is_valid());
    EXPECT_EQ(buffer.type, 7u);
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
    buffer.allocate(8);
    // A fresh allocation is zero-filled, so its last byte reads 0.
    EXPECT_EQ(buffer.data[7], 0);
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);

  KESTRO_BYTE untracked(4, 1, false);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  EXPECT_EQ(error_text([] { KESTRO_BYTE empty(0, 0, false); }), "s > 0");

  // Clearing only the pointer leaves size 4, a mixed state that is_valid reports; the pointer is
  // put back so the destructor can free it.
  KESTRO_BYTE half(4, 1, false);
  uint8_t* keep = half.data;
  half.data = nullptr;
  EXPECT_EQ(error_text([&] { half.is_valid(); }), "data == NULL && size == 0");
  half.data = keep;
}

TEST_F(Records, ByteBufferMovesOwnership) {
  KESTRO_BYTE a(4, 9, true);
  // The move leaves the source invalid and keeps a single record, so only b owns the bytes.
  KESTRO_BYTE b(std::move(a));
  EXPECT_FALSE(a.is_valid());
  EXPECT_EQ(b.data[3], 9);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 1u);
}

TEST_F(Records, CommandArguments) {
  KESTRO_CMD_ARG args(KESTRO_FIRMWARE_ARG_NAMES);
  const std::vector<std::string> names = {
      "firmware_id",         "firmware_version", "hex_firmware_filepath", "jtagid",           "jtagmask",
      "base_jtagid",         "base_jtagmask",    "manifest_pcf_name",     "firmware_comment", "ignore_firmware_in_sof",
      "cmf_firmware_source", "fw_no_jtagid",     "skip_auto_comment",     "indexsize_flags",  "indexsize_aregs"};
  // The table keeps the names in the given order, each starting with an empty value, which reads
  // as not set.
  ASSERT_EQ(args.args.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(args.args[i].name, names[i]);
    EXPECT_EQ(args.args[i].value, "");
  }
  EXPECT_FALSE(args.is_arg_set("jtagid"));
  args.set_arg("jtagid", "0x0FFF1234");
  EXPECT_TRUE(args.is_arg_set("jtagid"));
  EXPECT_EQ(args.get_arg_value("jtagid"), "0x0FFF1234");
  // Lookup is case-sensitive: the upper-case name is not found.
  EXPECT_EQ(error_text([&] { args.get_arg_value("JTAGID"); }), "i != args.end()");
  EXPECT_EQ(error_text([&] { args.is_arg_set("nope"); }), "i != args.end()");
  EXPECT_EQ(error_text([&] { args.set_arg("nope", "1"); }), "i != args.end()");
  EXPECT_EQ(error_text([&] { args.set_arg("", "1"); }), "!arg.empty()");
  EXPECT_EQ(error_text([] { KESTRO_CMD_ARG none({}); }), "arg_strings.size() > 0");

  // Duplicate names are accepted, and set_arg changes only the first match.
  KESTRO_CMD_ARG twice({"a", "a"});
  twice.set_arg("a", "first");
  ASSERT_EQ(twice.args.size(), 2u);
  EXPECT_EQ(twice.args[0].value, "first");
  EXPECT_EQ(twice.args[1].value, "");
}

TEST_F(Records, FileStreams) {
  ScratchDir scratch("kestro_records_");
  const std::filesystem::path dir{scratch.path()};
  std::string first = (dir / "first.txt").string();
  std::string second = (dir / "second.txt").string();

  morvex_ofstream out;
  out.open(first.c_str(), std::ios::out | std::ios::binary, 0);
  ASSERT_TRUE(out.good());
  // A second open on an open stream is ignored: the text goes to the first file and the second is
  // never created.
  out.open(second.c_str(), std::ios::out, 0);  // already open: nothing changes
  EXPECT_TRUE(out.good());
  out << "abc";
  out.close();
  EXPECT_FALSE(std::filesystem::exists(second));

  morvex_ifstream in;
  in.open(first.c_str(), std::ios::binary, 0);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "abc");

  morvex_ofstream missing;
  // Opening inside a folder that does not exist sets the fail state rather than throwing.
  missing.open((dir / "no_such_folder" / "x.rbf").string().c_str(), std::ios::out | std::ios::binary, 0);
  EXPECT_TRUE(missing.fail());
}

}  // namespace
