// Shared pieces of the CNoC writer and expansion tests: layout databases of
// the shipped synthetic devices, elements built attribute by attribute, and
// options messages from protobuf text.
#pragma once
#include <google/protobuf/text_format.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../device/database_test_support.h"
#include "kestro_common_action.h"
#include "kestro_common_expansion.h"
#include "zav_options.h"

using ATTRIBUTES = std::initializer_list<std::pair<const char*, const char*>>;

// Writes each attribute as the document reader would give it.
template <class T>
T* with(T* element, ATTRIBUTES attributes) {
  for (const auto& a : attributes) element->write_attribute_string(a.first, a.second);
  return element;
}

// Attaches the children in order and returns the parent.
template <class T>
T* holding(T* parent, std::initializer_list<ZAV_COMMON_XML_ELEMENT*> children) {
  for (ZAV_COMMON_XML_ELEMENT* child : children) parent->add_child(child);
  return parent;
}

inline PB::OPTIONS options_from_text(const std::string& text) {
  PB::OPTIONS options;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &options)) << text;
  return options;
}

inline uint32_t pos(uint32_t x, uint32_t y) { return y << 16 | x; }

// Every element a test makes is released at the end (a no-op for one that
// an internal error's bulk release already freed); nothing may stay on the
// tracker.
class ExpansionTest : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    KESTRO_SETTING_MGR::set_memory_track(true);
  }
  void TearDown() override {
    for (ZAV_COMMON_XML_ELEMENT* element : owned) ZAV_COMMON_XML_ELEMENT::release(element);
    owned.clear();
    for (KESTRO_BITSTREAM_BLOCK& block : blocks) KESTRO_RELEASE_ARRAY(block.data);
    blocks.clear();
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
    KESTRO_SETTING_MGR::set_memory_track(false);
    run.reset();
    KestroTest::TearDown();
  }
  // The layout database of a shipped device. It is built untracked, so that
  // an internal error's bulk release leaves it to the test.
  KESTRO_DATABASE* layout(const std::string& family, const std::string& device) {
    KESTRO_SETTING_MGR::set_memory_track(false);
    run.reset(new LAYOUT(family, device));
    KESTRO_SETTING_MGR::set_memory_track(true);
    return run->db.get();
  }
  template <class T>
  T* own(T* element) {
    owned.push_back(element);
    return element;
  }
  template <class T>
  std::vector<T*> own(std::vector<T*> elements) {
    owned.insert(owned.end(), elements.begin(), elements.end());
    return elements;
  }
  // The words of piece `index` from its code on.
  std::vector<uint32_t> words(size_t index = 0) const {
    std::vector<uint32_t> out;
    const KESTRO_BITSTREAM_BLOCK& block = blocks.at(index);
    for (uint32_t offset = 0; offset + 4 <= block.size; offset += 4) out.push_back(get_dword(block.data + offset));
    return out;
  }
  std::unique_ptr<LAYOUT> run;
  std::vector<ZAV_COMMON_XML_ELEMENT*> owned;
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
};
