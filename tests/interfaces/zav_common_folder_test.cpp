// Separators and output folders of the common layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kestro_scratch_dir.h"
#include "zav_common.h"

TEST(ZavCommonFolder, SlashesAndFolders) {
  std::string name = "a\\b/c\\d.rbf";
  ZAV_COMMON::change_folder_slash(name);
  EXPECT_EQ(name, "a/b/c/d.rbf");

  ScratchDir scratch("zav_folder_");
  const std::filesystem::path dir{scratch.path()};
  EXPECT_EQ(ZAV_COMMON::create_folder((dir / "x/y/out.rbf").string()), (dir / "x/y").string());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "x/y"));
  // An existing folder is fine; a bare name lives in the working folder.
  EXPECT_EQ(ZAV_COMMON::create_folder((dir / "x/y/out.rbf").string()), (dir / "x/y").string());
  EXPECT_EQ(ZAV_COMMON::create_folder("out.rbf"), ".");
  // A file where a folder should be: nothing can be created.
  std::ofstream((dir / "file").string()) << "x";
  EXPECT_EQ(ZAV_COMMON::create_folder((dir / "file/out.rbf").string()), "");
}
