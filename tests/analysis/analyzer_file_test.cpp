// File analysis: ".dat" dumps in full and in summary form, repair into
// ".rbf" and ".fw" files with the dump beside them, and failed dump writes.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "analyzer_test_util.h"
#include "kestro_firmware_builders.h"
#include "kestro_scratch_dir.h"
#include "kestro_test_child.h"
#include "kestro_test_fixtures.h"
#include "sofgen.h"

using namespace analyzer_test;

namespace {
constexpr DWORD COMMENT_ACTION_CODE = 15;

// "NameHash:" record of the synthetic firmware that the name table calls
// "tuskar synthetic cmf 1.1".
std::string name_hash_record() {
  const std::string content = "kestro synthetic firmware 1\n";
  const std::vector<BYTE> digest = sha(reinterpret_cast<const BYTE*>(content.data()), content.size(), 256);
  return "NameHash:" + ZAV_COMMON::convert_byte_array_to_standard_hex_string(digest.data(), 32, false, false);
}
const char* const FIRMWARE_NAME = "tuskar synthetic cmf 1.1";

// Comment actions of printable text, so that their dump reads back.
MAIN_SECTION text_comment_section(DWORD count, bool sha384 = false) {
  MAIN_SECTION plan = comment_section(count, sha384);
  for (auto& block : plan.blocks)
    for (DWORD i = 8; i < BLOCK; ++i) block.second[i] = BYTE('a' + (i + block.second[9]) % 26);
  return plan;
}

// A CMF image of three blocks, then a main section: descriptors at blocks 3
// and 4, a hash block at 5, comment actions at 6 to 9 and a FIXED action at
// block 10 that announces three DC0 firmware blocks and names its firmware.
std::vector<BYTE> firmware_bitstream() {
  MAIN_SECTION plan = text_comment_section(4, true);
  std::vector<std::vector<BYTE>> data = {data_block(50), data_block(51), data_block(52)};
  std::vector<BYTE> fixed = sofgen_fixed_action_block(0, data, true);
  const DWORD comment_at = 24 + 3 * 48;
  const std::string record = name_hash_record();
  put_dword(fixed.data() + comment_at, COMMENT_ACTION_CODE);
  put_dword(fixed.data() + comment_at + 4, 84);
  std::memcpy(fixed.data() + comment_at + 8, record.data(), record.size());
  plan.blocks.push_back({KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK, fixed});
  for (const auto& d : data) plan.blocks.push_back({KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK, d});
  SOFGEN_CMF_IMAGE cmf;
  return join({sofgen_cmf_image(cmf), build(plan)});
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AnalyzerFile : public AnalyzerTest {
 protected:
  std::string write(const std::string& name, const std::vector<BYTE>& bytes) const {
    std::ofstream(folder + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return folder + name;
  }
  static void analyze_file(const std::string& in, const std::string& out, BYTE mode, bool repair = false) {
    KESTRO_BITSTREAM_ANALYZER::analyze_file(in, out, "tuskar", 1, repair, true, mode);
  }
  // The blocks of a file as the analyser reads them, hash blocks kept.
  static std::vector<std::vector<BYTE>> blocks_of(const std::string& file) {
    std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
    DWORD hash = 0;
    KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(file, "tuskar", 1, blocks, hash, true, true);
    std::vector<std::vector<BYTE>> bytes;
    for (auto& b : blocks) {
      bytes.emplace_back(b.data, b.data + b.size);
      KESTRO_RELEASE_ARRAY(b.data);
    }
    return bytes;
  }
  ScratchDir scratch{"analyze_file_"};
  const std::string folder = scratch.path() + "/";
};
}  // namespace

TEST_F(AnalyzerFile, SummaryLines) {
  const std::string rbf = write("fw.rbf", firmware_bitstream());
  analyze_file(rbf, folder + "numbered.dat", 1);
  const std::string numbered = read_text(folder + "numbered.dat");
  EXPECT_EQ(numbered.rfind("???????? // CMF { Block #0 => #2 - Routing: CPU }\n", 0), 0u) << numbered.substr(0, 200);
  EXPECT_NE(numbered.find("{ Block #3 (Main Descriptor)"), std::string::npos);
  EXPECT_NE(numbered.find("???????? // Hash Block { Block #5 - Routing: CPU }\n"), std::string::npos);
  EXPECT_NE(numbered.find("{ Block #9 (Bitstream Action)"), std::string::npos);
  const std::string line = std::string("???????? // Firmware { Block #10 => #13 - ") + FIRMWARE_NAME + " }\n";
  EXPECT_EQ(numbered.size() - numbered.find(line), line.size()) << "the run closes the dump";

  // Without numbers the counter stays where the full blocks leave it.
  analyze_file(rbf, folder + "plain.dat", 2);
  const std::string plain = read_text(folder + "plain.dat");
  EXPECT_EQ(plain.rfind("???????? // CMF { Routing: CPU }\n", 0), 0u);
  EXPECT_NE(plain.find("{ Block #0 (Main Descriptor)"), std::string::npos);
  EXPECT_NE(plain.find("???????? // Hash Block { Routing: CPU }\n"), std::string::npos);
  EXPECT_NE(plain.find(std::string("???????? // Firmware { ") + FIRMWARE_NAME + " }\n"), std::string::npos);
}

TEST_F(AnalyzerFile, FullDumpsReadBackAsTheirBlocks) {
  const std::string rbf = write("fw.rbf", firmware_bitstream());
  analyze_file(rbf, folder + "full.dat", 0);
  EXPECT_EQ(blocks_of(folder + "full.dat"), blocks_of(rbf));
  EXPECT_EQ(read_text(folder + "full.dat").find("????????"), std::string::npos);
  // CMF and firmware files are dumped in full whatever the mode.
  SOFGEN_CMF_IMAGE plan;
  const std::string cmf = write("lone.cmf", sofgen_cmf_image(plan));
  analyze_file(cmf, folder + "cmf.dat", 1);
  EXPECT_EQ(read_text(folder + "cmf.dat").find("????????"), std::string::npos);
  const std::vector<BYTE> image = build_firmware(folder + "image.fw", SOFGEN_FIRMWARE_IMAGE());
  analyze_file(folder + "image.fw", folder + "fw.dat", 2);
  EXPECT_NE(read_text(folder + "fw.dat").find("{ Block #0 (Firmware action) - Routing: CPU }"), std::string::npos)
      << read_text(folder + "fw.dat").substr(0, 300);
  EXPECT_EQ(read_text(folder + "fw.dat").find("????????"), std::string::npos);
}

// A comment action may hold any bytes: line ends are shown escaped, so that
// the dump of such a bitstream still reads back to its blocks.
TEST_F(AnalyzerFile, CommentsWithLineEndsAndHighBytesReadBack) {
  MAIN_SECTION plan = text_comment_section(2);
  const std::string text = "two\nlines\rand \xE9";
  std::memcpy(plan.blocks[0].second.data() + 8, text.data(), text.size());
  const std::string rbf = write("comment.rbf", build(plan));
  analyze_file(rbf, folder + "comment.dat", 0);
  EXPECT_EQ(blocks_of(folder + "comment.dat"), blocks_of(rbf));
  EXPECT_NE(read_text(folder + "comment.dat").find(" // two\\nlines\\rand \xE9"), std::string::npos);
}

TEST_F(AnalyzerFile, RepairMode) {
  const std::string good = kestro_fixture_path("analysis/good.rbf");
  EXPECT_EQ(error_text([&] { analyze_file(good, folder + "x.dat", 0, true); }), "!repair");
  EXPECT_EQ(error_text([&] { analyze_file(good, folder + "x.rbf", 0, false); }), "repair");
  EXPECT_FALSE(std::filesystem::exists(folder + "x.rbf"));

  // A changed action block: x.rbf holds the repaired bytes, x.dat their dump.
  std::vector<BYTE> bytes = build(text_comment_section(4));
  put_dword(bytes.data() + 0x3C, 0);
  bytes[3 * BLOCK + 64] ^= 0xFF;
  reseal_main(bytes.data());
  const std::string broken = write("broken.rbf", bytes);
  analyze_file(broken, folder + "x.rbf", 1, true);
  const std::vector<std::vector<BYTE>> repaired = blocks_of(folder + "x.rbf");
  EXPECT_GE(repaired.size(), 6u);
  EXPECT_EQ(blocks_of(folder + "x.dat"), repaired);

  // A firmware image stays one: x.fw ends with the input's MFST block.
  const std::vector<BYTE> image = build_firmware(folder + "in.fw", SOFGEN_FIRMWARE_IMAGE());
  analyze_file(folder + "in.fw", folder + "x.fw", 1, true);
  EXPECT_EQ(read_file_bytes(folder + "x.fw"), image);
  EXPECT_TRUE(std::filesystem::exists(folder + "x.dat"));
  EXPECT_EQ(error_text([&] { analyze_file(folder + "in.fw", folder + "x.cmf", 1, true); }),
            "Repaired file " + folder + "x.cmf must be an .rbf or .fw file");
}

// A section without signature descriptor whose section hash is 0: a changed
// action block, or a changed main descriptor (its CRC is all that covers
// it), is repaired into the section the writer makes of the changed blocks,
// its hash blocks from block 1 on and no signature block.
TEST_F(AnalyzerFile, RepairOfASectionWithoutSignatureDescriptor) {
  MAIN_SECTION plan = text_comment_section(4);
  plan.signature = false;
  plan.section_hash = false;
  std::vector<BYTE> bytes = build(plan);
  ASSERT_EQ(bytes.size(), 6u * BLOCK);  // descriptor, hash block, 4 actions
  bytes[3 * BLOCK + 64] ^= 0xFF;
  analyze_file(write("unsigned.rbf", bytes), folder + "x.rbf", 1, true);
  plan.blocks[1].second[64] ^= 0xFF;
  EXPECT_EQ(read_file_bytes(folder + "x.rbf"), build(plan));
  EXPECT_EQ(blocks_of(folder + "x.dat"), blocks_of(folder + "x.rbf"));

  bytes = build(plan);
  put_dword(bytes.data() + 0x90, 0xA5A5A5A5);  // the user code, CRC left
  analyze_file(write("unsigned.rbf", bytes), folder + "x.rbf", 1, true);
  plan.usercode = 0xA5A5A5A5;
  EXPECT_EQ(read_file_bytes(folder + "x.rbf"), build(plan));
}

// Sparse inputs of a gigabyte and more are refused from their size and, for
// a bitstream, its first word, before the rest is read; nothing is written.
TEST_F(AnalyzerFile, LargeInputsAreRefusedFromTheirStart) {
  const std::string size_rule = "data != NULL && size > 0 && (size % _4K_SIZE_) == 0";
  const std::string magic_rule = "magic_num == 0x62294895 || magic_num == 0x97566593";
  struct CASE {
    const char* name;
    uintmax_t size;
    std::string error;
  };
  const CASE cases[] = {
      {"zeros.rbf", uintmax_t{1} << 30, magic_rule},    {"zeros.cert", uintmax_t{1} << 30, magic_rule},
      {"odd.rbf", (uintmax_t{1} << 30) + 1, size_rule}, {"odd.fw", (uintmax_t{1} << 30) + 1, size_rule},
      {"beyond.rbf", uintmax_t{5} << 30, size_rule},
  };
  for (const CASE& c : cases) {
    const std::string input = write(c.name, {});
    std::filesystem::resize_file(input, c.size);
    EXPECT_EQ(error_text([&] { analyze_file(input, folder + "out.dat", 0); }), c.error) << c.name;
    EXPECT_FALSE(std::filesystem::exists(folder + "out.dat")) << c.name;
    std::filesystem::remove(input);
  }
}

// A dump that cannot be written whole is an error and leaves an older dump.
TEST_F(AnalyzerFile, FailedDumpWriteKeepsTheOlderFile) {
  const std::string rbf = write("fw.rbf", firmware_bitstream());
  const std::string dat = folder + "x.dat";
  std::ofstream(dat) << "older dump\n";
  const int status = with_file_size_limit(16 * 1024, [&] {
    const std::string error = error_text([&] { analyze_file(rbf, dat, 0); });
    return error.rfind("Failed to write", 0) == 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_text(dat), "older dump\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);
}
