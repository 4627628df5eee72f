// The section writer: the children of one pass turned into the section's
// blocks in document order, its opening and closing checks and each child
// kind that has a rule of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_enum_map.h"
#include "kestro_family_var1.h"
#include "kestro_scratch_dir.h"
#include "rux_cfg_ini.h"
#include "zav_common_ini.h"
#include "zav_voren.h"

namespace {

// The cursor type that create_section_bitstream takes by reference and moves forward as it
// consumes children, so after a call the tests can compare it with an end position to see how far
// the pass went.
typedef std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator CHILD_POSITION;

// Expected codes are looked up by name in the "ACTION" enum map, so the tests follow the shipped
// map rather than hard-coded numbers.
DWORD action_code(const std::string& name) { return get_enum_map_value("ACTION", name); }

// The 32-bit words of a block.
std::vector<DWORD> words(const KESTRO_BITSTREAM_BLOCK& block) {
  std::vector<DWORD> list;
  // The condition offset + 4 <= size drops trailing bytes that do not fill a whole word: a 10-byte
  // block gives words at offsets 0 and 4, and offset 8 stops because 12 > 10.
  for (DWORD offset = 0; offset + 4 <= block.size; offset += 4) list.push_back(get_dword(block.data + offset));
  return list;
}

class FamilyVar1Writer : public FamilyVar1Fixture<> {
 protected:
  // The tracker and `blocks` are attached by pointer only after the shipped set-up has finished,
  // so every later pass appends into `blocks` and records descriptors into `tracker`.
  void SetUp() override {
    FamilyVar1Fixture::SetUp();
    argument.customized_xml = 0;
    set_up_shipped("tk5");
    // set_up_shipped can end early on a failed ASSERT, and the steps below need its finished
    // set-up.
    if (HasFatalFailure()) return;
    // SHA-256 hashing is the starting state for every test here; the encryption-information test
    // later switches it to OFF for one of its cases.
    tracker.hash = ZAV_COMMON_XML_ENUM_SHA_256;
    assembler->m_tracker = &tracker;
    assembler->m_section_bitstream = &blocks;
  }
  void TearDown() override {
    // The ini key is removed so that a value one test sets cannot reach the next test.
    cfg_remove_value(ZAV_COMMON_INI_BOOLEAN_9_KEY);
    for (KESTRO_BITSTREAM_BLOCK& block : blocks) KESTRO_RELEASE_ARRAY(block.data);
    for (KESTRO_DATA& piece : startup) KESTRO_RELEASE_ARRAY(piece.data);
    assembler->m_tracker = nullptr;
    assembler->m_section_bitstream = nullptr;
    // The document is released before the base TearDown resets the assembler and `root`, which are
    // the last objects to go.
    document.reset();
    FamilyVar1Fixture::TearDown();
  }

  // The io main section of a bitstream holding `children`.
  ZAV_COMMON_XML_ELEMENT* bitstream_section(const std::string& children) {
    // The returned element is the io_main_section itself, the only child of the first bitstream.
    // The document replaces any earlier one, so an element from an earlier call is released at
    // that point.
    document = parse_family_var1_description("<voren><bitstream><io_main_section>" + children +
                                             "</io_main_section></bitstream></voren>");
    EXPECT_NE(document, nullptr);
    return document->bitstream.at(0)->get_childs().at(0);
  }
  // The firmware file holding `children`.
  ZAV_COMMON_XML_ELEMENT* firmware_file(const std::string& children) {
    // The fw_file element itself is returned, so a pass over it walks the file's children directly
    // with target LSM.
    document = parse_family_var1_description("<voren><fw_file target=\"LSM\">" + children + "</fw_file></voren>");
    EXPECT_NE(document, nullptr);
    return document->fw_file.at(0);
  }

  // One pass over every child of `section`; `next` must end at the end.
  void write(ZAV_COMMON_XML_ELEMENT* section, std::vector<KESTRO_DATA>* cram_startup,
             std::vector<VOREN_IBLOCK_GROUP*> groups = {}, const std::vector<const BYTE*>* firmware_hashes = nullptr) {
    // The pass starts at the first child. The check after the call requires a single call to
    // consume every child. The default arguments, no groups and null hashes, are the ones a
    // bitstream section accepts.
    CHILD_POSITION next = section->get_childs().begin();
    assembler->create_section_bitstream(next, section->get_childs().end(), document.get(), groups, &settings,
                                        firmware_hashes, cram_startup);
    EXPECT_TRUE(next == section->get_childs().end());
  }
  // The fixture's `startup` list goes in as the CRAM start-up list, which a bitstream section
  // requires to be non-null.
  void write_bitstream(const std::string& children) { write(bitstream_section(children), &startup); }

