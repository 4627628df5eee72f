/*
 * Tests write_out_mfest, which appends a 4096-byte manifest block to a firmware image and writes
 * the same text to a side file named like the image with ".mfest" in place of ".fw", and
 * hack_mfest_string, which edits one number in one line of manifest text. The fixture writes an
 * 8192-byte image to out/image.fw in a scratch directory before each test, and folder_entries
 * counts what is in out to show no stray or temporary file remains. The failure tests check that a
 * refused write leaves both the image and any old side file as they were.
 */
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "kestro_common_firmware.h"
#include "kestro_test_support.h"
#include "zip_fixture.h"

namespace {

class FirmwareManifest : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    fw = dir.file("out/image.fw");
    mfest = dir.file("out/image.mfest");
    // One repeated byte value, so any change to the image shows in a plain string comparison.
    image = std::string(8192, '\x5A');
    write_whole_file(fw, image);
  }
  // Counts every entry in out, files and folders alike.
  size_t folder_entries() const {
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir.path() + "/out");
         it != std::filesystem::directory_iterator(); ++it)
      ++n;
    return n;
  }

  ScratchDir dir;
  std::string fw;
  std::string mfest;
  std::string image;
};

TEST_F(FirmwareManifest, BlockAndSideFile) {
  // Padded to 100 characters so the length field read back from the block has a known value.
  std::string text = "[image]\nFirmwareId=3\nDataRouting=2 2 0\n";
  text.resize(100, 'x');
  // Standalone mode with info offset 1 sends the progress line to printed with indent 1; the mode
  // is reset right after so later tests run in the default mode.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_info_offset(1);
  KESTRO_COMMON_FIRMWARE::write_out_mfest(fw, text);
  KESTRO_SETTING_MGR::set_standalone_exe(false);

  std::string out = read_whole_file(fw);
  // The block is always 4096 bytes, however short the text.
  ASSERT_EQ(out.size(), image.size() + 4096);
  EXPECT_EQ(out.substr(0, image.size()), image);
  std::string block = out.substr(image.size());
  // Block layout: four zero bytes, "MFST", the text length as a little-endian 32-bit value (100 is
  // 0x64), then the text, then zero fill to the end.
  EXPECT_EQ(block.substr(0, 12), std::string("\0\0\0\0MFST\x64\0\0\0", 12));
  EXPECT_EQ(block.substr(12, 100), text);
  EXPECT_EQ(block.find_first_not_of('\0', 112), std::string::npos);
  EXPECT_EQ(read_whole_file(mfest), text);
  // Only the image and its side file are in out.
  EXPECT_EQ(folder_entries(), 2u);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].text, "Generating mfest file " + mfest + " ...");
  EXPECT_EQ(printed[0].indent, 1u);
}

TEST_F(FirmwareManifest, TextLengthLimit) {
  // 4084 is the longest text allowed: the 12 header bytes plus 4084 fill the block exactly, and
  // the length field reads F4 0F 00 00, which is 4084.
  const std::string full(4084, 'm');
  KESTRO_COMMON_FIRMWARE::write_out_mfest(fw, full);
  std::string block = read_whole_file(fw).substr(image.size());
  ASSERT_EQ(block.size(), 4096u);
  EXPECT_EQ(block.substr(8, 4), std::string("\xF4\x0F\0\0", 4));
  EXPECT_EQ(block.substr(12), full);

  // Both files are reset so the refusal below can be compared with the untouched image.
  std::filesystem::remove(mfest);
  write_whole_file(fw, image);
  // One character more breaks the size rule, and nothing is written: no side file, and the image
  // keeps its old content.
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_FIRMWARE::write_out_mfest(fw, full + "m"); }),
            "(mfest_string.size() + 12) <= _4K_SIZE_");
  EXPECT_FALSE(std::filesystem::exists(mfest));
  EXPECT_EQ(read_whole_file(fw), image);
}

