// The whole-file writer: a new file appears complete or not at all, and a
// failed append leaves the file at its old length.
#include "rux_whole_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kestro_scratch_dir.h"
#include "kestro_test_child.h"
#include "kestro_test_files.h"

namespace {

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class WholeFile : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (m_dir / name).string(); }
  // Every name in the test folder, so a leftover temporary shows.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  ScratchDir m_scratch{"whole_file_"};
  const std::filesystem::path m_dir{m_scratch.path()};
};

TEST_F(WholeFile, NewFileReplacesTheOldOneOnlyAtCommit) {
  const std::string file = path("out.bin");
  write_text(file, "old content");
  RUX_WHOLE_FILE out;
  ASSERT_TRUE(out.open(file));
  EXPECT_TRUE(out.write("new ", 4));
  EXPECT_TRUE(out.write(nullptr, 0));
  EXPECT_TRUE(out.write("text", 4));
  // Until the commit the target is untouched and the bytes sit beside it.
  EXPECT_EQ(kestro_test_read_text(file), "old content");
  EXPECT_EQ(names().size(), 2u);
  ASSERT_TRUE(out.commit()) << out.error();
  EXPECT_EQ(kestro_test_read_text(file), "new text");
  EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
  EXPECT_TRUE(out.error().empty());

  // No bytes make an empty file; a name as long as the folder allows works.
  const std::string longest = path(std::string(255, 'n'));
  EXPECT_TRUE(rux_write_whole_file(longest, nullptr, 0));
  EXPECT_TRUE(std::filesystem::is_regular_file(longest));
  EXPECT_EQ(std::filesystem::file_size(longest), 0u);
}

TEST_F(WholeFile, AbandonedOrUncommittedFileLeavesNoTrace) {
  const std::string file = path("keep.bin");
  write_text(file, "old");
  {
    RUX_WHOLE_FILE out;
    ASSERT_TRUE(out.open(file));
    out.write("new", 3);
  }
  RUX_WHOLE_FILE out;
  ASSERT_TRUE(out.open(file));
  out.write("new", 3);
  out.abandon();
  EXPECT_FALSE(out.commit());
  EXPECT_EQ(kestro_test_read_text(file), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"keep.bin"});
}

// Each failure names the file and leaves the folder as it was.
TEST_F(WholeFile, FailuresLeaveTheOldFile) {
  write_text(path("plain"), "x");
  std::string error;
  // A regular file stands where the folder should be.
  EXPECT_FALSE(rux_write_whole_file(path("plain/out.bin"), "a", 1, &error));
  EXPECT_NE(error.find(path("plain/out.bin")), std::string::npos) << error;
  // A folder stands where the file should be: the rename fails.
  std::filesystem::create_directories(path("folder.bin/inner"));
  EXPECT_FALSE(rux_write_whole_file(path("folder.bin"), "a", 1, &error));
  EXPECT_NE(error.find("rename"), std::string::npos) << error;
  EXPECT_FALSE(rux_write_whole_file("", "a", 1, &error));
  EXPECT_EQ(names(), (std::vector<std::string>{"folder.bin", "plain"}));

  // A write that fails after a good open: the old file stays, no temporary.
  const std::string file = path("plain");
  EXPECT_EQ(0, with_file_size_limit(6000, [&] {
              const std::string big(10000, 'b');
              std::string child_error;
              return !rux_write_whole_file(file, big.data(), big.size(), &child_error) &&
                     child_error.find("Cannot write") == 0 && kestro_test_read_text(file) == "x";
            }));
  EXPECT_EQ(names(), (std::vector<std::string>{"folder.bin", "plain"}));
}

