// The shipped data folder of an installed copy: found from an installed
// program's own folder, or registered by the package configuration, and the
// root of every default data folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kestro_scratch_dir.h"
#include "rux_gen.h"
#include "standin_device_set.h"
#include "zav_common.h"

namespace {

const std::string kDataDir = KESTRO_SOURCE_DATA_DIR;

// A temporary prefix "<root>/bin" with or without "<root>/share/kestro"; the
// module folder points at its bin/ for the test.
class DataDir : public ::testing::Test {
 protected:
  void TearDown() override {
    gen_set_module_path("");
    gen_set_installed_data_dir("");
  }
  std::string make_prefix(bool with_data) {
    prefixes_.emplace_back(new ScratchDir("kestro_prefix_"));
    const std::string root = prefixes_.back()->path();
    std::vector<std::string> dirs = {root + "/bin"};
    if (with_data) dirs.insert(dirs.end(), {root + "/share", root + "/share/kestro"});
    for (const std::string& dir : dirs) {
      EXPECT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
    }
    gen_set_module_path(root + "/bin");
    return root;
  }
  // Every default that hangs off the data folder.
  static void expect_defaults_under(const std::string& data) {
    EXPECT_EQ(gen_get_data_dir(), data);
    EXPECT_EQ(ZAV_COMMON::zav_get_common_programmer(), data + "/programmer/");
    EXPECT_EQ(ZAV_COMMON::zav_get_unshipped_programmer(false), data + "/unshipped/");
    EXPECT_EQ(gen_get_device_db_fullpath(), data + "/device_db/");
    EXPECT_EQ(STANDIN_DEVICE_SET::default_path(), data + "/device_set/standin_device_set.xml");
  }
  std::vector<std::unique_ptr<ScratchDir>> prefixes_;
};

TEST_F(DataDir, InstalledProgramFindsTheDataBesideItsFolder) {
  const std::string root = make_prefix(true);
  expect_defaults_under(root + "/bin/../share/kestro");
}

TEST_F(DataDir, WithoutInstalledDataTheBuildsOwnIsUsed) {
  make_prefix(false);
  expect_defaults_under(kDataDir);
}

// The package configuration's registration wins over the program's folder;
// the environment and the setters still win over both.
TEST_F(DataDir, RegisteredFolderWinsUnlessOverridden) {
  make_prefix(true);
  gen_set_installed_data_dir("/opt/pkg/share/kestro/");
  expect_defaults_under("/opt/pkg/share/kestro");

  setenv("KESTRO_PROGRAMMER_DIR", "/srv/programmer", 1);
  EXPECT_EQ(ZAV_COMMON::zav_get_common_programmer(), "/srv/programmer/");
  unsetenv("KESTRO_PROGRAMMER_DIR");
  gen_set_device_db_fullpath("/srv/db");
  EXPECT_EQ(gen_get_device_db_fullpath(), "/srv/db/");
  gen_set_device_db_fullpath("");

  gen_set_installed_data_dir("");
  EXPECT_NE(gen_get_data_dir(), "/opt/pkg/share/kestro");
}

}  // namespace
