// Blocks of one DATA element in the second family, on the shipped wl6: the
// CNOC order and channel of each INFO, its DC thread, the attributes the
// action writers read, the progress suffix while a block is made, and the
// refusals before any block is made.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_database.h"
#include "kestro_wiralunde.h"
#include "zav_common_xml_voren_assembler_auto_export.h"
#include "zav_voren.h"

namespace {

// A block group that records which array went to which DC thread.
class RECORDING_GROUP : public VOREN_IBLOCK_GROUP {
 public:
  std::vector<std::pair<VOREN_IARRAY*, DWORD>> arrays;
  void add_array(VOREN_IARRAY* array, DWORD dc) override { arrays.push_back({array, dc}); }
  void add_block(VOREN_IBLOCK*, DWORD) override {}
  void set_names(const std::string&, const std::string&) override {}
  void set_interleave(bool) override {}
  BYTE& multicast_flag() override { return flag; }
  void add_active_frames(DWORD, DWORD, DWORD, DWORD, DWORD, const std::string&, bool) override {}
  void collect(bool) override {}
  DWORD get_thread_data_size(DWORD) override { return 0; }
  void get_thread_data(BYTE*, DWORD, DWORD) override {}
  DWORD get_descriptor_size() override { return 0; }
  void copy_descriptor(BYTE*, DWORD) override {}
  DWORD get_2d_setup_size(DWORD) override { return 0; }
  DWORD get_2d_setup_data(BYTE*, DWORD) override { return 0; }

 private:
  BYTE flag = 0;
};

class WIRALUNDE_RUN : public KESTRO_WIRALUNDE {
 public:
  explicit WIRALUNDE_RUN(KESTRO_TUSKAR_ARG* argument) : KESTRO_WIRALUNDE(argument, false, false) {}
  using KESTRO_FAMILY_VAR1::m_cnt_name;
  using KESTRO_FAMILY_VAR1::m_data_message_suffix;
  using KESTRO_FAMILY_VAR1::m_database;
  using KESTRO_FAMILY_VAR1::m_generator;
  using KESTRO_FAMILY_VAR1::m_lowercase_data_name;
  using KESTRO_FAMILY_VAR1::m_sector_type_name;
  using KESTRO_FAMILY_VAR1::m_tracker;
  using KESTRO_FAMILY_VAR1::m_uppercase_data_name;
};

struct INFO_STATE {
  DWORD x;
  DWORD y;
  ZAV_COMMON_XML_ENUM cnoc_dir;
  DWORD sequence;
  bool operator==(const INFO_STATE& other) const {
    return x == other.x && y == other.y && cnoc_dir == other.cnoc_dir && sequence == other.sequence;
  }
};
std::ostream& operator<<(std::ostream& out, const INFO_STATE& s) {
  return out << "{x" << s.x << "y" << s.y << " " << ZAV_COMMON_XML::get_enum_name(s.cnoc_dir) << " #" << s.sequence
             << "}";
}

// A wl6 run set up as a run is, in a section of the given kind.
class WiralundeDataGroups : public FamilyVar1Fixture<WIRALUNDE_RUN> {
 protected:
  void SetUp() override {
    FamilyVar1Fixture::SetUp();
    standin.reset(voren_get_factory());
    set_up_shipped("wl6", minimal_bitstream_description("<settings/>"), standin.get());
    if (HasFatalFailure()) return;
    tracker.bitstream_type_name = "IO";
    assembler->m_tracker = &tracker;
  }
  void TearDown() override {
    if (assembler) assembler->m_tracker = nullptr;
    assembler.reset();
    document.reset();
    FamilyVar1Fixture::TearDown();
  }

  // A DATA element `tag` of CNT `cnt` with one INFO per position, filled
  // with a fixed pattern.
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* make_data(const std::string& tag, const std::string& cnt,
                                                 const std::vector<std::pair<DWORD, DWORD>>& sectors,
                                                 const std::string& data_attributes = "") {
    std::string text = "<voren><bitstream><io_main_section><" + tag + " " + data_attributes + ">";
    for (const auto& s : sectors) {
      text += "<info x=\"" + std::to_string(s.first) + "\" y=\"" + std::to_string(s.second) +
              "\" data_pattern=\"FIX\" data_size=\"4\"/>";
    }
    text += "</" + tag + "></io_main_section></bitstream></voren>";
    document = parse_family_var1_description(text);
    EXPECT_NE(document, nullptr);
    ZAV_COMMON_XML_ELEMENT* section = document->bitstream.at(0)->get_childs().at(0);
    children = section->get_childs();
    assembler->m_cnt_name = cnt;
    std::string lower = tag;
    assembler->m_lowercase_data_name = lower;
    stl_toupper(lower);
    assembler->m_uppercase_data_name = lower;
    layout = assembler->m_database->select_cnt(cnt);
    return dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*>(children.at(0));
  }
  void run(ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data) {
    VOREN_IBLOCK* top = assembler->m_generator->get_block(assembler->m_cnt_name + "_ARRAY", 0);
    assembler->create_data_groups(layout, data, top, root->settings.front(), &group, children.cbegin());
  }
  static std::vector<INFO_STATE> infos(const ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data) {
    std::vector<INFO_STATE> states;
    for (const ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info : data->info) {
      states.push_back({info->attribute.xy_address.x, info->attribute.xy_address.y, info->attribute.cnoc_dir,
                        info->attribute.group_sector_sequence});
    }
    return states;
  }
  std::vector<DWORD> dc_threads() const {
    std::vector<DWORD> threads;
    for (const auto& entry : group.arrays) threads.push_back(entry.second);
    return threads;
  }

