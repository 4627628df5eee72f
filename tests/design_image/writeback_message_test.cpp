// Write-back messages: files in wire and text form, bytes, and in-memory
// messages named through the registry of live messages.
#include <google/protobuf/text_format.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestro_test_support.h"
#include "kestro_writeback_mgr.h"
#include "writeback_test_files.h"

namespace {

class WriteBackMessage : public WriteBackFileTest {
 protected:
  WriteBackMessage() : WriteBackFileTest("wbm_") {}
};

// A register, an M20K and a LUTRAM entry for tk5's sector (0, 0).
PB::WRITEBACK sample() {
  PB::WRITEBACK wb;
  wb.set_device("TK5-SYN-A1");
  PB::WRITEBACK_WRITEBACK_REG* reg = wb.add_register_();
  reg->set_id(0x0300);
  reg->set_value(true);
  PB::WRITEBACK_WRITEBACK_M20K* m20k = wb.add_m20k();
  m20k->set_id(0x0000);
  std::string value(2560, '\0');
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 7);
  m20k->set_value(value);
  PB::WRITEBACK_WRITEBACK_LUTRAM* lutram = wb.add_lutram();
  lutram->set_id(0x0000);
  lutram->set_value(std::string("\x5A\x00\xFF\x81", 4));
  return wb;
}

std::string text_form(const PB::WRITEBACK& wb) {
  std::string text;
  EXPECT_TRUE(google::protobuf::TextFormat::PrintToString(wb, &text));
  return text;
}

// Every array of the sector (0, 0) kinds, in a fixed order.
std::vector<std::vector<uint8_t>> arrays(const KESTRO_WRITEBACK_MGR& mgr) {
  std::vector<std::vector<uint8_t>> out;
  for (const char* name : {"regscan", "eram", "region_mask_eram", "cram", "cram_clear", "region_mask_lutram"}) {
    uint32_t size = 0, type = 0, columns = 0, rows = 0;
    uint8_t* data = mgr.get_data(name, 0, 0, size, type, columns, rows, true);
    EXPECT_NE(data, nullptr) << name;
    out.emplace_back(data, data + size);
    delete[] data;
  }
  return out;
}

TEST_F(WriteBackMessage, PointerNameGivesTheSameMessageAndLeavesItAlive) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  const std::string text = text_form(sample());
  PB::WRITEBACK* wb =
      KESTRO_WRITEBACK_MGR::parse_writeback(static_cast<uint32_t>(text.size()), (const uint8_t*)text.data(), true);
  const std::string name = KESTRO_WRITEBACK_MGR::get_pointer_file_name(wb);
  // "0x" once, then the address in hex.
  EXPECT_EQ(name.rfind("0x", 0), 0u);
  EXPECT_EQ(name.find("0x", 1), std::string::npos);
  EXPECT_EQ(name.substr(name.size() - 7), ".wbfptr");
  EXPECT_EQ(KESTRO_WRITEBACK_MGR::read_writeback(name), wb);

  // A construction from the name reads the owner's message and leaves it.
  std::vector<std::vector<uint8_t>> from_memory;
  {
    KESTRO_WRITEBACK_MGR mgr("tk5", name, nullptr);
    from_memory = arrays(mgr);
  }
  PB::WRITEBACK* same = wb;
  KESTRO_WRITEBACK_MGR::delete_writeback(same, name);
  EXPECT_EQ(same, wb);
  EXPECT_EQ(KESTRO_WRITEBACK_MGR::read_writeback(name), wb);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 1u);

  // The owner's delete frees it and withdraws the name.
  KESTRO_WRITEBACK_MGR::delete_writeback(wb, "");
  EXPECT_EQ(wb, nullptr);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  expect_internal_error([&] { KESTRO_WRITEBACK_MGR::read_writeback(name); },
                        "Write-back message " + name + " is not a registered message");

  // The same arrays from a wire-form file.
  KESTRO_WRITEBACK_MGR from_file("tk5", write_file("sample.wbf", sample().SerializeAsString()), nullptr);
  EXPECT_EQ(arrays(from_file), from_memory);
}

