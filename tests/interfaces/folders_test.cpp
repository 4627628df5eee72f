// Installation folders and the parts-list helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <istream>
#include <sstream>
#include <string>

#include "kestro_test_files.h"
#include "rux_gen.h"
#include "standin_device_set.h"
#include "zav_common.h"

namespace {

const std::string kData = KESTRO_SOURCE_DATA_DIR;

// readlink does not end the buffer with a NUL, so the length `n` bounds the string, and one byte
// is held back from the buffer size. A failed read yields an empty folder. The last "/" and the
// file name are cut off.
std::string executable_folder() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::string();
  std::string exe(buffer, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

// Sets an environment variable for the scope.
class scoped_env {
 public:
  // The previous value is saved before setenv overwrites it (the third argument is 1), so the
  // destructor can put it back.
  scoped_env(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value, 1);
  }
  // The destructor restores the old value or removes the variable, so later tests see the
  // environment as it was.
  ~scoped_env() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

}  // namespace

TEST(Folders, ModuleFolderIsTheExecutableFolderUnlessOverridden) {
  EXPECT_EQ(gen_get_module_path(), executable_folder());
  {
    scoped_env env("KESTRO_MODULE_DIR", "/opt/kestro/bin/");
    // The environment's trailing "/" is dropped for the module folder, unlike the data folders
    // below.
    EXPECT_EQ(gen_get_module_path(), "/opt/kestro/bin");
    gen_set_module_path("/tmp/mod");
    EXPECT_EQ(gen_get_module_path(), "/tmp/mod");
    // With true, the parts list is built from the module folder that was just set.
    EXPECT_EQ(ZAV_COMMON::zav_try_get_zav_parts(true), "/tmp/mod/zav_parts.txt");
    // An empty setter value clears the override, and the environment wins again.
    gen_set_module_path("");
    EXPECT_EQ(gen_get_module_path(), "/opt/kestro/bin");
  }
  EXPECT_EQ(gen_get_module_path(), executable_folder());
}

// Each data folder: the setter wins, then the environment, then the
// compiled-in default; always one trailing "/".
TEST(Folders, DataFoldersResolveInOrder) {
  struct folder_case {
    const char* what;
    std::function<std::string()> get;
    std::function<void(const std::string&)> set;
    const char* env;
    std::string fallback;
  };
  const folder_case cases[] = {
      {"programmer", [] { return ZAV_COMMON::zav_get_common_programmer(); },
       [](const std::string& f) { ZAV_COMMON::zav_set_common_programmer(f); }, "KESTRO_PROGRAMMER_DIR",
       kData + "/programmer/"},
      {"unshipped", [] { return ZAV_COMMON::zav_get_unshipped_programmer(true); },
       [](const std::string& f) { ZAV_COMMON::zav_set_unshipped_programmer(f); }, "KESTRO_UNSHIPPED_DIR",
       kData + "/unshipped/"},
      {"device db", [] { return gen_get_device_db_fullpath(); },
       [](const std::string& f) { gen_set_device_db_fullpath(f); }, "KESTRO_DEVICE_DB_DIR", kData + "/device_db/"},
  };
  for (const folder_case& c : cases) {
    // Each folder first falls back to the compiled-in path under kData.
    EXPECT_EQ(c.get(), c.fallback) << c.what;
    {
      scoped_env env(c.env, "/srv/from_env");
      // The environment value has no trailing "/", yet one is returned.
      EXPECT_EQ(c.get(), "/srv/from_env/") << c.what;
      c.set("/srv/from_setter/");
      EXPECT_EQ(c.get(), "/srv/from_setter/") << c.what;
      c.set("");
      EXPECT_EQ(c.get(), "/srv/from_env/") << c.what;
    }
    EXPECT_EQ(c.get(), c.fallback) << c.what;
  }
  // With false, the unshipped folder still resolves to the compiled-in default once no override is
  // left.
  EXPECT_EQ(ZAV_COMMON::zav_get_unshipped_programmer(false), kData + "/unshipped/");
}

TEST(Folders, DeviceSetPathFollowsTheEnvironment) {
  EXPECT_EQ(STANDIN_DEVICE_SET::default_path(), kData + "/device_set/standin_device_set.xml");
  scoped_env env("KESTRO_DEVICE_SET", "/srv/other_set.xml");
  // The environment names the whole file, and it is used as given.
  EXPECT_EQ(STANDIN_DEVICE_SET::default_path(), "/srv/other_set.xml");
}

// The copy beside the test program is the shipped list, byte for byte.
TEST(PartsList, ReadBesideTheModuleGivesTheExactBytes) {
  std::string path = ZAV_COMMON::zav_try_get_zav_parts(false);
  EXPECT_EQ(path, executable_folder() + "/zav_parts.txt");
  // `size` starts at a nonzero value so the test shows read_zav_parts overwrites it.
  DWORD size = 12345;
  BYTE* data = ZAV_COMMON::read_zav_parts(path, size);
  ASSERT_TRUE(data);
  std::string shipped = kestro_test_read_text(kData + "/zav_parts.txt");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), shipped);

  // Read through the stream buffer, line by line, up to the exact end.
  ZAV_COMMON_MEMBUF buffer(reinterpret_cast<char*>(data), reinterpret_cast<char*>(data) + size);
  std::istream in(&buffer);
  std::string line, last;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    last = line;
  }
  EXPECT_EQ(lines, 16);
  EXPECT_EQ(last.substr(0, 12), "TK5-SYN-OLD1");
  // The caller owns the returned buffer and frees it with delete[].
  delete[] data;
}

TEST(PartsList, UnreadableGivesNullAndZero) {
  // The three inputs are a missing file, a directory and an empty path. `size` starts at 7 to show
  // that each failure resets it to 0.
  for (const std::string& path : {std::string("/nonexistent/zav_parts.txt"), std::string("/tmp"), std::string()}) {
    DWORD size = 7;
    EXPECT_EQ(ZAV_COMMON::read_zav_parts(path, size), nullptr) << path;
    EXPECT_EQ(size, 0u) << path;
  }
}
