// An assembler on a shipped device with one main section to fill: the
// generator's default main descriptor, a signature descriptor when asked and
// comment action blocks; a design image of options and device values; fields
// read back through the generator's layout.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_bitstream_builders.h"
#include "kestro_common_dev.h"
#include "kestro_family_var1.h"
#include "kestro_sof_reader.h"
#include "kestro_test_access.h"
#include "rux_cfg_ini.h"
#include "sofgen.h"
#include "zav_options.h"
#include "zav_voren.h"

class MainDescriptorTest : public FamilyVar1Fixture<> {
 protected:
  void SetUp() override {
    FamilyVar1Fixture::SetUp();
    start("tk5");
  }
  void TearDown() override {
    release_blocks();
    if (assembler) assembler->set_sof_reader(nullptr);
    reader.reset();
    document.reset();
    assembler.reset();
    cfg_remove_value("");
    FamilyVar1Fixture::TearDown();
  }

  // A fresh assembler set up for `device`.
  void start(const std::string& device) {
    release_blocks();
    if (assembler) assembler->set_sof_reader(nullptr);
    assembler.reset();
    // A fresh record: the family's constructor fills in the family name.
    argument = KESTRO_TUSKAR_ARG();
    argument.customized_xml = 0;
    set_up_shipped(device);
    if (HasFatalFailure()) return;
    // What the section settings give the generator's record.
    assembler->m_generator->get_mgr_param()->family_format = KESTRO_COMMON_DEV::get_voren_family(argument.family_pcf);
    assembler->m_messages = &messages;
    assembler->m_tracker = &tracker;
    set_descriptor_element("");
  }

  // The section's MAIN_DESCRIPTOR element, with `children` (tables).
  void set_descriptor_element(const std::string& children, const std::string& sblock_infos = "") {
    document =
        parse_family_var1_description("<voren>" + sblock_infos + "<bitstream><io_main_section><main_descriptor>" +
                                      children + "</main_descriptor></io_main_section></bitstream></voren>");
    ASSERT_NE(document, nullptr);
    ZAV_COMMON_XML_ELEMENT* section = document->bitstream.at(0)->get_childs().at(0);
    tracker.main_descriptor =
        dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_MAIN_DESCRIPTOR*>(section->get_childs().at(0));
    ASSERT_NE(tracker.main_descriptor, nullptr);
  }

  // A main section `name` of `count` blocks.
  void make_section(const std::string& name, DWORD count, bool signature) {
    release_blocks();
    std::vector<BYTE> descriptor(_4K_SIZE_);
    main_block()->copy_data(descriptor.data());
    blocks.emplace_back(KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, descriptor.data(), _4K_SIZE_);
    if (signature) {
      const std::vector<BYTE> zero(_4K_SIZE_);
      blocks.emplace_back(KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK, zero.data(), _4K_SIZE_);
    }
    for (DWORD seed = 0; blocks.size() < count; ++seed) {
      const std::vector<BYTE> action = kestro_builders::comment_block(seed);
      blocks.emplace_back(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, action.data(), _4K_SIZE_);
    }
    tracker.found_main_descriptor = true;
    tracker.found_signature_descriptor = signature;
    tracker.main_descriptor_index = 0;
    tracker.bitstream_type_name = name;
    assembler->m_section_bitstream = &blocks;
  }

  // Hashes and routes the section as the merge step does (signature
  // descriptor present).
  void hash_and_route(DWORD hash) {
    auto routes = KESTRO_BITSTREAM_FORMAT::hash_and_route_data(blocks, hash, 2, 2, 15, _4K_SIZE_, 192, 240, 16, false);
    KESTRO_BITSTREAM_FORMAT::insert_main_descriptor_hash_and_route(blocks, hash, routes, 0, 2, 192, 188);
  }

  // A design image holding `options` and the device values every run has.
  void set_image(const PB::OPTIONS* options) {
    assembler->set_sof_reader(nullptr);
    reader.reset(new KESTRO_SOF_READER);
    if (options != nullptr) KESTRO_SOF_READER_TEST_ACCESS::set_option_data(*reader, *options);
    values().set_dword("jtag_user_code", 0x0BADC0DE, true);
    values().set_dword("crc", 0x00C0FFEE, true);
    assembler->set_sof_reader(reader.get());
  }
  KESTRO_SOF_VALUE_INFO& values() { return reader->get_device_info()->value_info; }

  // The default options of the part.
  static PB::OPTIONS default_options(const std::string& part = "TK5-SYN-A1") {
    PB::OPTIONS options;
    EXPECT_EQ(sofgen_default_options(part, options), "");
    return options;
  }

  void update(ZAV_COMMON_XML_ENUM hash = ZAV_COMMON_XML_ENUM_SHA_256, std::vector<DWORD> offsets = {}) {
    assembler->update_main_descriptor(hash, offsets, document->sblock_info);
  }

  VOREN_IBLOCK* main_block() { return assembler->m_generator->get_block("TK_MAIN_DESCR", 0); }
  BYTE* descriptor() { return blocks.at(0).data; }

  // A field of the main descriptor, read through the layout.
  uint64_t field(const std::string& name) {
    DWORD location = 0, offset = 0, width = 0;
    EXPECT_TRUE(main_block()->get_option_location(name, "TK_MAIN_DESCR", location, offset, width)) << name;
    uint64_t value = 0;
    for (DWORD i = 0; i < width && i < 64; ++i) {
      const DWORD bit = location + offset + i;
      if ((descriptor()[bit / 8] >> (bit % 8)) & 1) value |= uint64_t{1} << i;
    }
    return value;
  }
  // The byte offset of a field.
  DWORD byte_of(const std::string& name) {
    DWORD location = 0, offset = 0, width = 0;
    EXPECT_TRUE(main_block()->get_option_location(name, "TK_MAIN_DESCR", location, offset, width)) << name;
    return (location + offset) / 8;
  }

  std::vector<std::string> message_texts() const {
    std::vector<std::string> texts;
    for (const KESTRO_MSG& m : messages) texts.push_back(m.text);
    return texts;
  }

  void release_blocks() {
    for (KESTRO_BITSTREAM_BLOCK& b : blocks) {
      KESTRO_RELEASE_ARRAY(b.data);
      if (b.hash_data != nullptr) KESTRO_RELEASE_ARRAY(b.hash_data);
    }
    blocks.clear();
  }

  std::unique_ptr<KESTRO_SOF_READER> reader;
  FAMILY_VAR1_DESCRIPTION document;
  KESTRO_TRACKER tracker;
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
  std::vector<KESTRO_MSG> messages;
};