TEST_F(FirmwareManifest, MissingOrMisnamedImagesAreRefused) {
  std::string missing = dir.path() + "/out/none.fw";
  // A missing image is refused without creating either file.
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_FIRMWARE::write_out_mfest(missing, "t"); }),
            "Firmware file " + missing + " does not exist");
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/out/none.mfest"));
  // Makes out/folder.fw exist as a folder; a folder with an image's name counts as missing.
  dir.file("out/folder.fw/x");
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_FIRMWARE::write_out_mfest(dir.path() + "/out/folder.fw", "t"); }),
            "Firmware file " + dir.path() + "/out/folder.fw does not exist");
  // The extension is checked before existence: image.bin does not exist, yet the error is the
  // empty side-file name.
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_FIRMWARE::write_out_mfest(dir.path() + "/out/image.bin", "t"); }),
            "mfest_file.size()");
}

TEST_F(FirmwareManifest, FailuresLeaveImageAndSideFileAsTheyWere) {
  // The side file cannot be created (its name, longer than the image's,
  // passes the longest path the system takes): the image is not touched.
  const std::string tail = "/image.fw";
  std::string deep = dir.path();
  // Each step adds a component of at most 200 characters until image.fw just fits under the path
  // limit; image.mfest is three characters longer and does not.
  while (deep.size() + tail.size() + 1 < 4095)
    deep += "/" + std::string(std::min<size_t>(200, 4095 - tail.size() - deep.size() - 1), 'd');
  std::filesystem::create_directories(deep);
  const std::string deep_fw = deep + tail;
  write_whole_file(deep_fw, image);
  ASSERT_EQ(read_whole_file(deep_fw), image);
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_FIRMWARE::write_out_mfest(deep_fw, "text\n"); }), "text_file != NULL");
  EXPECT_EQ(read_whole_file(deep_fw), image);
  // Only the image is left in deep; no side file or temporary file was created.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(deep), std::filesystem::directory_iterator()), 1);

  // A folder in the side file's place is refused before anything is
  // written.
  std::filesystem::create_directories(mfest + "/blocker");
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_FIRMWARE::write_out_mfest(fw, "text\n"); }), "text_file != NULL");
  EXPECT_EQ(read_whole_file(fw), image);
  EXPECT_EQ(folder_entries(), 2u);  // the image and the folder in the way
  // Removed so the later steps can create the side file again.
  std::filesystem::remove_all(mfest);

  // The side file cannot take its name after the block went on (its name,
  // longer than the image's, passes the longest name the folder takes): the
  // image gets its old size back and no temporary file stays.
  const std::string long_fw = dir.path() + "/out/" + std::string(250, 'i') + ".fw";
  // 250 plus ".fw" is a 253-character name, while 250 plus ".mfest" is 256, one past the usual
  // 255-byte name limit.
  const std::string long_mfest = dir.path() + "/out/" + std::string(250, 'i') + ".mfest";
  write_whole_file(long_fw, image);
  const std::string too_long = error_text([&] { KESTRO_COMMON_FIRMWARE::write_out_mfest(long_fw, "text\n"); });
  // The message starts with the side-file path and ends with the system's reason for the failure.
  EXPECT_EQ(too_long.rfind("Failed to write manifest file " + long_mfest + ": ", 0), 0u) << too_long;
  EXPECT_NE(too_long.find(": File name too long"), std::string::npos) << too_long;
  // The appended block was taken off again, so the image has its old size and bytes.
  EXPECT_EQ(read_whole_file(long_fw), image);
  EXPECT_EQ(folder_entries(), 2u);  // the two images
  std::filesystem::remove(long_fw);

  // An older side file is replaced whole.
  write_whole_file(mfest, std::string(5000, 'o'));
  // The new text is much shorter than the old 5000 bytes, so an exact result shows no old tail
  // survives.
  KESTRO_COMMON_FIRMWARE::write_out_mfest(fw, "new\n");
  EXPECT_EQ(read_whole_file(mfest), "new\n");
}

