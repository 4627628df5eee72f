// The whole-file writer: a new file appears complete or not at all, and a
// failed append leaves the file at its old length.
#include "rux_whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "kestro_scratch_dir.h"
#include "kestro_test_child.h"
#include "kestro_test_files.h"
#include "kestro_test_nodes.h"
#include "rux_gen.h"
#include "rux_temporaries.h"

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
  // A folder stands where the file should be: refused before anything is
  // made.
  std::filesystem::create_directories(path("folder.bin/inner"));
  EXPECT_FALSE(rux_write_whole_file(path("folder.bin"), "a", 1, &error));
  EXPECT_EQ(error, "Cannot write " + path("folder.bin") + ": it is a folder, not a regular file");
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

// Runs `body` as a user other than root when the test runs as root (the
// scratch folder is opened to all for it), else as the test's user; true
// when `body` returned true.
template <class F>
bool as_unprivileged(const std::string& scratch, F body) {
  if (::geteuid() != 0) return body();
  std::filesystem::permissions(scratch, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
  const pid_t pid = fork();
  if (pid == 0) _exit(::setgid(65534) == 0 && ::setuid(65534) == 0 && body() ? 0 : 1);
  int status = -1;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Only a regular file is replaced: a device, a FIFO, a socket or a folder at
// the target, or at the end of its links, is refused before anything is
// made, in the words of the check that a program makes before any work. The
// check also refuses a folder that takes no new file, with the system's
// reason.
TEST_F(WholeFile, OnlyARegularFileIsReplaced) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  ASSERT_TRUE(kestro_test_make_socket_node(path("socket")));
  std::filesystem::create_directory(path("folder"));
  const bool root = ::geteuid() == 0;
  // A null device of the test's own: a regression cannot replace the system's.
  if (root) {
    ASSERT_EQ(::mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  std::filesystem::create_symlink("fifo", path("to_fifo"));
  std::filesystem::create_symlink("null", path("to_null"));
  struct CASE {
    const char* name;
    std::string said;
  };
  const CASE cases[] = {
      {"fifo", "it is a FIFO"},
      {"socket", "it is a socket"},
      {"folder", "it is a folder"},
      {"null", "it is a character device"},
      {"to_fifo", "it leads to " + path("fifo") + ", a FIFO"},
      {"to_null", "it leads to " + path("null") + ", a character device"},
  };
  for (const CASE& c : cases) {
    if (!root && c.said.find("character device") != std::string::npos) continue;
    SCOPED_TRACE(c.name);
    const std::vector<std::string> before = names();
    const std::string kind = kestro_test_node_kind(path(c.name));
    const std::string expected = "Cannot write " + path(c.name) + ": " + c.said + ", not a regular file";
    std::string error;
    EXPECT_FALSE(rux_check_whole_file_target(path(c.name), &error));
    EXPECT_EQ(error, expected);
    RUX_WHOLE_FILE out;
    EXPECT_FALSE(out.open(path(c.name)));
    EXPECT_EQ(out.error(), expected);
    EXPECT_FALSE(out.write("x", 1));
    EXPECT_FALSE(out.commit());
    EXPECT_FALSE(rux_write_whole_file(path(c.name), "x", 1));
    EXPECT_EQ(names(), before);
    EXPECT_EQ(kestro_test_node_kind(path(c.name)), kind);
  }

  // Regular files, new or old, pass; a folder that takes no new file does not.
  write_text(path("old.bin"), "old");
  std::filesystem::create_symlink("new.bin", path("to_new"));
  for (const char* name : {"old.bin", "new.bin", "to_new"})
    EXPECT_TRUE(rux_check_whole_file_target(path(name))) << name;
  std::string error;
  EXPECT_FALSE(rux_check_whole_file_target(path("nodir/x.bin"), &error));
  EXPECT_EQ(error, "Cannot write " + path("nodir/x.bin") + ": folder " + path("nodir") + ": No such file or directory");
  EXPECT_FALSE(rux_check_whole_file_target(path("old.bin/x.bin"), &error));
  EXPECT_EQ(error, "Cannot write " + path("old.bin/x.bin") + ": folder " + path("old.bin") + ": Not a directory");
  std::filesystem::create_directory(path("read_only"));
  std::filesystem::permissions(path("read_only"),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                   std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  const std::string read_only = path("read_only/x.bin");
  EXPECT_TRUE(as_unprivileged(m_dir.string(), [&] {
    std::string refusal;
    return !rux_check_whole_file_target(read_only, &refusal) &&
           refusal == "Cannot write " + read_only + ": folder " + path("read_only") + ": Permission denied";
  }));
  // For a writer that makes missing folders, the nearest folder that exists
  // must take them.
  EXPECT_TRUE(rux_check_whole_file_target(path("nodir/deeper/x.bin"), &error, true)) << error;
  const std::string below_read_only = path("read_only/nodir/x.bin");
  EXPECT_TRUE(as_unprivileged(m_dir.string(), [&] {
    std::string refusal;
    return !rux_check_whole_file_target(below_read_only, &refusal, true) &&
           refusal == "Cannot write " + below_read_only + ": folder " + path("read_only") + ": Permission denied";
  }));
}

// Links in a sticky folder that every user may write to are followed only
// when the caller or the folder's owner owns them, whatever the machine's
// setting for the kernel's own rule: a link to a file and a link to a folder
// on the way to one alike, for writing a file whole, appending, checking
// before any work, making missing folders and opening a folder whose
// entries a writer removes.
TEST_F(WholeFile, ALinkInASharedFolderIsFollowedOnlyWhereTheKernelWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user takes root to make";
  const uid_t other = 65534;
  std::filesystem::create_directory(path("victim_dir"));
  struct CASE {
    const char* folder;
    mode_t mode;
    uid_t folder_owner;
    uid_t link_owner;
    bool followed;
  };
  const CASE cases[] = {
      {"shared", 01777, 0, other, false},     // planted by another user
      {"theirs", 01777, other, other, true},  // the folder's owner's link
      {"mine", 01777, other, 0, true},        // the caller's own link
      {"open", 0777, 0, other, true},         // not sticky
      {"sticky", 01755, 0, other, true},      // not writable by all
  };
  const auto refusal = [](const std::string& link) {
    return "Cannot follow the link " + link +
           ": it is in a sticky folder that every user may write to, and neither this user nor the folder's owner "
           "owns it";
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.folder);
    write_text(path("victim.bin"), "victim");
    write_text(path("victim_dir/item.bin"), "victim");
    const std::string folder = path(c.folder);
    const std::string link = folder + "/out.bin", folder_link = folder + "/dl";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(folder.c_str(), c.folder_owner, static_cast<gid_t>(-1)), 0);
    std::filesystem::create_symlink("../victim.bin", link);
    std::filesystem::create_symlink("../victim_dir", folder_link);
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::lchown(folder_link.c_str(), c.link_owner, static_cast<gid_t>(-1)), 0);

    std::string checked, written, through, checked_through, appended, made, checked_made, opened;
    EXPECT_EQ(rux_check_whole_file_target(link, &checked), c.followed) << checked;
    EXPECT_EQ(rux_write_whole_file(link, c.folder, std::strlen(c.folder), &written), c.followed) << written;
    const std::string item = folder_link + "/item.bin";
    EXPECT_EQ(rux_check_whole_file_target(item, &checked_through), c.followed) << checked_through;
    EXPECT_EQ(rux_write_whole_file(item, c.folder, std::strlen(c.folder), &through), c.followed) << through;
    RUX_WHOLE_FILE append;
    EXPECT_EQ(append.open(item, true) && append.write("+", 1) && append.commit(), c.followed) << append.error();
    appended = append.error();
    EXPECT_EQ(rux_check_whole_file_target(folder_link + "/new/x.bin", &checked_made, true), c.followed);
    EXPECT_EQ(rux_make_folders(folder_link + "/new/x.bin", &made), c.followed) << made;
    EXPECT_EQ(rux_output_folder(folder_link, &opened) != nullptr, c.followed) << opened;
    if (c.followed) {
      EXPECT_EQ(kestro_test_read_text(path("victim.bin")), c.folder);
      EXPECT_EQ(kestro_test_read_text(path("victim_dir/item.bin")), std::string(c.folder) + "+");
      EXPECT_TRUE(std::filesystem::is_directory(path("victim_dir/new")));
      std::filesystem::remove(path("victim_dir/new"));
    } else {
      EXPECT_EQ(checked, refusal(link));
      EXPECT_EQ(written, refusal(link));
      for (const std::string* error : {&checked_through, &through, &appended, &checked_made, &made, &opened})
        EXPECT_EQ(*error, refusal(folder_link));
      EXPECT_EQ(kestro_test_read_text(path("victim.bin")), "victim");
      EXPECT_EQ(kestro_test_read_text(path("victim_dir/item.bin")), "victim");
    }
    EXPECT_EQ(names_in(path("victim_dir")), std::vector<std::string>{"item.bin"});
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"dl", "out.bin"}));
  }
  // A chain that passes through such a link stops there, a link to the file
  // or to a folder on the way.
  std::filesystem::create_symlink("shared/out.bin", path("chain.bin"));
  std::filesystem::create_symlink("shared/dl", path("chain_dir"));
  std::string error;
  EXPECT_FALSE(rux_write_whole_file(path("chain.bin"), "x", 1, &error));
  EXPECT_EQ(error, refusal(path("shared/out.bin")));
  EXPECT_FALSE(rux_write_whole_file(path("chain_dir/item.bin"), "x", 1, &error));
  EXPECT_EQ(error, refusal(path("shared/dl")));
  EXPECT_EQ(kestro_test_read_text(path("victim_dir/item.bin")), std::string("sticky+"));
}

