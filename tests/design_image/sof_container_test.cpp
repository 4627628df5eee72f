// The container codec over bytes: the exact layout, every refusal with its
// text, and byte-exact round trips.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "kestro_scratch_dir.h"
#include "kestro_sof_helper.h"
#include "kestro_test_child.h"
#include "kestro_test_support.h"
#include "zav_common.h"

namespace {

using SofContainer = KestroTest;

struct RECORD {
  uint16_t ptag;
  std::vector<uint8_t> data;
};

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A container as a file holds it; the terminator's CRC is right unless the
// caller breaks it afterwards.
std::vector<uint8_t> container(const std::string& type, uint32_t count, const std::vector<RECORD>& records,
                               uint16_t version = 0) {
  // The type text is padded or cut to six bytes. The version and count are taken as given, so
  // tests can write counts that disagree with the records.
  std::vector<uint8_t> out(type.begin(), type.end());
  out.resize(6, 0);
  put16(out, version);
  put32(out, count);
  for (const RECORD& r : records) {
    put16(out, r.ptag);
    put32(out, static_cast<uint32_t>(r.data.size()));
    out.insert(out.end(), r.data.begin(), r.data.end());
  }
  // The terminator (ptag 8, size 2) carries the CRC of every byte before it.
  put16(out, 8);
  put32(out, 2);
  put16(out, ZAV_COMMON::calculate_sof_crc16(out.data(), static_cast<DWORD>(out.size()), 0xFFFF, true));
  return out;
}

// The same bytes that container("SOF", 2, {{2, "ABC"}}) produces, as the last check of
// WritesTheExactBytes shows.
const std::vector<uint8_t> kGolden = {0x53, 0x4F, 0x46, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
                                      0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x41, 0x42,
                                      0x43, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x73, 0x1E};

// Returns 1, 2 or 3 for .sof, .pmsf and .dmsf, or 0 otherwise. The length test means a bare ".sof"
// gives 0, and the match is case-sensitive.
uint32_t extension_of(const std::string& name) {
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sof") == 0) return 1;
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".pmsf") == 0) return 2;
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".dmsf") == 0) return 3;
  return 0;
}

void read(const std::string& name, const std::vector<uint8_t>& bytes, KESTRO_SOF_CONTAINER& out,
          bool keep_terminator = false) {
  KESTRO_SOF_HELPER::read_sof_data(name, extension_of(name), bytes.data(), static_cast<uint32_t>(bytes.size()), out,
                                   keep_terminator);
}

// Both the record and its payload are registered with the tracker, so they can later be released
// through it.
KESTRO_POF_PTAG_DATA* make_record(uint16_t ptag, const std::string& text) {
  auto* record = new KESTRO_POF_PTAG_DATA();
  KESTRO_TRACK_OBJECT(record);
  record->ptag = ptag;
  record->size = static_cast<uint32_t>(text.size());
  record->data = new uint8_t[text.size()];
  KESTRO_TRACK_ARRAY(record->data);
  std::memcpy(record->data, text.data(), text.size());
  return record;
}

// With the final flag true the result is the complement of the flag-false result. Chaining one
// byte at a time, each result the next init, then complementing once, equals the one-pass value.
// Zero length returns the init.
TEST(SofCrc16, CheckValueAndChaining) {
  const uint8_t* check = reinterpret_cast<const uint8_t*>("123456789");
  EXPECT_EQ(ZAV_COMMON::calculate_sof_crc16(check, 9, 0xFFFF, true), 0x906E);
  EXPECT_EQ(ZAV_COMMON::calculate_sof_crc16(check, 9, 0xFFFF, false), 0x6F91);
  // Byte by byte, each running value the next init, complemented at the end.
  uint16_t running = 0xFFFF;
  for (int i = 0; i < 9; ++i) running = ZAV_COMMON::calculate_sof_crc16(check + i, 1, running, false);
  EXPECT_EQ(static_cast<uint16_t>(~running), 0x906E);
  EXPECT_EQ(ZAV_COMMON::calculate_sof_crc16(nullptr, 0, 0x1234, false), 0x1234);
}

TEST_F(SofContainer, WritesTheExactBytes) {
  KESTRO_SOF_CONTAINER sof;
  std::memcpy(sof.type, "SOF", 3);
  sof.ptag_count = 2;
  sof.datas.push_back(make_record(2, "ABC"));
  std::vector<uint8_t> bytes;
  // The write moves the records out of the container, so datas is empty afterwards.
  KESTRO_SOF_HELPER::write_sof_data(sof, bytes);
  EXPECT_EQ(bytes, kGolden);
  EXPECT_TRUE(sof.datas.empty());
  // Ties the test helper to the writer, so later tests may build their inputs with it.
  EXPECT_EQ(container("SOF", 2, {{2, {'A', 'B', 'C'}}}), kGolden);
}

