// The design-image writer's container jobs: boot-loader embedding (ptag 62)
// and bitstream embedding (ptags 60 and 61), read back through the
// container reader and the design-image library.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <list>

#include "kestro_sof_writer.h"
#include "kestro_test_child.h"
#include "kestro_test_files.h"
#include "rux_ver.h"
#include "sof_image_support.h"
#include "sofgen.h"

namespace {

// Holds a record's ptag and its own copy of the record's bytes, so a view does not point into the
// container that was read.
struct RECORD_VIEW {
  uint16_t ptag;
  std::vector<BYTE> data;
};

// The records of a container file (terminator dropped) and its record count.
std::vector<RECORD_VIEW> records_of(const std::string& file, uint32_t* count = nullptr) {
  // Reads the whole file through the container reader. The false argument is the same one the
  // unknown-records test passes for the non-legacy form.
  KESTRO_SOF_CONTAINER sof;
  KESTRO_SOF_HELPER::read_sof_file(file, sof, false);
  // ptag_count is what the container itself reports. Tests compare it with the input's count: one
  // more when a record is added, equal when one is replaced in place, one less when one is
  // removed.
  if (count != nullptr) *count = sof.ptag_count;
  std::vector<RECORD_VIEW> records;
  // Copies each record's bytes out of the container before `sof` goes out of scope at return.
  for (const KESTRO_POF_PTAG_DATA* r : sof.datas) records.push_back({r->ptag, {r->data, r->data + r->size}});
  return records;
}

// Returns the ptags in file order. Tests use it to check that an embed kept every record in its
// place.
std::vector<uint16_t> ptags_of(const std::vector<RECORD_VIEW>& records) {
  std::vector<uint16_t> ptags;
  for (const RECORD_VIEW& r : records) ptags.push_back(r.ptag);
  return ptags;
}

// Builds the expected payload of a ptag 62 record from the same addresses and bytes handed to the
// writer. The list points into the vectors of `loaders`, which outlive the call to
// write_kestro_bootloader.
std::vector<BYTE> bootloader_bytes(const std::vector<SOFGEN_BOOTLOADER>& loaders) {
  std::vector<ZAV_KESTRO_BOOTLOADER> list;
  for (const SOFGEN_BOOTLOADER& l : loaders)
    list.push_back({l.address, static_cast<DWORD>(l.data.size()), const_cast<BYTE*>(l.data.data())});
  std::vector<BYTE> bytes;
  HOLV_DATA_SERVER::write_kestro_bootloader(list, bytes);
  return bytes;
}

// Bitstream items whose bytes the test owns; each byte tells its item apart.
class ITEMS {
 public:
  // Fills item n with the byte 0x10 + n. The first item is all 0x10 and the second all 0x11, which
  // is how BitstreamRecordsAppendedAfterTheImage tells the items apart inside blob 1.
  void add(uint32_t type, uint32_t size) {
    m_bytes.emplace_back(size, static_cast<BYTE>(0x10 + m_bytes.size()));
    m_items.push_back({size, m_bytes.back().data(), type});
  }
  // The pointer, and the data pointers inside each KESTRO_DATA, stay valid only while this ITEMS
  // object lives.
  const std::vector<KESTRO_DATA>* get() const { return &m_items; }