  std::string write_file(const std::string& name, const std::string& content) {
    const std::string path = (folder / name).string();
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // returned and the file is read.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Only each block's first word is read; for action blocks that word is the action code.
  std::vector<DWORD> codes() const {
    std::vector<DWORD> list;
    for (const KESTRO_BITSTREAM_BLOCK& block : blocks) list.push_back(get_dword(block.data));
    return list;
  }

  FAMILY_VAR1_DESCRIPTION document;
  ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS settings;
  KESTRO_TRACKER tracker;
  // Filled by the assembler through m_section_bitstream; the buffers are released in TearDown.
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
  // create_section_bitstream can null entries of the group list it gets (see the hex firmware
  // test), so direct calls pass this named empty vector rather than a temporary.
  std::vector<VOREN_IBLOCK_GROUP*> no_groups;
  std::vector<KESTRO_DATA> startup;
  ScratchDir scratch{"kestro_writer_"};
  // It is declared after `scratch`, so member order has the directory created before this path is
  // read from it.
  const std::filesystem::path folder{scratch.path()};
};

// ---------------------------------------------------------------------------
// Order and dispatch

TEST_F(FamilyVar1Writer, ActionPiecesFollowDocumentOrder) {
  write_bitstream(
      "<comment_action>first</comment_action><nop/><timing_sync_action/><flush/>"
      "<cnoc_delay_action><delay_cycles>7</delay_cycles></cnoc_delay_action><check_cnt_status_action/>"
      "<comment_action>last</comment_action>");
  // Seven children give five codes: <nop/> and <flush/> add no block in this pass.
  const std::vector<DWORD> expected = {action_code("COMMENT_ACTION"), action_code("TIMING_SYNC_ACTION"),
                                       action_code("CNOC_DELAY_ACTION"), action_code("CHECK_CNT_STATUS_ACTION"),
                                       action_code("COMMENT_ACTION")};
  EXPECT_EQ(codes(), expected);
  // blocks[2] is the CNOC delay action, and its third word (byte offset 8) holds the 7 from
  // delay_cycles.
  EXPECT_EQ(get_dword(blocks[2].data + 8), 7u);
  // The comment text begins at byte 8 of a comment action block, so the last block's first four
  // text bytes spell "last".
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blocks[4].data + 8), 4), "last");
  for (const KESTRO_BITSTREAM_BLOCK& block : blocks) EXPECT_EQ(block.type, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
}

TEST_F(FamilyVar1Writer, AnUnsupportedChildStopsThePass) {
  // The nop is written first. The unsupported child then stops the pass with an error that names
  // it in upper case.
  expect_internal_error([&] { write_bitstream("<nop/><key_challenge_action/>"); },
                        "Unsupported child element KEY_CHALLENGE_ACTION");
}

TEST_F(FamilyVar1Writer, StandAloneRunsPrintTheActionLines) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  write_bitstream("<timing_sync_action/><nop/>");
  // Stand-alone mode prints one header line and one line per action written, and nothing for the
  // nop.
  const std::vector<std::string> expected = {"Create bitstream ...", "Action TIMING_SYNC_ACTION"};
  EXPECT_EQ(printed_texts(), expected);
}

// ---------------------------------------------------------------------------
// Opening and closing checks

TEST_F(FamilyVar1Writer, OpeningChecksOfBitstreamAndFirmwareFile) {
  ZAV_COMMON_XML_ELEMENT* section = bitstream_section("<nop/>");
  const std::vector<const BYTE*> hashes;
  // A bitstream section refuses a non-null hash list, even an empty one, and refuses a null
  // start-up list. A firmware file wants the opposite for start-up, and one group per hex_firmware
  // child; this file has none, so a single group is refused.
  expect_internal_error([&] { write(section, &startup, {}, &hashes); }, "firmware_hashes == NULL");
  expect_internal_error([&] { write(section, nullptr); }, "cram_startup != NULL");

  ZAV_COMMON_XML_ELEMENT* fw_file = firmware_file("<nop/>");
  expect_internal_error([&] { write(fw_file, &startup); }, "cram_startup == NULL");
  VOREN_IBLOCK_GROUP* group = assembler->m_generator->create_block_group();
  // The refused pass cuts no blocks from the group, so the unique_ptr releases it at the end of
  // the test.
  std::unique_ptr<VOREN_IBLOCK_GROUP> owned(group);
  expect_internal_error([&] { write(fw_file, nullptr, {group}); },
                        "voren_data_groups.size() == voren->fw_file.at(0)->hex_firmware.size()");
  EXPECT_TRUE(blocks.empty());
}