TEST_F(SofContainer, ReadsAndWritesBackByteForByte) {
  // Count 4 covers three records plus the terminator. The non-zero version must survive the round
  // trip.
  const std::vector<uint8_t> file =
      container("PMSF", 4, {{1, {'q', 0}}, {61, std::vector<uint8_t>(300, 0xA5)}, {60, {1, 2, 3, 4}}}, 0x1234);
  KESTRO_SOF_CONTAINER sof;
  read("x.pmsf", file, sof);
  EXPECT_EQ(sof.version, 0x1234);
  EXPECT_EQ(sof.ptag_count, 4u);
  ASSERT_EQ(sof.datas.size(), 3u);
  EXPECT_EQ(sof.datas.front()->ptag, 1);
  EXPECT_EQ(sof.datas.back()->ptag, 60);
  std::vector<uint8_t> again;
  KESTRO_SOF_HELPER::write_sof_data(sof, again);
  EXPECT_EQ(again, file);
}

TEST_F(SofContainer, KeepTerminatorReadsAnyExtension) {
  KESTRO_SOF_CONTAINER sof;
  // Keeping the terminator gives two records, the last being ptag 8, and allows a name with none
  // of the three extensions.
  read("x.bin", kGolden, sof, true);
  ASSERT_EQ(sof.datas.size(), 2u);
  EXPECT_EQ(sof.datas.back()->ptag, 8);
  // Any type is read when the name has none of the three extensions...
  KESTRO_SOF_CONTAINER other;
  read("x.bin", container("XYZ", 2, {{2, {'A'}}}), other, true);
  EXPECT_EQ(other.datas.size(), 2u);
  // ...but one of them is still type-tested.
  KESTRO_SOF_CONTAINER tested;
  expect_internal_error([&] { read("x.dmsf", kGolden, tested, true); },
                        "DMSF file x.dmsf does not match the file type - SOF");
}

TEST_F(SofContainer, SofTypes) {
  KESTRO_SOF_CONTAINER sof;
  read("t.sof", container("SOF_1", 2, {{2, {'A'}}}), sof);
  // A six-byte type of "SOF_1" plus padding reads back whole and is accepted for .sof.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sof.type)), "SOF_1");
}