// A chain of 40 links, as many as the kernel follows, is followed; one more
// is refused as the kernel refuses it. Every link of the path counts, those
// to the folders on the way as well as the file's own.
TEST_F(WholeFile, ChainsAsLongAsTheKernelFollowsAreFollowed) {
  write_text(path("end.bin"), "old");
  // link_0 -> link_1 -> ... -> link_40 -> end.bin
  for (int i = 0; i <= 40; ++i)
    std::filesystem::create_symlink(i == 40 ? "end.bin" : "link_" + std::to_string(i + 1),
                                    path("link_" + std::to_string(i)));
  ASSERT_EQ(kestro_test_read_text(path("link_1")), "old");
  ASSERT_FALSE(std::ifstream(path("link_0")).good());
  ASSERT_TRUE(rux_write_whole_file(path("link_1"), "new", 3));
  EXPECT_EQ(kestro_test_read_text(path("end.bin")), "new");
  std::string error;
  EXPECT_FALSE(rux_write_whole_file(path("link_0"), "x", 1, &error));
  EXPECT_EQ(error, "Cannot follow the links at " + path("link_0") + ": Too many levels of symbolic links");
  EXPECT_EQ(kestro_test_read_text(path("end.bin")), "new");
  EXPECT_EQ(names().size(), 42u);

  // dir_0 -> dir_1 -> ... -> dir_39 -> real, and real/to_end -> end.bin:
  // dir_1/to_end takes 39 folder links and the file's, dir_0/to_end 41.
  std::filesystem::create_directory(path("real"));
  write_text(path("real/end.bin"), "old");
  std::filesystem::create_symlink("end.bin", path("real/to_end"));
  for (int i = 0; i < 40; ++i)
    std::filesystem::create_symlink(i == 39 ? "real" : "dir_" + std::to_string(i + 1),
                                    path("dir_" + std::to_string(i)));
  // The kernel agrees on both.
  ASSERT_EQ(kestro_test_read_text(path("dir_1/to_end")), "old");
  ASSERT_FALSE(std::ifstream(path("dir_0/to_end")).good());
  EXPECT_TRUE(rux_check_whole_file_target(path("dir_1/to_end"), &error)) << error;
  ASSERT_TRUE(rux_write_whole_file(path("dir_1/to_end"), "new", 3, &error)) << error;
  EXPECT_EQ(kestro_test_read_text(path("real/end.bin")), "new");
  const std::string too_many =
      "Cannot follow the links at " + path("dir_0/to_end") + ": Too many levels of symbolic links";
  EXPECT_FALSE(rux_check_whole_file_target(path("dir_0/to_end"), &error));
  EXPECT_EQ(error, too_many);
  EXPECT_FALSE(rux_write_whole_file(path("dir_0/to_end"), "x", 1, &error));
  EXPECT_EQ(error, too_many);
  // 40 folder links pass.
  EXPECT_NE(rux_output_folder(path("dir_0"), &error), nullptr) << error;
  ASSERT_TRUE(rux_write_whole_file(path("dir_0/end.bin"), "newer", 5, &error)) << error;
  EXPECT_EQ(kestro_test_read_text(path("real/end.bin")), "newer");
  EXPECT_EQ(names_in(path("real")), (std::vector<std::string>{"end.bin", "to_end"}));
}

