// Embedding into design images: refusals, images that cannot take a
// bitstream or a boot loader, and boot loaders written into a copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_mgr.h"
#include "kestro_sof_reader.h"
#include "kestro_test_support.h"
#include "rux_mem.h"
#include "sofgen.h"
#include "zav_common.h"
#include "zip_fixture.h"

namespace {

typedef std::vector<BYTE> BYTES;

// One Intel hex record with its checksum.
std::string hex_record(BYTE type, DWORD offset, const BYTES& data) {
  // Builds the record head as ':' plus length, 16-bit load offset and record type, each as
  // upper-case hex; both calls here pass offset 0.
  std::string line = stl_sprintf(":%02X%04X%02X", static_cast<unsigned>(data.size()), offset, type);
  // The checksum covers every byte of the record after the colon: the length, both offset bytes,
  // the type and the data. For the address record below that is 2+0+0+4+0xFF+0xE0 = 0x1E5.
  unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
  for (BYTE b : data) {
    line += stl_sprintf("%02X", b);
    sum += b;
  }
  // Two's complement of the low byte of the sum, so all record bytes plus the checksum add to 0
  // mod 256. For 0x1E5 the low byte is 0xE5 and the checksum is 0x1B, giving ":02000004FFE01B".
  // The outer mask turns a low byte of 0 into 00 rather than 100.
  return line + stl_sprintf("%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
}

// Sixteen bytes at the start of the boot-loader window 0xFFE00000.
std::string bootloader_hex() {
  BYTES data;
  for (BYTE i = 0; i < 16; ++i) data.push_back(static_cast<BYTE>(0x40 + i));
  // A type-4 extended linear address record sets the upper 16 address bits to 0xFFE0, then a
  // type-0 record puts bytes 0x40..0x4F at offset 0, and ":00000001FF" is the end-of-file record.
  return hex_record(4, 0, {0xFF, 0xE0}) + hex_record(0, 0, data) + ":00000001FF\n";
}

// Fixture for the embedding tests: each test builds its inputs in its own scratch directory and
// passes the shared message list to every manager call.
class Embed : public KestroTest {
 protected:
  // The builder's image of TK5-SYN-A1 of `kind` after `edit`, as `name`.
  std::string image(const std::string& name, const std::string& kind = ".sof",
                    const std::function<void(SOFGEN_IMAGE&)>& edit = nullptr) {
    SOFGEN_IMAGE built;
    // The builder and write report success as an empty string. A failure here is recorded, but the
    // path is still returned, so the test goes on against whatever file exists.
    EXPECT_EQ(sofgen_from_device("TK5-SYN-A1", kind, SOFGEN_FILL_ZERO, built), "");
    if (edit) edit(built);
    const std::string path = scratch.file(name);
    EXPECT_EQ(built.write(path), "");
    return path;
  }
  std::string hps_image(const std::string& name) {
    // Gives the image an HPS block of three bytes but no boot loader; the tests expect such images
    // to be called incomplete for a missing boot loader.
    return image(name, ".sof", [](SOFGEN_IMAGE& built) { EXPECT_EQ(sofgen_set_hps(built, {0xA0, 0xA1, 0xA2}), ""); });
  }
  std::string unsupported_image(const std::string& name) {
    // Only the device name changes, so the manager's refusal can come from the device alone.
    return image(name, ".sof", [](SOFGEN_IMAGE& built) { built.device_name = "ZZ9-SYN-NONE"; });
  }
  std::string text_file(const std::string& name, const std::string& text) {
    const std::string path = scratch.file(name);
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fputs(text.c_str(), file);
    std::fclose(file);
    return path;
  }
  bool exists(const std::string& path) { return std::filesystem::exists(path); }

  // Every file the tests create is named through this directory, so the names repeat safely
  // between tests.
  ScratchDir scratch;
  std::vector<KESTRO_MSG> msgs;
};

TEST_F(Embed, RefusesMixedKindsAndBadBootLoaderNamesBeforeOpening) {
  const std::string kinds = "Input and output files must have same extension, either .sof or .pmsf";
  const std::string sof = image("design.sof");
  const std::string hex = text_file("boot.hex", bootloader_hex());
  struct CASE {
    std::string input, output;
  };
  // The pairs are .sof to .pmsf, .pmsf to .sof, .sof to .rbf and .dmsf to .dmsf. The in.pmsf and
  // in.dmsf inputs are never created, so this refusal must come before the input is opened.
  for (const CASE& c : {CASE{sof, scratch.file("out.pmsf")}, CASE{scratch.file("in.pmsf"), scratch.file("out.sof")},
                        CASE{sof, scratch.file("out.rbf")}, CASE{scratch.file("in.dmsf"), scratch.file("out.dmsf")}}) {
    SCOPED_TRACE(c.input + " -> " + c.output);
    expect_internal_error([&] { KESTRO_MGR::embedded_rbf_into_sof(c.input, c.output, "", false, false, 1, msgs); },
                          kinds);
    // The boot-loader call checks the kinds with the same text as the bitstream call.
    expect_internal_error([&] { KESTRO_MGR::embedded_bootloader_into_sof(c.input, c.output, hex); }, kinds);
    EXPECT_FALSE(exists(c.output));
  }
  const std::string missing = scratch.file("missing.sof");
  expect_internal_error(
      [&] { KESTRO_MGR::embedded_rbf_into_sof(missing, scratch.file("out.sof"), "", false, false, 1, msgs); },
      "Input file " + missing + " does not exist");
  // Only ".hex" and ".ihex" name a boot loader.
  for (const char* name : {"boot.txt", "boot.HEX", "bootihex"}) {
    SCOPED_TRACE(name);
    expect_internal_error(
        [&] { KESTRO_MGR::embedded_bootloader_into_sof(sof, scratch.file("out.sof"), scratch.file(name)); },
        "Bootloader hex must have hex extension");
  }
  // A refused call leaves no output behind, whether it fails on kinds, on a missing input or on a
  // loader name.
  EXPECT_FALSE(exists(scratch.file("out.sof")));
}

TEST_F(Embed, ImagesThatCannotTakeABitstreamGiveFalseAndNoFile) {
  // Turns on allocation tracking, so the record count checked after each call shows whether
  // anything the call allocated is still held.
  KESTRO_SETTING_MGR::set_memory_track(true);
  struct CASE {
    std::string input;
    std::string line;
  };
  const std::string unsupported = unsupported_image("unsupported.sof");
  const std::string incomplete = hps_image("incomplete.sof");
  const std::vector<CASE> cases = {
      {unsupported,
       "Error: File " + unsupported + " with device ZZ9-SYN-NONE does not support bitstream embedded in SOF\n"},
      {incomplete, "Error: File " + incomplete +
                       " is incomplete - HPS is present but bootloader information is "
                       "missing\n"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string output = scratch.file("out.sof");
    // The bitstream call returns false and prints its refusal to stdout with an "Error: " prefix
    // and a newline. The boot-loader call, by contrast, returns its text.
    EXPECT_EQ(
        stdout_of([&] { EXPECT_FALSE(KESTRO_MGR::embedded_rbf_into_sof(c.input, output, "", false, false, 1, msgs)); }),
        c.line);
    EXPECT_FALSE(exists(output));
    // The reader of the call is released.
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  }
}

TEST_F(Embed, BootLoaderGoesIntoImagesMissingOnlyIt) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  const std::string hex = text_file("boot.hex", bootloader_hex());
  const std::string ihex = text_file("boot.ihex", bootloader_hex());
  const std::string incomplete = hps_image("incomplete.sof");
  // The same records are written under both accepted extensions, so any difference in outcome can
  // come only from the name.
  for (const std::string& loader : {hex, ihex}) {
    SCOPED_TRACE(loader);
    const std::string output = scratch.file("with_loader.sof");
    // Removes the previous iteration's copy, so the read-back below cannot pass on a stale file.
    std::filesystem::remove(output);
    EXPECT_EQ(KESTRO_MGR::embedded_bootloader_into_sof(incomplete, output, loader), "");
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
    // The copy is complete: its boot loader is the hex file's bytes.
    KESTRO_SOF_READER reader(output, "", "", false, false, 2, nullptr);
    // The copy is reopened with a reader of its own. An empty error message means the reader no
    // longer finds the image incomplete.
    EXPECT_EQ(reader.get_device_info()->error_info.msg, "");
    ASSERT_EQ(reader.get_bootloaders()->size(), 1u);
    const ZAV_KESTRO_BOOTLOADER& entry = reader.get_bootloaders()->at(0);
    // 0xFFE00000 is the 0xFFE0 upper address from the type-4 record combined with data offset 0.
    EXPECT_EQ(entry.address, 0xFFE00000u);
    // This is an ASSERT, so a short entry stops the test before data[15] is read.
    ASSERT_GE(entry.size, 16u);
    EXPECT_EQ(entry.data[0], 0x40);
    // 0x4F is the last of the sixteen bytes, 0x40 + 15.
    EXPECT_EQ(entry.data[15], 0x4F);
  }

  // A missing hex file is the reader's text, and nothing is written.
  const std::string missing_hex = scratch.file("missing.hex");
  const std::string output = scratch.file("refused.sof");
  EXPECT_EQ(KESTRO_MGR::embedded_bootloader_into_sof(incomplete, output, missing_hex),
            "Fail to read hex file " + missing_hex);
  EXPECT_FALSE(exists(output));
}

TEST_F(Embed, BootLoaderRefusals) {
  const std::string hex = text_file("boot.hex", bootloader_hex());
  const std::string unsupported = unsupported_image("unsupported.sof");
  const std::string plain = image("plain.sof");
  // HPS present but no hand-off: an error other than the missing loader.
  const std::string no_handoff = image("no_handoff.sof", ".sof", [](SOFGEN_IMAGE& built) {
    EXPECT_EQ(sofgen_set_hps(built, {0xA0}), "");
    // Clearing the hand-off leaves an HPS image that lacks both hand-off and boot loader. The
    // expected text shows that the hand-off check comes first.
    built.handoff.reset();
  });
  struct CASE {
    std::string input, text;
  };
  const std::vector<CASE> cases = {
      {unsupported, "File " + unsupported + " with device ZZ9-SYN-NONE does not support bootloader embedded in SOF"},
      {plain, "File " + plain +
                  " with device TK5-SYN-A1 does not support bootloader embedded in SOF because HPS does "
                  "not present"},
      {no_handoff, "File " + no_handoff + " is incomplete - HPS is present but handoff information is missing"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string output = scratch.file("out.sof");
    EXPECT_EQ(KESTRO_MGR::embedded_bootloader_into_sof(c.input, output, hex), c.text);
    EXPECT_FALSE(exists(output));
  }
}

// Compares two bitstream lists item by item: type, size, then bytes. The size ASSERT comes before
// std::equal, so a shorter item is never read past its end; a failed ASSERT leaves only this
// helper, not the calling test.
void expect_same_items(const std::vector<KESTRO_DATA>& got, const std::vector<KESTRO_DATA>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].type, expected[i].type) << i;
    ASSERT_EQ(got[i].size, expected[i].size) << i;
    EXPECT_TRUE(std::equal(got[i].data, got[i].data + got[i].size, expected[i].data)) << i;
  }
}