 private:
  // A std::list, so adding a buffer never moves the earlier ones that m_items already points into.
  std::list<std::vector<BYTE>> m_bytes;
  std::vector<KESTRO_DATA> m_items;
};

// Meets both conditions the bitstream constructor checks, support_kestro true and an empty
// error_info.msg, as ArgumentRefusals shows. Its serialized form is also the expected content of
// blob 0.
KESTRO_SOF_DEVICE_INFO supported_info() {
  KESTRO_SOF_DEVICE_INFO info;
  info.basic_info.device_pcf = "tk5";
  info.basic_info.family_pcf = "tuskar";
  info.basic_info.support_kestro = true;
  info.metadata_info.device_name = "TK5-SYN-A1";
  return info;
}

class SofWriterEmbed : public SofImageTest {
 protected:
  // The default TK5-SYN-A1 image, changed by `edit`, written as "in.sof".
  template <class EDIT>
  std::string input(EDIT edit) {
    // The image always starts from the generated TK5-SYN-A1 default with the pattern fill, so that
    // records_of counts stay comparable between tests.
    SOFGEN_IMAGE image;
    EXPECT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_PATTERN, image), "");
    edit(image);
    // A fixed name, so a second input() in the same test overwrites the first file.
    const std::string path = folder + "/in.sof";
    EXPECT_EQ(image.write(path), "");
    return path;
  }
  std::string input() {
    return input([](SOFGEN_IMAGE&) {});
  }
  // KESTRO_SOF_WRITER does its whole job inside its constructor; the object is dropped at the end
  // of this scope. An empty `loaders` asks for removal of the boot loader, or for a plain copy
  // when there is none.
  void embed_bootloaders(const std::string& in, const std::vector<SOFGEN_BOOTLOADER>& loaders) {
    std::vector<ZAV_KESTRO_BOOTLOADER> list;
    for (const SOFGEN_BOOTLOADER& l : loaders)
      list.push_back({l.address, static_cast<DWORD>(l.data.size()), const_cast<BYTE*>(l.data.data())});
    KESTRO_SOF_WRITER writer(in, out(), list);
  }
  void embed(const std::string& in, const ITEMS& full, const ITEMS& io) {
    const KESTRO_SOF_DEVICE_INFO info = supported_info();
    // `info` is a local that lives until the writer's constructor returns; full and io are passed
    // as pointers into the caller's ITEMS.
    KESTRO_SOF_WRITER writer(in, out(), full.get(), io.get(), &info);
  }
  std::string out() const { return folder + "/out.sof"; }
};

// ---------------------------------------------------------------------------
// Boot-loader embedding

TEST_F(SofWriterEmbed, BootloaderAppendedLastWhenTheImageHasNone) {
  // The default image has no boot loader, so the writer appends ptag 62 as the last record and
  // reports "Add".
  const std::string in = input();
  uint32_t in_count = 0;
  const std::vector<RECORD_VIEW> before = records_of(in, &in_count);
  const std::vector<SOFGEN_BOOTLOADER> loaders = {{0x1000, {1, 2, 3}}, {0x2000, {4}}};
  EXPECT_EQ(stdout_of([&] { embed_bootloaders(in, loaders); }), "Add bootloader data in the SOF\n");
  uint32_t count = 0;
  const std::vector<RECORD_VIEW> after = records_of(out(), &count);
  EXPECT_EQ(count, in_count + 1);
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after.back().ptag, 62);
  EXPECT_EQ(after.back().data, bootloader_bytes(loaders));
  // Every earlier record keeps both its index and its bytes, so the append touched nothing before
  // it.
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].data, before[i].data) << i;
}

TEST_F(SofWriterEmbed, BootloaderReplacedInPlace) {
  const std::string in = input([](SOFGEN_IMAGE& image) {
    image.bootloaders = {{0x10, {9, 9}}};
    // Record 70 sits after the loader, so the replaced 62 must stay second to last, not move to
    // the end.
    image.extra_records = {{70, {7}}};  // a record after the boot loader keeps its place
  });
  uint32_t in_count = 0;
  const std::vector<uint16_t> before = ptags_of(records_of(in, &in_count));
  const std::vector<SOFGEN_BOOTLOADER> loaders = {{0x20, {5, 6, 7, 8}}};
  // With a 62 already present, the writer reports "Update", and the record count and ptag order
  // stay the same.
  EXPECT_EQ(stdout_of([&] { embed_bootloaders(in, loaders); }), "Update bootloader data in the SOF\n");
  uint32_t count = 0;
  const std::vector<RECORD_VIEW> after = records_of(out(), &count);
  EXPECT_EQ(count, in_count);
  EXPECT_EQ(ptags_of(after), before);
  ASSERT_EQ(after[after.size() - 2].ptag, 62);
  EXPECT_EQ(after[after.size() - 2].data, bootloader_bytes(loaders));
}

TEST_F(SofWriterEmbed, EmptyListRemovesTheBootloaderOrCopiesUnchanged) {
  // With one boot-loader record: removed, count down by one.
  const std::string with = input([](SOFGEN_IMAGE& image) { image.bootloaders = {{0x10, {9, 9}}}; });
  uint32_t in_count = 0;
  const std::vector<RECORD_VIEW> before = records_of(with, &in_count);
  // Removal prints nothing, unlike the add and update cases.
  EXPECT_EQ(stdout_of([&] { embed_bootloaders(with, {}); }), "");
  uint32_t count = 0;
  const std::vector<RECORD_VIEW> after = records_of(out(), &count);
  EXPECT_EQ(count, in_count - 1);
  std::vector<uint16_t> expected = ptags_of(before);
  expected.erase(std::find(expected.begin(), expected.end(), 62));
  EXPECT_EQ(ptags_of(after), expected);

  // Without one: a byte-identical copy.
  const std::string without = input();
  // With no loader to remove, the output is the input byte for byte.
  embed_bootloaders(without, {});
  EXPECT_EQ(kestro_test_read_bytes(out()), kestro_test_read_bytes(without));
}