TEST_F(FamilyVar1Writer, ClosingChecksWantEveryGroupAndStartUpPieceUsed) {
  ZAV_COMMON_XML_ELEMENT* section = bitstream_section("<nop/>");
  VOREN_IBLOCK_GROUP* group = assembler->m_generator->create_block_group();
  std::unique_ptr<VOREN_IBLOCK_GROUP> owned(group);
  // After the last child the writer checks that every group has been used, so an extra group fails
  // the closing check.
  expect_internal_error([&] { write(section, &startup, {group}); }, "group_iter == voren_data_groups.end()");

  BYTE* piece = new BYTE[8]();
  // The piece is tracked so that TearDown's KESTRO_RELEASE_ARRAY can release it like the writer's
  // buffers; an 8-byte piece left unused fails the check that the start-up list ends empty.
  KESTRO_TRACK_ARRAY(piece);
  startup.push_back({8, piece, 0});
  expect_internal_error([&] { write(section, &startup); }, "cram_startup->size() == 0");
}

TEST_F(FamilyVar1Writer, PositionsOutsideTheSectionsChildListAreRefused) {
  bitstream_section("<nop/><nop/>");
  // A child list that belongs to no section of the document.
  std::vector<ZAV_COMMON_XML_ELEMENT*> elsewhere = document->bitstream.at(0)->get_childs().at(0)->get_childs();
  CHILD_POSITION next = elsewhere.begin();
  const std::string refused = "The pass's child positions lie outside the child list of every section";
  expect_internal_error(
      [&] {
        assembler->create_section_bitstream(next, elsewhere.end(), document.get(), no_groups, &settings, nullptr,
                                            &startup);
      },
      refused);
  // A pass whose end lies in front of its start.
  const std::vector<ZAV_COMMON_XML_ELEMENT*>& childs = document->bitstream.at(0)->get_childs().at(0)->get_childs();
  // The section's end is passed as the start and its begin as the end; this reversed range is
  // refused with the same message.
  CHILD_POSITION last = childs.end();
  expect_internal_error(
      [&] {
        assembler->create_section_bitstream(last, childs.begin(), document.get(), no_groups, &settings, nullptr,
                                            &startup);
      },
      refused);
  EXPECT_TRUE(blocks.empty());
}

TEST_F(FamilyVar1Writer, APassCoversOnlyItsOwnChildren) {
  ZAV_COMMON_XML_ELEMENT* section = bitstream_section("<timing_sync_action/><key_challenge_action/>");
  CHILD_POSITION next = section->get_childs().begin();
  // The pass stops one child in, so the unsupported key_challenge_action after it is never reached
  // and raises no error.
  const CHILD_POSITION end = next + 1;
  assembler->create_section_bitstream(next, end, document.get(), no_groups, &settings, nullptr, &startup);
  EXPECT_TRUE(next == end);
  EXPECT_EQ(codes(), std::vector<DWORD>{action_code("TIMING_SYNC_ACTION")});
}

// ---------------------------------------------------------------------------
// Main descriptor

TEST_F(FamilyVar1Writer, MainDescriptorIsTheGeneratorsTemplate) {
  write_bitstream("<main_descriptor signature=\"OFF\"/>");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].type, KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK);
  // With signature="OFF" only the main descriptor is written: 4096 bytes copied from block 0 of
  // the generator's TK_MAIN_DESCR. The tracker keeps the element that produced it.
  ASSERT_EQ(blocks[0].size, 4096u);
  VOREN_IBLOCK* descriptor = assembler->m_generator->get_block("TK_MAIN_DESCR", 0);
  std::vector<BYTE> expected(4096);
  descriptor->copy_data(expected.data());
  EXPECT_EQ(std::vector<BYTE>(blocks[0].data, blocks[0].data + 4096), expected);
  EXPECT_EQ(tracker.main_descriptor, document->bitstream.at(0)->get_childs().at(0)->get_childs().at(0));
  EXPECT_FALSE(tracker.found_signature_descriptor);
}

