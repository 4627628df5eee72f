// Design-image reader handles: opening an image or taking back its embedded
// bitstreams, the device enablement check, copies, queries and release, and
// the reader of embedded bitstream blobs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_mgr.h"
#include "kestro_mgr_handles_access.h"
#include "kestro_sof_helper.h"
#include "kestro_sof_reader.h"
#include "kestro_sof_writer.h"
#include "kestro_test_support.h"
#include "rux_cfg_ini.h"
#include "sofgen.h"
#include "zav_common.h"
#include "zav_common_ini.h"
#include "zav_holv.h"
#include "zip_fixture.h"

namespace {

// Payload byte i of an item made with `seed`.
uint8_t payload_byte(uint8_t seed, uint32_t i) { return static_cast<uint8_t>(seed + i * 7); }

// Appends one blob record {type, size, payload}; only `present` bytes of the
// payload are written (all of them by default).
void add_record(std::vector<uint8_t>& blob, uint16_t type, uint32_t size, uint8_t seed, uint32_t present = UINT32_MAX) {
  // The header is six bytes, the two-byte type at offset 0 and the four-byte size at offset 2, so
  // a record of size 4096 takes 4102 bytes of the blob in all.
  uint8_t header[6];
  put_word(header, type);
  put_dword(header + 2, size);
  blob.insert(blob.end(), header, header + 6);
  // The loop stops at the smaller of size and present, so a present below size leaves a header
  // that promises more bytes than follow; for example size 4096 with present 4095 writes 4095
  // payload bytes.
  for (uint32_t i = 0; i < size && i < present; ++i) blob.push_back(payload_byte(seed, i));
}

// Checks one item against the bytes add_record made with the same seed; the ASSERT on size returns
// from this helper before the byte loop can index past a wrong size.
void expect_payload(const KESTRO_DATA& item, uint32_t type, uint32_t size, uint8_t seed) {
  EXPECT_EQ(item.type, type);
  ASSERT_EQ(item.size, size);
  for (uint32_t i = 0; i < size; ++i) {
    // payload_byte wraps modulo 256: seed 0x11 at i = 40 gives 17 + 280 = 297, stored as 41. The
    // loop reports only the first differing byte, so one bad item yields one failure rather than
    // thousands.
    if (item.data[i] != payload_byte(seed, i)) {
      ADD_FAILURE() << "payload differs at byte " << i;
      return;
    }
  }
}

// Reads `blob` through a heap copy of exactly its size, so a read past its
// end is a sanitizer report.
void read_blob(const std::vector<uint8_t>& blob, std::vector<KESTRO_DATA>& items) {
  // A vector may hold spare capacity past its size, where an overread would go unnoticed; this
  // array ends exactly at the blob's last byte.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[blob.size()]);
  std::memcpy(exact.get(), blob.data(), blob.size());
  // The length is narrowed to 32 bits; every blob built here is far below 4 GiB.
  KESTRO_MGR_HANDLES_TEST_ACCESS::from_data(exact.get(), static_cast<uint32_t>(blob.size()), items);
}

// Adds nothing to KestroTest; it only groups the blob-reader tests.
class EmbeddedBlob : public KestroTest {};

// Three records back to back make 4102 + 4102 + 8198 = 16402 bytes, and each must come back as its
// own item, in blob order, with its own seed's payload.
TEST_F(EmbeddedBlob, EachRecordBecomesOneItemInOrder) {
  std::vector<uint8_t> blob;
  add_record(blob, KESTRO_DATA_TYPE_IO, 4096, 0x11);
  add_record(blob, KESTRO_DATA_TYPE_NEXT, 4096, 0x22);
  add_record(blob, KESTRO_DATA_TYPE_CERT, 8192, 0x33);
  KESTRO_DATA_ITEMS items;
  read_blob(blob, items.list);
  // ASSERT here keeps the three index reads below from running on a short list.
  ASSERT_EQ(items.list.size(), 3u);
  expect_payload(items.list[0], KESTRO_DATA_TYPE_IO, 4096, 0x11);
  expect_payload(items.list[1], KESTRO_DATA_TYPE_NEXT, 4096, 0x22);
  expect_payload(items.list[2], KESTRO_DATA_TYPE_CERT, 8192, 0x33);
}

TEST_F(EmbeddedBlob, BadRecordsAreRefusedWithoutReadingPastTheEnd) {
  // Every case whose blob ends short of a whole record is expected to fail with this same check
  // text.
  const std::string cut = "size == kestro_data_size";
  struct CASE {
    const char* name;
    // Receives the blob after its first, valid IO record and appends the faulty part.
    std::function<void(std::vector<uint8_t>&)> tail;  // after one good record
    std::string text;
  };
  // Types 12 and 0 are refused as unknown; block sizes must be positive multiples of 4096, so 4095
  // fails the modulus and 0 fails the positivity. 0xFFFFF000 is 1048575 × 4096 and so passes the
  // block check, yet only 16 bytes follow it, and the reader must still stop on the length check.
  const std::vector<CASE> cases = {
      {"type 12", [](std::vector<uint8_t>& b) { add_record(b, 12, 4096, 1); },
       "Detect unknown data type (12) - Incompatible embedded bitstream, you need to update the embedded bitstream "
       "using same build"},
      {"type 0", [](std::vector<uint8_t>& b) { add_record(b, 0, 4096, 1); },
       "Detect unknown data type (0) - Incompatible embedded bitstream, you need to update the embedded bitstream "
       "using same build"},
      {"size 4095", [](std::vector<uint8_t>& b) { add_record(b, 1, 4095, 1); },
       "block_size > 0 && ((block_size % _4K_SIZE_) == 0)"},
      {"size 0", [](std::vector<uint8_t>& b) { add_record(b, 1, 0, 1); },
       "block_size > 0 && ((block_size % _4K_SIZE_) == 0)"},
      {"payload one byte short", [](std::vector<uint8_t>& b) { add_record(b, 1, 4096, 1, 4095); }, cut},
      {"payload size near 2^32", [](std::vector<uint8_t>& b) { add_record(b, 1, 0xFFFFF000u, 1, 16); }, cut},
      {"header cut after the type",
       [](std::vector<uint8_t>& b) {
         // Three of the six header bytes: the two type bytes and one byte of the size.
         b.insert(b.end(), {1, 0, 0});
       },
       cut},
      {"one stray byte", [](std::vector<uint8_t>& b) { b.push_back(1); }, cut},
  };
  // Each case starts from a fresh blob and a fresh list, and SCOPED_TRACE labels any failure with
  // the case name.
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> blob;
    add_record(blob, KESTRO_DATA_TYPE_IO, 4096, 0x11);
    c.tail(blob);
    KESTRO_DATA_ITEMS items;
    // The list is passed by reference so that its contents after the refused read can be checked
    // below.
    expect_internal_error([&] { read_blob(blob, items.list); }, c.text);
    // A refused blob hands out none of the items read before the fault.
    EXPECT_TRUE(items.list.empty());
  }
}

