// Analysis entry points: ".rbf" files into typed items, their part number,
// integrity, a design image's report and a descriptor's hash kind.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kestro_bitstream_analyzer.h"
#include "kestro_bitstream_builders.h"
#include "kestro_mgr.h"
#include "kestro_scratch_dir.h"
#include "kestro_test_support.h"
#include "sofgen.h"
#include "zav_pof.h"

namespace {
using namespace kestro_builders;
using BYTES = std::vector<BYTE>;
namespace fs = std::filesystem;

// TK5-SYN-A1 of the synthetic parts list: part-number index 4, stored + 1.
constexpr QWORD TK5_PART_FIELD = 4 + 1;

// A SHA-384 main section of `blocks` comment blocks after its two
// descriptors, naming TK5-SYN-A1 unless told otherwise.
BYTES main_section(DWORD blocks, const std::string& name = "IO", QWORD part = TK5_PART_FIELD) {
  return comment_section(name, blocks, part);
}

class Analysis : public KestroTest {
 protected:
  void TearDown() override {
    for (KESTRO_DATA& item : items) delete[] item.data;
    KestroTest::TearDown();
  }
  std::string write(const std::string& name, const BYTES& bytes) {
    const std::string path = folder + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  std::string analyze(const BYTES& bytes) { return KESTRO_MGR::analyze_bitstream(write("in.rbf", bytes), items, info); }
  std::vector<uint32_t> item_types() const {
    std::vector<uint32_t> types;
    for (const KESTRO_DATA& item : items) types.push_back(item.type);
    return types;
  }

  ScratchDir scratch{"kestro_api_analysis_"};
  const std::string folder = scratch.path() + "/";
  std::vector<KESTRO_DATA> items;
  KESTRO_BITSTREAM_INFO info;
};

TEST_F(Analysis, CmfAndMainSectionBecomeTypedItems) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  const BYTES cmf = sofgen_cmf_image(SOFGEN_CMF_IMAGE{});
  const BYTES io = main_section(1);
  const BYTES file = join({cmf, io});
  ASSERT_EQ(analyze(file), "");
  // The section: its two descriptors, a hash block and the comment block.
  EXPECT_EQ(item_types(), (std::vector<uint32_t>{KESTRO_DATA_TYPE_CMF, KESTRO_DATA_TYPE_IO, 1, 1, 1}));
  EXPECT_EQ(info.opn, "TK5-SYN-A1");
  EXPECT_EQ(info.family, "tuskar");
  EXPECT_TRUE(info.valid);
  // The items are the file, in order, and belong to the caller alone.
  BYTES joined;
  for (const KESTRO_DATA& item : items) joined.insert(joined.end(), item.data, item.data + item.size);
  EXPECT_EQ(joined, file);
  EXPECT_EQ(items[0].size, cmf.size());
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);

  // A CORE section after the IO section restarts the place count.
  for (KESTRO_DATA& item : items) delete[] item.data;
  items.clear();
  ASSERT_EQ(analyze(join({cmf, io, main_section(2, "CORE")})), "");
  EXPECT_EQ(item_types(), (std::vector<uint32_t>{2, 3, 1, 1, 1, 4, 1, 1, 1, 1}));
}

TEST_F(Analysis, FileProblemsComeBackAsText) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  BYTES bad_magic(2 * BLOCK);
  put_dword(bad_magic.data(), 0x12345678);
  BYTES broken = join({sofgen_cmf_image(SOFGEN_CMF_IMAGE{}), main_section(1)});
  broken[3 * BLOCK + 2 * BLOCK + 100] ^= 1;  // the comment block no longer matches its digest
  struct CASE {
    BYTES bytes;
    std::string text;
  };
  const CASE cases[] = {
      {BYTES(), "Fail to read file"},
      {BYTES(BLOCK), "File size must be at least 8K Bytes and multiple of 4K Byts, but found 4096 Bytes"},
      {BYTES(3 * BLOCK + 4), "File size must be at least 8K Bytes and multiple of 4K Byts, but found 12292 Bytes"},
      {bad_magic, "Magic word expects to be 0x62294895 or 0x97566593, but found 0x12345678"},
      {main_section(1, "IO", 0), "Not able to find OPN information"},
      {broken, "Fail to check bitstream integrity"},
  };
  for (const CASE& c : cases) {
    for (bool assertion : {true, false}) {
      KESTRO_SETTING_MGR::set_assertion(assertion);
      EXPECT_EQ(analyze(c.bytes), c.text);
      EXPECT_TRUE(items.empty()) << c.text;
      // The switch is the caller's again, and nothing is left behind.
      EXPECT_EQ(KESTRO_SETTING_MGR::get_assertion(), assertion);
      EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u) << c.text;
    }
  }
}