// Embedding builds the image's own bitstream (FULL for a ".sof" without
// CvP, PR for a ".pmsf") and a reader asked for it gives it back unchanged;
// the host's stand-alone mode is kept.
TEST_F(Embed, EmbeddedBitstreamsReadBackIdentical) {
  // Assertions are turned off for the whole loop and turned back on at the end.
  KESTRO_SETTING_MGR::set_assertion(false);
  struct CASE {
    std::string kind, condition;
    bool standalone;
  };
  for (const CASE& c : {CASE{".sof", "FULL", false}, CASE{".sof", "FULL", true}, CASE{".pmsf", "PR", false}}) {
    SCOPED_TRACE(c.kind + (c.standalone ? " stand-alone" : ""));
    const std::string input = image("design" + c.kind, c.kind);
    const std::string output = scratch.file("embedded" + c.kind);
    std::filesystem::remove(output);

    // The same run by hand, for comparison.
    KESTRO_DATA_ITEMS expected;
    {
      KESTRO_SOF_DEVICE_INFO info;
      std::vector<KESTRO_DATA> none;
      // With the last flag false the call hands back a live reader and fills info. The read-back
      // below passes true, gets nullptr, and has its bitstream lists filled instead.
      void* reader = KESTRO_MGR::get_sof_reader_ptr(input, "", &info, false, false, false, none, none, msgs, nullptr);
      ASSERT_NE(reader, nullptr);
      ASSERT_EQ(info.error_info.msg, "");
      // This guard is why FULL, with no CvP condition, is the right expected build for these
      // images.
      ASSERT_FALSE(info.value_info.get_bool("cvp_capable", nullptr, true, false));
      const std::string text = error_text([&] {
        expected.list = KESTRO_MGR::create_bitstream(info.metadata_info.device_name, info.basic_info.device_pcf,
                                                     info.basic_info.family_pcf + "_family", input, "", true, 0, 0,
                                                     c.condition, nullptr, reader, 2, msgs);
      });
      // Deletes the reader before the result is asserted, so a failed build does not leave it
      // allocated.
      KESTRO_MGR::delete_sof_reader_ptr(reader);
      ASSERT_EQ(text, "<no error>");
      ASSERT_FALSE(expected.list.empty());
    }

    // Embedding runs once with the host's stand-alone mode on and once with it off. The call must
    // leave the mode as it found it, and the reset after the call makes later cases start from
    // off.
    KESTRO_SETTING_MGR::set_standalone_exe(c.standalone);
    bool written = false;
    EXPECT_EQ(
        error_text([&] { written = KESTRO_MGR::embedded_rbf_into_sof(input, output, "", false, false, 2, msgs); }),
        "<no error>");
    EXPECT_TRUE(written);
    EXPECT_EQ(KESTRO_SETTING_MGR::is_standalone_exe(), c.standalone);
    KESTRO_SETTING_MGR::set_standalone_exe(false);

    KESTRO_SOF_DEVICE_INFO info;
    KESTRO_DATA_ITEMS full, io;
    EXPECT_EQ(KESTRO_MGR::get_sof_reader_ptr(output, "", &info, false, false, true, full.list, io.list, msgs, nullptr),
              nullptr);
    EXPECT_EQ(info.error_info.msg, "");
    EXPECT_EQ(info.metadata_info.device_name, "TK5-SYN-A1");
    expect_same_items(full.list, expected.list);
    // An image that is not CvP-capable carries a single bitstream, so the second list read back
    // stays empty.
    EXPECT_TRUE(io.list.empty());
  }
  KESTRO_SETTING_MGR::set_assertion(true);
}

}  // namespace