TEST_F(SofWriterEmbed, TwoBootloaderRecordsAreRefusedWhenRemoving) {
  const std::string in = input([](SOFGEN_IMAGE& image) {
    image.bootloaders = {{0x10, {9, 9}}};
    // A second 62, added as an extra record, gives two boot-loader records. Removal refuses it
    // with an internal error and leaves no output file.
    image.extra_records = {{62, bootloader_bytes({{0x30, {1}}})}};
  });
  expect_internal_error([&] { embed_bootloaders(in, {}); }, "ptag->ptag != 62");
  EXPECT_FALSE(std::filesystem::exists(out()));
}

// ---------------------------------------------------------------------------
// Bitstream embedding

TEST_F(SofWriterEmbed, BitstreamRecordsAppendedAfterTheImage) {
  const std::string in = input();
  uint32_t in_count = 0;
  const std::vector<RECORD_VIEW> before = records_of(in, &in_count);
  ITEMS full, io;
  // The sizes are multiples of 4096, as BitstreamRefusals shows the writer requires.
  full.add(KESTRO_DATA_TYPE_CMF, 4096);
  full.add(KESTRO_DATA_TYPE_NEXT, 8192);
  io.add(KESTRO_DATA_TYPE_IO, 4096);
  embed(in, full, io);

  uint32_t count = 0;
  const std::vector<RECORD_VIEW> after = records_of(out(), &count);
  // Two records are added: 60, the version record, then 61, the bitstream set, both after every
  // earlier record.
  EXPECT_EQ(count, in_count + 2);
  ASSERT_EQ(after.size(), before.size() + 2);
  EXPECT_EQ(after[after.size() - 2].ptag, 60);
  EXPECT_EQ(after.back().ptag, 61);

  ZAV_KESTRO_BITSTEAM_VERSION version;
  const RECORD_VIEW& v = after[after.size() - 2];
  ASSERT_TRUE(HOLV_DATA_SERVER::read_kestro_bitstream_version(version, v.data.data(), v.data.size()));
  EXPECT_EQ(version.version, 1u);
  EXPECT_EQ(version.full_version, ZAV_COMMON::get_taviron_full_version());

  ZAV_KESTRO_BITSTEAM set;
  // blobs[0] is the serialized device info, blobs[1] the full pair and blobs[2] the IO pair.
  ASSERT_TRUE(HOLV_DATA_SERVER::read_kestro_bitstream(set, after.back().data.data(), after.back().data.size()));
  std::vector<BYTE> info_bytes;
  HOLV_DATA_SERVER::write_kestro_device_info(supported_info(), info_bytes);
  EXPECT_EQ(std::vector<BYTE>(set.blobs[0].data, set.blobs[0].data + set.blobs[0].size), info_bytes);
  // Pair 2: (6 + 4096) + (6 + 8192), each item opened by its type and size.
  ASSERT_EQ(set.blobs[1].size, 12300u);
  // The header is a 2-byte type and then a 4-byte little-endian size, so 00 10 00 00 is 0x1000 =
  // 4096.
  EXPECT_EQ(std::vector<BYTE>(set.blobs[1].data, set.blobs[1].data + 6),
            (std::vector<BYTE>{0x02, 0x00, 0x00, 0x10, 0x00, 0x00}));
  EXPECT_EQ(set.blobs[1].data[6], 0x10);
  // The second header starts at 6 + 4096 = 4102. Its size bytes 00 20 00 00 are 0x2000 = 8192. Its
  // last data byte, at 4102 + 6 + 8192 - 1 = 12299, is item 1's 0x11.
  EXPECT_EQ(std::vector<BYTE>(set.blobs[1].data + 4102, set.blobs[1].data + 4108),
            (std::vector<BYTE>{0x01, 0x00, 0x00, 0x20, 0x00, 0x00}));
  EXPECT_EQ(set.blobs[1].data[12299], 0x11);
  // 6 + 4096 for the one IO item, whose header starts with the IO type byte.
  ASSERT_EQ(set.blobs[2].size, 4102u);
  EXPECT_EQ(set.blobs[2].data[0], 0x03);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(set.blobs[i].size, 0u) << i;
  // The reader leaves each blob's buffer to the caller; delete[] on the empty blobs' null pointers
  // does nothing.
  for (ZAV_KESTRO_BLOB& blob : set.blobs) delete[] blob.data;

  // The design-image library keeps records 60 and 61: its round trip gives
  // the embedded file exactly.
  const std::vector<BYTE> embedded = kestro_test_read_bytes(out());
  // Reads the embedded bytes from memory and writes them back to a vector, with no file in
  // between.
  POF_TRANSPORT transport(embedded);
  std::unique_ptr<POF_SECTORS> sectors(pof_get_io_factory()->new_sectors());
  ASSERT_TRUE(pof_get_io_factory()->read_sof(&transport, sectors.get())) << pof_get_io_factory()->get_last_error();
  std::vector<BYTE> again;
  POF_TRANSPORT_WRITER writer(&again);
  ASSERT_TRUE(pof_get_io_factory()->write_sof(&writer, sectors.get(), 0, 0, 0));
  EXPECT_EQ(again, embedded);
}

