// ASIC write-back runs through KESTRO_MGR: the fixed description, the checks
// before a run, the handle's life, and the message's registration.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro_bitstream_analyzer.h"
#include "kestro_family_var1.h"
#include "kestro_mgr.h"
#include "kestro_test_fixtures.h"
#include "kestro_test_support.h"
#include "kestro_writeback_mgr.h"
#include "zav_common_xml_voren_assembler_auto_export.h"
#include "zip_fixture.h"

namespace {

struct DESCRIPTION_RELEASE {
  void operator()(ZAV_COMMON_XML_ELEMENT* element) const { ZAV_COMMON_XML_ELEMENT::release(element); }
};
typedef std::unique_ptr<ZAV_COMMON_XML_ELEMENT, DESCRIPTION_RELEASE> DESCRIPTION;

// A message of one register value for `device`.
PB::WRITEBACK message_of(const std::string& device) {
  PB::WRITEBACK wb;
  wb.set_device(device);
  PB::WRITEBACK_WRITEBACK_REG* reg = wb.add_register_();
  reg->set_id(0x0300);
  reg->set_value(true);
  return wb;
}

std::string wire_form(const PB::WRITEBACK& wb) { return wb.SerializeAsString(); }

std::string text_form(const PB::WRITEBACK& wb) {
  std::string text;
  EXPECT_TRUE(google::protobuf::TextFormat::PrintToString(wb, &text));
  return text;
}

class WriteBack : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    zav_common_xml_voren_assembler_register();
  }
  void TearDown() override {
    for (PB::WRITEBACK*& wb : m_messages) KESTRO_WRITEBACK_MGR::delete_writeback(wb, "");
    ZAV_COMMON::zav_set_common_programmer("");
    KestroTest::TearDown();
  }

  // A message held in memory under its registered name; the test owns it.
  std::string in_memory(const PB::WRITEBACK& wb) {
    const std::string bytes = wire_form(wb);
    m_messages.push_back(KESTRO_WRITEBACK_MGR::parse_writeback(static_cast<uint32_t>(bytes.size()),
                                                               reinterpret_cast<const uint8_t*>(bytes.data()), false));
    return KESTRO_WRITEBACK_MGR::get_pointer_file_name(m_messages.back());
  }

  ScratchDir dir;

 private:
  std::vector<PB::WRITEBACK*> m_messages;
};

// The description a run is given, written out: the six labelled images of
// the message and the nine children of the ASIC section, in their order.
TEST_F(WriteBack, DescriptionIsTheGoldenDocumentAndValidAgainstTheSchema) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  const std::string golden = read_whole_file(kestro_fixture_path("api/asic_writeback_description.xml"));
  {
    DESCRIPTION root(KESTRO_MGR::build_asic_writeback_xml("0x1234.wbfptr"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(ZAV_COMMON_XML::get_xml_text(root.get()), golden);
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);

  // A run takes the tree as it is, unvalidated: it must be a document the
  // family's schema accepts.
  for (const char* family : {"tuskar", "wiralunde"}) {
    const std::string schema = ZAV_COMMON::zav_get_common_programmer() + "xsd/" + family + "_bitstream_asm_rbf.xsd";
    DESCRIPTION parsed(ZAV_COMMON_XML::parse_xml(0, golden.data(), golden.size(), "golden", schema, true, "", "", ""));
    ASSERT_NE(parsed, nullptr) << family;
    EXPECT_EQ(ZAV_COMMON_XML::get_xml_text(parsed.get()), golden) << family;
  }
}

TEST_F(WriteBack, DeviceOfEveryFileForm) {
  const PB::WRITEBACK wb = message_of("TK5-SYN-A1");
  const std::string wire = dir.file("m.wbf"), text = dir.file("m.wbftxt");
  write_whole_file(wire, wire_form(wb));
  write_whole_file(text, text_form(wb));
  KESTRO_SETTING_MGR::set_memory_track(true);
  const std::string pointer = in_memory(wb);
  const size_t records = KESTRO_SETTING_MGR::get_mem_record_count();
  for (const std::string& file : {wire, text, pointer}) {
    EXPECT_EQ(KESTRO_MGR::read_asic_writeback_device(file), "TK5-SYN-A1") << file;
    // A message read from a file lives only for the call; the caller's stays.
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), records) << file;
  }
  EXPECT_NE(KESTRO_WRITEBACK_MGR::read_writeback(pointer), nullptr);

  // A message without a device name, in memory and in a file.
  KESTRO_SETTING_MGR::set_assertion(false);
  const std::string nameless_file = dir.file("nameless.wbf");
  write_whole_file(nameless_file, wire_form(message_of("")));
  for (const std::string& file : {in_memory(message_of("")), nameless_file}) {
    const size_t before = KESTRO_SETTING_MGR::get_mem_record_count();
    expect_internal_error([&] { KESTRO_MGR::read_asic_writeback_device(file); }, "part_name.size()");
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), before) << file;
  }
}