TEST_F(FamilyVar1Writer, SignatureDescriptorFollowsByDefault) {
  write_bitstream("<main_descriptor/>");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].type, KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK);
  // Without the attribute, a 4096-byte all-zero signature descriptor block follows the main one.
  EXPECT_EQ(std::vector<BYTE>(blocks[1].data, blocks[1].data + blocks[1].size), std::vector<BYTE>(4096, 0));
  EXPECT_TRUE(tracker.found_signature_descriptor);
}

TEST_F(FamilyVar1Writer, OneMainDescriptorPerSection) {
  // The section record outlives its passes: a later pass meets the first
  // descriptor.
  write_bitstream("<main_descriptor/>");
  // Each of the three tracker guards is then tripped on its own by setting only its field.
  expect_internal_error([&] { write_bitstream("<main_descriptor/>"); }, "m_tracker->main_descriptor == NULL");
  tracker.main_descriptor = nullptr;
  tracker.found_main_descriptor = true;
  expect_internal_error([&] { write_bitstream("<main_descriptor/>"); }, "!m_tracker->found_main_descriptor");
  tracker.main_descriptor = nullptr;
  tracker.found_main_descriptor = false;
  tracker.found_signature_descriptor = true;
  expect_internal_error([&] { write_bitstream("<main_descriptor/>"); }, "!m_tracker->found_signature_descriptor");
}

TEST_F(FamilyVar1Writer, EncryptionInformationRecordFollowsTheSignatureWhenAsked) {
  cfg_set_value(ZAV_COMMON_INI_BOOLEAN_9_KEY, "ON");
  write_bitstream("<main_descriptor/>");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[2].type, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  EXPECT_EQ(blocks[2].size, 4096u);
  // The ini switch adds a 4096-byte hashable action block after the signature descriptor, and
  // m_encryption_data_info_block reads 3 afterwards.
  EXPECT_EQ(assembler->m_encryption_data_info_block, 3u);

  // A section without hashing gets none, nor does a descriptor without its
  // signature descriptor.
  for (const char* text : {"<main_descriptor/>", "<main_descriptor signature=\"OFF\"/>"}) {
    for (KESTRO_BITSTREAM_BLOCK& block : blocks) KESTRO_RELEASE_ARRAY(block.data);
    blocks.clear();
    tracker = KESTRO_TRACKER();
    tracker.hash =
        std::string(text).find("OFF") == std::string::npos ? ZAV_COMMON_XML_ENUM_OFF : ZAV_COMMON_XML_ENUM_SHA_256;
    write_bitstream(text);
    EXPECT_EQ(codes().size(), std::string(text).find("OFF") == std::string::npos ? 2u : 1u) << text;
  }
}

// ---------------------------------------------------------------------------
// ERAM abort

TEST_F(FamilyVar1Writer, EramAbortIsRequestDelayAndFlush) {
  write_bitstream("<eram_abort x=\"1\" y=\"0\" delay=\"25\" word_count=\"3\"/>");
  // The abort at (1,0) becomes three blocks: a CNOC send for the request, a CNOC delay of 25
  // cycles, and a CNOC send for the flush.
  const std::vector<DWORD> expected = {action_code("CNOC_SEND_ACTION"), action_code("CNOC_DELAY_ACTION"),
                                       action_code("CNOC_SEND_ACTION")};
  ASSERT_EQ(codes(), expected);
  // Request: route, sync, three header words, the request code.
  const std::vector<DWORD> request = words(blocks[0]);
  ASSERT_EQ(request.size(), 8u);
  EXPECT_EQ(request.back(), 0x1004u);
  EXPECT_EQ(words(blocks[1]).at(2), 25u);
  // Flush: the same header with address 0x2000, the flush code and three
  // zero words.
  const std::vector<DWORD> flush = words(blocks[2]);
  ASSERT_EQ(flush.size(), 11u);
  // Word 6 of the flush is its address, and words 7 to 10 are 240 followed by three zeros, 11
  // words in all.
  EXPECT_EQ(flush[6], 0x2000u);
  EXPECT_EQ(std::vector<DWORD>(flush.begin() + 7, flush.end()), (std::vector<DWORD>{240, 0, 0, 0}));
  EXPECT_EQ(request[2], flush[2]) << "one route for both sends";
  // Header word A: message in bits 16-19; word B: format in bits 0-4 and
  // the address register in bits 16-18.
  EXPECT_EQ((request[4] >> 16) & 0xF, get_enum_map_value("IPC_MESSAGE", "UNICAST"));
  EXPECT_EQ(request[5] & 0x1F, get_enum_map_value("IPC_FORMAT", "WRINCINT"));
  EXPECT_EQ(flush[5] & 0x1F, get_enum_map_value("IPC_FORMAT", "WRINC"));
  // Bits 16-18 of the flush's header word B carry the address register value 4.
  EXPECT_EQ((flush[5] >> 16) & 0x7, 4u);
}

