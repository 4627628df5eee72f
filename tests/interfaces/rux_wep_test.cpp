// Raw-byte file streams, and the design-image stand-in over them.
#include "rux_wep.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "kestro_scratch_dir.h"
#include "zav_pof.h"

namespace {

class WepStreams : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (m_dir / name).string(); }
  static std::string content(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  ScratchDir m_scratch{"rux_wep_"};
  const std::filesystem::path m_dir{m_scratch.path()};
};

TEST_F(WepStreams, InputTellsTheEndFromAnError) {
  const std::string file = path("in.bin");
  std::ofstream(file, std::ios::binary) << "abcdef";
  WEP_ZIFSTREAM in;
  ASSERT_TRUE(in.open(file.c_str()));
  char buffer[16];
  EXPECT_EQ(in.read(buffer, 4), 4u);
  EXPECT_EQ(in.read(buffer, 16), 2u);
  EXPECT_TRUE(in.eof());
  EXPECT_FALSE(in.bad());

  // A folder opens but cannot be read: an error, not the end.
  WEP_ZIFSTREAM folder;
  ASSERT_TRUE(folder.open(m_dir.string().c_str()));
  EXPECT_EQ(folder.read(buffer, 16), 0u);
  EXPECT_TRUE(folder.bad());
  EXPECT_FALSE(WEP_ZIFSTREAM().open(path("missing").c_str()));
}

TEST_F(WepStreams, OutputAppearsOnlyComplete) {
  const std::string file = path("out.bin");
  std::ofstream(file, std::ios::binary) << "old";
  {
    WEP_ZOFSTREAM out;
    ASSERT_TRUE(out.open(file.c_str()));
    EXPECT_EQ(out.get_path(), file);
    EXPECT_TRUE(out.write("new", 3));
    // Dropped without close: the earlier file stays.
  }
  EXPECT_EQ(content(file), "old");
  WEP_ZOFSTREAM out;
  ASSERT_TRUE(out.open(file.c_str()));
  EXPECT_TRUE(out.write("new!", 4));
  EXPECT_TRUE(out.close());
  EXPECT_EQ(content(file), "new!");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), {}), 1);
  WEP_ZOFSTREAM nowhere;
  EXPECT_FALSE(nowhere.open(path("no/folder/x").c_str()));
  EXPECT_FALSE(nowhere.error().empty());
}

// write_sof with kind -1 takes the container type from the output name.
TEST_F(WepStreams, ImageThroughFileStreams) {
  POF_SECTORS sectors;
  sectors.set_device_name("TK5-SYN-A1");
  sectors.add_sector("core", "lab", 0, 0, {{0, "cram", 1, 8, 1}}, true);
  sectors.get_sector(0)->add_section(0)->get_data()[0] = 0x42;
  POF_ITRANSPORT_FACTORY* transports = pof_get_transport_factory();
  POF_IIO_FACTORY* io = pof_get_io_factory();
  EXPECT_EQ(transports->create_transport(nullptr), nullptr);
  const std::string file = path("image.pmsf");
  {
    WEP_ZOFSTREAM out;
    ASSERT_TRUE(out.open(file.c_str()));
    std::unique_ptr<POF_TRANSPORT_WRITER> writer(transports->create_transport_writer(&out));
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->get_path(), file);
    ASSERT_TRUE(io->write_sof(writer.get(), &sectors, 0, 0, -1)) << io->get_last_error();
    ASSERT_TRUE(out.close());
  }
  EXPECT_EQ(content(file).substr(0, 6), std::string("PMSF\0\0", 6));
  WEP_ZIFSTREAM in;
  ASSERT_TRUE(in.open(file.c_str()));
  std::unique_ptr<POF_TRANSPORT> transport(transports->create_transport(&in));
  std::unique_ptr<POF_SECTORS> read(io->new_sectors());
  ASSERT_TRUE(io->read_sof(transport.get(), read.get())) << io->get_last_error();
  EXPECT_EQ(read->get_container_kind(), 2u);
  EXPECT_EQ(read->get_sector(0)->get_section(0)->get_data()[0], 0x42);
}

// Reads `file` through a file stream; "" or the last error. `kept`, when
// given, receives what was read.
std::string read_image_file(const std::string& file, std::unique_ptr<POF_SECTORS>* kept = nullptr) {
  WEP_ZIFSTREAM in;
  if (!in.open(file.c_str())) return "cannot open";
  std::unique_ptr<POF_TRANSPORT> transport(pof_get_transport_factory()->create_transport(&in));
  std::unique_ptr<POF_SECTORS> read(pof_get_io_factory()->new_sectors());
  const bool ok = pof_get_io_factory()->read_sof(transport.get(), read.get());
  if (kept != nullptr) *kept = std::move(read);
  return ok ? "" : pof_get_io_factory()->get_last_error();
}