// from_data refuses a null pointer or a zero length, and from_vdata refuses a null vdata or one
// with no bytes.
TEST_F(EmbeddedBlob, PreconditionsOfBytesAndVsections) {
  const uint8_t byte = 0;
  KESTRO_DATA_ITEMS items;
  expect_internal_error([&] { KESTRO_MGR_HANDLES_TEST_ACCESS::from_data(nullptr, 6, items.list); },
                        "kestro_data_size > 0 && kestro_data != NULL");
  expect_internal_error([&] { KESTRO_MGR_HANDLES_TEST_ACCESS::from_data(&byte, 0, items.list); },
                        "kestro_data_size > 0 && kestro_data != NULL");
  expect_internal_error([&] { KESTRO_MGR_HANDLES_TEST_ACCESS::from_vdata(nullptr, items.list); }, "vdata_ptr != NULL");
  // Built with one real byte and then given size 0, so only the size part of the check fails while
  // data stays non-null.
  KESTRO_SOF_VDATA empty("BLOB", 1, 0, 1, &byte);
  empty.size = 0;
  expect_internal_error([&] { KESTRO_MGR_HANDLES_TEST_ACCESS::from_vdata(&empty, items.list); },
                        "vdata != NULL && vdata->size > 0 && vdata->data != NULL");

  // A single HPS record read through a vdata wrapper shows the valid path of from_vdata.
  std::vector<uint8_t> blob;
  add_record(blob, KESTRO_DATA_TYPE_HPS, 4096, 0x44);
  KESTRO_SOF_VDATA vdata("BLOB", 1, 0, static_cast<uint32_t>(blob.size()), blob.data());
  KESTRO_MGR_HANDLES_TEST_ACCESS::from_vdata(&vdata, items.list);
  ASSERT_EQ(items.list.size(), 1u);
  expect_payload(items.list[0], KESTRO_DATA_TYPE_HPS, 4096, 0x44);
  // The list must be empty on entry.
  expect_internal_error([&] { KESTRO_MGR_HANDLES_TEST_ACCESS::from_vdata(&vdata, items.list); }, "data.size() == 0");
  // The refused call leaves the item of the earlier call in place, so the check runs before the
  // list is touched.
  EXPECT_EQ(items.list.size(), 1u);
}

// ---------------------------------------------------------------------------
// Handles

// Serialised embedded-bitstream records for hand-made images.
std::vector<BYTE> version_record(DWORD version) {
  // The version field is the part the cases vary; the record is serialised by the same
  // HOLV_DATA_SERVER writer whose format the reader parses.
  ZAV_KESTRO_BITSTEAM_VERSION record;
  record.version = version;
  record.full_version = 0x18120000;
  std::vector<BYTE> bytes;
  HOLV_DATA_SERVER::write_kestro_bitstream_version(record, bytes);
  return bytes;
}

