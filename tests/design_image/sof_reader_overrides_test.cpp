// Option overrides: the option database's lines, their gates and the patch
// lines, the warnings, and an override applied end to end.
#include <filesystem>

#include "kestro_sof_reader.h"
#include "rux_cfg_ini.h"
#include "sof_image_support.h"
#include "sofgen.h"
#include "zav_common_security.h"

namespace {

// Fixture that points the programmer and unshipped folders into the test's own folder and creates
// kestro_db and unshipped/xml beneath it, so each reader constructed here finds only the option
// database and patch files that the test wrote.
class SofReaderOverrides : public SofImageTest {
 protected:
  // The base setup runs first because the paths below are built from folder; test assertion is
  // switched on so that failed checks come back as error text instead of stopping the run.
  void SetUp() override {
    SofImageTest::SetUp();
    KESTRO_SETTING_MGR::set_test_assertion(true);
    ZAV_COMMON::zav_set_common_programmer(folder + "/programmer/");
    ZAV_COMMON::zav_set_unshipped_programmer(folder + "/unshipped/");
    std::filesystem::create_directories(folder + "/programmer/kestro_db");
    std::filesystem::create_directories(folder + "/unshipped/xml");
  }
  // Clears every global that the tests change (programmer paths, patch log, decoding keyword and
  // config values) before the base teardown, so one test's database, gates or keyword never reach
  // the next test.
  void TearDown() override {
    ZAV_COMMON::zav_set_common_programmer("");
    ZAV_COMMON::zav_set_unshipped_programmer("");
    ZAV_COMMON::zav_set_patch_log("");
    KESTRO_SOF_READER::set_option_db_keyword("");
    cfg_remove_value("");
    SofImageTest::TearDown();
  }
  // The family's option database holding `text`, encoded as installed.
  std::string write_db(const std::string& text, const std::string& family = "tuskar") {
    // For the default family the file is <folder>/programmer/kestro_db/tuskar_option.db; it is
    // written encoded under the database keyword, so read_option_pairs can only decode it while
    // that keyword is unchanged.
    const std::string path = folder + "/programmer/kestro_db/" + family + "_option.db";
    EXPECT_TRUE(ZAV_COMMON_SECURITY::encode_data_to_file(path, text, "QWERTYLOCK"));
    return path;
  }
  std::vector<std::string> pairs(const std::string& path, const std::string& keyword) {
    std::vector<std::string> list;
    KESTRO_SOF_READER::read_option_pairs(path, list, keyword);
    return list;
  }
  // Generates a TK5-SYN-A1 image filled with the fill pattern and writes it as a.sof; an empty
  // string from sofgen or write means success.
  std::string tk5_image() {
    SOFGEN_IMAGE image;
    EXPECT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_PATTERN, image), "");
    const std::string path = folder + "/a.sof";
    EXPECT_EQ(image.write(path), "");
    return path;
  }
};

TEST_F(SofReaderOverrides, DatabaseLines) {
  // "# c" is skipped as a comment, "other B" belongs to another keyword, and "tuskar #not a
  // comment" keeps everything after the first space even though it starts with '#'; "TK5" still
  // matches the "tk5" line, and the second call appends after A and "#not a comment".
  const std::string db = write_db("# c\ntuskar A\nother B\ntk5 C\ntuskar #not a comment");
  std::vector<std::string> list;
  KESTRO_SOF_READER::read_option_pairs(db, list, "tuskar");
  KESTRO_SOF_READER::read_option_pairs(db, list, "TK5");
  EXPECT_EQ(list, (std::vector<std::string>{"A", "#not a comment", "C"}));

  // Gates: the default passed is whether the text after "=" is "ON".
  const std::string gated = write_db("tuskar G1::INI::KEY_A=ON\ntuskar G2::INI::KEY_B=OFF\ntuskar G3::INI::KEY_C=ON");
  // KEY_A is unset, so G1 takes its ON default and stays; KEY_B is unset and defaults to OFF;
  // KEY_C is set to OFF, which overrides its ON default and drops G3.
  cfg_set_value("KEY_C", "OFF");
  EXPECT_EQ(pairs(gated, "tuskar"), (std::vector<std::string>{"G1"}));
  // Setting KEY_B to ON admits G2, even though its line says OFF, because the text after "=" is
  // only the default.
  cfg_set_value("KEY_B", "ON");
  EXPECT_EQ(pairs(gated, "tuskar"), (std::vector<std::string>{"G1", "G2"}));

  // Each malformed database is matched with the check that refuses it: an empty key after ::INI::,
  // no "=", two "=", and a line with no space between keyword and value.
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"tuskar X::INI::", "pairs.size() == 2 && pairs.at(0).size() > 0 && pairs.at(1).size() > 0"},
      {"tuskar X::INI::KEY", "inis.size() == 2"},
      {"tuskar X::INI::KEY=ON=OFF", "inis.size() == 2"},
      {"tuskar A\nnoblank", "line.find(\" \") != STL_STRING::npos"},
  };
  for (const auto& c : bad) {
    const std::string path = write_db(c.text);
    EXPECT_EQ(error_text([&] { pairs(path, "tuskar"); }), c.error) << c.text;
  }
  EXPECT_EQ(error_text([&] { pairs(db, ""); }), "keyword.size()");
  EXPECT_EQ(error_text([&] { pairs(folder + "/none.db", "tuskar"); }), "FIO_FILE_SYSTEM::exists(path)");
  // Another keyword cannot decode the database.
  KESTRO_SOF_READER::set_option_db_keyword("OTHER");
  EXPECT_EQ(error_text([&] { pairs(db, "tuskar"); }), "!filestring.empty() && fail_reason == 0");
}