// The checks of a file name and the output come before anything is read;
// a partial run checks its handle first. The handle below is never used.
TEST_F(WriteBack, NamesAndOutputsAreCheckedBeforeTheMessageIsRead) {
  const std::string present = dir.file("present.wbf"), missing = dir.path() + "/missing.wbf";
  write_whole_file(present, wire_form(message_of("TK5-SYN-A1")));
  const std::string output_rule =
      "returned_data != NULL || (!output_rbf.empty() && ZAV_COMMON::match_extension(output_rbf, { \".rbf\" }) != 0)";
  std::vector<KESTRO_DATA> list;
  struct CASE {
    std::string file;
    std::string output;
    std::vector<KESTRO_DATA>* list;
    std::string error;
  };
  const std::vector<CASE> cases = {
      {"", "", &list, "writeback_file.size()"},
      {dir.path() + "/message.bin", "", &list, "extension_index"},
      {present, "", nullptr, output_rule},
      {present, dir.path() + "/out.bin", nullptr, output_rule},
      {missing, dir.path() + "/out.rbf", nullptr, missing + " does not exist"},
      {missing, "", &list, missing + " does not exist"},
      // A name in memory is only ever found in the registry.
      {"0x1234.wbfptr", "", &list, "Write-back message 0x1234.wbfptr is not a registered message"},
  };
  KESTRO_SETTING_MGR::set_memory_track(true);
  KESTRO_SETTING_MGR::set_assertion(false);
  int unused = 0;
  for (const CASE& c : cases) {
    expect_internal_error([&] { KESTRO_MGR::get_asic_writeback_and_run(c.file, c.output, c.list); }, c.error);
    void* handle = &unused;
    expect_internal_error([&] { KESTRO_MGR::asic_writeback_partial_run(handle, c.file, c.output, c.list); }, c.error);
    EXPECT_EQ(handle, &unused);
    void* none = nullptr;
    expect_internal_error([&] { KESTRO_MGR::asic_writeback_partial_run(none, c.file, c.output, c.list); },
                          "writeback_mgr != NULL");
  }
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

// A message must name a device of a family that runs write-back; the
// message read for the check is released again.
TEST_F(WriteBack, MessagesWithoutASupportedDeviceAreRefused) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  KESTRO_SETTING_MGR::set_assertion(false);
  const std::string nameless = dir.file("nameless.wbf"), unknown = dir.file("unknown.wbftxt");
  write_whole_file(nameless, wire_form(message_of("")));
  write_whole_file(unknown, text_form(message_of("QQ9-NOT-A-PART")));
  std::vector<KESTRO_DATA> list;
  int unused = 0;
  void* handle = &unused;
  expect_internal_error([&] { KESTRO_MGR::get_asic_writeback_and_run(nameless, "", &list); }, "device.size()");
  expect_internal_error([&] { KESTRO_MGR::asic_writeback_partial_run(handle, nameless, "", &list); }, "device.size()");
  expect_internal_error([&] { KESTRO_MGR::get_asic_writeback_and_run(unknown, "", &list); },
                        "Family  is not supported");
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);

  // The byte forms register their message for the call only.
  const std::string bytes = wire_form(message_of(""));
  uint8_t* rbf = nullptr;
  uint32_t rbf_size = 0;
  expect_internal_error(
      [&] {
        KESTRO_MGR::get_asic_writeback_and_run(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               static_cast<uint32_t>(bytes.size()), false, rbf, rbf_size);
      },
      "device.size()");
  expect_internal_error(
      [&] {
        KESTRO_MGR::asic_writeback_partial_run(handle, reinterpret_cast<const uint8_t*>(bytes.data()),
                                               static_cast<uint32_t>(bytes.size()), false, rbf_size);
      },
      "device.size()");
  EXPECT_EQ(rbf, nullptr);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  EXPECT_TRUE(list.empty());
}