// A bitstream set whose pairs point at the given bytes (none owned).
std::vector<BYTE> set_record(std::vector<BYTE> device_info, std::vector<BYTE> data1, std::vector<BYTE> data2) {
  // Slot 0 carries the device information, slot 1 data1 and slot 2 data2; an empty vector gives
  // size 0 and a null pointer. The parameters are taken by value, so the copies the pointers refer
  // to live until write_kestro_bitstream has returned.
  ZAV_KESTRO_BITSTEAM set;
  std::vector<BYTE>* pairs[3] = {&device_info, &data1, &data2};
  for (int i = 0; i < 3; ++i) {
    set.blobs[i].size = static_cast<DWORD>(pairs[i]->size());
    set.blobs[i].data = pairs[i]->empty() ? nullptr : pairs[i]->data();
  }
  std::vector<BYTE> bytes;
  HOLV_DATA_SERVER::write_kestro_bitstream(set, bytes);
  return bytes;
}

// Serialises device information for embedding in a bitstream set.
std::vector<BYTE> device_info_bytes(const KESTRO_SOF_DEVICE_INFO& info) {
  std::vector<BYTE> bytes;
  HOLV_DATA_SERVER::write_kestro_device_info(info, bytes);
  return bytes;
}

// Fixture for handle tests; scratch holds the images written, and msgs collects the messages of
// every open.
class ReaderHandles : public KestroTest {
 protected:
  // Clears the global programmer path and both config keys that tests set, so no later test
  // inherits an archive location or a debug feature.
  void TearDown() override {
    ZAV_COMMON::zav_set_common_programmer("");
    cfg_remove_value("KESTRO_DEBUG_FEATURE");
    cfg_remove_value(ZAV_COMMON_INI_DEVELOPER_STRING_5_KEY);
    KestroTest::TearDown();
  }

  // The builder's TK5-SYN-A1 image after `edit`, written as `name`.
  std::string image(const std::string& name, const std::function<void(SOFGEN_IMAGE&)>& edit = nullptr) {
    // EXPECT rather than ASSERT, so a build or write failure is reported and the path is still
    // returned; the edit runs before the image is written.
    SOFGEN_IMAGE sof;
    EXPECT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_ZERO, sof), "");
    if (edit) edit(sof);
    const std::string path = scratch.file(name);
    EXPECT_EQ(sof.write(path), "");
    return path;
  }

  // get_sof_reader_ptr with the usual flags.
  void* open(const std::string& sof, KESTRO_SOF_DEVICE_INFO* info, bool use_embedded, KESTRO_DATA_ITEMS& full,
             KESTRO_DATA_ITEMS& io, void* reuse = nullptr, const std::string& smsf = "") {
    // Fixes both boolean flags before use_embedded to false and passes the item lists, msgs and
    // any reader to reuse straight through.
    return KESTRO_MGR::get_sof_reader_ptr(sof, smsf, info, false, false, use_embedded, full.list, io.list, msgs, reuse);
  }

  ScratchDir scratch;
  std::vector<KESTRO_MSG> msgs;
};

// With memory tracking on, the record counts measure exactly what opening, copying and releasing
// register.
TEST_F(ReaderHandles, OpensCopiesMatchesAndReleasesTrackedReaders) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  const std::string sof = image("design.sof");
  // Taken after the image is built, so only the reader's own records count from here on.
  const size_t before = KESTRO_SETTING_MGR::get_mem_record_count();
  KESTRO_SOF_DEVICE_INFO info;
  KESTRO_DATA_ITEMS full, io;
  // Without use_embedded, a reader comes back and both item lists stay empty.
  void* handle = open(sof, &info, false, full, io);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(full.list.empty() && io.list.empty());
  EXPECT_EQ(info.error_info.msg, "");
  EXPECT_TRUE(info.basic_info.support_kestro);
  EXPECT_FALSE(info.basic_info.device_pcf.empty());
  EXPECT_EQ(info.metadata_info.device_name, "TK5-SYN-A1");
  const size_t opened = KESTRO_SETTING_MGR::get_mem_record_count();
  EXPECT_GT(opened, before);

  // A copy is a distinct reader that registers records of its own; copying null yields null.
  void* copy = KESTRO_MGR::duplicate_sof_reader_ptr(handle);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, handle);
  const size_t copied = KESTRO_SETTING_MGR::get_mem_record_count();
  EXPECT_GT(copied, opened);
  EXPECT_EQ(KESTRO_MGR::duplicate_sof_reader_ptr(nullptr), nullptr);

  // Paths compare exactly; the SMSF path only counts when the image matches.
  struct CASE {
    void* handle;
    std::string sof, smsf;
    bool match;
  };
  // A match needs a non-null handle and exactly the same image path; appending "x" or passing ""
  // fails, and a non-empty SMSF path fails even with the right image.
  const std::vector<CASE> cases = {{handle, sof, "", true},           {copy, sof, "", true},
                                   {handle, sof, "other.sof", false}, {handle, sof + "x", "", false},
                                   {handle, "", "", false},           {nullptr, sof, "", false}};
  for (const CASE& c : cases) {
    EXPECT_EQ(KESTRO_MGR::is_sof_reader_file_match(c.handle, c.sof, c.smsf), c.match) << c.sof << " | " << c.smsf;
  }

  // A reader passed in is used as it is and not registered again; releasing
  // both handles withdraws everything they registered.
  KESTRO_SOF_DEVICE_INFO again;
  // Passing copy as the reader to reuse returns that same pointer, fills the new info and leaves
  // the record count at copied.
  EXPECT_EQ(open(sof, &again, false, full, io, copy), copy);
  EXPECT_EQ(again.metadata_info.device_name, "TK5-SYN-A1");
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), copied);

  // Releasing the copy first leaves the original's records alone; null is ignored, and afterwards
  // the count is back at its starting value.
  KESTRO_MGR::delete_sof_reader_ptr(copy);
  KESTRO_MGR::delete_sof_reader_ptr(handle);
  KESTRO_MGR::delete_sof_reader_ptr(nullptr);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), before);
}