TEST_F(SofReaderOverrides, AppliedWhenTheReaderOpensAnImage) {
  const std::string image = tk5_image();
  {
    // Default false in the image.
    KESTRO_SOF_READER reader(image, "", "", false, false, 1, nullptr);
    EXPECT_FALSE(reader.get_device_info()->value_info.bool_values.at("seu"));
  }
  // Only the tuskar and tk5 lines match this device, which gives exactly two messages: the tuskar
  // line is applied, and the tk5 line names an unknown field and produces a failure message.
  write_db("tuskar device.sdm.seu_enable=true\ntk5 device.sdm.no_such=1\nother device.sdm.seu_enable=false");
  std::vector<KESTRO_MSG> messages;
  KESTRO_SOF_READER reader(image, "", "", false, false, 1, &messages);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].type, 1);
  EXPECT_EQ(messages[0].text, "Overwrite option device.sdm.seu_enable to value true");
  EXPECT_EQ(messages[1].text.rfind("Fail to overwrite option device.sdm.no_such to value 1 because unknown field", 0),
            0u)
      << messages[1].text;
  // The override reaches both the device info's "seu" flag and the option data's seu_enable.
  EXPECT_TRUE(reader.get_device_info()->value_info.bool_values.at("seu"));
  EXPECT_TRUE(reader.get_option_data()->device().sdm().seu_enable());
  // A copy carries the overridden message.
  KESTRO_SOF_READER copy(reader);
  EXPECT_TRUE(copy.get_option_data()->device().sdm().seu_enable());
}

TEST_F(SofReaderOverrides, OnlyFailuresLeaveTheMessageAlone) {
  const std::string image = tk5_image();
  // Both lines fail: "maybe" is not a boolean value and device.nothing is not a field. seu_enable
  // therefore keeps its false default, and each failure yields a message.
  write_db("tuskar device.sdm.seu_enable=maybe\ntk5 device.nothing=1");
  std::vector<KESTRO_MSG> messages;
  KESTRO_SOF_READER reader(image, "", "", false, false, 1, &messages);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text.rfind("Fail to overwrite option device.sdm.seu_enable to value maybe because", 0), 0u);
  EXPECT_FALSE(reader.get_option_data()->device().sdm().seu_enable());
}

TEST_F(SofReaderOverrides, PatchLines) {
  const std::string image = tk5_image();
  // This line is keyed by the patch name fix_1, so it only applies once the patch log names
  // fix_1.xml and that file exists under unshipped/xml.
  write_db("fix_1 device.sdm.seu_enable=true");
  const std::string log = folder + "/patch.log";
  ZAV_COMMON::zav_set_patch_log(log);
  {
    // A logged patch whose file is missing adds nothing.
    FILE* out = std::fopen(log.c_str(), "w");
    std::fputs("kestro_patch_xml: fix_1.xml\n", out);
    std::fclose(out);
    std::vector<KESTRO_MSG> messages;
    KESTRO_SOF_READER reader(image, "", "", false, false, 1, &messages);
    EXPECT_TRUE(messages.empty());
  }
  // With the patch file now present, the fix_1 line applies and produces its single message.
  write_file("unshipped/xml/fix_1.xml", {'<', 'x', '/', '>'});
  {
    std::vector<KESTRO_MSG> messages;
    KESTRO_SOF_READER reader(image, "", "", false, false, 1, &messages);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(reader.get_option_data()->device().sdm().seu_enable());
  }
  FILE* out = std::fopen(log.c_str(), "w");
  std::fputs("kestro_patch_xml: fix_2.txt\n", out);
  std::fclose(out);
  write_file("unshipped/xml/fix_2.txt", {'x'});
  // Tracking is switched on before the refused construction; the zero count afterwards shows that
  // the reader released everything, even though a .txt patch file made the extension check fail.
  KESTRO_SETTING_MGR::set_memory_track(true);
  EXPECT_EQ(error_text([&] { KESTRO_SOF_READER reader(image, "", "", false, false, 1, nullptr); }),
            "ZAV_COMMON::match_extension(xml.c_str(), {\".xml\"})");
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

}  // namespace