TEST_F(WriteBack, ByteFormTakesNoFilledOutput) {
  const std::string bytes = wire_form(message_of("TK5-SYN-A1"));
  uint8_t byte = 0;
  uint8_t* rbf = &byte;
  uint32_t rbf_size = 0;
  expect_internal_error(
      [&] {
        KESTRO_MGR::get_asic_writeback_and_run(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               static_cast<uint32_t>(bytes.size()), false, rbf, rbf_size);
      },
      "rbf == NULL");
}

// Without the family's description file nothing runs, and the argument
// record made for the run is released.
TEST_F(WriteBack, FamilyWithoutItsDescriptionFileIsRefused) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  KESTRO_SETTING_MGR::set_assertion(false);
  const std::string name = in_memory(message_of("WL6-SYN-E1"));
  const size_t records = KESTRO_SETTING_MGR::get_mem_record_count();
  ZAV_COMMON::zav_set_common_programmer(dir.path() + "/");
  std::vector<KESTRO_DATA> list;
  expect_internal_error([&] { KESTRO_MGR::get_asic_writeback_and_run(name, "", &list); },
                        dir.path() + "//xml/wiralunde_family_asic_writeback.xml does not exist");
  ZAV_COMMON::zav_set_common_programmer("");
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), records);
  EXPECT_TRUE(list.empty());
}

// The device PCF of a handle's assembler.
std::string handle_device(void* handle) { return static_cast<KESTRO_FAMILY_VAR1*>(handle)->get_argument()->device_pcf; }

// The analyser's verdict on one item ("<no error>" when it accepts it), and
// its hash kind.
std::string analyse(const KESTRO_DATA& item, const std::string& family, DWORD& hash) {
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
  KESTRO_BITSTREAM_INFO info;
  const std::string verdict = error_text([&] {
    KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(item.data, item.size, family, 2, blocks, info, hash, false, true);
  });
  for (KESTRO_BITSTREAM_BLOCK& block : blocks) KESTRO_RELEASE_ARRAY(block.data);
  return verdict;
}

void release_items(std::vector<KESTRO_DATA>& list) {
  for (KESTRO_DATA& item : list) delete[] item.data;
  list.clear();
}

// Whole runs, on the shipped data and its official firmware archives. The
// image made from a message carries no user code: its bitstream gets 0.
//
// A message in memory needs no file: its registered name runs, a further
// message of the device runs on the same handle, one of another device
// replaces the handle, and each run adds one item of the whole bitstream.
TEST_F(WriteBack, RegisteredMessagesRunWithoutFiles) {
  KESTRO_SETTING_MGR::set_assertion(false);
  KESTRO_SETTING_MGR::set_memory_track(true);
  const std::string first = in_memory(message_of("TK7-SYN-X1"));
  const std::string again = in_memory(message_of("TK7-SYN-X1"));
  const std::string other = in_memory(message_of("WL6-SYN-E1"));
  const size_t records = KESTRO_SETTING_MGR::get_mem_record_count();
  std::vector<KESTRO_DATA> list;

  void* handle = KESTRO_MGR::get_asic_writeback_and_run(first, "", &list);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle_device(handle), "tk7");
  ASSERT_EQ(list.size(), 1u);
  void* const first_handle = handle;
  KESTRO_MGR::asic_writeback_partial_run(handle, again, "", &list);
  EXPECT_EQ(handle, first_handle);
  ASSERT_EQ(list.size(), 2u);
  KESTRO_MGR::asic_writeback_partial_run(handle, other, "", &list);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle_device(handle), "wl6");
  ASSERT_EQ(list.size(), 3u);
  for (const KESTRO_DATA& item : list) EXPECT_TRUE(item.size > 0 && item.data != nullptr);

  // The caller's messages stay registered and alive.
  for (const std::string& name : {first, again, other}) EXPECT_NE(KESTRO_WRITEBACK_MGR::read_writeback(name), nullptr);
  KESTRO_MGR::delete_asic_writeback(handle);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), records);
  // Each item is a whole bitstream of its device that the analyser accepts.
  for (size_t i = 0; i < list.size(); ++i) {
    DWORD hash = 0;
    EXPECT_EQ(analyse(list[i], i < 2 ? "tuskar" : "wiralunde", hash), "<no error>") << i;
    EXPECT_EQ(hash, DWORD(ZAV_COMMON_XML_ENUM_SHA_256)) << i;
  }
  expect_internal_error([&] { KESTRO_MGR::delete_asic_writeback(handle); }, "writeback_mgr != NULL");
  release_items(list);
}