// A path is walked as the kernel walks it: from the current folder when it
// is relative, ".." from where the walk stands (past a link, the folder
// above the link's end), an absolute link from the root, a relative one
// from its own folder. Whatever the path, the file written is the one the
// kernel opens at that path, and two paths land in one place exactly when
// they name one file.
TEST_F(WholeFile, PathsAreWalkedAsTheKernelWalksThem) {
  std::filesystem::create_directories(path("a/b"));
  std::filesystem::create_symlink("a", path("rel"));
  std::filesystem::create_symlink(path("a/b"), path("a/abs"));
  std::filesystem::create_symlink("..", path("a/b/up"));
  std::filesystem::create_symlink(".", path("a/b/dot"));
  std::filesystem::create_symlink("a/b/", path("trail"));
  std::filesystem::create_symlink("/", path("root"));
  const std::string from_here = std::filesystem::relative(m_dir).string();
  const std::vector<std::string> paths = {
      path("rel/abs/file.bin"),
      path("rel/b/up/b/file.bin"),
      path("rel/abs/../b/dot/file.bin"),
      path("trail/file.bin"),
      path("./rel//b/./file.bin"),
      from_here + "/rel/abs/file.bin",
      path("root") + m_dir.string() + "/a/b/file.bin",
  };
  RUX_FILE_PLACE first;
  ASSERT_TRUE(rux_check_whole_file_target(path("a/b/file.bin"), nullptr, false, &first));
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    RUX_FILE_PLACE place;
    std::string error;
    EXPECT_TRUE(rux_check_whole_file_target(p, &error, false, &place)) << error;
    EXPECT_TRUE(place == first);
    ASSERT_TRUE(rux_write_whole_file(p, p.data(), p.size(), &error)) << error;
    EXPECT_EQ(kestro_test_read_text(p), p);
    EXPECT_EQ(kestro_test_read_text(path("a/b/file.bin")), p);
  }
  EXPECT_EQ(names_in(path("a/b")), (std::vector<std::string>{"dot", "file.bin", "up"}));
  EXPECT_EQ(names_in(path("a")), (std::vector<std::string>{"abs", "b"}));
  // A hard link is another name, replaced on its own; a new file is one
  // place however it is reached.
  std::filesystem::create_hard_link(path("a/b/file.bin"), path("a/b/other.bin"));
  RUX_FILE_PLACE other, new_a, new_b;
  ASSERT_TRUE(rux_check_whole_file_target(path("a/b/other.bin"), nullptr, false, &other));
  EXPECT_FALSE(other == first);
  ASSERT_TRUE(rux_check_whole_file_target(path("rel/b/new.bin"), nullptr, false, &new_a));
  ASSERT_TRUE(rux_check_whole_file_target(path("trail/up/b/new.bin"), nullptr, false, &new_b));
  EXPECT_TRUE(new_a == new_b);
  EXPECT_FALSE(new_a == first);
  // A folder link makes no folder where it leads: a writer that makes its
  // folders refuses a link to one that is missing, as the system's makers
  // of folders do.
  std::filesystem::create_symlink("a/missing", path("dangling"));
  std::string error;
  EXPECT_FALSE(rux_make_folders(path("dangling/x/y.bin"), &error));
  EXPECT_EQ(error, "Cannot write " + path("dangling/x/y.bin") + ": folder " + path("a/missing/x") +
                       ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(path("a/missing")));
  ASSERT_TRUE(rux_make_folders(path("rel/c/d/y.bin"), &error)) << error;
  EXPECT_TRUE(std::filesystem::is_directory(path("a/c/d")));
}