TEST_F(SofContainer, RefusesMalformedFiles) {
  std::vector<uint8_t> swapped = kGolden;
  // Indexes 27 and 28 are the CRC, so swapping them reverses its byte order.
  std::swap(swapped[27], swapped[28]);
  std::vector<uint8_t> huge = container("SOF", 3, {{2, {'A'}}, {3, {'B'}}});
  // ptag 3's size field set to 0xFFFFFFFF: 64-bit arithmetic must refuse it.
  huge[12 + 7 + 2] = huge[12 + 7 + 3] = huge[12 + 7 + 4] = huge[12 + 7 + 5] = 0xFF;
  // A ptag-8 record placed before the real terminator.
  std::vector<uint8_t> late_terminator = container("SOF", 3, {{8, {0, 0}}, {2, {'A'}}});
  std::vector<uint8_t> no_terminator = container("SOF", 2, {{2, {'A'}}});
  // Index 19 is the low byte of the terminator's ptag.
  no_terminator[19] = 9;  // the terminator's ptag becomes 9
  std::vector<uint8_t> long_terminator = container("SOF", 2, {{2, {'A'}}});
  // Index 21 is the low byte of the terminator's size. Two bytes are appended so the file stays
  // long enough, and the size check then refuses it.
  long_terminator[21] = 4;
  long_terminator.insert(long_terminator.end(), {0, 0});
  const struct {
    const char* what;
    std::string name;
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"6 bytes",
       "t.sof",
       {'S', 'O', 'F', 0, 0, 0},
       "SOF/PMSF/DMSF file t.sof (6 BYTE) does not have enought space to get file type"},
      {"no version",
       "t.sof",
       {'S', 'O', 'F', 0, 0, 0, 0, 0},
       "SOF/PMSF/DMSF file t.sof (8 BYTE) does not have enought space to get file version"},
      {"no count",
       "t.sof",
       {'S', 'O', 'F', 0, 0, 0, 0, 0, 2, 0, 0, 0},
       "SOF/PMSF/DMSF file t.sof (12 BYTE) does not have enought space to get ptag count"},
      {"SOF_2", "t.sof", container("SOF_2", 2, {{2, {'A'}}}), "SOF file t.sof does not match the file type - SOF_2"},
      {"sof in pmsf", "t.pmsf", kGolden, "PMSF file t.pmsf does not match the file type - SOF"},
      {"count 1", "t.sof", container("SOF", 1, {}), "SOF/PMSF/DMSF file t.sof must at least have two ptags"},
      {"too many records", "t.sof", container("SOF", 2, {{2, {'A'}}, {3, {'B'}}}), "ptag_index <= sof_data.ptag_count"},
      {"too few records", "t.sof", container("SOF", 3, {{2, {'A'}}}),
       "SOF/PMSF/DMSF file t.sof cannot match the read ptag (2) with file ptag count (3)"},
      {"ptag 0", "t.sof", container("SOF", 2, {{0, {'A'}}}), "SOF/PMSF/DMSF file t.sof contain ptag with ZERO value"},
      {"size 0", "t.sof", container("SOF", 3, {{2, {}}, {3, {'B'}}}), "SOF/PMSF/DMSF file t.sof ptag 2 must have data"},
      {"size 0xFFFFFFFF", "t.sof", huge,
       "SOF/PMSF/DMSF file t.sof (34 BYTE) does not have enought space to get ptag (3) data"},
      {"cut in a ptag", "t.sof", std::vector<uint8_t>(kGolden.begin(), kGolden.begin() + 13),
       "SOF/PMSF/DMSF file t.sof (13 BYTE) does not have enought space to get ptag"},
      {"cut in a size", "t.sof", std::vector<uint8_t>(kGolden.begin(), kGolden.begin() + 17),
       "SOF/PMSF/DMSF file t.sof (17 BYTE) does not have enought space to get ptag (2) data size"},
      {"terminator first", "t.sof", late_terminator,
       "SOF/PMSF/DMSF file t.sof should not find terminator ptag before file end"},
      {"no terminator", "t.sof", no_terminator, "SOF/PMSF/DMSF file t.sof must end with terminator ptag"},
      {"terminator of 4", "t.sof", long_terminator,
       "SOF/PMSF/DMSF file t.sof terminator ptag CRC data should be 2 BYTE, but found 4 BYTE"},
      {"swapped CRC", "t.sof", swapped, "SOF/PMSF/DMSF file t.sof CRC 0x1E73 does not match with file CRC 0x731E"},
  };
  // Keep the container's records alive across the errors, so the tracker
  // shows that a failed read leaves nothing behind.
  KESTRO_SETTING_MGR::set_memory_track(true);
  KESTRO_SETTING_MGR::set_test_assertion(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KESTRO_SOF_CONTAINER sof;
    expect_internal_error([&] { read(c.name, c.bytes, sof); }, c.error);
    EXPECT_TRUE(sof.datas.empty());
    // After each failed read no tracked allocation remains.
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  }
}

// The writer refuses an empty record list and a first record with the terminator's ptag 8.
TEST_F(SofContainer, WriterRefusals) {
  KESTRO_SOF_CONTAINER empty;
  std::vector<uint8_t> out;
  expect_internal_error([&] { KESTRO_SOF_HELPER::write_sof_data(empty, out); }, "sof_data.datas.size()");
  KESTRO_SOF_CONTAINER with_terminator;
  with_terminator.datas.push_back(make_record(8, "AB"));
  expect_internal_error([&] { KESTRO_SOF_HELPER::write_sof_data(with_terminator, out); },
                        "sof_data.datas.front()->ptag != 8");
}

TEST_F(SofContainer, PtagNames) {
  // The table has 55 entries. Name 55 ends with a space, and ptags 0 and 10 both fall back to
  // "UNKNOWN".
  EXPECT_EQ(KESTRO_PTAG_NAME_TABLE.size(), 55u);
  EXPECT_EQ(KESTRO_SOF_HELPER::get_ptag_name(55), "PB_DATA ");
  EXPECT_EQ(KESTRO_SOF_HELPER::get_ptag_name(10), "UNKNOWN");
  EXPECT_EQ(KESTRO_SOF_HELPER::get_ptag_name(62), "BOOTLOADER");
  EXPECT_EQ(KESTRO_SOF_HELPER::get_ptag_name(0), "UNKNOWN");
}

}  // namespace

namespace {

class SofContainerFile : public KestroTest {
 protected:
  std::string path(const std::string& name) const { return (m_dir / name).string(); }
  static std::vector<uint8_t> file_bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // Lists the scratch folder, so a test can show that no temporary file is left behind.
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir))
      result.push_back(entry.path().filename().string());
    return result;
  }
  ScratchDir m_scratch{"sof_container_"};
  const std::filesystem::path m_dir{m_scratch.path()};
};