TEST_F(SofWriterEmbed, BitstreamRecordsReplacedInPlaceAndEmptyIoPair) {
  const std::vector<BYTE> old_version = {1, 2, 3};
  const std::string in = input([&](SOFGEN_IMAGE& image) {
    // Existing 60 and 61 records, each followed by an unknown record, so an in-place replacement
    // is told apart from an append by the ptag order.
    image.extra_records = {{60, old_version}, {70, {7}}, {61, {4, 5}}, {71, {8}}};
  });
  uint32_t in_count = 0;
  const std::vector<uint16_t> before = ptags_of(records_of(in, &in_count));
  ITEMS full, io;
  full.add(KESTRO_DATA_TYPE_CORE, 4096);
  embed(in, full, io);
  uint32_t count = 0;
  const std::vector<RECORD_VIEW> after = records_of(out(), &count);
  // The count and ptag order are unchanged, so 60 and 61 were rewritten where they stood.
  EXPECT_EQ(count, in_count);
  EXPECT_EQ(ptags_of(after), before);
  const RECORD_VIEW& bitstream = after[after.size() - 2];
  ASSERT_EQ(bitstream.ptag, 61);
  ZAV_KESTRO_BITSTEAM set;
  ASSERT_TRUE(HOLV_DATA_SERVER::read_kestro_bitstream(set, bitstream.data.data(), bitstream.data.size()));
  EXPECT_EQ(set.blobs[1].size, 4102u);
  EXPECT_EQ(set.blobs[2].size, 0u);
  // An empty IO list still writes the pair, with size 0 and no data pointer.
  EXPECT_EQ(set.blobs[2].data, nullptr);
  for (ZAV_KESTRO_BLOB& blob : set.blobs) delete[] blob.data;
  // Record 60 is at size-4, because 70 and 61 and 71 follow it; its bytes are no longer the old
  // {1, 2, 3}.
  EXPECT_NE(after[after.size() - 4].data, old_version);
}

// Refusals leave an earlier output untouched and the tracker empty.
TEST_F(SofWriterEmbed, BitstreamRefusals) {
  // Each case gives the extra records in the input, the full items as (type, size), and the text
  // of the condition the writer's internal error must report.
  struct CASE {
    const char* name;
    std::vector<SOFGEN_RECORD> extra;
    std::vector<std::pair<uint32_t, uint32_t>> full;  // (type, size)
    std::string text;
  };
  const std::vector<CASE> cases = {
      {"61 without 60", {{61, {1}}}, {{2, 4096}}, "kestro_tracking == 1"},
      {"61 before 60", {{61, {1}}, {60, {1}}}, {{2, 4096}}, "kestro_tracking == 1"},
      {"60 without 61", {{60, {1}}}, {{2, 4096}}, "kestro_tracking == 0 || kestro_tracking == 3"},
      {"60 twice", {{60, {1}}, {60, {1}}, {61, {1}}}, {{2, 4096}}, "kestro_tracking == 0"},
      {"61 twice", {{60, {1}}, {61, {1}}, {61, {1}}}, {{2, 4096}}, "kestro_tracking == 1"},
      {"item of 5000 bytes",
       {},
       {{2, 4096}, {1, 5000}},
       "(*i).data != NULL && (*i).size > 0 && (((*i).size % _4K_SIZE_) == 0)"},
      {"item type 0",
       {},
       {{0, 4096}},
       "(*i).type != KESTRO_DATA_TYPE_INVALID && (*i).type < KESTRO_DATA_TYPE_DO_NOT_USE_MAX"},
      {"item type 12",
       {},
       {{12, 4096}},
       "(*i).type != KESTRO_DATA_TYPE_INVALID && (*i).type < KESTRO_DATA_TYPE_DO_NOT_USE_MAX"},
  };
  // An earlier out.sof that every refusal must leave as it was.
  const std::vector<BYTE> earlier = {'o', 'l', 'd'};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = input([&](SOFGEN_IMAGE& image) { image.extra_records = c.extra; });
    write_file("out.sof", earlier);
    ITEMS full, io;
    for (const auto& item : c.full) full.add(item.first, item.second);
    // Allocation tracking is on only around the refused call, so the zero count shows that the
    // refusal left no tracked allocation behind.
    KESTRO_SETTING_MGR::set_memory_track(true);
    expect_internal_error([&] { embed(in, full, io); }, c.text);
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
    KESTRO_SETTING_MGR::set_memory_track(false);
    EXPECT_EQ(kestro_test_read_bytes(out()), earlier);
  }
}