TEST_F(FirmwareManifest, EditOneValueOfALine) {
  const std::string text = "[image]\nFirmwareId=3\nDataRouting=2 2 0\nBlocksToHash=1\n";
  struct Case {
    std::string field;
    DWORD value;
    // The top two bits choose replacing (0) or inserting before (1) a value, the rest the
    // position: 0x01 replaces value 1, 0x41 inserts before value 1, 0x40 inserts before value 0.
    BYTE action;
    std::string result;  // the edited line, or the error text
  };
  // 0xFFFFFFFF is written back as -1. Position 3 fails for both actions on a line of three values,
  // so inserting at the end is not possible, and top bits 2 or 3 are refused.
  const Case cases[] = {
      {"DataRouting=", 3, 0x01, "DataRouting=2 3 0\n"},
      {"DataRouting=", 3, 0x41, "DataRouting=2 3 2 0\n"},
      {"DataRouting=", 1, 0x40, "DataRouting=1 2 2 0\n"},
      {"DataRouting=", 0xFFFFFFFF, 0x02, "DataRouting=2 2 -1\n"},
      {"FirmwareId=", 7, 0x00, "FirmwareId=7\n"},
      {"DataRouting=", 3, 0x03, "action_pos < DWORD(values.size())"},
      {"DataRouting=", 3, 0x43, "action_pos < DWORD(values.size())"},
      {"DataRouting=", 3, 0x80, "(action >> 6) == 0 || (action >> 6) == 1"},
      {"DataRouting=", 3, 0xC1, "(action >> 6) == 0 || (action >> 6) == 1"},
      {"DataRouting", 3, 0x00, "field.size() > 1 && field.back() == '='"},
      {"=", 3, 0x00, "field.size() > 1 && field.back() == '='"},
      {"DataCount=", 3, 0x00, "field_index != STL_STRING::npos"},
  };
  for (const Case& c : cases) {
    std::string edited = text;
    std::string error =
        error_text([&] { KESTRO_COMMON_FIRMWARE::hack_mfest_string(edited, c.field, c.value, c.action); });
    // On success only the field's line may change, so the expected text is the original with that
    // one line swapped for the case's result.
    if (error == "<no error>") {
      std::string expected = text;
      size_t at = expected.find(c.field);
      // Replaces from the start of the field up to and including its newline.
      expected.replace(at, expected.find('\n', at) + 1 - at, c.result);
      EXPECT_EQ(edited, expected) << c.field << " " << int(c.action);
    } else {
      EXPECT_EQ(error, c.result) << c.field << " " << int(c.action);
      // A refused edit leaves the whole text as it was.
      EXPECT_EQ(edited, text);
    }
  }
  // Line shapes refused: values with no newline after them, nothing after the field, and blanks
  // only.
  const std::string line_errors[][2] = {
      {"DataRouting=2 2 0",
       "field_end_index != STL_STRING::npos && field_end_index > field_index && "
       "(field_end_index - field_index) > field_length"},
      {"DataRouting=\n",
       "field_end_index != STL_STRING::npos && field_end_index > field_index && "
       "(field_end_index - field_index) > field_length"},
      {"DataRouting=   \n", "values.size()"},
  };
  for (const auto& c : line_errors) {
    std::string edited = c[0];
    EXPECT_EQ(error_text([&] { KESTRO_COMMON_FIRMWARE::hack_mfest_string(edited, "DataRouting=", 1, 0); }), c[1]);
  }
  // Runs of blanks collapse to one; the rest of the text is kept.
  std::string spaced = "A=1\nDataRouting=2  2 0\nB=2\n";
  // Values are written back separated by single blanks, so the double blank goes while the other
  // lines stay byte for byte.
  KESTRO_COMMON_FIRMWARE::hack_mfest_string(spaced, "DataRouting=", 5, 0x00);
  EXPECT_EQ(spaced, "A=1\nDataRouting=5 2 0\nB=2\n");
}

}  // namespace