// The layout road answers every file as the item road does, with items that
// carry no bytes and nothing left behind.
TEST_F(Analysis, LayoutIsTheAnalysisWithoutTheBytes) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  const BYTES cmf = sofgen_cmf_image(SOFGEN_CMF_IMAGE{});
  BYTES broken = join({cmf, main_section(3), main_section(2, "CORE")});
  broken[broken.size() - 100] ^= 1;  // the last block of CORE no longer matches its digest
  BYTES bad_magic(2 * BLOCK);
  put_dword(bad_magic.data(), 0x12345678);
  const BYTES files[] = {join({cmf, main_section(1), main_section(40, "CORE")}),
                         main_section(2),
                         broken,
                         bad_magic,
                         main_section(1, "IO", 0),
                         BYTES(BLOCK)};
  for (const BYTES& bytes : files) {
    info = KESTRO_BITSTREAM_INFO();
    const std::string expected = analyze(bytes);
    std::vector<KESTRO_DATA> layout;
    KESTRO_BITSTREAM_INFO layout_info;
    const std::string text = KESTRO_MGR::analyze_bitstream_layout(folder + "in.rbf", layout, layout_info);
    EXPECT_EQ(text, expected);
    ASSERT_EQ(layout.size(), items.size()) << text;
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(layout[i].size, items[i].size) << i;
      EXPECT_EQ(layout[i].type, items[i].type) << i;
      EXPECT_EQ(layout[i].data, nullptr) << i;
    }
    EXPECT_EQ(layout_info.opn, info.opn);
    EXPECT_EQ(layout_info.family, info.family);
    EXPECT_EQ(layout_info.usercode, info.usercode);
    EXPECT_EQ(layout_info.valid, info.valid);
    for (KESTRO_DATA& item : items) delete[] item.data;
    items.clear();
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u) << text;
  }
}

TEST_F(Analysis, NamesMustBeExistingRbfFiles) {
  const std::string dat = write("in.dat", main_section(1));
  for (const std::string& name : {std::string(), dat, folder + "missing.rbf"}) {
    expect_internal_error([&] { KESTRO_MGR::analyze_bitstream(name, items, info); },
                          "RBF file " + name + " must be exist and with extension \".rbf\"");
    expect_internal_error([&] { KESTRO_MGR::analyze_bitstream_layout(name, items, info); },
                          "RBF file " + name + " must be exist and with extension \".rbf\"");
    expect_internal_error([&] { KESTRO_MGR::get_rbf_opn_info(name); },
                          "RBF file " + name + " must be exist and with extension \".rbf\"");
  }
}

TEST_F(Analysis, PartNumberAndFamily) {
  EXPECT_EQ(KESTRO_MGR::get_rbf_opn_info(write("a.rbf", main_section(1))),
            (std::vector<std::string>{"TK5-SYN-A1", "tuskar"}));
  // Only the size counts, not the magic or the analysis.
  BYTES cut = main_section(1);
  cut.resize(BLOCK);
  for (const BYTES& bytes : {main_section(1, "IO", 0), cut, BYTES(2 * BLOCK, 0x55)})
    EXPECT_TRUE(KESTRO_MGR::get_rbf_opn_info(write("b.rbf", bytes)).empty());
}

TEST_F(Analysis, IntegrityIsTheAnalyserCheck) {
  EXPECT_EQ(KESTRO_MGR::check_bitstream_integrity(write("good.rbf", main_section(2)), 0), "");
  EXPECT_EQ(KESTRO_MGR::check_bitstream_integrity(write("odd.rbf", BYTES(5000)), 0),
            "File size is 5000 Bytes, which is not multiple of 4 KBytes");
}