// A path the kernel takes is written however long it is, the temporary's
// name beside it included: paths up to the longest the system takes, and a
// short path through a link to a folder whose own path is nearly that long.
TEST_F(WholeFile, PathsAsLongAsTheKernelTakesAreWritten) {
  // A folder under the test's folder whose path has `length` characters,
  // made one name at a time (each name of `fill`).
  const auto folder_of_length = [&](size_t length, char fill) {
    std::string folder = path(std::string(1, fill));
    std::filesystem::create_directory(folder);
    while (folder.size() < length) {
      const size_t name = std::min<size_t>(200, length - folder.size() - 1);
      folder += "/" + std::string(name, fill);
      std::filesystem::create_directory(folder);
    }
    return folder;
  };
  const std::string name = "out.bin";
  for (const size_t length : {4089u, 4090u, 4091u, 4092u, 4093u}) {
    SCOPED_TRACE(length);
    const std::string folder = folder_of_length(length - 1 - name.size(), char('a' + length - 4089));
    const std::string file = folder + "/" + name;
    ASSERT_EQ(file.size(), length);
    std::string error;
    ASSERT_TRUE(rux_write_whole_file(file, "first", 5, &error)) << error;
    ASSERT_TRUE(rux_write_whole_file(file, "second", 6, &error)) << error;
    EXPECT_EQ(kestro_test_read_text(file), "second");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{name});
  }
  // One character more than the kernel takes is refused as it refuses it,
  // the path named by its first characters and its length.
  const std::string too_long = folder_of_length(4096 - 1 - name.size(), 'z') + "/" + name;
  std::string refusal;
  EXPECT_FALSE(rux_write_whole_file(too_long, "x", 1, &refusal));
  EXPECT_EQ(refusal, "Cannot write " + too_long.substr(0, 200) + "... (4,096 characters): File name too long");
  const std::string far = folder_of_length(3900, 'l');
  std::filesystem::create_symlink(far, path("near"));
  std::string error;
  ASSERT_TRUE(rux_write_whole_file(path("near/out.bin"), "linked", 6, &error)) << error;
  EXPECT_EQ(kestro_test_read_text(far + "/out.bin"), "linked");
  EXPECT_EQ(names_in(far), std::vector<std::string>{"out.bin"});
}

