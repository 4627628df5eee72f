// Sector files: the shipped ones in the programmer folder against the device
// set's geometry, explicit entries, and files that must be refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kestro_scratch_dir.h"
#include "kestro_test_fixtures.h"
#include "standin_device_set.h"
#include "zav_common.h"
#include "zav_holv.h"

namespace {

// Copies each value of a parameter into a vector so a whole list can be compared in one check. A
// null parameter, which is what a failed search returns, gives an empty vector, so a missing entry
// fails the comparison instead of being dereferenced.
std::vector<DWORD> sector_values_of(const HOLV_PARAMETER* p) {
  std::vector<DWORD> out;
  for (DWORD i = 0; p != nullptr && i < p->get_length(); ++i) out.push_back(p->get_const_value(i));
  return out;
}

// get_uint_arg_list sets width through its reference before the loop body runs, so each row
// pointer is copied as width values. For example, width 2 with values "0 4 32 1" gives {{0, 4},
// {32, 1}}.
std::vector<std::vector<DWORD>> rows_of(const HOLV_ARG* arg) {
  DWORD width = 0;
  std::vector<std::vector<DWORD>> out;
  for (const DWORD* row : HOLV_MANAGER::get_uint_arg_list(arg, width)) out.emplace_back(row, row + width);
  return out;
}

// Sector files are named after the family's short prefix.
std::string sector_file(const std::string& family, const std::string& type) {
  // Only tuskar and wiralunde are shortened. Any other family name is used as it stands, so
  // ("tuskar", "f1") names tk_sector_f1.mek in the programmer folder.
  const std::string prefix = family == "tuskar" ? "tk" : family == "wiralunde" ? "wl" : family;
  return ZAV_COMMON::zav_get_common_programmer() + prefix + "_sector_" + type + ".mek";
}

// Each test gets its own scratch folder, and every file it writes goes there.
class HolvSectorFile : public ::testing::Test {
 protected:
  // Binary mode keeps the text byte for byte. The stream is a temporary, so the file is closed and
  // flushed before the path is returned to the caller that reads it.
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (m_dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // m_scratch is declared before m_dir, so it is built first; m_dir's initializer reads its path.
  ScratchDir m_scratch{"holv_sector_"};
  const std::filesystem::path m_dir{m_scratch.path()};
};

}  // namespace

// The shipped tuskar f1 file is read with true as the second argument, unlike every other call in
// this file; the test expects only device information back, with no family information.
TEST_F(HolvSectorFile, ShippedF1File) {
  std::unique_ptr<HOLV_INFO> info(HOLV_DATA_SERVER::get_holv_info(sector_file("tuskar", "f1"), true));
  // On failure the library's last error is printed, which shows why the file was refused.
  ASSERT_NE(info, nullptr) << standin_last_error();
  EXPECT_EQ(info->get_family_info(), nullptr);
  const auto* params = info->get_device_info()->get_parameter_list();
  const auto* args = info->get_device_info()->get_argument_list();
  // A row is 8 frames of 64 bits at the CRAM data index.
  EXPECT_EQ(sector_values_of(HOLV_MANAGER::search_parameter_from_list(HOLV_PARAM_ROWS, params, HOLV_DATA_INDEX_CRAM)),
            (std::vector<DWORD>{8}));
  EXPECT_EQ(
      sector_values_of(HOLV_MANAGER::search_parameter_from_list(HOLV_PARAM_BITS_PER_ROW, params, HOLV_DATA_INDEX_CRAM)),
      (std::vector<DWORD>{64}));
  // The swap list is one row of two values.
  EXPECT_EQ(rows_of(HOLV_MANAGER::search_argument_from_list(HOLV_ARG_SWAP_LIST, args, HOLV_DATA_INDEX_CRAM)),
            (std::vector<std::vector<DWORD>>{{0, 4}}));
  EXPECT_EQ(
      sector_values_of(HOLV_MANAGER::search_parameter_from_list(HOLV_PARAM_ROWS, params, HOLV_DATA_INDEX_CRAM_HIPI)),
      (std::vector<DWORD>{8}));
  EXPECT_EQ(rows_of(HOLV_MANAGER::search_argument_from_list(HOLV_ARG_SWAP_LIST, args, HOLV_DATA_INDEX_CRAM_HIPI)),
            (std::vector<std::vector<DWORD>>{{0, 4}}));
  // With no data index given, the DR split is 32 + 32, which adds up to the 64 bits of a row.
  EXPECT_EQ(sector_values_of(HOLV_MANAGER::search_parameter_from_list(HOLV_PARAM_DR_SPLIT, params)),
            (std::vector<DWORD>{32, 32}));
  EXPECT_EQ(sector_values_of(HOLV_MANAGER::search_parameter_from_list(HOLV_PARAM_ROWS, params)),
            (std::vector<DWORD>{8}));
  // The frame map has one entry per bit of a 64-bit row, and each entry maps to itself.
  std::vector<DWORD> identity(64);
  for (DWORD i = 0; i < 64; ++i) identity[i] = i;
  EXPECT_EQ(rows_of(HOLV_MANAGER::search_argument_from_list(HOLV_ARG_FRAME_MAP, args)),
            (std::vector<std::vector<DWORD>>{identity}));
}

// Every SECTOR type a shipped device uses has its sector file, and the file
// says what the device set says.
TEST_F(HolvSectorFile, EveryUsedSectorTypeHasItsFile) {
  // A std::set collapses devices that share a type, so each (family, sector type) file is checked
  // once.
  std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::get();
  std::set<std::pair<std::string, std::string>> used;
  for (const STANDIN_DEVICE& device : set->devices()) {
    const STANDIN_ARRAY* array = device.find_array("SECTOR");
    // Every shipped device must have a SECTOR array.
    ASSERT_NE(array, nullptr) << device.pcf;
    for (const STANDIN_SECTOR& sector : array->sectors) used.emplace(device.family->name, sector.type);
  }
  size_t checked = 0;
  for (const auto& entry : used) {
    SCOPED_TRACE(entry.first + "/" + entry.second);
    const STANDIN_SECTOR_TYPE* type = set->find_family(entry.first)->find_cnt("SECTOR")->find_sector_type(entry.second);
    // The SDM cell's type has no data and needs no file.
    if (type == nullptr || type->blocks.empty()) {
      EXPECT_EQ(entry.second, "dummy");
      continue;
    }
    std::unique_ptr<HOLV_INFO> info(HOLV_DATA_SERVER::get_holv_info(sector_file(entry.first, entry.second), false));
    ASSERT_NE(info, nullptr) << standin_last_error();
    const auto* params = info->get_device_info()->get_parameter_list();
    // The file must agree with the CRAM block of the device set at both the default and the CRAM
    // data index.
    const DWORD frames = type->block_value("CRAM", "CRAM_FRAME_COUNT");
    const DWORD bits = type->block_value("CRAM", "CRAM_BIT_COUNT");
    for (DWORD index : {HOLV_DEFAULT_DATA_INDEX, HOLV_DATA_INDEX_CRAM}) {
      EXPECT_EQ(sector_values_of(HOLV_MANAGER::search_parameter_from_list(HOLV_PARAM_ROWS, params, index)),
                (std::vector<DWORD>{frames}));
      EXPECT_EQ(sector_values_of(HOLV_MANAGER::search_parameter_from_list(HOLV_PARAM_BITS_PER_ROW, params, index)),
                (std::vector<DWORD>{bits}));
    }
    // A row is a whole number of 32-bit words and at least two of them, so a split into two
    // nonzero parts is possible.
    EXPECT_EQ(bits % 32, 0u);
    EXPECT_GE(bits, 64u);
    const std::vector<DWORD> split =
        sector_values_of(HOLV_MANAGER::search_parameter_from_list(HOLV_PARAM_DR_SPLIT, params));
    // The split has exactly two parts. The first is a nonzero multiple of 32 below the row width,
    // and the two together give the width: 96 bits splits as 64 + 32.
    ASSERT_EQ(split.size(), 2u);
    EXPECT_GT(split[0], 0u);
    EXPECT_LT(split[0], bits);
    EXPECT_EQ(split[0] % 32, 0u);
    EXPECT_EQ(split[0] + split[1], bits);
    ++checked;
  }
  // The eight types with data across both families; a type added to the device set without a file
  // changes this count.
  EXPECT_EQ(checked, 8u);  // f1 ir pr lr, fs apls afs pls
}

TEST_F(HolvSectorFile, ExplicitEntriesReplaceDerivedOnesWhereverTheyStand) {
  // The explicit parameter 5 stands before the from_device_set line and still replaces the derived
  // entry with the same id and data index. Parameter 99 is new and is added.
  const std::string path = write("explicit.mek",
                                 "<holv_info>\n"
                                 "  <param id=\"5\" data_index=\"37\" values=\"0x3\"/>\n"
                                 "  <from_device_set family=\"tuskar_family\" sector_type=\"ir\"/>\n"
                                 "  <param id=\"99\" data_index=\"4\" values=\"7 8 9\" offsets=\"10 20 30\"/>\n"
                                 "  <arg id=\"32\" data_index=\"37\" width=\"2\" values=\"0 4 32 1\"/>\n"
                                 "</holv_info>\n");
  std::unique_ptr<HOLV_INFO> info(HOLV_DATA_SERVER::get_holv_info(path, false));
  ASSERT_NE(info, nullptr) << standin_last_error();
  const auto* params = info->get_device_info()->get_parameter_list();
  const auto* args = info->get_device_info()->get_argument_list();
  // The value 0x3 is read as hexadecimal, giving 3.
  EXPECT_EQ(sector_values_of(HOLV_MANAGER::search_parameter_from_list(5, params, 37)), (std::vector<DWORD>{3}));
  // Derived entries of ir that nothing replaced: 96 bits, DR split 64 + 32.
  EXPECT_EQ(sector_values_of(HOLV_MANAGER::search_parameter_from_list(6, params, 37)), (std::vector<DWORD>{96}));
  // Parameter 20 with no data index is the DR split of ir.
  EXPECT_EQ(sector_values_of(HOLV_MANAGER::search_parameter_from_list(20, params)), (std::vector<DWORD>{64, 32}));
  // Offsets are kept one per value, so offset 2 is the third one, 30.
  const HOLV_PARAMETER* added = HOLV_MANAGER::search_parameter_from_list(99, params, 4);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->get_const_offset(2), 30u);
  // Four values at width 2 form two rows.
  EXPECT_EQ(rows_of(HOLV_MANAGER::search_argument_from_list(32, args, 37)),
            (std::vector<std::vector<DWORD>>{{0, 4}, {32, 1}}));
  // One entry per (id, data index): the replaced one is gone.
  size_t count = 0;
  // Each comparison adds 0 or 1, so count is the number of entries with id 5 at data index 37.
  for (const HOLV_PARAMETER* p : *params) count += p->get_id() == 5 && p->get_data_index() == 37;
  EXPECT_EQ(count, 1u);
}

