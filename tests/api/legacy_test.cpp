// The CRC, creator and comment of a legacy programming file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_mgr.h"
#include "kestro_sof_helper.h"
#include "kestro_test_support.h"
#include "zip_fixture.h"

namespace {

struct RECORD {
  uint16_t ptag;
  std::string bytes;
};

class LegacyFile : public KestroTest {
 protected:
  // A container of another kind than a design image, with these records and
  // the terminator that the container writer adds.
  std::string write(const std::string& name, const std::vector<RECORD>& records) {
    KESTRO_SOF_CONTAINER sof;
    const uint8_t type[6] = {'P', 'O', 'F', 0, 0, 0};
    std::copy(type, type + 6, sof.type);
    for (const RECORD& r : records) {
      KESTRO_POF_PTAG_DATA* record = new KESTRO_POF_PTAG_DATA();
      KESTRO_TRACK_OBJECT(record);
      sof.datas.push_back(record);
      record->ptag = r.ptag;
      record->size = static_cast<uint32_t>(r.bytes.size());
      record->data = new uint8_t[r.bytes.size()];
      KESTRO_TRACK_ARRAY(record->data);
      std::copy(r.bytes.begin(), r.bytes.end(), record->data);
    }
    sof.ptag_count = static_cast<uint32_t>(records.size()) + 1;
    const std::string path = scratch.file(name);
    KESTRO_SOF_HELPER::write_sof_file(path, sof);
    return path;
  }
  // The file's CRC as its last two bytes hold it.
  static uint16_t stored_crc(const std::string& path) {
    const std::string bytes = read_whole_file(path);
    return get_word(reinterpret_cast<const uint8_t*>(bytes.data() + bytes.size() - 2));
  }

  ScratchDir scratch;
};

TEST_F(LegacyFile, ReadsTheThreeFieldsOfAnyExtension) {
  // A later record of a ptag overwrites an earlier one; texts keep their
  // trailing zero byte.
  const std::string file =
      write("old.pof",
            {{1, "first"}, {3, std::string("comment\0", 8)}, {5, "ignored"}, {1, std::string("Creator 1.0\0", 12)}});
  uint16_t crc = 0;
  std::string creator = "before", comment = "before";
  KESTRO_MGR::read_legacy_zav_file(file, &crc, &creator, &comment);
  EXPECT_EQ(crc, stored_crc(file));
  EXPECT_EQ(creator, std::string("Creator 1.0\0", 12));
  EXPECT_EQ(comment, std::string("comment\0", 8));
}

TEST_F(LegacyFile, MissingRecordsAndNullOutputsLeaveTheCallersValues) {
  const std::string file = write("no_comment.jam", {{1, "creator"}});
  uint16_t crc = 0;
  std::string comment = "as passed";
  KESTRO_MGR::read_legacy_zav_file(file, &crc, nullptr, &comment);
  EXPECT_EQ(comment, "as passed");
  EXPECT_EQ(crc, stored_crc(file));

  // With no outputs the container is still read and checked.
  KESTRO_MGR::read_legacy_zav_file(file, nullptr, nullptr, nullptr);
  std::string bytes = read_whole_file(file);
  bytes[bytes.size() - 1] ^= 0xFF;
  write_whole_file(file, bytes);
  EXPECT_NE(error_text([&] { KESTRO_MGR::read_legacy_zav_file(file, nullptr, nullptr, nullptr); }), "<no error>");
}

}  // namespace