TEST_F(FamilyVar1Writer, EramAbortAddressRules) {
  // In a bitstream section both x and y are required. In a firmware file both must be absent.
  // Giving only x fails both rules, and no block is written.
  expect_internal_error([&] { write_bitstream("<eram_abort x=\"1\"/>"); },
                        "!eram_abort->is_attribute_empty(\"x\") && !eram_abort->is_attribute_empty(\"y\")");
  expect_internal_error([&] { write(firmware_file("<eram_abort x=\"1\"/>"), nullptr); },
                        "eram_abort->is_attribute_empty(\"x\") && eram_abort->is_attribute_empty(\"y\")");
  EXPECT_TRUE(blocks.empty());
  // A firmware file aborts every sector of its kind at once.
  write(firmware_file("<eram_abort word_count=\"1\"/>"), nullptr);
  ASSERT_EQ(blocks.size(), 3u);
  // Without coordinates the request is MULTICAST, and the flush has 9 words, two fewer than the 11
  // of the addressed flush above.
  EXPECT_EQ((words(blocks[0])[4] >> 16) & 0xF, get_enum_map_value("IPC_MESSAGE", "MULTICAST"));
  EXPECT_EQ(words(blocks[2]).size(), 9u);
}

// ---------------------------------------------------------------------------
// Firmware, HPS data and parameter tables

TEST_F(FamilyVar1Writer, FixedActionOfAFirmwareFile) {
  // The firmware_comment argument becomes the text of a comment action written right after the
  // fixed action.
  argument.cmd_args.set_arg("firmware_comment", "made by the writer test");
  std::vector<BYTE> hash(32);
  // Hash bytes run from 0xA0 to 0xBF. They must appear as the last 32 bytes of the fixed action
  // block.
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<BYTE>(0xA0 + i);
  const std::vector<const BYTE*> hashes = {hash.data()};
  write(firmware_file("<fixed_action><firmware_id>5</firmware_id></fixed_action>"), nullptr, {}, &hashes);
  const std::vector<DWORD> expected = {action_code("FIXED_ACTION"), action_code("COMMENT_ACTION")};
  ASSERT_EQ(codes(), expected);
  EXPECT_EQ(blocks[0].type, KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK);
  EXPECT_EQ(std::vector<BYTE>(blocks[0].data + blocks[0].size - 32, blocks[0].data + blocks[0].size), hash);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blocks[1].data + 8)), "made by the writer test");
  EXPECT_EQ(assembler->m_firmware_id, 5u);
  EXPECT_EQ(assembler->m_fixed_action_count, 1u);
}

TEST_F(FamilyVar1Writer, FirmwareElementLoadsThroughTheFirmwareLoader) {
  // A 4095-byte file given by path is refused by the firmware loader, and the error reports the
  // source, the path and the size.
  const std::string path = write_file("short.fw", std::string(4095, 'f'));
  expect_internal_error([&] { write_bitstream("<firmware filepath=\"" + path + "\"/>"); },
                        "Firmware source: USER, path: " + path + ", size: 4095");
}

TEST_F(FamilyVar1Writer, HpsDownloadDataFollowsItsPiece) {
  // 2048 words that do not compress well: more than one packet.
  std::string dat;
  DWORD word = 12345;
  for (int i = 0; i < 2048; ++i) {
    // Each step multiplies and adds within 32-bit DWORD arithmetic, and each word is printed as
    // eight hex digits on its own line, 2048 lines in all.
    word = word * 1103515245u + 12345u;
    dat += stl_sprintf("%08X\n", word);
  }
  const std::string path = write_file("ocram.dat", dat);
  write_bitstream("<hps_download_action><hps_data address=\"4292870144\">" + path +
                  "</hps_data></hps_download_action>");
  ASSERT_GE(blocks.size(), 3u);
  EXPECT_EQ(get_dword(blocks[0].data), action_code("HPS_DOWNLOAD_ACTION"));
  ASSERT_FALSE(assembler->m_encryption_data_info.empty());
  const KESTRO_ENCRYPTION_DATA_INFO& recorded = assembler->m_encryption_data_info.back();
  EXPECT_EQ(recorded.type, KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK);
  // The data blocks after the action block equal the recorded size rounded up to 4096: a size of
  // 5000 gives (5000 + 4095) / 4096 = 2 blocks.
  EXPECT_EQ(blocks.size() - 1, (recorded.size + 4095) / 4096);
  for (size_t i = 1; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].type, KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK);
    EXPECT_EQ(blocks[i].size, 4096u);
    EXPECT_EQ(blocks[i].name, "");
  }
  // The hand-off data comes from the run's design image, which is missing.
  expect_internal_error(
      [&] { write_bitstream("<hps_download_action><hps_data>SOF:HPS_HANDOFF</hps_data></hps_download_action>"); },
      "Cannot locate RODIR SOF Reader");
}

