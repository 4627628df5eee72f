// One main section from its description to bytes the analyser accepts, on
// both families: the family's own assembler runs the pass loop and the
// section writer, the block-model functions repack, hash and route the
// blocks as the section output does, and the main descriptor is filled.
#include <memory>
#include <string>
#include <vector>

#include "family_var1_maindesc_fixture.h"
#include "kestro_bitstream_analyzer.h"
#include "kestro_bitstream_format.h"
#include "kestro_tuskar.h"
#include "kestro_wiralunde.h"

namespace {

typedef std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator CHILD;

// A family's assembler with the section members in reach.
template <class FAMILY>
class ROAD_FAMILY : public FAMILY {
 public:
  explicit ROAD_FAMILY(KESTRO_TUSKAR_ARG* argument) : FAMILY(argument, false, false) {}
  using KESTRO_FAMILY_VAR1::m_section_bitstream;
  using KESTRO_FAMILY_VAR1::m_tracker;
};

class FamilyVar1Road : public MainDescriptorTest {
 protected:
  void TearDown() override {
    release_blocks();
    builder.reset();
    build_argument.reset();
    MainDescriptorTest::TearDown();
  }

  // The IO section of `children` on `device`, built by the family's
  // assembler, repacked, and its main descriptor marked as the section
  // output marks it; the fixture's assembler fills it.
  void build(const std::string& device, ZAV_COMMON_XML_ENUM hash, const std::string& children) {
    start(device);
    builder.reset();
    // A fresh record: the family's constructor fills in the family name.
    build_argument.reset(new KESTRO_TUSKAR_ARG);
    build_argument->device_pcf = device;
    build_argument->thread_count = 1;
    if (device == "tk5") {
      builder.reset(new ROAD_FAMILY<KESTRO_TUSKAR>(build_argument.get()));
    } else {
      builder.reset(new ROAD_FAMILY<KESTRO_WIRALUNDE>(build_argument.get()));
    }
    document = parse_family_var1_description("<voren><settings/><bitstream><io_main_section>" + children +
                                             "</io_main_section></bitstream></voren>");
    ASSERT_NE(document, nullptr);
    setup_shipped_device(*builder, document.get(), &factory);
    tracker = KESTRO_TRACKER();
    tracker.bitstream_type_name = "IO";
    tracker.hash = hash;
    set_section(&tracker, &blocks);
    const std::vector<ZAV_COMMON_XML_ELEMENT*>& childs = document->bitstream.at(0)->get_childs().at(0)->get_childs();
    CHILD start_child = childs.begin();
    builder->generate_section_data(false, document.get(), document->settings.at(0), start_child, childs.end());
    set_section(nullptr, nullptr);
    ASSERT_TRUE(start_child == childs.end());
    ASSERT_TRUE(tracker.found_signature_descriptor);
    ASSERT_NE(tracker.main_descriptor, nullptr);

    KESTRO_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(blocks, false, _4K_SIZE_, false);
    for (size_t i = 0; i < blocks.size(); ++i) {
      ASSERT_EQ(blocks[i].size, _4K_SIZE_) << i;
      if (blocks[i].type != KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) continue;
      ASSERT_FALSE(tracker.found_main_descriptor);
      tracker.found_main_descriptor = true;
      tracker.main_descriptor_index = DWORD(i);
    }
    ASSERT_TRUE(tracker.found_main_descriptor);
    assembler->m_section_bitstream = &blocks;
  }
  void set_section(KESTRO_TRACKER* section_tracker, std::vector<KESTRO_BITSTREAM_BLOCK>* section) {
    if (auto* tuskar = dynamic_cast<ROAD_FAMILY<KESTRO_TUSKAR>*>(builder.get())) {
      tuskar->m_tracker = section_tracker;
      tuskar->m_section_bitstream = section;
    } else {
      auto* wiralunde = dynamic_cast<ROAD_FAMILY<KESTRO_WIRALUNDE>*>(builder.get());
      wiralunde->m_tracker = section_tracker;
      wiralunde->m_section_bitstream = section;
    }
  }

  size_t count(KESTRO_BISTREAM_BLOCK_TYPE a, KESTRO_BISTREAM_BLOCK_TYPE b) const {
    size_t n = 0;
    for (const KESTRO_BITSTREAM_BLOCK& block : blocks) n += block.type == a || block.type == b;
    return n;
  }

  std::unique_ptr<KESTRO_TUSKAR_ARG> build_argument;
  std::unique_ptr<KESTRO_FAMILY_VAR1> builder;
};

TEST_F(FamilyVar1Road, SectionOfEachFamilyPassesTheAnalyser) {
  struct CASE {
    std::string device, part, family;
    ZAV_COMMON_XML_ENUM hash;
    std::string data;
  };
  const std::string cram = "<cram><info x=\"0\" y=\"0\" data_pattern=\"FIX\" value=\"1\" incr=\"2\"/></cram>";
  for (const CASE& c : {CASE{"tk5", "TK5-SYN-A1", "tuskar", ZAV_COMMON_XML_ENUM_SHA_256, cram},
                        CASE{"wl6", "WL6-SYN-E1", "wiralunde", ZAV_COMMON_XML_ENUM_SHA_384, cram}}) {
    SCOPED_TRACE(c.device);
    build(c.device, c.hash, "<main_descriptor/>" + c.data);
    if (HasFatalFailure()) return;
    PB::OPTIONS options = default_options(c.part);
    options.mutable_device()->set_device_init_clock_hz(25000000);
    set_image(&options);
    const size_t packed = blocks.size();
    const size_t data_blocks = count(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK);
    ASSERT_GE(data_blocks, 1u);
    hash_and_route(c.hash);
    ASSERT_GT(blocks.size(), packed);

    // The group descriptor keeps both channels' slots through repacking and
    // hashing.
    std::vector<KESTRO_BITSTREAM_AES_INFO> slots;
    for (const KESTRO_BITSTREAM_BLOCK& block : blocks) {
      if (block.type == KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK)
        KESTRO_BITSTREAM_FORMAT::analyze_aes_info(block, false, &slots);
    }
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].action_code, 23u);
    EXPECT_EQ(get_dword(slots[0].pointer), 23u);
    EXPECT_EQ(slots[0].block_count, data_blocks);
    EXPECT_EQ(slots[0].offset.size(), 2u);

    update(c.hash, {});
    std::vector<BYTE> bytes;
    for (const KESTRO_BITSTREAM_BLOCK& b : blocks) bytes.insert(bytes.end(), b.data, b.data + b.size);
    std::vector<KESTRO_BITSTREAM_BLOCK> read;
    KESTRO_BITSTREAM_INFO info;
    DWORD hash = 0;
    EXPECT_EQ(error_text([&] {
                KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(bytes.data(), DWORD(bytes.size()), c.family, 2, read, info,
                                                             hash, false, true);
              }),
              "<no error>");
    EXPECT_EQ(hash, DWORD(c.hash));
    EXPECT_EQ(info.usercode, 0x0BADC0DEu);
    EXPECT_EQ(info.checksum, 0x00C0FFEEu);
    EXPECT_EQ(read.size(), packed);  // the hash blocks are not kept
    for (KESTRO_BITSTREAM_BLOCK& b : read) KESTRO_RELEASE_ARRAY(b.data);
  }
}

}  // namespace