// Sparse files of a gigabyte and more: each reader refuses them from their
// size and first word, before the rest is read.
TEST_F(Analysis, LargeFilesAreRefusedFromTheirSizeAndFirstWord) {
  auto sparse = [&](const std::string& name, uintmax_t size) {
    const std::string path = write(name, BYTES());
    fs::resize_file(path, size);
    return path;
  };
  const std::string zeros = sparse("zeros.rbf", uintmax_t{1} << 30);
  const std::string odd = sparse("odd.rbf", (uintmax_t{1} << 30) + 1);
  const std::string beyond = sparse("beyond.rbf", uintmax_t{5} << 30);  // past the 32-bit size count
  EXPECT_EQ(KESTRO_MGR::analyze_bitstream(zeros, items, info),
            "Magic word expects to be 0x62294895 or 0x97566593, but found 0x00000000");
  EXPECT_EQ(KESTRO_MGR::analyze_bitstream(odd, items, info),
            "File size must be at least 8K Bytes and multiple of 4K Byts, but found 1073741825 Bytes");
  EXPECT_EQ(KESTRO_MGR::analyze_bitstream(beyond, items, info), "Fail to read file");
  EXPECT_EQ(KESTRO_MGR::check_bitstream_integrity(zeros, 0),
            "Unrecognized section magic number 0x00000000 at block #0");
  EXPECT_EQ(KESTRO_MGR::check_bitstream_integrity(odd, 0),
            "File size is 1073741825 Bytes, which is not multiple of 4 KBytes");
  EXPECT_EQ(KESTRO_MGR::check_bitstream_integrity(beyond, 0), "Fail to read " + beyond + " or the file is empty");
  for (const std::string& file : {zeros, odd, beyond}) EXPECT_TRUE(KESTRO_MGR::get_rbf_opn_info(file).empty()) << file;
  EXPECT_TRUE(items.empty());
}

// The readers behind verify, dump and opn check the first section's
// descriptor (its magic, its CRC, a section size within the file) before
// they read the rest: a sparse file of 4 GiB - 4 KB whose first block is no
// section is refused from that block.
TEST_F(Analysis, FirstSectionIsCheckedBeforeTheRestIsRead) {
  const BYTES cmf = sofgen_cmf_image(SOFGEN_CMF_IMAGE{});
  BYTES cmf_magic(BLOCK);
  put_dword(cmf_magic.data(), KESTRO_CMF_MAGIC);
  BYTES broken_cmf(cmf.begin(), cmf.begin() + BLOCK);
  broken_cmf[0x100] ^= 1;
  BYTES long_cmf(cmf.begin(), cmf.begin() + BLOCK);
  put_dword(&long_cmf[0x408], 0xFFFFFFFF);  // past the file of 0xFFFFF000 bytes
  const BYTES io = main_section(1);
  BYTES broken_io(io.begin(), io.begin() + BLOCK);
  broken_io[0x100] ^= 1;
  BYTES cert(BLOCK);
  put_dword(cert.data(), KESTRO_DESCRIPTOR_MAGIC);
  put_dword(&cert[8], 2 * BLOCK);
  std::memcpy(&cert[12], "CERT", 4);
  struct CASE {
    const char* name;
    BYTES first;
    std::string reason;
  };
  const CASE cases[] = {
      {"cmf_magic.rbf", cmf_magic, "magic_num == 0x97566593"},
      {"broken_cmf.rbf", broken_cmf,
       stl_sprintf("Main Descriptor CRC mismatch, expect 0x%08X but found 0x%08X", get_dword(&cmf[0x3B4]),
                   descriptor_crc(broken_cmf.data(), 0x3B4))},
      {"long_cmf.rbf", long_cmf, "index == size"},
      {"broken_io.rbf", broken_io,
       stl_sprintf("Main Descriptor CRC mismatch, expect 0x%08X but found 0x%08X", get_dword(&io[0xFFC]),
                   descriptor_crc(broken_io.data(), 0xFFC))},
      {"cert.rbf", cert,
       stl_sprintf("CERT Descriptor Block CRC mismatch, expect 0x%08X but found 0x%08X", 0u,
                   descriptor_crc(cert.data(), 0xFFC))},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.name, c.first);
    fs::resize_file(path, 0xFFFFF000);
    KESTRO_SETTING_MGR::set_assertion_error("");
    EXPECT_EQ(KESTRO_MGR::analyze_bitstream_layout(path, items, info), "Fail to check bitstream integrity");
    EXPECT_EQ(KESTRO_SETTING_MGR::get_assertion_error(), c.reason);
    EXPECT_EQ(KESTRO_MGR::analyze_bitstream(path, items, info), "Fail to check bitstream integrity");
    EXPECT_TRUE(KESTRO_MGR::get_rbf_opn_info(path).empty());
    expect_internal_error(
        [&] { KESTRO_BITSTREAM_ANALYZER::analyze_file(path, folder + "out.dat", "tuskar", 1, false, true, 0); },
        c.reason);
    EXPECT_TRUE(items.empty());
  }
  // Repair renews a main descriptor's CRC: it is not refused for it.
  BYTES repairable = io;
  repairable[0x100] ^= 1;
  const std::string path = write("repairable.rbf", repairable);
  EXPECT_EQ(error_text([&] {
              KESTRO_BITSTREAM_ANALYZER::analyze_file(path, folder + "repaired.rbf", "tuskar", 1, true, true, 0);
            }),
            "<no error>");
}

