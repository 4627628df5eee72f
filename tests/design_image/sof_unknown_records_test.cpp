// Records a reader does not interpret: a reader that only looks steps over
// them without taking their bytes, whatever their size, and still checks the
// file's CRC-16 over them; the container read that is written again keeps
// them byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "kestro_mgr.h"
#include "kestro_scratch_dir.h"
#include "kestro_sof_helper.h"
#include "kestro_sof_writer.h"
#include "kestro_test_support.h"
#include "rux_wep.h"
#include "sofgen.h"
#include "zav_common.h"
#include "zav_pof.h"

namespace {

namespace fs = std::filesystem;
using BYTES = std::vector<BYTE>;

// Ptags no reader interprets.
constexpr WORD SMALL_PTAG = 70;
constexpr WORD LARGE_PTAG = 99;
// More than the first piece the image reader checks before it takes the
// file's buffer, so that most of the record is read after it.
constexpr size_t LARGE_SIZE = (3u << 20) + 5;

BYTES pattern(size_t size) {
  BYTES bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(i * 7 + (i >> 12));
  return bytes;
}

BYTES file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return BYTES(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const BYTES& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

struct READ {
  bool ok = false;
  std::string error;
  std::unique_ptr<POF_SECTORS> sectors;
};

// The image file through the design-image library, keeping its other
// records or not.
READ read_image(const std::string& path, bool keep) {
  POF_IIO_FACTORY* io = pof_get_io_factory();
  READ r;
  r.sectors.reset(io->new_sectors());
  r.sectors->set_keep_extra_records(keep);
  WEP_ZIFSTREAM stream;
  stream.open(path.c_str());
  std::unique_ptr<POF_TRANSPORT> transport(pof_get_transport_factory()->create_transport(&stream));
  r.ok = io->read_sof(transport.get(), r.sectors.get());
  r.error = io->get_last_error();
  return r;
}

class UnknownRecords : public KestroTest {
 protected:
  // The default TK5-SYN-A1 image with a small and a large record of ptags no
  // reader knows behind a boot loader.
  std::string image(const std::string& name) {
    SOFGEN_IMAGE built;
    EXPECT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_PATTERN, built), "");
    built.bootloaders = {{0x1000, {1, 2, 3}}};
    built.extra_records = {{SMALL_PTAG, {7, 7, 7}}, {LARGE_PTAG, pattern(LARGE_SIZE)}};
    const std::string path = scratch.file(name);
    EXPECT_EQ(built.write(path), "");
    return path;
  }

  ScratchDir scratch{"kestro_unknown_records_"};
};

// The library keeps the other records of an image it may write again, and
// steps over them for a reader that only looks: the same image otherwise,
// its CRC-16 checked over every byte either way.
TEST_F(UnknownRecords, KeptForWritingSteppedOverForLooking) {
  const std::string path = image("image.sof");
  READ kept = read_image(path, true);
  ASSERT_TRUE(kept.ok) << kept.error;
  const std::vector<POF_RECORD>& extra = kept.sectors->get_extra_records();
  ASSERT_EQ(extra.size(), 3u);
  EXPECT_EQ(extra[1].ptag, SMALL_PTAG);
  EXPECT_EQ(extra[2].ptag, LARGE_PTAG);
  EXPECT_TRUE(extra[2].data == pattern(LARGE_SIZE));

  READ looked = read_image(path, false);
  ASSERT_TRUE(looked.ok) << looked.error;
  EXPECT_TRUE(looked.sectors->get_extra_records().empty());
  EXPECT_FALSE(looked.sectors->get_keep_extra_records());
  EXPECT_EQ(looked.sectors->get_device_name(), kept.sectors->get_device_name());
  EXPECT_EQ(looked.sectors->get_sector_count(), kept.sectors->get_sector_count());
  EXPECT_EQ(looked.sectors->get_vsections().size(), kept.sectors->get_vsections().size());
  EXPECT_EQ(looked.sectors->get_crc().get_value(), kept.sectors->get_crc().get_value());

  // A byte of the large record changed past the first piece: the CRC-16
  // refuses the file however it is read.
  BYTES bytes = file_bytes(path);
  bytes[bytes.size() - 100] ^= 1;
  const std::string changed = scratch.file("changed.sof");
  write_bytes(changed, bytes);
  for (bool keep : {true, false}) {
    READ r = read_image(changed, keep);
    EXPECT_FALSE(r.ok) << keep;
    EXPECT_EQ(r.error.rfind("Invalid container (CRC-16 0x", 0), 0u) << r.error;
  }
}

