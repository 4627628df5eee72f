// The generator block group of a hex firmware element: which blocks go on
// which channel, the generator's run record, and the refused inputs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_database.h"
#include "kestro_family_traits.h"
#include "kestro_family_var1.h"
#include "zav_voren.h"

namespace {

class FamilyVar1HexFirmware : public FamilyVar1Fixture<> {
 protected:
  void SetUp() override {
    FamilyVar1Fixture::SetUp();
    // Changes to `argument` take effect at the set_up_shipped call below. The IO target's
    // east-channel blocks are refused unless family_pcf is "tuskar", as
    // EastChannelNeedsTheFirstFamily shows.
    argument.family_pcf = "tuskar";
    set_up_shipped("tk5");
    // set_up_shipped reports setup problems as fatal gtest failures. Returning here keeps the hex
    // element from being written on top of a failed setup.
    if (HasFatalFailure()) return;
    hex->write_attribute_string("filepath", "fw/io.hex");
    // Clearing the log here means every later check sees only the calls that create() made.
    log.clear();
  }
  void TearDown() override {
    group.reset();
    FamilyVar1Fixture::TearDown();
  }

  // The group returned by create_hex_firmware_blocks is stored in `group`. A second call replaces
  // it and frees the group from the first call.
  void create(ZAV_COMMON_XML_ENUM target) { group.reset(assembler->create_hex_firmware_blocks(hex.get(), target)); }
  // Runs create() through error_text and returns the text of the error it raised. The expected
  // strings below are either a failed condition or a formatted message.
  std::string create_error(ZAV_COMMON_XML_ENUM target) {
    return error_text([&] { create(target); });
  }

  std::unique_ptr<ZAV_COMMON_XML_VOREN_ASSEMBLER_HEX_FIRMWARE> hex{new ZAV_COMMON_XML_VOREN_ASSEMBLER_HEX_FIRMWARE()};
  std::unique_ptr<VOREN_IBLOCK_GROUP> group;
};

TEST_F(FamilyVar1HexFirmware, IoTargetReachesBothChannels) {
  // 8 is a multiple of 4, which RefusedInputs requires. It is taken off the byte size written in
  // the generator record.
  hex->write_attribute_value("reverse_last_byte_size", 8);
  create(ZAV_COMMON_XML_ENUM_IO);
  ASSERT_NE(group, nullptr);
  // IO reaches both channels. Channel 0 gets CNT_FW and then FW_PARAMS_WEST, and channel 1 gets
  // CNT_FW and then FW_PARAMS_EAST. Before any block is added, the interleave is set to 0 and the
  // names to "FW IO".
  EXPECT_EQ(log.calls("group."),
            (std::vector<std::string>{"group.set_interleave 0", "group.set_names FW IO", "group.add_block 0 CNT_FW",
                                      "group.add_block 0 FW_PARAMS_WEST", "group.add_block 1 CNT_FW",
                                      "group.add_block 1 FW_PARAMS_EAST"}));
  EXPECT_EQ(log.calls("CNT_FW.set_file"), std::vector<std::string>{"CNT_FW.set_file 6 fw/io.hex"});
  // The record of the run: compressed SDM firmware of the kind's default
  // size in bytes, less the reversed tail.
  uint32_t fw_type = 0, default_size = 0;
  assembler->m_database->get_cnt_type_info("IO", fw_type, default_size);
  const VOREN_MGR_PARAM* param = assembler->m_generator->get_mgr_param();
  EXPECT_EQ(param->compression, 1);
  EXPECT_EQ(param->tk_sdm_format, 1u);
  EXPECT_EQ(param->tk_fw_type, fw_type);
  // The default size is in KB, so the record holds default_size * 1024 - 8 bytes. For a default of
  // 64 that is 65536 - 8 = 65528.
  EXPECT_EQ(param->tk_fw_size, default_size * 1024 - 8);
}

TEST_F(FamilyVar1HexFirmware, ElementSizeAndPathOverride) {
  // An explicit size of 3 KB replaces the kind's default, giving 3 * 1024 = 3072 bytes with no
  // tail taken off. The hex_firmware_filepath command argument wins over the element's filepath.
  hex->write_attribute_value("size", 3);
  argument.cmd_args.set_arg("hex_firmware_filepath", "other/fw.ihex");
  create(ZAV_COMMON_XML_ENUM_IO);
  EXPECT_EQ(assembler->m_generator->get_mgr_param()->tk_fw_size, 3u * 1024);
  EXPECT_EQ(log.calls("CNT_FW.set_file"), std::vector<std::string>{"CNT_FW.set_file 6 other/fw.ihex"});
}

// The firmware block and the file kind by target; AIB firmware of a tile
// takes the PALMO kind's type but keeps the CNT_FW block.
TEST_F(FamilyVar1HexFirmware, BlockAndFileKindByTarget) {
  struct CASE {
    ZAV_COMMON_XML_ENUM target;
    bool palmo;
    const char* path;
    const char* cnt;
    const char* block;
  };
  // Only AIB sets palmo ON. It is the one case whose record type comes from another kind (PALMO)
  // while the block stays CNT_FW.
  const CASE cases[] = {
      {ZAV_COMMON_XML_ENUM_LSM, false, "a.hex", "LSM", "CNT_FW"},
      {ZAV_COMMON_XML_ENUM_AIB, true, "a.hex", "PALMO", "CNT_FW"},
      {ZAV_COMMON_XML_ENUM_PALMO, false, "a.ihex", "PALMO", "PALMO_CAL"},
      {ZAV_COMMON_XML_ENUM_PALMO3_SPICO, false, "a.rom", "PALMO3_SPICO", "PALMO_CAL"},
  };
  // The hex element is shared by all cases, so filepath and palmo are rewritten each time. The log
  // is cleared so that .at(0) picks up this case's first channel-0 block.
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.cnt);
    log.clear();
    hex->write_attribute_string("filepath", c.path);
    hex->write_attribute_string("palmo", c.palmo ? "ON" : "OFF");
    create(c.target);
    uint32_t fw_type = 0, default_size = 0;
    assembler->m_database->get_cnt_type_info(c.cnt, fw_type, default_size);
    EXPECT_EQ(assembler->m_generator->get_mgr_param()->tk_fw_type, fw_type);
    // at(0) throws, and so fails the case, if no block was added on channel 0.
    EXPECT_EQ(log.calls("group.add_block 0").at(0), std::string("group.add_block 0 ") + c.block);
  }
  // PALMO3_SERDES, like PALMO3_SPICO, accepts only ".rom". The ".hex" left from the loop is
  // refused before any block is made.
  hex->write_attribute_string("filepath", "a.hex");
  EXPECT_EQ(create_error(ZAV_COMMON_XML_ENUM_PALMO3_SERDES),
            "PALMO3_SPICO and PALMO3_SERDES firmware file (a.hex) extension should be \".rom\"");
}

