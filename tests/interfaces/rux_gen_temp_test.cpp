// Temporary files of rux_gen: the folder from TMPDIR and files made
// exclusively with mode 0600.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "kestro_scratch_dir.h"
#include "rux_gen.h"

namespace {
namespace fs = std::filesystem;

// Each test gets its own scratch folder and may change TMPDIR freely; TearDown puts back the value
// TMPDIR had before the test, or unsets it if it had none.
class TempFiles : public ::testing::Test {
 protected:
  // Whether TMPDIR was set is kept apart from its value, because an unset variable is restored by
  // unsetenv rather than setenv.
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    had_tmpdir = old != nullptr;
    if (had_tmpdir) old_tmpdir = old;
  }
  void TearDown() override {
    if (had_tmpdir)
      setenv("TMPDIR", old_tmpdir.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  ScratchDir scratch{"rux_gen_temp_"};
  // Declared after scratch so that scratch is built first, since members are initialized in
  // declaration order.
  const std::string folder = scratch.path();
  std::string old_tmpdir;
  bool had_tmpdir = false;
};

// An empty or unset TMPDIR gives /tmp/; a set one ends in exactly one separator, whether it had
// one or not.
TEST_F(TempFiles, FolderFromTmpdirWithTrailingSeparator) {
  setenv("TMPDIR", folder.c_str(), 1);
  EXPECT_EQ(gen_get_temp_path(), folder + "/");
  setenv("TMPDIR", (folder + "/").c_str(), 1);
  EXPECT_EQ(gen_get_temp_path(), folder + "/");
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(gen_get_temp_path(), "/tmp/");
  unsetenv("TMPDIR");
  EXPECT_EQ(gen_get_temp_path(), "/tmp/");
}

TEST_F(TempFiles, NewPrivateFilesWithTheirExtension) {
  std::set<std::string> made;
  for (int i = 0; i < 3; ++i) {
    const std::string path = gen_create_temp_file_with_extension(folder + "/", "kest", ".txt");
    ASSERT_FALSE(path.empty());
    const std::string name = fs::path(path).filename().string();
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(folder));
    EXPECT_EQ(name.rfind("kest", 0), 0u) << name;
    EXPECT_EQ(fs::path(path).extension(), ".txt");
    // The prefix "kest" (4 characters), six generated characters and ".txt" (4) make 14.
    EXPECT_EQ(name.size(), 4u + 6u + 4u) << name;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the permission bits are compared; the file type bits of st_mode are masked off.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    made.insert(path);
  }
  // Three distinct paths, so no call returned a name already made.
  EXPECT_EQ(made.size(), 3u);
  // The plain form ends in ".tmp"; a folder without its separator is joined.
  EXPECT_EQ(fs::path(gen_create_temp_file(folder, "SQL")).extension(), ".tmp");
  // No folder, or a prefix or extension that leaves it, gives no file.
  EXPECT_EQ(gen_create_temp_file(folder + "/missing/", "kest"), "");
  EXPECT_EQ(gen_create_temp_file(folder + "/", "../kest"), "");
  EXPECT_EQ(gen_create_temp_file_with_extension(folder + "/", "kest", "/x"), "");
  // The three .txt files and the one .tmp file; the refused calls left nothing in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);
}

}  // namespace