// The image reader takes a file's size first and checks its header and each
// record header as the bytes arrive: sparse files of a gigabyte are refused
// from their start.
TEST_F(WepStreams, LargeImageFilesAreRefusedFromTheirStart) {
  const std::string valid_start("SOF\0\0\0\0\0\x02\0\0\0", 12);
  struct CASE {
    const char* name;
    std::string start;
    uintmax_t size;
    std::string error;
  };
  const CASE cases[] = {
      {"over the limit", "", (uintmax_t{1} << 30) + 1, "File too large (1073741825 bytes) POF_IO_FACTORY::read_sof"},
      {"zeros", "", uintmax_t{1} << 30,
       "Invalid container (type 00 00 00 00 00 00 is not SOF, SOF_1, PMSF or DMSF) POF_IO_FACTORY::read_sof"},
      {"valid start", valid_start, uintmax_t{1} << 30, "Invalid container (record 1: ptag 0) POF_IO_FACTORY::read_sof"},
      {"short", valid_start, 19, "Invalid container (file of 19 bytes is too short) POF_IO_FACTORY::read_sof"},
  };
  for (const CASE& c : cases) {
    const std::string file = path("big.sof");
    std::ofstream(file, std::ios::binary) << c.start;
    std::filesystem::resize_file(file, c.size);
    EXPECT_EQ(read_image_file(file), c.error) << c.name;
  }
}

// An image over several read pieces and sector records reads as it does
// from memory, and a fault anywhere in it gives the same text either way.
TEST_F(WepStreams, ImageFileReadsAsTheSameBytesInMemory) {
  POF_SECTORS sectors;
  sectors.set_device_name("TK5-SYN-A1");
  // Sizes off the page size, so that records share pages.
  const DWORD sizes[] = {3u << 20, (1u << 20) + 4097, 12345};
  for (DWORD s = 0; s < 3; ++s) {
    sectors.add_sector("core", "lab", s, 0, {{0, "cram", 1, 8, sizes[s]}}, true);
    BYTE* cram = sectors.get_sector(s)->add_section(0)->get_data();
    for (DWORD i = 0; i < sizes[s]; ++i) cram[i] = static_cast<BYTE>(i * 7 + s);
  }
  std::vector<BYTE> image;
  POF_TRANSPORT_WRITER writer(&image);
  ASSERT_TRUE(pof_get_io_factory()->write_sof(&writer, &sectors, 0, 0, 0)) << pof_get_io_factory()->get_last_error();
  ASSERT_GT(image.size(), 4u << 20);

  // The first byte of the last sector record's message: 0xFF there is a
  // field of no wire type, so the record does not parse.
  size_t sector_message = 0;
  for (size_t at = 12; at + 6 <= image.size();) {
    const DWORD size =
        DWORD{image[at + 2]} | DWORD{image[at + 3]} << 8 | DWORD{image[at + 4]} << 16 | DWORD{image[at + 5]} << 24;
    if ((image[at] | image[at + 1] << 8) == 58) sector_message = at + 6;
    at += 6 + size;
  }
  ASSERT_NE(sector_message, 0u);
  const BYTE to_ff = static_cast<BYTE>(image[sector_message] ^ 0xFF);

  struct CASE {
    const char* name;
    size_t at;          // the byte changed; none past the end
    BYTE flip;          // the bits flipped there
    bool fix_crc;       // the terminator made to match the changed bytes
    const char* error;  // how the text starts; "" for none
  };
  const CASE cases[] = {
      {"whole", image.size(), 0, false, ""},
      {"record header", 12, 0x40, false, "Invalid container ("},
      {"deep in the data", (2u << 20) + 5, 0x40, false, "Invalid container (CRC-16 0x"},
      {"CRC", image.size() - 1, 0x40, false, "Invalid container (CRC-16 0x"},
      // The CRC-16 refuses a file before its records do, whatever they hold.
      {"record that does not parse", sector_message, to_ff, false, "Invalid container (CRC-16 0x"},
      {"record that does not parse, CRC made right", sector_message, to_ff, true, "Invalid record "},
  };
  for (const CASE& c : cases) {
    std::vector<BYTE> bytes = image;
    if (c.at < bytes.size()) bytes[c.at] ^= c.flip;
    if (c.fix_crc) {
      const WORD crc = pof_crc16(bytes.data(), bytes.size() - 2, 0xFFFF, true);
      bytes[bytes.size() - 2] = static_cast<BYTE>(crc);
      bytes[bytes.size() - 1] = static_cast<BYTE>(crc >> 8);
    }
    const std::string file = path("image.sof");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    POF_TRANSPORT memory(bytes);
    std::unique_ptr<POF_SECTORS> read(pof_get_io_factory()->new_sectors());
    const bool read_memory = pof_get_io_factory()->read_sof(&memory, read.get());
    const std::string memory_error = read_memory ? "" : pof_get_io_factory()->get_last_error();
    std::unique_ptr<POF_SECTORS> from_file;
    EXPECT_EQ(read_image_file(file, &from_file), memory_error) << c.name;
    EXPECT_EQ(memory_error.rfind(c.error, 0), 0u) << c.name << ": " << memory_error;
    EXPECT_EQ(memory_error.empty(), c.at == image.size()) << c.name << ": " << memory_error;
    if (!read_memory) continue;
    // Every byte arrives, also where the file's pages were given back.
    EXPECT_EQ(from_file->get_device_name(), "TK5-SYN-A1");
    std::vector<BYTE> again;
    POF_TRANSPORT_WRITER rewriter(&again);
    ASSERT_TRUE(pof_get_io_factory()->write_sof(&rewriter, from_file.get(), 0, 0, 0));
    EXPECT_TRUE(again == image) << c.name;
  }
}

}  // namespace