// A group goes as soon as its blocks are cut: the writer deletes it and nulls
// its entry in the pass's list, so the pass's owner releases it only once.
TEST_F(FamilyVar1Writer, HexFirmwareGroupIsReleasedOnceItsBlocksAreCut) {
  // After collect, the group hands out the scripted descriptor (16 bytes of 0xA5) and thread 0's
  // data (100 bytes of 0x5A). The writer turns them into a hashable action block and a fixed data
  // block.
  script.descriptor = std::vector<BYTE>(16, 0xA5);
  script.thread_data[0] = std::vector<BYTE>(100, 0x5A);
  ZAV_COMMON_XML_ELEMENT* fw_file = firmware_file("<hex_firmware filepath=\"fw/a.hex\"/>");
  std::unique_ptr<VOREN_IBLOCK_GROUP> group(assembler->m_generator->create_block_group());
  // The group is collected before the pass, so its descriptor and thread data are ready when the
  // writer cuts blocks from it.
  group->collect(false);
  // Ownership moves into the list because the writer deletes the group; a unique_ptr that kept it
  // would release it a second time.
  std::vector<VOREN_IBLOCK_GROUP*> groups = {group.release()};
  CHILD_POSITION next = fw_file->get_childs().begin();
  assembler->create_section_bitstream(next, fw_file->get_childs().end(), document.get(), groups, &settings, nullptr,
                                      nullptr);
  EXPECT_EQ(groups, std::vector<VOREN_IBLOCK_GROUP*>{nullptr});
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].type, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  EXPECT_EQ(std::vector<BYTE>(blocks[0].data, blocks[0].data + blocks[0].size), std::vector<BYTE>(16, 0xA5));
  EXPECT_EQ(blocks[1].type, KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK);
  EXPECT_EQ(blocks[1].name, "");
  // Only the first 100 bytes are compared, and m_hex_firmware_sizes records that 100.
  EXPECT_EQ(std::vector<BYTE>(blocks[1].data, blocks[1].data + 100), std::vector<BYTE>(100, 0x5A));
  EXPECT_EQ(assembler->m_hex_firmware_sizes, std::vector<DWORD>{100});
}

TEST_F(FamilyVar1Writer, ParameterTableNeedsAFile) {
  // A parameter table with coordinates but no filepath attribute is refused before any block is
  // written.
  expect_internal_error([&] { write_bitstream("<iossm_param_table x=\"0\" y=\"0\"/>"); },
                        "!param_table->is_attribute_empty(\"filepath\")");
}

// ---------------------------------------------------------------------------
// Padding blocks

TEST_F(FamilyVar1Writer, PaddingBlocksCarryTheirComment) {
  write_bitstream(
      "<dummy_padding_block count=\"2\" comment=\"pad\" numbered=\"ON\"/>"
      "<dummy_padding_block comment=\"same\"/><dummy_padding_block/>");
  ASSERT_EQ(blocks.size(), 4u);
  const std::vector<std::string> comments = {"pad #0", "pad #1", "same"};
  for (size_t i = 0; i < comments.size(); ++i) {
    EXPECT_EQ(blocks[i].size, 4096u);
    EXPECT_EQ(get_dword(blocks[i].data), action_code("COMMENT_ACTION"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blocks[i].data + 8)), comments[i]);
  }
  EXPECT_EQ(std::vector<BYTE>(blocks[3].data, blocks[3].data + blocks[3].size), std::vector<BYTE>(4096, 0));
  // A zero count is refused.
  expect_internal_error([&] { write_bitstream("<dummy_padding_block count=\"0\"/>"); },
                        "dummy_padding_block->attribute.count > 0");
}

}  // namespace