// A folder renamed and replaced by a link once the walk found it changes
// nothing: the file lands in the folder the walk found (or, abandoned, its
// temporary goes from there), and the link's folder, which holds a file of
// the temporary's name, is neither written nor removed from.
TEST_F(WholeFile, AFolderSwappedForALinkAfterTheWalkChangesNothing) {
  struct CASE {
    const char* name;
    bool staged;     // swapped once staged, else once created
    bool committed;  // else abandoned
  };
  const CASE cases[] = {{"created, committed", false, true},
                        {"staged, committed", true, true},
                        {"created, abandoned", false, false},
                        {"staged, abandoned", true, false}};
  int n = 0;
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string at = path("d" + std::to_string(n)), moved = path("moved" + std::to_string(n));
    const std::string other = path("other" + std::to_string(n++));
    std::filesystem::create_directory(at);
    std::filesystem::create_directory(other);
    write_text(at + "/out.bin", "old");
    RUX_WHOLE_FILE out;
    ASSERT_TRUE(out.open(at + "/out.bin"));
    ASSERT_TRUE(out.write("new", 3));
    if (c.staged) {
      ASSERT_TRUE(out.stage());
    }
    std::filesystem::rename(at, moved);
    std::filesystem::create_symlink(other, at);
    std::vector<std::string> planted;
    for (const std::string& name : names_in(moved)) {
      if (name == "out.bin") continue;
      write_text(other + "/" + name, "planted");
      planted.push_back(name);
    }
    ASSERT_EQ(planted.size(), 1u);
    if (c.committed) {
      ASSERT_TRUE(out.commit()) << out.error();
    } else {
      out.abandon();
    }
    EXPECT_EQ(kestro_test_read_text(moved + "/out.bin"), c.committed ? "new" : "old");
    EXPECT_EQ(names_in(moved), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(names_in(other), planted);
    EXPECT_EQ(kestro_test_read_text(other + "/" + planted[0]), "planted");
  }
}