// Everything a reader holds of its image, as text.
std::string reader_image(void* handle) {
  // Joins the input path, the device name and each data and vdata section's name and raw bytes
  // with "|"; the strings are built from pointer and size, so zero bytes are kept.
  KESTRO_SOF_READER* reader = static_cast<KESTRO_SOF_READER*>(handle);
  std::string text = reader->get_sof_input() + "|" + reader->get_device_info()->metadata_info.device_name;
  for (const KESTRO_SOF_DATA* data : *reader->get_data_list())
    text += "|" + data->name + ":" + std::string(reinterpret_cast<const char*>(data->data), data->size);
  for (const KESTRO_SOF_VDATA* vdata : *reader->get_vdata_list())
    text += "|" + vdata->name + ":" + std::string(reinterpret_cast<const char*>(vdata->data), vdata->size);
  return text;
}

// Handles belong to the caller: a later call that fails (and so releases the
// blocks it recorded) leaves them and all they hold, and they still read the
// same image; they are released as usual afterwards.
TEST_F(ReaderHandles, AFailedCallLeavesTheCallersHandlesWhole) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  const std::string sof = image("design.sof");
  const size_t before = KESTRO_SETTING_MGR::get_mem_record_count();
  KESTRO_DATA_ITEMS full, io;
  void* handle = open(sof, nullptr, false, full, io);
  ASSERT_NE(handle, nullptr);
  void* copy = KESTRO_MGR::duplicate_sof_reader_ptr(handle);
  const std::string seen = reader_image(handle);
  // Guards against a vacuous comparison: the image must hold at least one data section.
  ASSERT_GT(static_cast<KESTRO_SOF_READER*>(handle)->get_data_list()->size(), 0u);
  EXPECT_EQ(reader_image(copy), seen);

  // A block of the failing call, which its bulk release destroys.
  uint8_t* stray = new uint8_t[16]();
  KESTRO_TRACK_ARRAY(stray);
  KESTRO_DATA_ITEMS filled;
  // A non-empty full list breaks the open precondition; the item is {size 0, null data, type 0},
  // and the list is cleared afterwards so nothing in it outlives the test.
  filled.list.push_back({0, nullptr, 0});
  expect_internal_error([&] { open(sof, nullptr, false, filled, io); },
                        "!sof_file.empty() && full_data.size() == 0 && io_data.size() == 0");
  filled.list.clear();
  EXPECT_TRUE(KESTRO_SETTING_MGR::was_released(stray));
  KESTRO_RELEASE_ARRAY(stray);

  // Both handles survive the failed call untouched, read the same image and still match its path.
  for (void* held : {handle, copy}) {
    EXPECT_FALSE(KESTRO_SETTING_MGR::was_released(held));
    EXPECT_EQ(reader_image(held), seen);
    EXPECT_TRUE(KESTRO_MGR::is_sof_reader_file_match(held, sof, ""));
  }
  KESTRO_MGR::delete_sof_reader_ptr(copy);
  KESTRO_MGR::delete_sof_reader_ptr(handle);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), before);
}

// Another part of the image's device PCF, by any of its names, is the part
// the reader then names, by its orderable name; any other name is refused and
// leaves the reader's part as it was.
TEST_F(ReaderHandles, SetPartTakesEveryNameOfAListedPartOfTheImagesDevice) {
  // Each accepted name is set on the same reader, and the part it then reports is read back by the
  // lambda.
  KESTRO_DATA_ITEMS full, io;
  void* handle = open(image("design.sof"), nullptr, false, full, io);
  ASSERT_NE(handle, nullptr);
  const auto part = [&] {
    return static_cast<KESTRO_SOF_READER*>(handle)->get_device_info()->metadata_info.device_name;
  };
  // The list holds TK5-SYN-S1 by its package name.
  const std::vector<std::pair<std::string, std::string>> taken = {{"TK5-SYN-S1-PKG", "TK5-SYN-S1"},
                                                                  {"TK5SYNS1", "TK5-SYN-S1"},
                                                                  {"tk5-syn-s1", "TK5-SYN-S1"},
                                                                  {"TK5-SYN-A1-PKG", "TK5-SYN-A1"}};
  // The last accepted name restores TK5-SYN-A1, which the refused loop below expects to remain
  // after each refusal.
  for (const auto& c : taken) {
    KESTRO_MGR::set_sof_reader_part(handle, c.first);
    EXPECT_EQ(part(), c.second) << c.first;
  }
  // Refusals cover another device PCF (wl6, tk5revb), a part or device name missing from the parts
  // list ("tk5" is a device PCF, not a part), the empty name, and a listed part that the device
  // set lacks.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"WL6-SYN-E1", "Part WL6-SYN-E1 is of device PCF wl6, but the image is of device PCF tk5"},
      {"TK5R-SYN-B1", "Part TK5R-SYN-B1 is of device PCF tk5revb, but the image is of device PCF tk5"},
      {"TK64-SYN-M1", "Part TK64-SYN-M1 is no part of the parts list"},
      {"TK5-SYN-OLD1", "Part TK5-SYN-OLD1 has no part number in the device set"},
      {"tk5", "Part tk5 is no part of the parts list"},
      {"", "Part  is no part of the parts list"}};
  for (const auto& c : refused) {
    expect_internal_error([&] { KESTRO_MGR::set_sof_reader_part(handle, c.first); }, c.second);
    EXPECT_EQ(part(), "TK5-SYN-A1") << c.first;
  }
  // A null handle is refused before any name is looked at.
  expect_internal_error([&] { KESTRO_MGR::set_sof_reader_part(nullptr, "TK5-SYN-A1"); }, "sof_reader");
  KESTRO_MGR::delete_sof_reader_ptr(handle);
}