// Each refusal comes from a condition checked before anything is written; the file check is made
// by the boot-loader constructor too.
TEST_F(SofWriterEmbed, ArgumentRefusals) {
  const std::string in = input();
  ITEMS full, io;
  full.add(KESTRO_DATA_TYPE_CMF, 4096);
  const std::vector<KESTRO_DATA> none;
  KESTRO_SOF_DEVICE_INFO info = supported_info();
  auto run = [&](const std::string& input_file, const std::vector<KESTRO_DATA>* f, const std::vector<KESTRO_DATA>* i,
                 const KESTRO_SOF_DEVICE_INFO* d) { KESTRO_SOF_WRITER writer(input_file, out(), f, i, d); };
  expect_internal_error([&] { run(folder + "/missing.sof", full.get(), io.get(), &info); },
                        "FIO_FILE_SYSTEM::exists(input_file.c_str())");
  // An empty full list and a null one fail the same condition. An empty IO list is accepted, as
  // BitstreamRecordsReplacedInPlaceAndEmptyIoPair shows, but a null one is not.
  expect_internal_error([&] { run(in, &none, io.get(), &info); }, "full_data != NULL && full_data->size() > 0");
  expect_internal_error([&] { run(in, nullptr, io.get(), &info); }, "full_data != NULL && full_data->size() > 0");
  expect_internal_error([&] { run(in, full.get(), nullptr, &info); }, "io_data != NULL");
  info.basic_info.support_kestro = false;
  expect_internal_error([&] { run(in, full.get(), io.get(), &info); },
                        "info->basic_info.support_kestro && info->error_info.msg.empty()");
  // Resets support_kestro, so that only the non-empty error message trips the check.
  info = supported_info();
  info.error_info.msg = "corrupted image";
  expect_internal_error([&] { run(in, full.get(), io.get(), &info); },
                        "info->basic_info.support_kestro && info->error_info.msg.empty()");
  expect_internal_error(
      [&] {
        std::vector<ZAV_KESTRO_BOOTLOADER> list;
        KESTRO_SOF_WRITER writer(folder + "/missing.sof", out(), list);
      },
      "FIO_FILE_SYSTEM::exists(input_file.c_str())");
  // None of the refused constructors created an output file.
  EXPECT_FALSE(std::filesystem::exists(out()));
}

// A write that fails part way leaves the earlier output as it was.
TEST_F(SofWriterEmbed, FailedWriteKeepsTheEarlierOutput) {
  const std::string in = input();
  const std::vector<BYTE> earlier = {'o', 'l', 'd'};
  write_file("out.sof", earlier);
  // A 4096-byte file size limit cannot hold the image plus a 4096-byte item, so the write fails
  // part way. The lambda reports whether the error text begins with "Fail to write file", and the
  // test expects status 0 back.
  const int status = with_file_size_limit(4096, [&] {
    ITEMS full, io;
    full.add(KESTRO_DATA_TYPE_CMF, 4096);
    return error_text([&] { embed(in, full, io); }).find("Fail to write file") == 0;
  });
  EXPECT_EQ(status, 0);
  // The earlier three-byte output is still there after the failed write.
  EXPECT_EQ(kestro_test_read_bytes(out()), earlier);
}

}  // namespace
