// Shared fixture of the action writer tests: elements read from small
// documents by the description classes, pieces collected in a block vector
// that the fixture releases.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "kestro_common_action.h"
#include "kestro_test_support.h"
#include "zav_common_xml_voren_assembler_auto_export.h"

#define VOREN(KIND) ZAV_COMMON_XML_VOREN_ASSEMBLER_##KIND

class ActionWriterTest : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    KESTRO_SETTING_MGR::set_memory_track(true);
    for (const auto& kind : zav_common_xml_voren_assembler_kinds())
      for (ZAV_COMMON_XML_ENUM tag : kind.tags)
        previous.emplace_back(tag, ZAV_COMMON_XML::set_constructor(tag, nullptr));
    zav_common_xml_voren_assembler_register();
  }
  void TearDown() override {
    elements.clear();
    release_blocks();
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
    for (const auto& entry : previous) ZAV_COMMON_XML::set_constructor(entry.first, entry.second);
    KestroTest::TearDown();
  }

  void release_blocks() {
    for (KESTRO_BITSTREAM_BLOCK& block : blocks) KESTRO_RELEASE_ARRAY(block.data);
    blocks.clear();
  }

  // The root of a small document as its class; the fixture keeps it alive.
  template <class CLASS>
  CLASS* parse(const std::string& text) {
    ZAV_COMMON_XML_ELEMENT* root =
        ZAV_COMMON_XML::parse_xml(0, text.data(), text.size(), "doc.xml", "", false, "", "", "");
    EXPECT_NE(root, nullptr) << text << ": " << (printed.empty() ? "" : printed.front().text);
    if (root == nullptr) return nullptr;
    elements.emplace_back(root);
    CLASS* typed = dynamic_cast<CLASS*>(root);
    EXPECT_NE(typed, nullptr) << text;
    return typed;
  }

  // The bytes of piece `index`.
  std::vector<BYTE> piece(size_t index = 0) const {
    const KESTRO_BITSTREAM_BLOCK& block = blocks.at(index);
    return std::vector<BYTE>(block.data, block.data + block.size);
  }

  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
  // Elements go through their classes' release, which also drops the
  // tracker's record.
  struct RELEASE {
    void operator()(ZAV_COMMON_XML_ELEMENT* element) const { ZAV_COMMON_XML_ELEMENT::release(element); }
  };
  std::vector<std::unique_ptr<ZAV_COMMON_XML_ELEMENT, RELEASE>> elements;
  std::vector<std::pair<ZAV_COMMON_XML_ENUM, ZAV_COMMON_XML_CONSTRUCTOR>> previous;
};