// Both families' images are built with pattern fill; use_embedded is on, but with no embedded set
// a reader still comes back without error.
TEST_F(ReaderHandles, ImagesOfBothFamiliesOpenWithoutError) {
  for (const char* device : {"TK5-SYN-A1", "WL6-SYN-E1"}) {
    SCOPED_TRACE(device);
    SOFGEN_IMAGE sof;
    ASSERT_EQ(sofgen_from_device(device, ".sof", SOFGEN_FILL_PATTERN, sof), "");
    const std::string path = scratch.file(std::string(device) + ".sof");
    ASSERT_EQ(sof.write(path), "");
    KESTRO_SOF_DEVICE_INFO info;
    KESTRO_DATA_ITEMS full, io;
    void* handle = open(path, &info, true, full, io);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(info.error_info.msg, "");
    EXPECT_TRUE(info.basic_info.support_kestro);
    KESTRO_MGR::delete_sof_reader_ptr(handle);
  }
}

TEST_F(ReaderHandles, RefusesAnEmptyNameOrFilledLists) {
  KESTRO_DATA_ITEMS full, io;
  // An empty path is refused, and so is a valid path with an IO list that already holds an item.
  expect_internal_error([&] { open("", nullptr, false, full, io); },
                        "!sof_file.empty() && full_data.size() == 0 && io_data.size() == 0");
  io.list.push_back({4096, new uint8_t[4096](), KESTRO_DATA_TYPE_IO});
  expect_internal_error([&] { open(image("design.sof"), nullptr, false, full, io); },
                        "!sof_file.empty() && full_data.size() == 0 && io_data.size() == 0");
}

