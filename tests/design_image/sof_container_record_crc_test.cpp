// Container files read straight into their records and written straight
// from them, with the file CRC carried over unchanged records by their
// CRCs as read: the bytes must be exactly those of the plain codec.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "kestro_scratch_dir.h"
#include "kestro_sof_helper.h"
#include "kestro_test_support.h"
#include "zav_common.h"

namespace {

// A record as the test lays it out; the size field comes from data.size().
struct CRC_RECORD {
  uint16_t ptag;
  std::vector<uint8_t> data;
};

// Both helpers write little-endian, low byte first.
void crc_put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void crc_put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A ".sof" file's bytes, with the terminator's CRC taken over them.
std::vector<uint8_t> container(const std::vector<CRC_RECORD>& records) {
  // "SOF" padded to six bytes, then a 16-bit version of 0. The count includes the terminator, so 8
  // records give 9.
  std::vector<uint8_t> out = {'S', 'O', 'F', 0, 0, 0, 0, 0};
  crc_put32(out, static_cast<uint32_t>(records.size() + 1));
  for (const CRC_RECORD& r : records) {
    crc_put16(out, r.ptag);
    crc_put32(out, static_cast<uint32_t>(r.data.size()));
    out.insert(out.end(), r.data.begin(), r.data.end());
  }
  // The terminator is ptag 8 with a 2-byte payload: the CRC over every byte before it, including
  // its own ptag and size, starting at 0xFFFF with the final flag true.
  crc_put16(out, 8);
  crc_put32(out, 2);
  crc_put16(out, ZAV_COMMON::calculate_sof_crc16(out.data(), static_cast<DWORD>(out.size()), 0xFFFF, true));
  return out;
}

// Each byte keeps the low 8 bits of one generator draw.
std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// Sizes around the reader's and writer's piece sizes (64 KiB, 256 KiB),
// small fields between them.
std::vector<CRC_RECORD> sample_records() {
  // A fixed seed gives every run the same payloads.
  std::mt19937 rng(62);
  std::vector<CRC_RECORD> records;
  uint16_t ptag = 20;
  // 65535 and 65536 straddle 64 KiB, 262145 is one past 256 KiB, and 700000 spans several pieces.
  // The ptags run from 20 to 27.
  for (size_t size : {1u, 5u, 65535u, 65536u, 3u, 262145u, 700000u, 2u})
    records.push_back({ptag++, random_bytes(rng, size)});
  return records;
}

class SofContainerRecordCrc : public KestroTest {
 protected:
  std::string path(const std::string& name) const { return (m_dir / name).string(); }
  static void write_bytes(const std::string& file, const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  static std::vector<uint8_t> file_bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // m_dir is declared after m_scratch, so it is initialised from a directory that already exists.
  ScratchDir m_scratch{"sof_record_crc_"};
  const std::filesystem::path m_dir{m_scratch.path()};
};

TEST_F(SofContainerRecordCrc, UnchangedFileComesBackByteExact) {
  const std::vector<CRC_RECORD> records = sample_records();
  const std::vector<uint8_t> bytes = container(records);
  const std::string in = path("in.sof");
  write_bytes(in, bytes);
  // Each round reads the file, checks every record, writes it back and compares bytes, once with
  // the CRC map and once without it.
  for (bool with_crcs : {true, false}) {
    KESTRO_SOF_CONTAINER sof;
    KESTRO_SOF_RECORD_CRCS crcs;
    // false drops the terminator record, so sof.datas holds only the eight payload records.
    KESTRO_SOF_HELPER::read_sof_file(in, sof, false, with_crcs ? &crcs : nullptr);
    ASSERT_EQ(sof.datas.size(), records.size());
    size_t i = 0;
    for (const KESTRO_POF_PTAG_DATA* record : sof.datas) {
      EXPECT_EQ(record->ptag, records[i].ptag);
      EXPECT_EQ(std::vector<uint8_t>(record->data, record->data + record->size), records[i].data) << i;
      ++i;
    }
    // One entry per record, none for the dropped terminator.
    EXPECT_EQ(crcs.size(), with_crcs ? records.size() : 0u);
    const std::string out = path("out.sof");
    KESTRO_SOF_HELPER::write_sof_file(out, sof, with_crcs ? &crcs : nullptr);
    EXPECT_EQ(file_bytes(out), bytes) << with_crcs;
    // The CRC map is empty after the write in both rounds; without a map nothing was ever put in
    // it.
    EXPECT_TRUE(crcs.empty());
  }
}

TEST_F(SofContainerRecordCrc, ChangedRecordsGetTheirBytesCounted) {
  std::vector<CRC_RECORD> records = sample_records();
  const std::string in = path("in.sof");
  write_bytes(in, container(records));
  KESTRO_SOF_CONTAINER sof;
  KESTRO_SOF_RECORD_CRCS crcs;
  KESTRO_SOF_HELPER::read_sof_file(in, sof, false, &crcs);

  // Second record: new bytes in a new array, its entry left behind on
  // purpose (the array no longer matches, so the entry must not be used).
  auto it = std::next(sof.datas.begin());
  // The new array is tracked, and the old one is released through the tracker before the pointer
  // is replaced.
  uint8_t* fresh = new uint8_t[4]{9, 8, 7, 6};
  KESTRO_TRACK_ARRAY(fresh);
  KESTRO_RELEASE_ARRAY((*it)->data);
  (*it)->data = fresh;
  (*it)->size = 4;
  records[1].data = {9, 8, 7, 6};
  // Fourth record removed, its entry erased; one record appended.
  it = std::next(sof.datas.begin(), 3);
  KESTRO_POF_PTAG_DATA* removed = *it;
  sof.datas.erase(it);
  // The map is keyed by record pointer. The entry is erased before the record is freed, so no
  // entry is left for that address.
  crcs.erase(removed);
  KESTRO_RELEASE_OBJECT(removed);
  records.erase(records.begin() + 3);
  auto* added = new KESTRO_POF_PTAG_DATA();
  KESTRO_TRACK_OBJECT(added);
  sof.datas.push_back(added);
  added->ptag = 62;
  added->size = 3;
  added->data = new uint8_t[3]{1, 2, 3};
  KESTRO_TRACK_ARRAY(added->data);
  records.push_back({62, {1, 2, 3}});
  // The count is the records plus the terminator: 8 - 1 + 1 = 8 records, so 9.
  sof.ptag_count = static_cast<uint32_t>(records.size() + 1);

  const std::string out = path("out.sof");
  KESTRO_SOF_HELPER::write_sof_file(out, sof, &crcs);
  // The expected bytes are built fresh from the edited list, so the file CRC must also cover the
  // changed, dropped and added records.
  EXPECT_EQ(file_bytes(out), container(records));
}

TEST_F(SofContainerRecordCrc, FilesThatCannotBeReadWholeAreRefused) {
  const std::vector<uint8_t> good = container(sample_records());
  std::vector<uint8_t> bad_crc = good;
  // Offset 100 lies in the third record's payload (header 12, first record to 19, second to 30),
  // so the stored CRC no longer matches.
  bad_crc[100] ^= 0x01;
  // The stored CRC is the file's last two bytes, low byte first.
  const uint16_t good_crc = static_cast<uint16_t>(good[good.size() - 2] | (good[good.size() - 1] << 8));
  // This is the CRC the reader computes over everything except the stored CRC; the error text
  // reports it first.
  const uint16_t bad_value =
      ZAV_COMMON::calculate_sof_crc16(bad_crc.data(), static_cast<DWORD>(bad_crc.size() - 2), 0xFFFF, true);
  char crc_text[64];
  std::snprintf(crc_text, sizeof(crc_text), "CRC 0x%04X does not match with file CRC 0x%04X", bad_value, good_crc);
  // Cutting at 80000 ends inside the fourth record's payload: its data starts at 65577 and needs
  // 65536 bytes, and that record has ptag 23.
  const std::vector<uint8_t> truncated(good.begin(), good.begin() + 80000);

  // A folder named like a .sof file gives no bytes, so the read fails on the data assertion.
  const std::string folder = path("folder.sof");
  std::filesystem::create_directories(folder);
  const std::string crc_file = path("crc.sof");
  write_bytes(crc_file, bad_crc);
  const std::string short_file = path("short.sof");
  write_bytes(short_file, truncated);
  const struct {
    std::string file;
    std::string text;
  } cases[] = {
      {folder, "data != NULL && size > 0"},
      {crc_file, "SOF/PMSF/DMSF file " + crc_file + " " + crc_text},
      {short_file,
       "SOF/PMSF/DMSF file " + short_file + " (80000 BYTE) does not have enought space to get ptag (23) data"},
  };
  for (const auto& c : cases) {
    KESTRO_SOF_CONTAINER sof;
    KESTRO_SOF_RECORD_CRCS crcs;
    expect_internal_error([&] { KESTRO_SOF_HELPER::read_sof_file(c.file, sof, false, &crcs); }, c.text);
    // A refused read leaves neither records nor CRC entries behind.
    EXPECT_TRUE(sof.datas.empty());
    EXPECT_TRUE(crcs.empty());
  }
}

}  // namespace