  // The stand-in's own generators (not the scripted ones).
  std::unique_ptr<VOREN_IGEN_FACTORY> standin;
  KESTRO_TRACKER tracker;
  // The document of the data element under test (`root` holds the settings).
  FAMILY_VAR1_DESCRIPTION document;
  std::vector<ZAV_COMMON_XML_ELEMENT*> children;
  KESTRO_CNT_SECTOR_INFO* layout = nullptr;
  RECORDING_GROUP group;
};

TEST_F(WiralundeDataGroups, OneColumnSharesChannelZero) {
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data = make_data("cram", "SECTOR", {{0, 1}, {0, 0}});
  run(data);
  // Channel 0 in CNOC order: the first candidate of the column, then its partner.
  EXPECT_EQ(infos(data),
            (std::vector<INFO_STATE>{{0, 1, ZAV_COMMON_XML_ENUM_WEST, 0}, {0, 0, ZAV_COMMON_XML_ENUM_WEST, 1}}));
  EXPECT_EQ(dc_threads(), (std::vector<DWORD>{0, 0}));
  EXPECT_TRUE(assembler->m_data_message_suffix.empty());
}

TEST_F(WiralundeDataGroups, TwoColumnsSplitOverTwoChannels) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data = make_data("cram", "SECTOR", {{0, 0}, {1, 0}});
  run(data);
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  EXPECT_EQ(infos(data),
            (std::vector<INFO_STATE>{{0, 0, ZAV_COMMON_XML_ENUM_WEST, 0}, {1, 0, ZAV_COMMON_XML_ENUM_EAST, 1}}));
  EXPECT_EQ(dc_threads(), (std::vector<DWORD>{0, 1}));
  // The progress lines carry the DC thread and channel of their block.
  std::vector<std::string> suffixed;
  for (const std::string& text : printed_texts()) {
    if (text.find(" (DC ") != std::string::npos) suffixed.push_back(text.substr(text.find(" (DC ")));
  }
  ASSERT_EQ(suffixed.size(), 2u);
  EXPECT_EQ(suffixed[0].substr(0, 15), " (DC 0 CNOC 0)");
  EXPECT_EQ(suffixed[1].substr(0, 15), " (DC 1 CNOC 1)");
  EXPECT_TRUE(assembler->m_data_message_suffix.empty());
  EXPECT_EQ(assembler->m_sector_type_name, "apls");
}

TEST_F(WiralundeDataGroups, OneChannelStyles) {
  // CSR data plans one channel: two sectors chain on it. (AIB_CSR: the
  // shipped IO sector types carry no IO_CSR block to fill.)
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* csr = make_data("aib_csr", "AIB", {{0, 1}, {0, 0}});
  run(csr);
  EXPECT_EQ(infos(csr),
            (std::vector<INFO_STATE>{{0, 1, ZAV_COMMON_XML_ENUM_WEST, 0}, {0, 0, ZAV_COMMON_XML_ENUM_WEST, 1}}));
  EXPECT_EQ(dc_threads(), (std::vector<DWORD>{0, 0}));

  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* three = make_data("io_csr", "IO", {{1, 0}, {0, 0}, {1, 0}});
  EXPECT_EQ(error_text([&] { run(three); }),
            "MAX_CNOC >= 1 && MAX_CNOC <= 4 && group.size() > 0 && DWORD(group.size()) <= DWORD(MAX_CNOC * 2)");
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* esram = make_data("esram_bbus", "ESRAM", {{0, 0}, {0, 0}});
  EXPECT_EQ(error_text([&] { run(esram); }), "data->info.size() == 1");
  EXPECT_EQ(group.arrays.size(), 2u);  // no block of the refused elements
}

TEST_F(WiralundeDataGroups, FrameKindRefusals) {
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data = make_data("cram", "SECTOR", {{0, 0}}, "bitline_opcode=\"LUT2_A\"");
  EXPECT_EQ(error_text([&] { run(data); }), "data->attribute.bitline_opcode == ZAV_COMMON_XML_ENUM__INVALID__");
  tracker.bitstream_type_name = "ASIC";
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* bbus = make_data("bbus", "SECTOR", {{0, 0}});
  EXPECT_EQ(error_text([&] { run(bbus); }), "Unknown main section type ASIC + data type BBUS");
  EXPECT_TRUE(assembler->m_data_message_suffix.empty());
}

}  // namespace