TEST_F(WriteBackMessage, UnregisteredPointerNamesAreRefused) {
  for (const std::string name : {"0x1234.wbfptr", "0x0.wbfptr", ".wbfptr", "garbage.wbfptr"}) {
    expect_internal_error([&] { KESTRO_WRITEBACK_MGR::read_writeback(name); },
                          "Write-back message " + name + " is not a registered message");
  }
  // A name from a description document is no address either.
  expect_internal_error([&] { KESTRO_WRITEBACK_MGR("tk5", "0x1234.wbfptr", nullptr); },
                        "Write-back message 0x1234.wbfptr is not a registered message");
}

TEST_F(WriteBackMessage, TextAndWireFilesGiveEqualArrays) {
  const PB::WRITEBACK wb = sample();
  KESTRO_WRITEBACK_MGR text("tk5", write_file("sample.wbftxt", text_form(wb)), nullptr);
  // Any extension but the two special ones is wire form.
  KESTRO_WRITEBACK_MGR wire("tk5", write_file("sample.bin", wb.SerializeAsString()), nullptr);
  EXPECT_EQ(arrays(text), arrays(wire));
}

TEST_F(WriteBackMessage, FilesAndBytesThatDoNotParse) {
  const std::string text_error = "google::protobuf::TextFormat::ParseFromString(wb_string, wb)";
  // Field 1 says 5 bytes and 2 follow.
  const std::string bad_wire(
      "\x0A\x05"
      "ab",
      4);
  const std::string bad_text = "device: \"TK5-SYN-A1\"\nregister { id: oops }\n";

  const std::string text_file = write_file("bad.wbftxt", bad_text);
  expect_internal_error([&] { KESTRO_WRITEBACK_MGR::read_writeback(text_file); }, text_error);
  // A wire form that fails is named, never an empty message; the text form
  // is not tried after it, nor the wire form after a failed text.
  const std::string wire_file = write_file("bad.wbf", bad_wire);
  expect_internal_error([&] { KESTRO_WRITEBACK_MGR::read_writeback(wire_file); },
                        "Write-back file " + wire_file + " of 4 bytes is not a valid write-back message");
  const std::string wire_text = write_file("wire.wbftxt", sample().SerializeAsString());
  expect_internal_error([&] { KESTRO_WRITEBACK_MGR::read_writeback(wire_text); }, text_error);

  for (const std::string& missing : {write_file("empty.wbf", ""), ::testing::TempDir() + "no_such_file.wbf"}) {
    expect_internal_error([&] { KESTRO_WRITEBACK_MGR::read_writeback(missing); }, "file_size > 0 && file_data != NULL");
  }

  expect_internal_error(
      [&] { KESTRO_WRITEBACK_MGR::parse_writeback(4, reinterpret_cast<const uint8_t*>(bad_wire.data()), false); },
      "Write-back data of 4 bytes is not a valid write-back message");
  expect_internal_error(
      [&] {
        KESTRO_WRITEBACK_MGR::parse_writeback(static_cast<uint32_t>(bad_text.size()),
                                              reinterpret_cast<const uint8_t*>(bad_text.data()), true);
      },
      text_error);
  const uint8_t byte = 0;
  expect_internal_error([&] { KESTRO_WRITEBACK_MGR::parse_writeback(0, &byte, false); }, "size > 0 && data != NULL");
  expect_internal_error([&] { KESTRO_WRITEBACK_MGR::parse_writeback(1, nullptr, true); }, "size > 0 && data != NULL");
}

TEST_F(WriteBackMessage, ParsedBytesAndNullMessages) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  const std::string wire = sample().SerializeAsString();
  PB::WRITEBACK* wb =
      KESTRO_WRITEBACK_MGR::parse_writeback(static_cast<uint32_t>(wire.size()), (const uint8_t*)wire.data(), false);
  EXPECT_EQ(wb->SerializeAsString(), wire);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 1u);
  // A name that is not a pseudo name frees even an unregistered message.
  KESTRO_WRITEBACK_MGR::delete_writeback(wb, "message.wbf");
  EXPECT_EQ(wb, nullptr);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);

  PB::WRITEBACK* none = nullptr;
  expect_internal_error([&] { KESTRO_WRITEBACK_MGR::get_pointer_file_name(none); }, "wb != NULL");
  expect_internal_error([&] { KESTRO_WRITEBACK_MGR::delete_writeback(none, ""); }, "wb != NULL");
}

}  // namespace