TEST_F(ReaderHandles, CoreStringsAndDebugFilesComeFromTheirVsections) {
  // The lookup takes ENCRYPTED_IP_CORE_STRINGS only at kind 3 and TORVANE_DEBUG_FILES only at kind
  // 2, so the entries of the other kinds, placed first, must be skipped.
  const std::string with = image("with.sof", [](SOFGEN_IMAGE& sof) {
    // Same names of another kind come first: only the kind and name together count.
    sof.vsections.push_back({"ENCRYPTED_IP_CORE_STRINGS", 2, 0, {'n', 'o'}});
    sof.vsections.push_back({"TORVANE_DEBUG_FILES", 3, 0, {9}});
    sof.vsections.push_back({"ENCRYPTED_IP_CORE_STRINGS", 3, 0, {'c', 'o', 0, 'r', 'e'}});
    sof.vsections.push_back({"TORVANE_DEBUG_FILES", 2, 0, {1, 2, 3, 4, 5}});
  });
  const std::string without = image("without.sof");
  KESTRO_DATA_ITEMS full, io;
  // Both opens share the same lists; with use_embedded off they stay empty, so the second open
  // still meets the empty-list precondition.
  void* handle = open(with, nullptr, false, full, io);
  void* plain = open(without, nullptr, false, full, io);

  // The whole vsection, zero bytes included.
  EXPECT_EQ(KESTRO_MGR::get_core_string(handle), std::string("co\0re", 5));
  // 99 is a sentinel that the call must overwrite with 5; the returned array belongs to the caller
  // and is freed with delete[].
  uint32_t size = 99;
  uint8_t* sld = KESTRO_MGR::get_sld_data(handle, size);
  ASSERT_NE(sld, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(sld, sld + size), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  delete[] sld;

  // An image without these vsections and a null handle both give an empty string, a null pointer
  // and size reset to 0.
  for (void* h : {plain, static_cast<void*>(nullptr)}) {
    EXPECT_EQ(KESTRO_MGR::get_core_string(h), "");
    size = 99;
    EXPECT_EQ(KESTRO_MGR::get_sld_data(h, size), nullptr);
    EXPECT_EQ(size, 0u);
  }
  KESTRO_MGR::delete_sof_reader_ptr(handle);
  KESTRO_MGR::delete_sof_reader_ptr(plain);
}

TEST_F(ReaderHandles, EmbeddedBitstreamsComeBackInsteadOfAReader) {
  const std::string input = image("input.sof");
  // Device information from a real read of the image, so the embedded copy names the same device;
  // a firmware list is added afterwards.
  KESTRO_SOF_DEVICE_INFO stored;
  {
    KESTRO_DATA_ITEMS full, io;
    void* handle = open(input, &stored, false, full, io);
    KESTRO_MGR::delete_sof_reader_ptr(handle);
  }
  stored.firmware_list = {{"CMF", "main.cmf"}, {"Firmware id", "0x1234"}};
  // 11 is the length of "Firmware id", so "CMF" is padded to the same width before " : ", as the
  // expected lines show.
  stored.firmware_name_width = 11;

  // data1 holds an 8192-byte CORE item and a 4096-byte item of raw type 1; data2 holds one
  // 4096-byte IO item; each uses its own seed.
  std::vector<uint8_t> b1(8192), b2(4096), b3(4096);
  for (uint32_t i = 0; i < 8192; ++i) b1[i] = payload_byte(0x10, i);
  for (uint32_t i = 0; i < 4096; ++i) b2[i] = payload_byte(0x20, i), b3[i] = payload_byte(0x30, i);
  const std::vector<KESTRO_DATA> data1 = {{8192, b1.data(), KESTRO_DATA_TYPE_CORE}, {4096, b2.data(), 1}};
  const std::vector<KESTRO_DATA> data2 = {{4096, b3.data(), KESTRO_DATA_TYPE_IO}};
  // An empty data2, so full_only.sof embeds no periphery bitstream.
  const std::vector<KESTRO_DATA> none;
  const std::string both = scratch.file("both.sof");
  const std::string full_only = scratch.file("full_only.sof");
  { KESTRO_SOF_WRITER writer(input, both, &data1, &data2, &stored); }
  { KESTRO_SOF_WRITER writer(input, full_only, &data1, &none, &stored); }

  // Stand-alone hosts see what was read.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  // The "stale" name shows that open overwrites info from the embedded device information.
  KESTRO_SOF_DEVICE_INFO info;
  info.metadata_info.device_name = "stale";
  KESTRO_DATA_ITEMS full, io;
  // With use_embedded on and a set present, no reader is returned; the items come back in the
  // order they were written.
  EXPECT_EQ(open(both, &info, true, full, io), nullptr);
  ASSERT_EQ(full.list.size(), 2u);
  expect_payload(full.list[0], KESTRO_DATA_TYPE_CORE, 8192, 0x10);
  expect_payload(full.list[1], 1, 4096, 0x20);
  ASSERT_EQ(io.list.size(), 1u);
  expect_payload(io.list[0], KESTRO_DATA_TYPE_IO, 4096, 0x30);
  EXPECT_EQ(info.metadata_info.device_name, "TK5-SYN-A1");
  EXPECT_EQ(info.firmware_list, stored.firmware_list);
  const std::vector<std::string> lines = {
      "Read Device info",       "Read Data1",          "Read Data2", "CMF and Firmware information:",
      "CMF         : main.cmf", "Firmware id : 0x1234"};
  // They follow what the container reader printed.
  ASSERT_GE(printed.size(), lines.size());
  // The six expected lines are the last ones printed, so the comparison starts that many entries
  // from the end.
  const size_t first = printed.size() - lines.size();
  const std::vector<std::string> texts = printed_texts();
  EXPECT_EQ(std::vector<std::string>(texts.begin() + first, texts.end()), lines);
  // Section lines such as "Read Device info" sit one level past the info offset, the firmware
  // entries (index 4 is the CMF line) one level deeper.
  EXPECT_EQ(printed[first].indent, KESTRO_SETTING_MGR::get_info_offset() + 1);
  EXPECT_EQ(printed[first + 4].indent, KESTRO_SETTING_MGR::get_info_offset() + 2);
  // Reset here because TearDown does not restore the stand-alone setting.
  KESTRO_SETTING_MGR::set_standalone_exe(false);

  // No periphery bitstream, no device information asked for.
  KESTRO_DATA_ITEMS full2, io2;
  // Without data2 the IO list stays empty, and a null info pointer is accepted.
  EXPECT_EQ(open(full_only, nullptr, true, full2, io2), nullptr);
  EXPECT_EQ(full2.list.size(), 2u);
  EXPECT_TRUE(io2.list.empty());

  // Without use_embedded the same image opens as a reader.
  KESTRO_DATA_ITEMS full3, io3;
  // use_embedded off opens the image as a reader even though it carries embedded bitstreams.
  void* handle = open(both, nullptr, false, full3, io3);
  EXPECT_NE(handle, nullptr);
  EXPECT_TRUE(full3.list.empty());
  KESTRO_MGR::delete_sof_reader_ptr(handle);
}

// Each case appends extra records: those tagged 60 carry a version, those tagged 61 a bitstream
// set.
TEST_F(ReaderHandles, EmbeddedRecordOrderAndVersion) {
  KESTRO_SOF_DEVICE_INFO stored;
  stored.metadata_info.device_name = "STORED";
  const std::vector<BYTE> info_bytes = device_info_bytes(stored);
  std::vector<uint8_t> blob;
  // One 4096-byte CORE record serves as data1 of the valid set.
  add_record(blob, KESTRO_DATA_TYPE_CORE, 4096, 0x55);
  const std::vector<BYTE> good_set = set_record(info_bytes, blob, {});

  struct CASE {
    const char* name;
    std::vector<SOFGEN_RECORD> records;
    std::string text;  // empty: a reader opens
  };
  const std::vector<CASE> cases = {
      // Another version means: build again, the set is not looked at.
      {"version 2", {{60, version_record(2)}, {61, good_set}}, ""},
      {"version 2 then a set without data", {{60, version_record(2)}, {61, set_record(info_bytes, {}, {})}}, ""},
      {"version only", {{60, version_record(1)}}, ""},
      {"set first", {{61, good_set}, {60, version_record(1)}}, "kestro_tracking == 1"},
      {"two versions", {{60, version_record(1)}, {60, version_record(1)}, {61, good_set}}, "kestro_tracking == 0"},
      {"set without device information",
       {{60, version_record(1)}, {61, set_record({}, blob, {})}},
       "bitstream.device_info.size > 0 && bitstream.device_info.data != NULL"},
      {"set without data1",
       {{60, version_record(1)}, {61, set_record(info_bytes, {}, blob)}},
       "bitstream.data1.size > 0 && bitstream.data1.data != NULL"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case rewrites the same case.sof with its own records.
    const std::string sof = image("case.sof", [&](SOFGEN_IMAGE& s) { s.extra_records = c.records; });
    KESTRO_SOF_DEVICE_INFO info;
    KESTRO_DATA_ITEMS full, io;
    // An empty text expects a reader, empty lists and the image's own device; otherwise the error
    // text, empty lists and a device name left blank.
    if (c.text.empty()) {
      void* handle = open(sof, &info, true, full, io);
      EXPECT_NE(handle, nullptr);
      EXPECT_TRUE(full.list.empty() && io.list.empty());
      EXPECT_EQ(info.metadata_info.device_name, "TK5-SYN-A1");
      KESTRO_MGR::delete_sof_reader_ptr(handle);
    } else {
      expect_internal_error([&] { open(sof, &info, true, full, io); }, c.text);
      EXPECT_TRUE(full.list.empty() && io.list.empty());
      EXPECT_EQ(info.metadata_info.device_name, "");
    }
  }
}

// 3 sets bits 0 and 1 only and leaves stand-alone off; 4 sets bit 2 and turns it on.
TEST_F(ReaderHandles, DebugFeatureBit2SwitchesStandAloneOn) {
  KESTRO_DATA_ITEMS full, io;
  const std::string sof = image("design.sof");
  cfg_set_value("KESTRO_DEBUG_FEATURE", "3");
  KESTRO_MGR::delete_sof_reader_ptr(open(sof, nullptr, false, full, io));
  EXPECT_FALSE(KESTRO_SETTING_MGR::is_standalone_exe());
  cfg_set_value("KESTRO_DEBUG_FEATURE", "4");
  KESTRO_MGR::delete_sof_reader_ptr(open(sof, nullptr, false, full, io));
  EXPECT_TRUE(KESTRO_SETTING_MGR::is_standalone_exe());
  // Reset here; TearDown removes only the config key.
  KESTRO_SETTING_MGR::set_standalone_exe(false);
}

// The production archive decides whether the device is enabled.
TEST_F(ReaderHandles, EnablementCheckOfTheProductionArchive) {
  const std::string sof = image("design.sof");
  // The image's PCFs, as the reader resolves them.
  KESTRO_SOF_DEVICE_INFO probe;
  {
    KESTRO_DATA_ITEMS full, io;
    KESTRO_MGR::delete_sof_reader_ptr(open(sof, &probe, false, full, io));
  }
  const std::string pcf = probe.basic_info.device_pcf;
  // The official archive lies at programmer/firmware/<family PCF>.zip under the programmer path
  // set next.
  const std::string programmer = scratch.path() + "/programmer/";
  ZAV_COMMON::zav_set_common_programmer(programmer);
  const std::string archive = scratch.file("programmer/firmware/" + probe.basic_info.family_pcf + ".zip");

  struct CASE {
    const char* name;
    ZipEntries entries;
    bool enabled;
  };
  // Only an entry under the "<device PCF>/SHA_256/" folder enables the device; SHA_384 alone, an
  // entry named exactly "<pcf>/SHA_256", or a folder "<pcf>x" do not.
  const std::vector<CASE> cases = {
      {"own SHA-256 folder", {{"other/SHA_256/a.cmf", "x"}, {pcf + "/SHA_256/main.cmf", "x"}}, true},
      {"other device and SHA-384 only", {{"other/SHA_256/a.cmf", "x"}, {pcf + "/SHA_384/main.cmf", "x"}}, false},
      {"prefix without the folder", {{pcf + "/SHA_256", "x"}, {pcf + "x/SHA_256/a.cmf", "x"}}, false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_test_zip(archive, c.entries));
    KESTRO_SOF_DEVICE_INFO info;
    info.error_info.flag = 7;
    KESTRO_DATA_ITEMS full, io;
    void* handle = open(sof, &info, false, full, io);
    // A handle comes back either way; a disabled device shows up only in the error information.
    EXPECT_NE(handle, nullptr);
    KESTRO_MGR::delete_sof_reader_ptr(handle);
    if (c.enabled) {
      EXPECT_EQ(info.error_info.msg, "");
    } else {
      EXPECT_EQ(info.error_info.type, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_NOT_ENABLED);
      // Pins the enum's numeric value to 9.
      EXPECT_EQ(static_cast<uint32_t>(info.error_info.type), 9u);
      EXPECT_EQ(info.error_info.reason, "not enabled");
      EXPECT_EQ(info.error_info.msg, "Device " + pcf + " is not enabled");
    }
  }

  // Only the names are read: entries whose data cannot be inflated still
  // decide, and a bomb entry is refused from the directory.
  ASSERT_TRUE(write_test_zip(archive, {{pcf + "/SHA_256/main.cmf", std::string(5000, 'x')}}));
  // The stored data becomes unreadable while the directory names stay intact, and the device is
  // still enabled.
  damage_zip_data(archive);
  {
    KESTRO_SOF_DEVICE_INFO info;
    KESTRO_DATA_ITEMS full, io;
    KESTRO_MGR::delete_sof_reader_ptr(open(sof, &info, false, full, io));
    EXPECT_EQ(info.error_info.msg, "");
  }
  ASSERT_TRUE(write_test_zip(archive, {{pcf + "/SHA_256/main.cmf", std::string(2u << 20, '\0')}}));
  {
    KESTRO_SOF_DEVICE_INFO info;
    KESTRO_DATA_ITEMS full, io;
    // 2 << 20 is 2097152 zero bytes, which compress to far less than 1/200 of that, so the open
    // throws instead of returning.
    try {
      open(sof, &info, false, full, io);
      ADD_FAILURE() << "the bomb entry was not refused";
    } catch (const std::runtime_error& e) {
      const std::string text = e.what();
      // rfind at position 0 returning 0 is a starts-with test on the message.
      EXPECT_EQ(text.rfind("Zip entry " + pcf + "/SHA_256/main.cmf of " + archive + " inflates from ", 0), 0u) << text;
      EXPECT_NE(text.find(" to 2097152 bytes, more than 200 times its stored size"), std::string::npos) << text;
    }
  }

  // An archive without files is refused, but only where the check runs:
  // not without device information, nor when the image already has an error.
  ASSERT_TRUE(write_test_zip(archive, {}));
  {
    // With info the empty archive is an error; with null info the check is skipped and a reader
    // comes back.
    KESTRO_DATA_ITEMS full, io;
    KESTRO_SOF_DEVICE_INFO info;
    expect_internal_error([&] { open(sof, &info, false, full, io); }, "Firmware zip " + archive + " holds no files");
    void* handle = open(sof, nullptr, false, full, io);
    EXPECT_NE(handle, nullptr);
    KESTRO_MGR::delete_sof_reader_ptr(handle);
    // An HPS section without its handoff gives the image its own error, so the enablement check
    // does not run and the reason is not "not enabled".
    const std::string broken = image("broken.sof", [](SOFGEN_IMAGE& s) {
      EXPECT_EQ(sofgen_set_hps(s, {1, 2, 3}), "");
      s.handoff.reset();
    });
    handle = open(broken, &info, false, full, io);
    EXPECT_NE(info.error_info.msg, "");
    EXPECT_NE(info.error_info.reason, "not enabled");
    KESTRO_MGR::delete_sof_reader_ptr(handle);
  }

  // The developer's archive wins over the official one; a missing archive,
  // either one, means nothing is checked.
  const std::string developer = scratch.file("developer.zip");
  // The official archive is still the empty one, which would otherwise be refused, so "not
  // enabled" from this archive shows it is read in its place.
  ASSERT_TRUE(write_test_zip(developer, {{"other/SHA_256/a.cmf", "x"}}));
  cfg_set_value(ZAV_COMMON_INI_DEVELOPER_STRING_5_KEY, developer);
  struct SOURCE {
    const char* name;
    std::function<void()> arrange;
    std::string msg;
  };
  // The sources run in order and each arrange builds on the previous state: first the developer
  // file is removed while the key stays set, then the key and the official archive go too.
  const std::vector<SOURCE> sources = {
      {"developer archive", [] {}, "Device " + pcf + " is not enabled"},
      {"missing developer archive", [&] { std::filesystem::remove(developer); }, ""},
      {"no archive at all",
       [&] {
         cfg_remove_value(ZAV_COMMON_INI_DEVELOPER_STRING_5_KEY);
         std::filesystem::remove(archive);
       },
       ""},
  };
  for (const SOURCE& s : sources) {
    SCOPED_TRACE(s.name);
    s.arrange();
    KESTRO_SOF_DEVICE_INFO info;
    KESTRO_DATA_ITEMS full, io;
    KESTRO_MGR::delete_sof_reader_ptr(open(sof, &info, false, full, io));
    // A missing developer archive gives no message even though the empty official archive still
    // exists, so the official one is not consulted while the key is set.
    EXPECT_EQ(info.error_info.msg, s.msg);
  }
}

}  // namespace