namespace {

// The builder's default image of `part` made CvP-capable: the options say
// so and give a hash, and the tile at the origin (with `all_tiles`, every
// tile) is usable, state 0 and compatibility 0.
void make_cvp_capable(SOFGEN_IMAGE& built, bool all_tiles) {
  // Every image from the builder is expected to carry options; the edit does not create them.
  ASSERT_TRUE(built.options.has_value());
  PB::OPTIONS& options = *built.options;
  options.mutable_device()->set_cvp_capable(true);
  options.mutable_device()->set_cvp_hash(std::string(64, 'c'));
  bool origin = false;
  for (PB::OPTIONS_SECTOR& sector : *options.mutable_sectors()) {
    // Only sectors whose type is 1 and that are tiles are touched; all others keep the builder's
    // values.
    if (sector.type() != 1 || !sector.is_tile()) continue;
    // A tile counts as the origin when both x0 and x1 are 0.
    const bool at_origin = sector.x0() == 0 && sector.x1() == 0;
    origin = origin || at_origin;
    if (!all_tiles && !at_origin) continue;
    sector.set_state(0);
    sector.set_compatibility(0);
  }
  // Fails the test if no such origin tile was found, since then no tile has been made usable.
  EXPECT_TRUE(origin);
}

}  // namespace