// The container read for the boot loaders, the carried bitstreams or a
// legacy file's texts takes only those records; the read that is written
// back keeps every other one byte for byte.
TEST_F(UnknownRecords, ContainerReadTakesWhatItLooksAtAndWritesBackTheRest) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  const std::string path = image("image.sof");
  {
    KESTRO_SOF_CONTAINER looked;
    KESTRO_SOF_HELPER::read_sof_records(path, looked, false, {62});
    ASSERT_EQ(looked.datas.size(), 1u);
    EXPECT_EQ(looked.datas.front()->ptag, 62);
    KESTRO_SOF_CONTAINER all;
    KESTRO_SOF_HELPER::read_sof_file(path, all, false);
    EXPECT_EQ(looked.ptag_count, all.ptag_count);
    EXPECT_EQ(all.datas.back()->ptag, LARGE_PTAG);
    // Legacy form: the terminator stays, with the file's CRC-16.
    KESTRO_SOF_CONTAINER legacy;
    KESTRO_SOF_HELPER::read_sof_records(path, legacy, true, {1, 3});
    ASSERT_EQ(legacy.datas.size(), 3u);
    EXPECT_EQ(legacy.datas.back()->ptag, 8);
    const BYTES bytes = file_bytes(path);
    EXPECT_EQ(get_word(legacy.datas.back()->data), get_word(&bytes[bytes.size() - 2]));
  }
  // A changed byte of a record stepped over still fails the file's CRC-16.
  BYTES bytes = file_bytes(path);
  bytes[bytes.size() - 100] ^= 1;
  const std::string changed = scratch.file("changed.sof");
  write_bytes(changed, bytes);
  {
    KESTRO_SOF_CONTAINER looked;
    EXPECT_EQ(error_text([&] {
                KESTRO_SOF_HELPER::read_sof_records(changed, looked, false, {62});
              }).rfind("SOF/PMSF/DMSF file " + changed + " CRC 0x", 0),
              0u);
    EXPECT_TRUE(looked.datas.empty());
  }

  // Embedding: every record but the boot loader's comes back byte for byte,
  // in its place, and with no change the file is the same.
  const std::string out = scratch.file("out.sof");
  { KESTRO_SOF_WRITER writer(path, out, std::vector<ZAV_KESTRO_BOOTLOADER>()); }
  KESTRO_SOF_CONTAINER before, after;
  KESTRO_SOF_HELPER::read_sof_file(path, before, false);
  KESTRO_SOF_HELPER::read_sof_file(out, after, false);
  ASSERT_EQ(after.datas.size() + 1, before.datas.size());
  auto b = before.datas.begin();
  for (const KESTRO_POF_PTAG_DATA* record : after.datas) {
    if ((*b)->ptag == 62) ++b;
    ASSERT_EQ(record->ptag, (*b)->ptag);
    ASSERT_EQ(record->size, (*b)->size);
    EXPECT_EQ(std::memcmp(record->data, (*b)->data, record->size), 0) << record->ptag;
    ++b;
  }
  EXPECT_EQ(after.datas.back()->ptag, LARGE_PTAG);
  const std::string copy = scratch.file("copy.sof");
  { KESTRO_SOF_WRITER writer(out, copy, std::vector<ZAV_KESTRO_BOOTLOADER>()); }
  EXPECT_TRUE(file_bytes(copy) == file_bytes(out));
}

// A 1 GiB image (sparse: a few KB on disk) whose header is sound and whose
// one record, of a ptag nobody reads, spans the file up to a terminator with
// the right CRC-16. The reader refuses it for what it lacks after reading
// every byte once for the CRC-16, without holding the record.
TEST_F(UnknownRecords, SparseImageOfOneUnknownRecordIsRefusedWithoutHoldingIt) {
  constexpr uint64_t SIZE = uint64_t{1} << 30;
  const uint32_t record_size = static_cast<uint32_t>(SIZE - 12 - 6 - 8);
  BYTES head = {'S', 'O', 'F', 0, 0, 0, 0, 0, 2, 0, 0, 0, LARGE_PTAG, 0};
  head.resize(18);
  put_dword(&head[14], record_size);
  BYTES tail = {8, 0, 2, 0, 0, 0, 0, 0};
  // The register over the zero bytes between: moved over them, plus their
  // own (0 from 0).
  WORD crc = pof_crc16(head.data(), head.size(), 0xFFFF, false);
  crc = ZAV_COMMON::combine_sof_crc16(crc, 0, record_size);
  put_word(&tail[6], pof_crc16(tail.data(), 6, crc, true));
  const std::string path = scratch.file("sparse.sof");
  write_bytes(path, head);
  fs::resize_file(path, SIZE);
  {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(SIZE - tail.size()));
    file.write(reinterpret_cast<const char*>(tail.data()), tail.size());
  }

  // Sound as a container: the reader (of `info` and `create`) finds no
  // header extension and no device name in it.
  KESTRO_SOF_DEVICE_INFO info;
  std::vector<KESTRO_DATA> full, io;
  std::vector<KESTRO_MSG> msgs;
  void* reader = KESTRO_MGR::get_sof_reader_ptr(path, "", &info, false, false, false, full, io, msgs, nullptr);
  EXPECT_EQ(info.error_info.reason, "corrupted");
  EXPECT_EQ(info.error_info.msg, "Missing device name POF_IO_FACTORY::read_metadata");
  EXPECT_TRUE(full.empty());
  KESTRO_MGR::delete_sof_reader_ptr(reader);
  // The container read for the boot loaders or the carried bitstreams
  // keeps nothing of it.
  KESTRO_SOF_CONTAINER looked;
  KESTRO_SOF_HELPER::read_sof_records(path, looked, false, {60, 61, 62});
  EXPECT_TRUE(looked.datas.empty());
  EXPECT_EQ(looked.ptag_count, 2u);
}

}  // namespace