// Without a list the bitstream goes to the ".rbf" file; the byte forms hand
// out the one item's bytes and keep nothing of the message.
TEST_F(WriteBack, FileAndByteFormsGiveTheSameBitstream) {
  KESTRO_SETTING_MGR::set_assertion(false);
  KESTRO_SETTING_MGR::set_memory_track(true);
  const PB::WRITEBACK wb = message_of("TK7-SYN-X1");
  const std::string wire = dir.file("m.wbf"), text = dir.file("m.wbftxt");
  write_whole_file(wire, wire_form(wb));
  write_whole_file(text, text_form(wb));
  std::vector<KESTRO_DATA> list;
  void* handle = KESTRO_MGR::get_asic_writeback_and_run(wire, "", &list);
  ASSERT_EQ(list.size(), 1u);
  const std::string bitstream(reinterpret_cast<const char*>(list[0].data), list[0].size);
  release_items(list);
  const std::string output = dir.path() + "/out.rbf";
  KESTRO_MGR::asic_writeback_partial_run(handle, text, output, nullptr);
  EXPECT_EQ(read_whole_file(output), bitstream);
  KESTRO_MGR::delete_asic_writeback(handle);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);

  for (const bool is_text : {false, true}) {
    const std::string bytes = is_text ? text_form(wb) : wire_form(wb);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    uint8_t* rbf = nullptr;
    uint32_t rbf_size = 0;
    handle = KESTRO_MGR::get_asic_writeback_and_run(data, size, is_text, rbf, rbf_size);
    ASSERT_NE(rbf, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rbf), rbf_size), bitstream) << is_text;
    delete[] rbf;
    rbf = KESTRO_MGR::asic_writeback_partial_run(handle, data, size, is_text, rbf_size);
    ASSERT_NE(rbf, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rbf), rbf_size), bitstream) << is_text;
    delete[] rbf;
    KESTRO_MGR::delete_asic_writeback(handle);
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u) << is_text;
  }
}

// An internal error inside a run (here a register outside the device's
// sector grid) in exception mode: the caller's list keeps only its own
// items, and the assembler, its record and the message are released.
TEST_F(WriteBack, FailedRunsLeaveNothingBehind) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  KESTRO_SETTING_MGR::set_assertion(false);
  PB::WRITEBACK outside = message_of("TK7-SYN-X1");
  outside.mutable_register_(0)->set_id(0x03F0);
  const std::string bad = in_memory(outside);
  const std::string bad_file = dir.file("bad.wbf");
  write_whole_file(bad_file, wire_form(outside));
  const size_t records = KESTRO_SETTING_MGR::get_mem_record_count();
  const std::string error = "x < device->sector_x_count && y < device->sector_y_count";

  std::vector<KESTRO_DATA> list(1, KESTRO_DATA{4, new uint8_t[4](), 9});
  for (const std::string& name : {bad, bad_file}) {
    expect_internal_error([&] { KESTRO_MGR::get_asic_writeback_and_run(name, "", &list); }, error);
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), records) << name;
  }
  const std::string bytes = wire_form(outside);
  uint8_t* rbf = nullptr;
  uint32_t rbf_size = 0;
  expect_internal_error(
      [&] {
        KESTRO_MGR::get_asic_writeback_and_run(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               static_cast<uint32_t>(bytes.size()), false, rbf, rbf_size);
      },
      error);
  EXPECT_EQ(rbf, nullptr);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), records);

  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].type, 9u);

  // In assertion mode the bulk release frees every tracked block; the
  // assembler, kept off the tracker while it runs, goes on the way out.
  KESTRO_SETTING_MGR::set_assertion(true);
  expect_internal_error([&] { KESTRO_MGR::get_asic_writeback_and_run(bad_file, "", &list); }, error);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  EXPECT_EQ(list.size(), 1u);
  release_items(list);
}

TEST_F(WriteBack, DeletingNoHandleIsRefused) {
  void* handle = nullptr;
  expect_internal_error([&] { KESTRO_MGR::delete_asic_writeback(handle); }, "writeback_mgr != NULL");
}

}  // namespace