// A CvP-capable image builds with both CvP conditions from the shipped
// descriptions, in either family. The first family's descriptions keep each
// tile-memory kind off the tiles whose type cannot take it; with every tile of
// TK2-SYN-U1 usable, all five tile types take part. Embedding carries both
// bitstreams, which read back as built.
TEST_F(Embed, CvpCapableImagesBuildAndEmbed) {
  KESTRO_SETTING_MGR::set_assertion(false);
  struct CASE {
    const char* part;
    bool all_tiles;
  };
  for (const CASE& c : {CASE{"TK5-SYN-A1", false}, CASE{"WL6-SYN-E1", false}, CASE{"TK2-SYN-U1", true}}) {
    SCOPED_TRACE(c.part);
    SOFGEN_IMAGE built;
    // Unlike the other tests, the image is filled with SOFGEN_FILL_PATTERN and not
    // SOFGEN_FILL_ZERO.
    ASSERT_EQ(sofgen_from_device(c.part, ".sof", SOFGEN_FILL_PATTERN, built), "");
    make_cvp_capable(built, c.all_tiles);
    const std::string input = scratch.file(std::string(c.part) + "_cvp.sof");
    ASSERT_EQ(built.write(input), "");

    KESTRO_DATA_ITEMS full_built, periphery_built;
    {
      KESTRO_SOF_DEVICE_INFO info;
      std::vector<KESTRO_DATA> none;
      void* reader = KESTRO_MGR::get_sof_reader_ptr(input, "", &info, false, false, false, none, none, msgs, nullptr);
      ASSERT_NE(reader, nullptr);
      ASSERT_EQ(info.error_info.msg, "");
      EXPECT_TRUE(info.value_info.get_bool("cvp_capable", nullptr, true, false));
      // One reader serves both builds; the run pointer chooses the condition and which list
      // receives the result.
      for (auto* run : {&full_built, &periphery_built}) {
        const std::string condition = run == &full_built ? "FULL|CVP_CAPABLE" : "PERIPH|CVP_CAPABLE";
        EXPECT_EQ(error_text([&] {
                    run->list = KESTRO_MGR::create_bitstream(info.metadata_info.device_name, info.basic_info.device_pcf,
                                                             info.basic_info.family_pcf + "_family", input, "", true, 0,
                                                             0, condition, nullptr, reader, 2, msgs);
                  }),
                  "<no error>")
            << condition;
        EXPECT_FALSE(run->list.empty()) << condition;
      }
      // The reader is released only after both builds have run.
      KESTRO_MGR::delete_sof_reader_ptr(reader);
    }

    const std::string output = scratch.file(std::string(c.part) + "_embedded.sof");
    bool written = false;
    EXPECT_EQ(
        error_text([&] { written = KESTRO_MGR::embedded_rbf_into_sof(input, output, "", false, false, 2, msgs); }),
        "<no error>");
    EXPECT_TRUE(written);
    // Without an output file there is nothing to read back, so the case ends here.
    if (!written) continue;
    KESTRO_SOF_DEVICE_INFO info;
    KESTRO_DATA_ITEMS full, periphery;
    EXPECT_EQ(
        KESTRO_MGR::get_sof_reader_ptr(output, "", &info, false, false, true, full.list, periphery.list, msgs, nullptr),
        nullptr);
    EXPECT_EQ(info.error_info.msg, "");
    // Both lists read back from the embedded copy must match the FULL and PERIPH builds made
    // directly from the input, in the same order and byte for byte.
    expect_same_items(full.list, full_built.list);
    expect_same_items(periphery.list, periphery_built.list);
  }
  KESTRO_SETTING_MGR::set_assertion(true);
}
