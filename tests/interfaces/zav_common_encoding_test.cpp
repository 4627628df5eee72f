/*
 * Checks the security layer's name and file encodings, then path and number helpers of the common
 * layer. Names go through encode_string_data_string and back unchanged, while damaged text decodes
 * to empty. Files written with encode_data_to_file decode only with their own keyword and an
 * intact image, with a fail code for each kind of damage, and a write replaces the old file rather
 * than rewriting it. Extension matching, extension change and text-to-number parsing are checked
 * against tables of cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "zav_common.h"
#include "zav_common_security.h"
#include "zip_fixture.h"

namespace {

TEST(ZavCommonSecurity, NamesRoundTripAndDamageGivesEmpty) {
  for (const std::string& name : {std::string(), std::string("tuskar synthetic cmf 1.7"), std::string("a;b\nc")}) {
    std::string encoded = ZAV_COMMON_SECURITY::encode_string_data_string(name);
    // The encoded text must not contain the name in plain form; for the empty name a 0x01 byte is
    // searched for instead, since finding an empty string always succeeds at position 0.
    EXPECT_EQ(encoded.find(name.empty() ? "\x01" : name), std::string::npos);
    EXPECT_EQ(ZAV_COMMON_SECURITY::decode_string_data_string(encoded), name);
  }
  std::string encoded = ZAV_COMMON_SECURITY::encode_string_data_string("some name");
  std::string flipped = encoded;
  // One character of the encoded text is changed: '0' becomes '1', and any other character becomes
  // '0'.
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  // The four damaged inputs are: one changed character, the first character dropped, "ZZ" put in
  // front, and a bare "00"; each must decode to empty.
  for (const std::string& bad : {flipped, encoded.substr(1), std::string("ZZ") + encoded, std::string("00")}) {
    EXPECT_EQ(ZAV_COMMON_SECURITY::decode_string_data_string(bad), "") << bad;
  }
}

TEST(ZavCommonSecurity, FilesDecodeOnlyWithTheirKeywordAndIntact) {
  ScratchDir dir;
  const std::string text = "tuskar;0x5A170001;someone;db one\nwiralunde;12;other;db two\n";
  std::string path = dir.file("list.txt");
  ASSERT_TRUE(ZAV_COMMON_SECURITY::encode_data_to_file(path, text, "QWERTYLOCK"));
  std::string image = read_whole_file(path);
  // The plain text must not show up anywhere in the written file.
  EXPECT_EQ(image.find("tuskar"), std::string::npos);

  int fail = -1;
  EXPECT_EQ(ZAV_COMMON_SECURITY::decode_data_from_file(path, "QWERTYLOCK", fail, ZAV_COMMON_SECURITY::FORMAT_TEXT),
            text);
  EXPECT_EQ(fail, ZAV_COMMON_SECURITY::FAIL_NONE);

  struct Case {
    std::string bytes;
    std::string keyword;
    int format;
    int expected;
  };
  // The length 3 is given explicitly so the zero byte stays inside the string instead of ending
  // it.
  const std::vector<uint8_t> binary_image = ZAV_COMMON_SECURITY::encode_data(std::string("a\0b", 3), "k");
  const std::string binary(binary_image.begin(), binary_image.end());
  // A wrong keyword fails the check; one byte short or one byte extra fails the length; replacing
  // the first four bytes, or keeping only 11 bytes, fails the header; format 3 is refused; the
  // binary image passes with format 1 but not with format 2.
  const Case cases[] = {
      {image, "QWERTYLOCK2", 2, ZAV_COMMON_SECURITY::FAIL_BAD_CHECK},
      {image.substr(0, image.size() - 1), "QWERTYLOCK", 2, ZAV_COMMON_SECURITY::FAIL_BAD_LENGTH},
      {image + "x", "QWERTYLOCK", 2, ZAV_COMMON_SECURITY::FAIL_BAD_LENGTH},
      {"XCOB" + image.substr(4), "QWERTYLOCK", 2, ZAV_COMMON_SECURITY::FAIL_BAD_HEADER},
      {image.substr(0, 11), "QWERTYLOCK", 2, ZAV_COMMON_SECURITY::FAIL_BAD_HEADER},
      {image, "QWERTYLOCK", 3, ZAV_COMMON_SECURITY::FAIL_BAD_FORMAT},
      {binary, "k", 2, ZAV_COMMON_SECURITY::FAIL_NOT_TEXT},
      {binary, "k", 1, ZAV_COMMON_SECURITY::FAIL_NONE},
  };
  for (const Case& c : cases) {
    write_whole_file(path, c.bytes);
    std::string decoded = ZAV_COMMON_SECURITY::decode_data_from_file(path, c.keyword, fail, c.format);
    EXPECT_EQ(fail, c.expected);
    // Decoded text is empty exactly when a failure code is reported.
    EXPECT_EQ(decoded.empty(), c.expected != ZAV_COMMON_SECURITY::FAIL_NONE);
  }
  // A file that does not exist reports FAIL_UNREADABLE.
  ZAV_COMMON_SECURITY::decode_data_from_file(dir.file("none.txt"), "k", fail, 2);
  EXPECT_EQ(fail, ZAV_COMMON_SECURITY::FAIL_UNREADABLE);
}

// The image replaces an old file whole; a target that cannot be replaced
// fails and leaves no temporary file behind.
TEST(ZavCommonSecurity, FileWriteReplacesWholeOrLeavesNothing) {
  ScratchDir dir;
  const std::string path = dir.file("list.txt");
  write_whole_file(path, std::string(100, 'o'));
  // A second name of the old file shows it was not rewritten in place.
  std::filesystem::create_hard_link(path, dir.file("old.txt"));
  ASSERT_TRUE(ZAV_COMMON_SECURITY::encode_data_to_file(path, "x", "k"));
  const std::vector<uint8_t> image = ZAV_COMMON_SECURITY::encode_data("x", "k");
  EXPECT_EQ(read_whole_file(path), std::string(image.begin(), image.end()));
  // old.txt still holds the 100 'o' bytes, so the new image went to a new file put under the old
  // name.
  EXPECT_EQ(read_whole_file(dir.file("old.txt")), std::string(100, 'o'));
  std::filesystem::remove(dir.file("old.txt"));

  const std::string folder = dir.file("folder/inner");
  std::filesystem::remove(folder);
  // After the lines above, an entry named "folder" is in the directory (the listing below expects
  // it), and writing to that name must fail.
  EXPECT_FALSE(ZAV_COMMON_SECURITY::encode_data_to_file(dir.file("folder"), "x", "k"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // Only the entries that were there before the failed write remain: no temporary file is left
  // behind.
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "list.txt"}));
}

TEST(ZavCommonPath, ExtensionsAndNumbers) {
  EXPECT_TRUE(ZAV_COMMON::match_extension("a/b.zip", {".bin", ".zip"}));
  // Extension matching is case-sensitive and needs the dot, so "b.ZIP" and a bare "zip" do not
  // match.
  EXPECT_FALSE(ZAV_COMMON::match_extension("a/b.ZIP", {".zip"}));
  EXPECT_FALSE(ZAV_COMMON::match_extension("zip", {".zip"}));
  EXPECT_EQ(ZAV_COMMON::change_extension("out/img.fw", ".fw", ".mfest"), "out/img.mfest");
  // change_extension returns empty when the name does not end in the old extension; a name that is
  // only the extension is still changed.
  EXPECT_EQ(ZAV_COMMON::change_extension("out/img.bin", ".fw", ".mfest"), "");
  EXPECT_EQ(ZAV_COMMON::change_extension(".fw", ".fw", ".mfest"), ".mfest");

  struct Case {
    const char* text;
    bool hex;
    bool negative;
    bool ok;
    uint32_t value;
  };
  // A 0x prefix is read only when hex is allowed; 4294967295 fits but 4294967296 and 0x1FFFFFFFF
  // overflow; "-1" is refused unless negatives are allowed, in which case it wraps to 0xFFFFFFFF;
  // surrounding blanks are accepted, but empty text, a bare "0x" and trailing letters are not.
  const Case cases[] = {
      {"42", true, false, true, 42},          {" 0x5A170001 ", true, false, true, 0x5A170001},
      {"0x5a17", true, false, true, 0x5A17},  {"0x10", false, false, false, 0},
      {"4294967295", true, false, true, ~0u}, {"4294967296", true, false, false, 0},
      {"0x1FFFFFFFF", true, false, false, 0}, {"-1", true, false, false, 0},
      {"-1", true, true, true, 0xFFFFFFFFu},  {"", true, false, false, 0},
      {"0x", true, false, false, 0},          {"12ab", true, false, false, 0},
  };
  for (const Case& c : cases) {
    // The flag starts as the opposite of the expected result, so a passing test shows that the
    // call wrote it.
    bool valid = !c.ok;
    uint32_t value = ZAV_COMMON::convert_string_to_dword(c.text, c.hex, &valid, nullptr, c.negative);
    EXPECT_EQ(valid, c.ok) << c.text;
    // A refused text must return 0.
    EXPECT_EQ(value, c.ok ? c.value : 0u) << c.text;
  }
}

}  // namespace