TEST_F(Analysis, HashKindFields) {
  struct CASE {
    BYTE field;
    const char* kind;
  };
  // Only bits 0 and 1 count, and only the value 1 means SHA-384.
  const CASE cases[] = {{0, "SHA_256"}, {1, "SHA_384"}, {2, "SHA_256"}, {3, "SHA_256"}, {0xFD, "SHA_384"}};
  for (const CASE& c : cases) {
    BYTES block(BLOCK, 0);
    block[40] = c.field;
    EXPECT_EQ(KESTRO_MGR::get_bitstream_hash(block.data(), false), c.kind) << int(c.field);
    EXPECT_EQ(KESTRO_MGR::get_bitstream_hash(block.data(), true), "SHA_256") << int(c.field);
    block[0x428] = c.field;
    EXPECT_EQ(KESTRO_MGR::get_bitstream_hash(block.data(), true), c.kind) << int(c.field);
  }
  expect_internal_error([] { KESTRO_MGR::get_bitstream_hash(nullptr, false); }, "data != NULL");
}

// The report goes through a temporary file in TMPDIR, which is gone again on
// every path.
class SofIntegrity : public Analysis {
 protected:
  void SetUp() override {
    Analysis::SetUp();
    const char* old = std::getenv("TMPDIR");
    had_tmpdir = old != nullptr;
    if (had_tmpdir) old_tmpdir = old;
    temp = folder + "tmp/";
    fs::create_directories(temp);
    setenv("TMPDIR", temp.c_str(), 1);
  }
  void TearDown() override {
    if (had_tmpdir)
      setenv("TMPDIR", old_tmpdir.c_str(), 1);
    else
      unsetenv("TMPDIR");
    Analysis::TearDown();
  }
  bool temp_is_empty() const { return fs::is_empty(temp); }

  std::string temp;
  std::string old_tmpdir;
  bool had_tmpdir = false;
};

TEST_F(SofIntegrity, ReportOfBuilderImage) {
  SOFGEN_IMAGE image;
  ASSERT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_PATTERN, image), "");
  const std::string sof = folder + "tk5.sof";
  ASSERT_EQ(image.write(sof), "");
  const std::string report = KESTRO_MGR::check_sof_integrity(sof);
  EXPECT_EQ(report.rfind("Design image report\n", 0), 0u) << report;
  const std::string pass = "Result: PASS\n";
  ASSERT_GE(report.size(), pass.size());
  EXPECT_EQ(report.substr(report.size() - pass.size()), pass);
  EXPECT_TRUE(temp_is_empty());

  // A damaged image and a missing one are reported, not raised.
  image.faults.flip_crc = true;
  ASSERT_EQ(image.write(sof), "");
  EXPECT_NE(KESTRO_MGR::check_sof_integrity(sof).find("Result: FAIL"), std::string::npos);
  EXPECT_NE(KESTRO_MGR::check_sof_integrity(folder + "missing.sof").find("Result: FAIL"), std::string::npos);
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(SofIntegrity, NoReportFileIsAnInternalError) {
  setenv("TMPDIR", (folder + "no_such_folder").c_str(), 1);
  expect_internal_error([&] { KESTRO_MGR::check_sof_integrity(folder + "x.sof"); }, "temp_file.good()");
  // A parser that cannot be made fails after the file exists: it goes all the same.
  setenv("TMPDIR", temp.c_str(), 1);
  struct NO_PARSER : POF_IPARSER_FACTORY {
    POF_REPORT_PARSER* create_report_parser(std::ostream&) override { return nullptr; }
    bool parse(POF_TRANSPORT*, POF_REPORT_PARSER*) override { return false; }
  } no_parser;
  POF_IPARSER_FACTORY* previous = pof_override_parser_factory(&no_parser);
  expect_internal_error([&] { KESTRO_MGR::check_sof_integrity(folder + "x.sof"); }, "parser != NULL");
  pof_override_parser_factory(previous);
  EXPECT_TRUE(temp_is_empty());
}

}  // namespace
