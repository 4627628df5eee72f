// The ".rbf" writer: payloads back to back, new files written whole, and
// failed writes reported without leaving a broken file.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "bitstream_test_util.h"
#include "kestro_scratch_dir.h"
#include "kestro_test_child.h"
#include "kestro_test_support.h"

using namespace bitstream_test;

namespace {
std::vector<BYTE> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<BYTE>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<BYTE> payloads(const std::vector<KESTRO_BITSTREAM_BLOCK>& blocks) {
  std::vector<BYTE> all;
  for (const KESTRO_BITSTREAM_BLOCK& b : blocks) all.insert(all.end(), b.data, b.data + b.size);
  return all;
}

class Rbf : public KestroTest {
 protected:
  void TearDown() override {
    for (auto* section : {&first, &second}) release_section(*section);
    KestroTest::TearDown();
  }
  std::string path(const std::string& name) const { return (m_dir / name).string(); }
  // Names in the folder of `file`, so a leftover temporary shows.
  static std::vector<std::string> folder_names(const std::string& file) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
      names.push_back(entry.path().filename().string());
    return names;
  }
  ScratchDir m_scratch{"rbf_"};
  const std::filesystem::path m_dir{m_scratch.path()};
  std::vector<KESTRO_BITSTREAM_BLOCK> first, second;
};

}  // namespace

// An empty vector makes a 0-byte file, also in place of an existing one.
TEST_F(Rbf, EmptyVectorLeavesAnEmptyFile) {
  const std::string file = path("empty.rbf");
  KESTRO_BITSTREAM_FORMAT::write_rbf(file, first, false);
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
  write_file(file, {1, 2, 3});
  KESTRO_BITSTREAM_FORMAT::write_rbf(file, first, false);
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
  EXPECT_EQ(folder_names(file), (std::vector<std::string>{"empty.rbf"}));
}

// Replace then append: the payloads of both vectors back to back; a CMF
// block gives all its bytes and an empty block none.
TEST_F(Rbf, ReplaceThenAppendConcatenates) {
  first = {make_block(KESTRO_CPU_BISTREAM_CMF_BLOCK, 3 * 4096, 1),
           make_block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 4096, 2)};
  second = {make_block(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 4096, 3),
            KESTRO_BITSTREAM_BLOCK(KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, 0, nullptr, false, ""),
            make_block(KESTRO_CPU_BISTREAM_CERT_BLOCK, 8192, 4)};
  const std::string file = path("out.rbf");
  write_file(file, std::vector<BYTE>(100000, 0xEE));
  KESTRO_BITSTREAM_FORMAT::write_rbf(file, first, false);
  EXPECT_EQ(read_file(file), payloads(first));
  KESTRO_BITSTREAM_FORMAT::write_rbf(file, second, true);
  std::vector<BYTE> want = payloads(first);
  const std::vector<BYTE> more = payloads(second);
  want.insert(want.end(), more.begin(), more.end());
  EXPECT_EQ(want.size(), 5u * 4096 + 8192);
  EXPECT_EQ(read_file(file), want);
  EXPECT_EQ(folder_names(file), (std::vector<std::string>{"out.rbf"}));
}

// Missing folders are created; '\\' separators count as '/'.
TEST_F(Rbf, MissingFoldersAreCreated) {
  first = {make_block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 4096, 5)};
  const std::string nested = path("a/b/c/out.rbf");
  KESTRO_BITSTREAM_FORMAT::write_rbf(nested, first, false);
  EXPECT_EQ(read_file(nested), payloads(first));
  KESTRO_BITSTREAM_FORMAT::write_rbf(m_dir.string() + "\\win\\out.rbf", first, true);
  EXPECT_EQ(read_file(path("win/out.rbf")), payloads(first));
}

TEST_F(Rbf, UnwritablePathIsAnError) {
  first = {make_block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 4096, 6)};
  // A regular file stands where the folder should be.
  write_file(path("plain"), {1});
  const std::string file = path("plain/out.rbf");
  for (bool append : {false, true})
    expect_internal_error([&] { KESTRO_BITSTREAM_FORMAT::write_rbf(file, first, append); },
                          "RBF file " + file + " is not good to write: folder " + path("plain") + ": Not a directory");
  // A folder stands where the file should be: the rename fails.
  std::filesystem::create_directories(path("folder.rbf/inner"));
  expect_internal_error([&] { KESTRO_BITSTREAM_FORMAT::write_rbf(path("folder.rbf"), first, false); },
                        "RBF file " + path("folder.rbf") + " is not good to write: it is a folder, not a regular file");
  EXPECT_EQ(folder_names(path("plain")).size(), 2u);  // plain, folder.rbf
}

// A write that fails after a good open is an error, and the old file stays
// as it was with no temporary beside it.
TEST_F(Rbf, FailedWriteKeepsTheOldFile) {
  first = {make_block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 4096, 7),
           make_block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 4096, 8)};
  const std::string file = path("old.rbf");
  const std::vector<BYTE> old(4096, 0x11);
  write_file(file, old);
  const std::string want_error = "RBF file " + file + " is not good to write: File too large";
  const int replaced = with_file_size_limit(6000, [&] {
    try {
      KESTRO_BITSTREAM_FORMAT::write_rbf(file, first, false);
    } catch (const std::runtime_error& e) {
      return e.what() == want_error && read_file(file) == old &&
             folder_names(file) == std::vector<std::string>{"old.rbf"};
    }
    return false;
  });
  EXPECT_EQ(replaced, 0);
  // Appending past the limit: the part already written is cut off again.
  const int appended = with_file_size_limit(6000, [&] {
    try {
      KESTRO_BITSTREAM_FORMAT::write_rbf(file, first, true);
    } catch (const std::runtime_error& e) {
      return e.what() == want_error && read_file(file) == old;
    }
    return false;
  });
  EXPECT_EQ(appended, 0);
  // An append that creates the file and fails leaves no file.
  const std::string fresh = path("fresh.rbf");
  const int created = with_file_size_limit(6000, [&] {
    try {
      KESTRO_BITSTREAM_FORMAT::write_rbf(fresh, first, true);
    } catch (const std::runtime_error& e) {
      return e.what() == "RBF file " + fresh + " is not good to write: File too large" &&
             !std::filesystem::exists(fresh);
    }
    return false;
  });
  EXPECT_EQ(created, 0);
  EXPECT_EQ(read_file(file), old);
}

TEST_F(Rbf, FullDeviceIsAnError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  first = {make_block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 4096, 9)};
  expect_internal_error([&] { KESTRO_BITSTREAM_FORMAT::write_rbf("/dev/full", first, true); },
                        "RBF file /dev/full is not good to write: No space left on device");
}

// A file name as long as the folder allows is written whole like any other.
TEST_F(Rbf, LongestFileNameIsWritten) {
  first = {make_block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 4096, 10)};
  const std::string file = path(std::string(251, 'n') + ".rbf");
  KESTRO_BITSTREAM_FORMAT::write_rbf(file, first, false);
  EXPECT_EQ(read_file(file), payloads(first));
  EXPECT_EQ(folder_names(file).size(), 1u);
}