// Several files written all or nothing: staged ones wait under their
// temporaries, closed, until each is committed; a staged file that is
// abandoned (or goes out of scope) leaves its target as it was.
TEST_F(WholeFile, StagedFilesReplaceTheirTargetsOnlyAtCommit) {
  write_text(path("a.bin"), "old a");
  write_text(path("b.bin"), "old b");
  {
    RUX_WHOLE_FILE a, b;
    ASSERT_TRUE(a.open(path("a.bin")) && a.write("new a", 5) && a.stage()) << a.error();
    ASSERT_TRUE(b.open(path("b.bin")) && b.write("new b", 5) && b.stage()) << b.error();
    EXPECT_TRUE(a.stage());
    EXPECT_EQ(kestro_test_read_text(path("a.bin")), "old a");
    EXPECT_EQ(names().size(), 4u);
    ASSERT_TRUE(a.commit()) << a.error();
    EXPECT_EQ(kestro_test_read_text(path("a.bin")), "new a");
  }
  EXPECT_EQ(kestro_test_read_text(path("b.bin")), "old b");
  EXPECT_EQ(names(), (std::vector<std::string>{"a.bin", "b.bin"}));

  // A staged append is cut back when it is abandoned.
  RUX_WHOLE_FILE log;
  ASSERT_TRUE(log.open(path("b.bin"), true) && log.write(" more", 5) && log.stage());
  log.abandon();
  EXPECT_EQ(kestro_test_read_text(path("b.bin")), "old b");
  EXPECT_FALSE(log.commit());
}

TEST_F(WholeFile, AppendAddsInPlaceAndCutsBackOnFailure) {
  const std::string file = path("log.bin");
  RUX_WHOLE_FILE out;
  ASSERT_TRUE(out.open(file, true));
  out.write("one", 3);
  ASSERT_TRUE(out.commit());
  ASSERT_TRUE(out.open(file, true));
  out.write("two", 3);
  out.abandon();
  ASSERT_TRUE(out.open(file, true));
  out.write("three", 5);
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(kestro_test_read_text(file), "onethree");

  const std::string big(10000, 'b');
  // Past the limit: the part already written is cut off again.
  EXPECT_EQ(0, with_file_size_limit(6000, [&] {
              RUX_WHOLE_FILE child;
              return child.open(file, true) && !child.write(big.data(), big.size()) && !child.write("more", 4) &&
                     !child.commit() && kestro_test_read_text(file) == "onethree";
            }));
  // An append that created the file and failed takes it away again.
  const std::string fresh = path("fresh.bin");
  EXPECT_EQ(0, with_file_size_limit(6000, [&] {
              RUX_WHOLE_FILE child;
              return child.open(fresh, true) && !child.write(big.data(), big.size()) && !child.commit() &&
                     !std::filesystem::exists(fresh);
            }));
  EXPECT_EQ(names(), std::vector<std::string>{"log.bin"});
}

TEST_F(WholeFile, FullDeviceIsAFailedAppend) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  RUX_WHOLE_FILE out;
  ASSERT_TRUE(out.open("/dev/full", true));
  EXPECT_FALSE(out.write("abc", 3));
  EXPECT_FALSE(out.commit());
  EXPECT_NE(out.error().find("/dev/full"), std::string::npos) << out.error();
}

mode_t mode_of(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t{07777};
}

// The process's umask for the length of a scope.
struct UMASK_SCOPE {
  explicit UMASK_SCOPE(mode_t mask) : old(::umask(mask)) {}
  ~UMASK_SCOPE() { ::umask(old); }
  mode_t old;
};

// A replaced file keeps its permission bits, whatever the umask or the mode
// asked for; a file without a predecessor gets the mode asked for, less the
// umask, appended or written whole.
TEST_F(WholeFile, ReplacementKeepsTheModeAndANewFileGetsTheOneAsked) {
  const UMASK_SCOPE scope(022);
  const std::string file = path("key.bin");
  for (const mode_t old_mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}, mode_t{0444}}) {
    write_text(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), old_mode), 0);
    ASSERT_TRUE(rux_write_whole_file(file, "new", 3, nullptr, 0666));
    EXPECT_EQ(kestro_test_read_text(file), "new");
    EXPECT_EQ(mode_of(file), old_mode);
  }
  struct CASE {
    mode_t umask;
    bool asked;
    mode_t mode;
    mode_t expected;
  };
  const CASE cases[] = {{022, false, 0, 0644}, {077, false, 0, 0600}, {022, true, 0600, 0600}, {0, true, 0660, 0660}};
  for (const CASE& c : cases) {
    const UMASK_SCOPE inner(c.umask);
    const std::string whole = path("whole.bin");
    const std::string appended = path("appended.bin");
    ASSERT_TRUE(c.asked ? rux_write_whole_file(whole, "x", 1, nullptr, c.mode) : rux_write_whole_file(whole, "x", 1));
    RUX_WHOLE_FILE out;
    ASSERT_TRUE(c.asked ? out.open(appended, true, c.mode) : out.open(appended, true));
    ASSERT_TRUE(out.write("x", 1) && out.commit());
    EXPECT_EQ(mode_of(whole), c.expected) << std::oct << c.umask << " " << c.mode;
    EXPECT_EQ(mode_of(appended), c.expected) << std::oct << c.umask << " " << c.mode;
    std::filesystem::remove(whole);
    std::filesystem::remove(appended);
  }
  EXPECT_EQ(names(), std::vector<std::string>{"key.bin"});
}