TEST_F(HolvSectorFile, BadFilesAreRefused) {
  struct CASE {
    const char* name;
    const char* text;
  };
  // Each case is wrong in one way. The cases cover malformed XML, a wrong root, an unknown
  // element, an unknown family or type, a type the named family does not have, a type with no
  // data, missing attributes, values that are not numbers, below zero or above 32 bits, an offsets
  // count that differs from the values count, width zero, values that do not fill whole rows, and
  // an external entity.
  const CASE cases[] = {
      {"not_xml", "this is not XML"},
      {"unclosed", "<holv_info><from_device_set family=\"tuskar\" sector_type=\"f1\"/>"},
      {"wrong_root", "<holv><from_device_set family=\"tuskar\" sector_type=\"f1\"/></holv>"},
      {"unknown_element", "<holv_info><sector x=\"1\"/></holv_info>"},
      {"unknown_family", "<holv_info><from_device_set family=\"nope\" sector_type=\"f1\"/></holv_info>"},
      {"unknown_type", "<holv_info><from_device_set family=\"tuskar\" sector_type=\"zz\"/></holv_info>"},
      {"type_of_other_family", "<holv_info><from_device_set family=\"tuskar\" sector_type=\"fs\"/></holv_info>"},
      {"dummy_has_no_data", "<holv_info><from_device_set family=\"tuskar\" sector_type=\"dummy\"/></holv_info>"},
      {"missing_type", "<holv_info><from_device_set family=\"tuskar\"/></holv_info>"},
      {"param_without_id", "<holv_info><param data_index=\"0\" values=\"1\"/></holv_info>"},
      {"param_bad_number", "<holv_info><param id=\"5\" data_index=\"0\" values=\"1 x2\"/></holv_info>"},
      {"param_too_big", "<holv_info><param id=\"5\" data_index=\"0\" values=\"4294967296\"/></holv_info>"},
      {"param_negative", "<holv_info><param id=\"5\" data_index=\"0\" values=\"-1\"/></holv_info>"},
      {"offsets_count", "<holv_info><param id=\"5\" data_index=\"0\" values=\"1 2\" offsets=\"0\"/></holv_info>"},
      {"arg_width_zero", "<holv_info><arg id=\"8\" data_index=\"0\" width=\"0\" values=\"1\"/></holv_info>"},
      {"arg_ragged", "<holv_info><arg id=\"8\" data_index=\"0\" width=\"2\" values=\"1 2 3\"/></holv_info>"},
      {"external_entity",
       "<!DOCTYPE holv_info [<!ENTITY x SYSTEM \"/etc/hostname\">]>"
       "<holv_info><param id=\"5\" data_index=\"0\" values=\"&x;\"/></holv_info>"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(std::string(c.name) + ".mek", c.text);
    // The error is cleared before each read, so the path check cannot pass on a message left by an
    // earlier case.
    standin_set_last_error("");
    std::unique_ptr<HOLV_INFO> info(HOLV_DATA_SERVER::get_holv_info(path, false));
    EXPECT_EQ(info, nullptr);
    // The reason names the file.
    EXPECT_NE(standin_last_error().find(path), std::string::npos) << standin_last_error();
  }
  // Only the null result is checked for a file that does not exist.
  EXPECT_EQ(HOLV_DATA_SERVER::get_holv_info((m_dir / "missing.mek").string(), false), nullptr);
  // Oversized files are refused before they are read.
  const std::filesystem::path big = m_dir / "big.mek";
  // The file holds a single '<' and is then extended to one byte past 16 MiB. The test expects the
  // read to fail with a message that mentions size.
  std::ofstream(big.string()).put('<');
  std::filesystem::resize_file(big, 16 * 1024 * 1024 + 1);
  EXPECT_EQ(HOLV_DATA_SERVER::get_holv_info(big.string(), false), nullptr);
  EXPECT_NE(standin_last_error().find("size"), std::string::npos);
}

TEST_F(HolvSectorFile, SectorFilesReadTheCurrentSet) {
  // The fixture device set stays in force for this test body through the scope object.
  STANDIN_DEVICE_SET_OVERRIDE scope(device_set_fixture("holv_entries.xml"));
  // A frame of 2^32 - 1 bits is refused instead of building its frame map.
  const std::string huge =
      write("huge.mek", "<holv_info><from_device_set family=\"tuskar\" sector_type=\"huge\"/></holv_info>");
  // The fixture's huge type has a frame of 2^32 - 1 bits, and the test expects the read to fail
  // with "too large" in the error.
  EXPECT_EQ(HOLV_DATA_SERVER::get_holv_info(huge, false), nullptr);
  EXPECT_NE(standin_last_error().find("too large"), std::string::npos) << standin_last_error();
  // The shipped ir file names a type the fixture lacks.
  EXPECT_EQ(HOLV_DATA_SERVER::get_holv_info(sector_file("tuskar", "ir"), false), nullptr);
  // The shipped f1 file still loads, because the fixture defines a tuskar f1 type.
  std::unique_ptr<HOLV_INFO> f1(HOLV_DATA_SERVER::get_holv_info(sector_file("tuskar", "f1"), false));
  ASSERT_NE(f1, nullptr) << standin_last_error();
  // No CRAM_HIPI block in the fixture: no entries at its data index.
  EXPECT_EQ(HOLV_MANAGER::search_parameter_from_list(HOLV_PARAM_ROWS, f1->get_device_info()->get_parameter_list(),
                                                     HOLV_DATA_INDEX_CRAM_HIPI),
            nullptr);
}
