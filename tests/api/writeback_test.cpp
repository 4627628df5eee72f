// ASIC write-back runs through KESTRO_MGR: the fixed description, the checks
// before a run, the handle's life, and the message's registration.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST_F(WriteBack, DeletingNoHandleIsRefused) {
  void* handle = nullptr;
  expect_internal_error([&] { KESTRO_MGR::delete_asic_writeback(handle); }, "writeback_mgr != NULL");
}

}  // namespace