// Sectors east of the SDM belong to the first family only.
TEST_F(FamilyVar1HexFirmware, EastChannelNeedsTheFirstFamily) {
  // Both the name and the traits are switched, so the assembler sees a consistent second family.
  argument.family_pcf = "wiralunde";
  argument.family = KESTRO_FAMILY_TRAITS::find("wiralunde");
  EXPECT_EQ(create_error(ZAV_COMMON_XML_ENUM_IO), "m_argument->family_pcf == \"tuskar\"");
}

TEST_F(FamilyVar1HexFirmware, RefusedInputs) {
  // A ".txt" path is refused for every target except the two PALMO3 ones.
  hex->write_attribute_string("filepath", "fw/io.txt");
  EXPECT_EQ(create_error(ZAV_COMMON_XML_ENUM_IO),
            "Firmware file (fw/io.txt) extension (except PALMO3_SPICO and PALMO3_SERDES) should be \".hex\" or "
            "\".ihex\"");
  hex->write_attribute_string("filepath", "");
  EXPECT_EQ(create_error(ZAV_COMMON_XML_ENUM_IO), "!filepath.empty()");
  hex->write_attribute_string("filepath", "fw/io.hex");
  // 6 % 4 = 2, so the tail size is refused. filepath was restored first so that this check is the
  // one that trips.
  hex->write_attribute_value("reverse_last_byte_size", 6);
  EXPECT_EQ(create_error(ZAV_COMMON_XML_ENUM_IO), "(hex_firmware->attribute.reverse_last_byte_size % 4) == 0");
  // 1 KB is 1024 bytes. 1024 is not greater than the 1024-byte tail, so the size check fails.
  hex->write_attribute_value("size", 1);
  hex->write_attribute_value("reverse_last_byte_size", 1024);
  EXPECT_EQ(create_error(ZAV_COMMON_XML_ENUM_IO),
            "m_generator->get_mgr_param()->tk_fw_size > hex_firmware->attribute.reverse_last_byte_size");
  // A size in KB whose byte count passes 32 bits is refused, not wrapped.
  hex->write_attribute_value("size", 0x400000);
  // The tail is reset to 0 so the earlier 1024 cannot trip the size check first. 0x400000 KB *
  // 1024 = 4294967296 = 2^32, one more than the largest 32-bit value.
  hex->write_attribute_value("reverse_last_byte_size", 0);
  EXPECT_EQ(create_error(ZAV_COMMON_XML_ENUM_IO), "Hex firmware size of 4194304 KB does not fit 32 bits");
  // A null element is an internal error, not an ordinary error_text message.
  expect_internal_error([&] { assembler->create_hex_firmware_blocks(nullptr, ZAV_COMMON_XML_ENUM_IO); },
                        "m_generator != NULL && hex_firmware != NULL");
}

}  // namespace