// Names in a folder other than the test folder.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

// A link at the output is written through: the file at the end of the chain
// gets the bytes (its temporary beside it), and every link stays a link.
TEST_F(WholeFile, LinkedTargetIsReplacedAndTheLinksStay) {
  std::filesystem::create_directories(path("versions"));
  const std::string versioned = path("versions/v2.rbf");
  write_text(versioned, "version 2");
  ASSERT_EQ(::chmod(versioned.c_str(), 0640), 0);
  // latest.rbf -> current (relative) -> versions/v2.rbf (absolute).
  std::filesystem::create_symlink(versioned, path("current"));
  std::filesystem::create_symlink("current", path("latest.rbf"));

  RUX_WHOLE_FILE out;
  ASSERT_TRUE(out.open(path("latest.rbf")) && out.write("version 3", 9) && out.stage()) << out.error();
  EXPECT_EQ(names_in(path("versions")).size(), 2u);
  EXPECT_EQ(names(), (std::vector<std::string>{"current", "latest.rbf", "versions"}));
  ASSERT_TRUE(out.commit()) << out.error();
  EXPECT_TRUE(std::filesystem::is_symlink(path("latest.rbf")));
  EXPECT_TRUE(std::filesystem::is_symlink(path("current")));
  EXPECT_EQ(kestro_test_read_text(versioned), "version 3");
  EXPECT_EQ(mode_of(versioned), mode_t{0640});
  EXPECT_EQ(names_in(path("versions")), std::vector<std::string>{"v2.rbf"});

  // A failed write through the link leaves the versioned file and the links.
  EXPECT_EQ(0, with_file_size_limit(6000, [&] {
              const std::string big(10000, 'b');
              return !rux_write_whole_file(path("latest.rbf"), big.data(), big.size()) &&
                     kestro_test_read_text(versioned) == "version 3";
            }));
  EXPECT_TRUE(std::filesystem::is_symlink(path("latest.rbf")));
  EXPECT_EQ(names_in(path("versions")), std::vector<std::string>{"v2.rbf"});

  // A link to a file not made yet makes that file.
  std::filesystem::create_symlink("versions/v4.rbf", path("next.rbf"));
  ASSERT_TRUE(rux_write_whole_file(path("next.rbf"), "version 4", 9));
  EXPECT_TRUE(std::filesystem::is_symlink(path("next.rbf")));
  EXPECT_EQ(kestro_test_read_text(path("versions/v4.rbf")), "version 4");

  // A chain that does not end is refused, and nothing is made.
  std::filesystem::create_symlink("loop_b", path("loop_a"));
  std::filesystem::create_symlink("loop_a", path("loop_b"));
  std::string error;
  EXPECT_FALSE(rux_write_whole_file(path("loop_a"), "x", 1, &error));
  EXPECT_EQ(error.find("Cannot follow the links at " + path("loop_a")), 0u) << error;
  EXPECT_EQ(names(), (std::vector<std::string>{"current", "latest.rbf", "loop_a", "loop_b", "next.rbf", "versions"}));
}

// A file with a second hard link is replaced under the name written, not
// written in place: the other name keeps the old bytes.
TEST_F(WholeFile, HardLinkedFileIsReplacedNotWrittenInPlace) {
  write_text(path("a.bin"), "old");
  std::filesystem::create_hard_link(path("a.bin"), path("b.bin"));
  ASSERT_TRUE(rux_write_whole_file(path("a.bin"), "new", 3));
  EXPECT_EQ(kestro_test_read_text(path("a.bin")), "new");
  EXPECT_EQ(kestro_test_read_text(path("b.bin")), "old");
}

}  // namespace