TEST_F(SofContainerFile, WritesWholeOrNotAtAll) {
  const std::string file = path("out.sof");
  KESTRO_SOF_CONTAINER sof;
  std::memcpy(sof.type, "SOF", 3);
  sof.ptag_count = 2;
  sof.datas.push_back(make_record(2, "ABC"));
  KESTRO_SOF_HELPER::write_sof_file(file, sof);
  EXPECT_EQ(file_bytes(file), kGolden);

  // A file that may not grow past 10 bytes: the write fails, names the file,
  // and the earlier image stays whole with no temporary left behind.
  EXPECT_EQ(0, with_file_size_limit(10, [&] {
              KESTRO_SOF_CONTAINER big;
              std::memcpy(big.type, "SOF", 3);
              big.ptag_count = 2;
              big.datas.push_back(make_record(2, std::string(100, 'x')));
              const std::string text = error_text([&] { KESTRO_SOF_HELPER::write_sof_file(file, big); });
              // rfind with position 0 is a prefix test, so only the start of the message is fixed.
              return text.rfind("Fail to write file " + file + ": ", 0) == 0;
            }));
  EXPECT_EQ(file_bytes(file), kGolden);
  // Only the first image is present: the failed write left no other file.
  EXPECT_EQ(names(), std::vector<std::string>{"out.sof"});

  // Missing folders are made first; a file where a folder should be refuses
  // the image as that file, with the reason.
  const auto fill = [](KESTRO_SOF_CONTAINER& sof) {
    std::memcpy(sof.type, "SOF", 3);
    sof.ptag_count = 2;
    sof.datas.push_back(make_record(2, "ABC"));
  };
  KESTRO_SOF_CONTAINER made;
  fill(made);
  KESTRO_SOF_HELPER::write_sof_file(path("no/such/folder/x.sof"), made);
  EXPECT_EQ(file_bytes(path("no/such/folder/x.sof")), kGolden);
  KESTRO_SOF_CONTAINER blocked;
  fill(blocked);
  // A regular file stands where a folder is needed.
  const std::string behind_file = file + "/x.sof";
  try {
    KESTRO_SOF_HELPER::write_sof_file(behind_file, blocked);
    ADD_FAILURE() << "written behind a file";
  } catch (const KESTRO_INPUT_REFUSAL& refusal) {
    EXPECT_EQ(refusal.source(), behind_file);
    EXPECT_EQ(std::string(refusal.what()),
              "Fail to open file " + behind_file + " to write: folder " + file + ": Not a directory");
  }
  EXPECT_EQ(file_bytes(file), kGolden);
}

}  // namespace

namespace {

TEST_F(SofContainerFile, ReadsFilesByExtension) {
  const std::string golden = path("t.sof");
  std::ofstream(golden, std::ios::binary).write(reinterpret_cast<const char*>(kGolden.data()), kGolden.size());
  KESTRO_SOF_CONTAINER sof;
  KESTRO_SOF_HELPER::read_sof_file(golden, sof, false);
  ASSERT_EQ(sof.datas.size(), 1u);
  EXPECT_EQ(sof.datas.front()->ptag, 2);
  EXPECT_EQ(sof.ptag_count, 2u);

  const std::string bin = path("x.bin");
  std::filesystem::copy_file(golden, bin);
  KESTRO_SOF_CONTAINER kept;
  // With the terminator kept, a .bin name is read; without it, the same file is refused.
  KESTRO_SOF_HELPER::read_sof_file(bin, kept, true);
  EXPECT_EQ(kept.datas.back()->ptag, 8);

  KESTRO_SOF_CONTAINER refused;
  expect_internal_error([&] { KESTRO_SOF_HELPER::read_sof_file(bin, refused, false); },
                        "File " + bin + " should have .sof, .pmsf and .dmsf extension");
  const std::string missing = path("missing.pmsf");
  expect_internal_error([&] { KESTRO_SOF_HELPER::read_sof_file(missing, refused, false); },
                        "File " + missing + " does not exist");
  const std::string empty = path("empty.dmsf");
  std::ofstream(empty).close();
  // An empty file gives no data, so it fails on the data assertion.
  expect_internal_error([&] { KESTRO_SOF_HELPER::read_sof_file(empty, refused, false); }, "data != NULL && size > 0");

  EXPECT_EQ(ZAV_COMMON::get_extension(golden), ".sof");
  // A dot in a folder name does not count as an extension.
  EXPECT_EQ(ZAV_COMMON::get_extension("dir.v2/name"), "");
  EXPECT_EQ(ZAV_COMMON::get_extension("a.b.pmsf"), ".pmsf");
}

}  // namespace