// The files of a set share one descriptor per folder, hold none of their
// own once staged, and reach their names only after one flush of them all;
// each works in the folder its walk (or its caller) found.
// A path checked before the work keeps what its check found: its folder
// renamed and replaced by a link afterwards, the file (and the folders it
// still needed, made then) lands in the folder found, for a file and for a
// folder that a writer fills; the link's folder stays empty. A name longer
// than the file system takes, below a missing folder, is refused by the
// check, and nothing is made.
TEST_F(WholeFile, ACheckedOutputLandsWhereItsCheckFoundIt) {
  for (const char* folder : {"d", "f", "other"}) std::filesystem::create_directory(path(folder));
  std::string error;
  ASSERT_TRUE(rux_check_output(path("d/new/x.bin"), &error)) << error;
  ASSERT_TRUE(rux_check_output_folder(path("f/items"), &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(path("d/new")));
  EXPECT_FALSE(std::filesystem::exists(path("f/items")));
  for (const char* folder : {"d", "f"}) {
    std::filesystem::rename(path(folder), path(std::string(folder) + ".moved"));
    std::filesystem::create_symlink(path("other"), path(folder));
  }
  // A writer that makes no folder is refused the missing one, checked or
  // not.
  EXPECT_FALSE(rux_write_whole_file(path("d/new/x.bin"), "x", 1, &error));
  EXPECT_EQ(error, "Cannot write " + path("d/new/x.bin") + ": folder " + path("d/new") + ": No such file or directory");
  ASSERT_TRUE(rux_write_whole_file(path("d/new/x.bin"), "x", 1, &error, 0666, RUX_FILE_MODE::KEEP_REPLACED,
                                   RUX_MISSING_FOLDERS::MAKE))
      << error;
  const std::shared_ptr<const RUX_FOLDER> items = rux_output_folder(path("f/items"), &error);
  ASSERT_NE(items, nullptr) << error;
  RUX_WHOLE_FILE item;
  ASSERT_TRUE(item.open_in_set(nullptr, "i.bin", 0666, RUX_FILE_MODE::KEEP_REPLACED, items, path("f/items")));
  ASSERT_TRUE(item.write("i", 1) && item.commit()) << item.error();
  EXPECT_EQ(kestro_test_read_text(path("d.moved/new/x.bin")), "x");
  EXPECT_EQ(kestro_test_read_text(path("f.moved/items/i.bin")), "i");
  EXPECT_TRUE(std::filesystem::is_empty(path("other")));

  const std::string long_name(300, 'n');
  EXPECT_FALSE(rux_check_output(path("missing/" + long_name + "/x.bin"), &error));
  EXPECT_EQ(error, "Cannot write " + gen_shown_words(path("missing/" + long_name + "/x.bin")) + ": folder " +
                       gen_shown_words(path("missing/" + long_name)) + ": File name too long");
  EXPECT_FALSE(rux_check_output(path(long_name), &error));
  EXPECT_EQ(error, "Cannot write " + gen_shown_words(path(long_name)) + ": File name too long");
  EXPECT_FALSE(rux_check_output(path("missing/"), &error));
  EXPECT_EQ(error, "Cannot write " + path("missing/") + ": it names a folder, not a file");
  EXPECT_FALSE(std::filesystem::exists(path("missing")));
  rux_forget_checked_outputs();
}

TEST_F(WholeFile, ASetHoldsEachFolderOnceAndFlushesItsFilesTogether) {
  std::filesystem::create_directories(path("items"));
  std::filesystem::create_symlink("items", path("linked"));
  const auto open_descriptors = [] {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) count += entry.exists() ? 1 : 0;
    return count;
  };
  const size_t before = open_descriptors();
  {
    RUX_FOLDER_SET set;
    std::vector<std::unique_ptr<RUX_WHOLE_FILE>> files;
    for (int i = 0; i < 200; ++i) {
      files.push_back(std::make_unique<RUX_WHOLE_FILE>());
      const std::string name = (i % 2 ? "linked/" : "items/") + std::to_string(i) + ".bin";
      ASSERT_TRUE(files.back()->open_in_set(&set, path(name))) << files.back()->error();
      ASSERT_TRUE(files.back()->write(name.data(), name.size()));
      ASSERT_TRUE(files.back()->stage());
    }
    // The folder, and the descriptor its file system is flushed through.
    EXPECT_EQ(open_descriptors(), before + 2);
    EXPECT_EQ(names_in(path("items")).size(), 200u);
    std::string error;
    ASSERT_TRUE(set.flush_files(&error)) << error;
    for (auto& file : files) ASSERT_TRUE(file->commit()) << file->error();
  }
  EXPECT_EQ(open_descriptors(), before);
  const std::vector<std::string> items = names_in(path("items"));
  ASSERT_EQ(items.size(), 200u);
  for (const std::string& item : items) EXPECT_EQ(item.find(".wf"), std::string::npos) << item;
  EXPECT_EQ(kestro_test_read_text(path("items/7.bin")), "linked/7.bin");

  // Started in a folder its caller holds, a file stays there whatever its
  // path became; a commit without an explicit flush flushes the set first.
  auto held = std::make_shared<const RUX_FOLDER>(::open(path("items").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::filesystem::rename(path("items"), path("moved"));
  std::filesystem::create_directory(path("items"));
  RUX_FOLDER_SET set;
  RUX_WHOLE_FILE file;
  ASSERT_TRUE(file.open_in_set(&set, "late.bin", 0666, RUX_FILE_MODE::KEEP_REPLACED, held, "items"));
  ASSERT_TRUE(file.write("late", 4));
  ASSERT_TRUE(file.commit()) << file.error();
  EXPECT_EQ(kestro_test_read_text(path("moved/late.bin")), "late");
  EXPECT_TRUE(names_in(path("items")).empty());
  RUX_WHOLE_FILE refused;
  EXPECT_FALSE(refused.open_in_set(&set, "0.bin/x", 0666, RUX_FILE_MODE::KEEP_REPLACED, held, "items"));
  EXPECT_EQ(refused.error(), "Cannot write items/0.bin/x: folder items/0.bin: Not a directory");

  // Files that end in the held folder use its descriptor and leave it open;
  // one whose name there is a link is replaced as a name, and nothing where
  // the link leads is made or written.
  std::filesystem::create_directory(path("elsewhere"));
  std::filesystem::create_symlink("../elsewhere/away.bin", path("moved/away.bin"));
  const size_t held_open = open_descriptors();
  for (int round = 0; round < 2; ++round) {
    RUX_FOLDER_SET again;
    std::vector<std::unique_ptr<RUX_WHOLE_FILE>> files;
    for (const std::string name : {"a.bin", "away.bin", "b.bin"}) {
      files.push_back(std::make_unique<RUX_WHOLE_FILE>());
      ASSERT_TRUE(files.back()->open_in_set(&again, name, 0666, RUX_FILE_MODE::KEEP_REPLACED, held, "items"))
          << files.back()->error();
      ASSERT_TRUE(files.back()->write(name.data(), name.size()));
      ASSERT_TRUE(files.back()->stage());
    }
    for (auto& staged : files) ASSERT_TRUE(staged->commit()) << staged->error();
  }
  EXPECT_EQ(open_descriptors(), held_open);
  EXPECT_EQ(kestro_test_read_text(path("moved/a.bin")), "a.bin");
  EXPECT_EQ(kestro_test_read_text(path("moved/away.bin")), "away.bin");
  EXPECT_EQ(kestro_test_read_text(path("moved/b.bin")), "b.bin");
  EXPECT_FALSE(std::filesystem::is_symlink(path("moved/away.bin")));
  EXPECT_TRUE(std::filesystem::is_empty(path("elsewhere")));
}

// A file written with an exact mode has it whatever it replaces and
// whatever the umask says: a key file stays its owner's.
TEST_F(WholeFile, AnExactModeHoldsWhateverTheFileReplaces) {
  const std::string file = path("key.bin");
  for (const mode_t mask : {mode_t{022}, mode_t{0277}}) {
    const UMASK_SCOPE scope(mask);
    for (const mode_t old_mode : {mode_t{0}, mode_t{0644}, mode_t{0666}}) {
      std::filesystem::remove(file);
      if (old_mode != 0) {
        write_text(file, "old");
        ASSERT_EQ(::chmod(file.c_str(), old_mode), 0);
      }
      ASSERT_TRUE(rux_write_whole_file(file, "key", 3, nullptr, 0600, RUX_FILE_MODE::EXACT));
      EXPECT_EQ(mode_of(file), mode_t{0600}) << std::oct << mask << " " << old_mode;
      EXPECT_EQ(kestro_test_read_text(file), "key");
    }
    const std::string appended = path("appended.bin");
    RUX_WHOLE_FILE out;
    ASSERT_TRUE(out.open(appended, true, 0600, RUX_FILE_MODE::EXACT) && out.write("k", 1) && out.commit());
    EXPECT_EQ(mode_of(appended), mode_t{0600}) << std::oct << mask;
    std::filesystem::remove(appended);
  }
}

// Forks a child that takes the interrupt handler and runs `body`; the
// child's wait status. A child that hangs ends on SIGALRM.
template <class F>
int interrupted_child(F body) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(120);
    // An interrupt ignored at the test program's start would stay ignored.
    kestro_default_interrupts();
    rux_remove_temporaries_on_interrupt();
    body();
    _exit(0);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

// An interrupt removes every temporary of the process, staged ones and those
// of the temporary folder included, leaves every earlier and every finished
// file, and ends the process with the signal.
TEST_F(WholeFile, AnInterruptRemovesTheTemporariesAndEndsWithTheSignal) {
  write_text(path("earlier.bin"), "earlier");
  // A temporary made past a folder link is removed where it was made.
  std::filesystem::create_directory(path("sub"));
  std::filesystem::create_symlink("sub", path("to_sub"));
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    const int status = interrupted_child([&] {
      RUX_WHOLE_FILE open_file, staged, done, linked;
      open_file.open(path("earlier.bin"));
      open_file.write("half", 4);
      linked.open(path("to_sub/linked.bin"));
      staged.open(path("staged.bin"));
      staged.write("whole", 5);
      staged.stage();
      done.open(path("done.bin"));
      done.write("done", 4);
      done.commit();
      gen_create_temp_file_with_extension(m_dir.string() + "/", "kest", ".txt");
      ::raise(signal_number);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << std::hex << status;
    EXPECT_EQ(names(), (std::vector<std::string>{"done.bin", "earlier.bin", "sub", "to_sub"}));
    EXPECT_EQ(names_in(path("sub")), std::vector<std::string>{});
    EXPECT_EQ(kestro_test_read_text(path("earlier.bin")), "earlier");
    std::filesystem::remove(path("done.bin"));
  }
  // A signal ignored before the handler is installed stays ignored (nohup).
  const pid_t pid = fork();
  if (pid == 0) {
    kestro_default_interrupts();
    ::signal(SIGHUP, SIG_IGN);
    rux_remove_temporaries_on_interrupt();
    ::raise(SIGHUP);
    _exit(7);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << std::hex << status;
}

// An interrupt among threads that write files whole, make and remove
// temporaries and rename pairs of files inside a hold: it may land on any of
// them at any step, and leaves no temporary and no pair half renamed.
TEST_F(WholeFile, AnInterruptAmongWritingThreadsLeavesNoTemporary) {
  write_text(path("pair_a.bin"), "0");
  write_text(path("pair_b.bin"), "0");
  const int status = interrupted_child([&] {
    std::atomic<int> steps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0;; ++i) {
          RUX_WHOLE_FILE out;
          if (out.open(path("t" + std::to_string(t) + "_" + std::to_string(i % 4) + ".bin")) && out.write("x", 1)) {
            if (i % 3 == 0)
              out.abandon();
            else
              out.commit();
          }
          steps.fetch_add(1);
        }
      });
    }
    threads.emplace_back([&] {
      for (;;) {
        gen_remove_temp_file(gen_create_temp_file(m_dir.string() + "/", "kest"));
        steps.fetch_add(1);
      }
    });
    threads.emplace_back([&] {
      for (int i = 1;; ++i) {
        const std::string text = std::to_string(i);
        RUX_WHOLE_FILE a, b;
        if (!(a.open(path("pair_a.bin")) && a.write(text.data(), text.size()) && a.stage())) continue;
        if (!(b.open(path("pair_b.bin")) && b.write(text.data(), text.size()) && b.stage())) continue;
        {
          const RUX_INTERRUPT_HOLD hold;
          a.commit();
          b.commit();
        }
        steps.fetch_add(1);
      }
    });
    // The interrupt comes once the threads are well under way.
    while (steps.load() < 300) std::this_thread::yield();
    ::kill(::getpid(), SIGINT);
    for (;;) ::pause();
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << std::hex << status;
  for (const std::string& name : names()) {
    EXPECT_NE(name.rfind(".wf", 0), 0u) << name;
    EXPECT_NE(name.rfind("kest", 0), 0u) << name;
  }
  EXPECT_EQ(kestro_test_read_text(path("pair_a.bin")), kestro_test_read_text(path("pair_b.bin")));
}

}  // namespace
