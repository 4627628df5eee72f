// Raw-byte file streams, and the design-image stand-in over them.
#include "rux_wep.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "zav_pof.h"

namespace {

class WepStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() / ("rux_wep_" + std::to_string(getpid()));
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::string path(const std::string& name) const { return (m_dir / name).string(); }
  static std::string content(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path m_dir;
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

}  // namespace
