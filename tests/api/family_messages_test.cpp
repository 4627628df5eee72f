// The messages that name a family: each prints the family in the form its
// text has always had, whatever letter case and suffix the caller's name came in.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "family_var1_probe.h"
#include "kestro_common_dev.h"
#include "kestro_family_manager.h"
#include "kestro_mgr.h"
#include "kestro_scratch_dir.h"
#include "kestro_test_support.h"
#include "scripted_generator.h"
#include "sofgen.h"

namespace {

class FamilyMessages : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    SOFGEN_IMAGE built;
    ASSERT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_ZERO, built), "");
    sof = scratch.file("TK5-SYN-A1.sof");
    ASSERT_EQ(built.write(sof), "");
    std::vector<KESTRO_DATA> full, io;
    std::vector<KESTRO_MSG> msgs;
    reader = KESTRO_MGR::get_sof_reader_ptr(sof, "", nullptr, false, false, false, full, io, msgs, nullptr);
    ASSERT_NE(reader, nullptr);
  }
  void TearDown() override {
    KESTRO_MGR::delete_sof_reader_ptr(reader);
    KestroTest::TearDown();
  }

  // The refusal of a run of the image's part under `family`.
  std::string create_refusal(const std::string& family) {
    std::vector<KESTRO_MSG> msgs;
    return error_text([&] {
      KESTRO_MGR::create_bitstream("TK5-SYN-A1", "tk5", family, sof, "", false, 0, 0, "FULL", nullptr, reader, 1, msgs);
    });
  }

  // The information line that names the family HOLV of a generator set up
  // for an assembler of `family`, and the name the generator is given.
  std::string holv_line(const std::string& family) {
    KESTRO_TUSKAR_ARG argument;
    argument.device_pcf = "tk5";
    argument.family_pcf = family;
    FAMILY_VAR1_PROBE assembler(&argument);
    SCRIPTED_GENERATOR_SCRIPT script;
    SCRIPTED_GENERATOR_LOG log;
    SCRIPTED_VOREN_FACTORY factory(&script, &log);
    KESTRO_SETTING_MGR::set_standalone_exe(true);
    printed.clear();
    // Only the lines before the layout database matter here.
    error_text([&] { assembler.setup_generator(&factory, true); });
    KESTRO_SETTING_MGR::set_standalone_exe(false);
    std::string line = "<no line>";
    for (const std::string& text : printed_texts()) {
      if (text.rfind("Family HOLV: ", 0) == 0) line = text;
    }
    for (const std::string& call : log.calls("run.set_family_pcf ")) line += " / " + call;
    return line;
  }

  ScratchDir scratch;
  std::string sof;
  void* reader = nullptr;
};

TEST_F(FamilyMessages, EachMessagePrintsTheFamilyAsBefore) {
  struct CASE {
    const char* message;
    std::function<std::string(const std::string&)> text_of;
    const char* family;
    const char* expected;
  };
  const auto create = [&](const std::string& family) { return create_refusal(family); };
  const auto holv = [&](const std::string& family) { return holv_line(family); };
  const auto manager = [](const std::string& family) {
    KESTRO_TUSKAR_ARG argument;
    argument.device_pcf = "tk5";
    argument.family_pcf = family;
    return error_text([&] {
      KESTRO_FAMILY_VAR1* assembler =
          KESTRO_FAMILY_MANAGER::create_family_assembler("tk5", family, &argument, false, false);
      KESTRO_RELEASE_OBJECT(assembler);
    });
  };
  const auto constructor = [](const std::string& family) {
    KESTRO_TUSKAR_ARG argument;
    argument.device_pcf = "tk5";
    argument.family_pcf = family;
    return error_text([&] { FAMILY_VAR1_PROBE assembler(&argument); });
  };
  const auto voren = [](const std::string& family) {
    return error_text([&] { KESTRO_COMMON_DEV::get_voren_family(family); });
  };
  const CASE cases[] = {
      // The public entry point names the family as passed; only the exact
      // suffixed lower-case name is the image's.
      {"unsupported", create, "nosuch", "Unsupported KESTRO family: nosuch"},
      {"unsupported", create, "NoSuch_FAMILY", "Unsupported KESTRO family: NoSuch_FAMILY"},
      {"integrity", create, "tuskar", "Family PCF: tuskar vs tuskar"},
      {"integrity", create, "TUSKAR", "Family PCF: tuskar vs TUSKAR"},
      {"integrity", create, "TUSKAR_family", "Family PCF: tuskar vs TUSKAR_family"},
      {"integrity", create, "Tuskar_Family", "Family PCF: tuskar vs Tuskar_Family"},
      {"integrity", create, "wiralunde_family", "Family PCF: tuskar vs wiralunde_family"},
      // The generator and its information line get the suffixed lower-case
      // name, whatever the record held.
      {"holv", holv, "tuskar", "Family HOLV: tuskar_family / run.set_family_pcf tuskar_family"},
      {"holv", holv, "TUSKAR", "Family HOLV: tuskar_family / run.set_family_pcf tuskar_family"},
      {"holv", holv, "tuskar_family", "Family HOLV: tuskar_family / run.set_family_pcf tuskar_family"},
      {"holv", holv, "Tuskar_FAMILY", "Family HOLV: tuskar_family / run.set_family_pcf tuskar_family"},
      {"holv", holv, "", "Family HOLV: tuskar_family / run.set_family_pcf tuskar_family"},
      // The factory and the assembler name the family in its normal form.
      {"manager", manager, "NOSUCH_family", "Family PCF \"nosuch\" is not supported"},
      {"manager", manager, "Nosuch", "Family PCF \"nosuch\" is not supported"},
      {"manager", manager, "_FAMILY", "Family PCF \"_family\" is not supported"},
      {"constructor", constructor, "Other_FAMILY", "Family PCF other is not supported"},
      {"constructor", constructor, "OTHER", "Family PCF other is not supported"},
      {"constructor", constructor, "none", "Family PCF none is not supported"},
      {"voren", voren, "NoSuch_Family", "Family nosuch is not supported by VOREN"},
      {"voren", voren, "NOSUCH", "Family nosuch is not supported by VOREN"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.message) + " of \"" + c.family + "\"");
    EXPECT_EQ(c.text_of(c.family), c.expected);
  }
}

}  // namespace
