// PR and ASIC section expansion on tk5 with design images from the builder:
// data made from the sectors and frame runs an image fills, the multicast
// filter lists those sectors go to, and the PR firmware sent through them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_database.h"
#include "kestro_family_var1.h"
#include "kestro_scratch_dir.h"
#include "sofgen.h"

namespace {

typedef ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA DATA;
typedef std::vector<std::pair<DWORD, DWORD>> RANGES;

// Packs a sector position with y in the upper 16 bits and x in the lower, so x=3, y=2 gives
// 0x00020003; sorting these keys orders sectors by y first, then x.
DWORD pr_position(DWORD x, DWORD y) { return y << 16 | x; }

// Collects the sub_class_type of each child in document order, so a test can compare an expanded
// section's layout against an expected list of element kinds.
std::vector<ZAV_COMMON_XML_ENUM> tags(const ZAV_COMMON_XML_ELEMENT* element) {
  std::vector<ZAV_COMMON_XML_ENUM> list;
  for (const ZAV_COMMON_XML_ELEMENT* child : element->get_childs()) list.push_back(child->info.sub_class_type);
  return list;
}

// Reads an attribute's value by name; the tests call it only for attributes they expect the
// element to carry.
std::string text_of(const ZAV_COMMON_XML_ELEMENT* element, const std::string& name) {
  return element->attribute_info[element->get_attribute_index(name)].value;
}

// Positions of a DATA element's INFO children, and their frame runs.
std::vector<DWORD> info_positions(const DATA* data) {
  // Keeps the order of data->info, so tests can check the order in which the assembler listed the
  // sectors.
  std::vector<DWORD> list;
  for (const auto* info : data->info)
    list.push_back(pr_position(info->attribute.xy_address.x, info->attribute.xy_address.y));
  return list;
}
// Frame runs are inclusive (start_frame, end_frame) pairs from the INFO's active children, in
// order.
RANGES info_ranges(const ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info) {
  RANGES list;
  for (const auto* active : info->active) list.push_back({active->attribute.start_frame, active->attribute.end_frame});
  return list;
}

// A tk5 assembler set up as a run is, with labelled images of TK5-SYN-A1.
// The family's grouping is scripted: asked for every candidate it gives the
// image's sectors of the kind in one group; asked for the kept sectors it
// gives them as one group.
class FamilyVar1Pr : public FamilyVar1Fixture<> {
 protected:
  // Scans a zero-filled image of the device once and records, per kind, every core sector that has
  // a cram, eram or regscan section; these lists are what the scripted grouping hands back.
  void SetUp() override {
    FamilyVar1Fixture::SetUp();
    SOFGEN_IMAGE image;
    // An empty error string means the image was built.
    ASSERT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_ZERO, image), "");
    for (const SOFGEN_SECTOR& sector : image.sectors) {
      for (const SOFGEN_SECTION& section : sector.sections) {
        if (sector.cnt_name == "core" &&
            (section.data_name == "cram" || section.data_name == "eram" || section.data_name == "regscan"))
          candidates[section.data_name].push_back(pr_position(sector.x, sector.y));
      }
    }
    // At least three CRAM sectors are needed because the filter-list test uses a, b and c; the
    // other kinds need one sector each.
    ASSERT_GE(candidates["cram"].size(), 3u);
    ASSERT_GE(candidates["eram"].size(), 1u);
    ASSERT_GE(candidates["regscan"].size(), 1u);
  }
  void TearDown() override {
    // The parsed section document is released before the base fixture's teardown runs.
    document.reset();
    FamilyVar1Fixture::TearDown();
  }

  // An image whose `kind` ("cram" or "eram") data is non-zero in the frame
  // runs given per sector, zero elsewhere; `missing` sectors have no record
  // of that kind.
  std::string write_image(const std::string& name, const std::string& kind, const std::map<DWORD, RANGES>& frames,
                          const std::vector<DWORD>& missing = {}) {
    // Each call builds a fresh zero image, so images written by one test do not share data.
    SOFGEN_IMAGE image;
    EXPECT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_ZERO, image), "");
    for (SOFGEN_SECTOR& sector : image.sectors) {
      const DWORD at = pr_position(sector.x, sector.y);
      auto& sections = sector.sections;
      // Explicit iterator loop because erase returns the next iterator; the loop advances only
      // when the section is kept.
      for (auto i = sections.begin(); i != sections.end();) {
        // Only core sections of the requested kind are touched; all others stay zero.
        if (sector.cnt_name != "core" || i->data_name != kind) {
          ++i;
          continue;
        }
        // A sector listed in `missing` loses its section entirely, so the image has no record of
        // that kind there.
        if (std::count(missing.begin(), missing.end(), at) > 0) {
          i = sections.erase(i);
          continue;
        }
        if (kind == "eram") {
          // The first family reads no frames from an ERAM block of its own:
          // two blocks make a record with frames.
          i->row *= 2;
          i->data.assign(i->data.size() * 2, frames.count(at) > 0 ? 0xFF : 0);
        } else if (frames.count(at) > 0) {
          // col counts bits per frame, so frame f starts at byte f * col / 8; with col 32, frame 2
          // covers bytes 8 to 11.
          const DWORD frame_bytes = i->col / 8;
          for (const auto& range : frames.at(at)) {
            // row is the number of frames, so an end frame equal to row would write past the data;
            // the run is reported and skipped.
            if (range.second >= i->row) {
              ADD_FAILURE() << "frame " << range.second << " past the " << i->row << " frames of a sector";
              continue;
            }
            // Fills every frame of the inclusive run with 0xA5; for {2, 3} both frames 2 and 3
            // become non-zero.
            for (DWORD f = range.first; f <= range.second; ++f)
              std::fill_n(i->data.begin() + size_t(f) * frame_bytes, frame_bytes, BYTE(0xA5));
          }
        }
        ++i;
      }
    }
    // Images go into the scratch folder, and the returned path is what make_assembler labels.
    const std::string path = folder + "/" + name + ".sof";
    EXPECT_EQ(image.write(path), "");
    return path;
  }

  // The assembler with the labelled images ({label, file}).
  FAMILY_VAR1_PROBE& make_assembler(const std::vector<std::pair<std::string, std::string>>& images) {
    // Builds an input_file list of sof_file entries, one per {label, file} pair; for example,
    // {"A", ".../a.sof"} becomes <sof_file label="A" file=".../a.sof"/>.
    std::string text = "<input_file>";
    for (const auto& image : images) text += "<sof_file label=\"" + image.first + "\" file=\"" + image.second + "\"/>";
    text += "</input_file>";
    argument.xml = folder + "/run.xml";
    argument.customized_xml = 0;
    set_up_shipped("tk5", minimal_bitstream_description(text));
    // The labelled images are registered before any section is expanded, since the expansions read
    // data by sof_label and mask_label.
    assembler->setup_design_inputs(root.get());
    // Leaves exactly one empty filter list, which expand_pr_section requires on entry (see the
    // last check of BrokenElementsAreRefused); tests reset it the same way before every further
    // expansion.
    assembler->m_pr_firmware_mcast_filter.assign(1, std::vector<DWORD>());
    // Scripted grouping: with style 2 and no filter, it returns every candidate sector of the data
    // type as one group, keyed by the lower-cased enum name (for example, CRAM becomes "cram");
    // otherwise it returns the given filter unchanged as the only group.
    assembler->on_get_sector_groups = [this](DWORD data_type, bool, bool, bool, bool, DWORD style,
                                             std::vector<DWORD> filter, DWORD, bool) {
      if (style == 2 && filter.empty()) {
        std::string kind = ZAV_COMMON_XML::get_enum_name(static_cast<ZAV_COMMON_XML_ENUM>(data_type));
        stl_tolower(kind);
        return std::vector<std::vector<DWORD>>{candidates[kind]};
      }
      return std::vector<std::vector<DWORD>>{filter};
    };
    return *assembler;
  }

  // The section element of a document with one section `tag`.
  ZAV_COMMON_XML_ELEMENT* section(const std::string& children, const std::string& tag = "pr_main_section") {
    // Wraps the children in one section tag inside a bitstream, so the first child of the first
    // bitstream is the section under test; the parsed description is held in `document`.
    document = parse_family_var1_description("<voren><bitstream><" + tag + ">" + children + "</" + tag +
                                             "></bitstream></voren>");
    EXPECT_NE(document, nullptr);
    return document->bitstream.at(0)->get_childs().at(0);
  }
  static const DATA* data_at(const ZAV_COMMON_XML_ELEMENT* element, size_t index) {
    // dynamic_cast gives nullptr when the child is not a DATA element, and at() throws on an index
    // past the children.
    return dynamic_cast<const DATA*>(element->get_childs().at(index));
  }

  // scratch is declared before folder on purpose: members initialise in declaration order, and
  // folder reads scratch.path().
  ScratchDir scratch{"family_pr_"};
  const std::string folder = scratch.path();
  // Sector positions per kind ("cram", "eram", "regscan"), in the image's sector order.
  std::map<std::string, std::vector<DWORD>> candidates;
  FAMILY_VAR1_DESCRIPTION document;
};

// ---------------------------------------------------------------------------
// Data made from the image

TEST_F(FamilyVar1Pr, CramBecomesDataOfItsSectorsAndFramesAndFirmwareGoesThere) {
  // Two distinct CRAM sectors, both filled with the same runs.
  const DWORD a = candidates["cram"][0], b = candidates["cram"][1];
  // A sector of tk5 has four CRAM frames.
  const RANGES runs = {{0, 0}, {2, 3}};
  FAMILY_VAR1_PROBE& run = make_assembler({{"A", write_image("a", "cram", {{a, runs}, {b, runs}})}});
  ZAV_COMMON_XML_ELEMENT* pr = section(
      "<nop/><cram sof_label=\"A\" pr_mode=\"DENSE\" bitline_opcode=\"LUT2_AND\" two_d_compression=\"OFF\"/>"
      "<pr_firmware filepath=\"pr.bin\" mcast_filter_index=\"0\" mode=\"ACTIVE_ONLY\"/>");
  // Expansion replaces the cram element with generated DATA followed by a FLUSH, and leaves
  // pr_firmware untouched for expand_pr_firmware.
  run.expand_pr_section(pr, false, false);

  ASSERT_EQ(tags(pr), (std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_NOP, ZAV_COMMON_XML_ENUM_CRAM,
                                                        ZAV_COMMON_XML_ENUM_FLUSH, ZAV_COMMON_XML_ENUM_PR_FIRMWARE}));
  const DATA* data = data_at(pr, 1);
  ASSERT_NE(data, nullptr);
  // The kept sectors come back as the family grouped them.
  EXPECT_EQ(info_positions(data), (std::vector<DWORD>{b, a}));
  for (const auto* info : data->info) EXPECT_EQ(info_ranges(info), runs);
  EXPECT_EQ(text_of(data, "sof_label"), "A");
  EXPECT_EQ(text_of(data, "pr_mode"), "DENSE");
  EXPECT_EQ(text_of(data, "bitline_opcode"), "LUT2_AND");
  EXPECT_EQ(text_of(data, "two_d_compression"), "OFF");
  EXPECT_TRUE(data->is_attribute_empty("enable_s4"));
  // Filter list 0 collects the same kept sectors in the same order.
  EXPECT_EQ(run.m_pr_firmware_mcast_filter, (std::vector<std::vector<DWORD>>{{b, a}}));

  // The firmware reaches exactly those two sectors, in network order.
  run.expand_pr_firmware(pr);
  ASSERT_EQ(tags(pr), (std::vector<ZAV_COMMON_XML_ENUM>{
                          ZAV_COMMON_XML_ENUM_NOP, ZAV_COMMON_XML_ENUM_CRAM, ZAV_COMMON_XML_ENUM_FLUSH,
                          ZAV_COMMON_XML_ENUM_MCAST_FILTER_ACTION, ZAV_COMMON_XML_ENUM_FIRMWARE}));
  const auto* filter = dynamic_cast<const ZAV_COMMON_XML_VOREN_ASSEMBLER_CASTING_ACTION*>(pr->get_childs().at(3));
  ASSERT_NE(filter, nullptr);
  ASSERT_EQ(filter->address.size(), 2u);
  std::vector<DWORD> reached;
  // The network key is cnoc_y << 8 | cnoc_x and must not decrease; for example, (x 1, y 0) is 1
  // and (x 0, y 1) is 256.
  DWORD last_key = 0;
  for (const auto* address : filter->address) {
    const auto& xy = address->attribute.xy_address;
    reached.push_back(pr_position(xy.x, xy.y));
    EXPECT_GE((xy.cnoc_y << 8) | xy.cnoc_x, last_key);
    last_key = (xy.cnoc_y << 8) | xy.cnoc_x;
  }
  // The filter's order follows the network key, not the position, so positions are sorted before
  // comparing.
  std::sort(reached.begin(), reached.end());
  EXPECT_EQ(reached, (std::vector<DWORD>{std::min(a, b), std::max(a, b)}));
  EXPECT_EQ(text_of(pr->get_childs().at(4), "filepath"), "pr.bin");
}

TEST_F(FamilyVar1Pr, SectorLevelCramHasNoFrames) {
  const DWORD a = candidates["cram"][0];
  // One run covering frames 0 to 3 makes the whole sector non-zero.
  FAMILY_VAR1_PROBE& run = make_assembler({{"A", write_image("a", "cram", {{a, {{0, 3}}}})}});
  // pr_mode NONE needs no bitline_opcode, and a PR section no mask label.
  ZAV_COMMON_XML_ELEMENT* pr = section("<cram sof_label=\"A\" pr_mode=\"NONE\" two_d_compression=\"OFF\"/>");
  // The flag is on only around this call and reset right after, so it does not carry into the ASIC
  // check or later tests.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  run.expand_pr_section(pr, false, false);
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  const std::vector<std::string> texts = printed_texts();
  // Each message must be printed exactly once.
  for (const std::string line :
       {"Auto create SECTOR CRAM PR (sector level) data", "Read label A to analyze active sector(s) ..."})
    EXPECT_EQ(std::count(texts.begin(), texts.end(), line), 1) << line;
  ASSERT_EQ(tags(pr), (std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_CRAM, ZAV_COMMON_XML_ENUM_FLUSH}));
  const DATA* data = data_at(pr, 0);
  ASSERT_EQ(data->info.size(), 1u);
  // Sector-level data lists the sector but gives it no frame runs.
  EXPECT_TRUE(data->info[0]->active.empty());
  EXPECT_EQ(text_of(data, "pr_mode"), "NONE");
  EXPECT_TRUE(data->is_attribute_empty("bitline_opcode"));

  // An ASIC section needs the mask label for sector-level data.
  run.m_pr_firmware_mcast_filter.assign(1, std::vector<DWORD>());
  // The same element in an ASIC section must fail on the missing mask_label.
  expect_internal_error(
      [&] {
        run.expand_asic_section(
            section("<cram sof_label=\"A\" pr_mode=\"NONE\" two_d_compression=\"OFF\"/>", "asic_main_section"), false,
            false);
      },
      "!data->is_attribute_empty(\"mask_label\")");
}

TEST_F(FamilyVar1Pr, EramWithoutPrModeIsSparseInStorageOnly) {
  const DWORD e = candidates["eram"][0];
  // The mask image picks the sectors; the data keeps its own label.
  FAMILY_VAR1_PROBE& run =
      make_assembler({{"A", write_image("a", "cram", {})}, {"M", write_image("m", "eram", {{e, {}}})}});
  ZAV_COMMON_XML_ELEMENT* pr = section("<eram sof_label=\"A\" mask_label=\"M\" two_d_compression=\"OFF\"/>");
  run.expand_pr_section(pr, false, false);
  ASSERT_EQ(tags(pr), (std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_ERAM, ZAV_COMMON_XML_ENUM_FLUSH}));
  const DATA* data = data_at(pr, 0);
  // The resolved mode is SPARSE while the pr_mode attribute itself stays unset.
  EXPECT_EQ(data->attribute.pr_mode, ZAV_COMMON_XML_ENUM_SPARSE);
  EXPECT_TRUE(data->is_attribute_empty("pr_mode"));
  EXPECT_EQ(text_of(data, "sof_label"), "A");
  // The sectors come from the mask image M, so only e is listed.
  EXPECT_EQ(info_positions(data), std::vector<DWORD>{e});
  EXPECT_FALSE(data->info[0]->active.empty());
}

TEST_F(FamilyVar1Pr, FilterListsSplitAtNewFilterAndHoldEachSectorOnce) {
  const std::vector<DWORD>& cram = candidates["cram"];
  const DWORD a = cram[0], b = cram[1], c = cram[2];
  // A fills frame 0 of a and b; B fills frame 1 of b and c, so b is shared by both images.
  FAMILY_VAR1_PROBE& run = make_assembler({{"A", write_image("a", "cram", {{a, {{0, 0}}}, {b, {{0, 0}}}})},
                                           {"B", write_image("b", "cram", {{b, {{1, 1}}}, {c, {{1, 1}}}})}});
  const std::string cram_a =
      "<cram sof_label=\"A\" pr_mode=\"DENSE\" bitline_opcode=\"LUT2_OR\" two_d_compression=\"OFF\"/>";
  const std::string cram_b =
      "<cram sof_label=\"B\" pr_mode=\"DENSE\" bitline_opcode=\"LUT2_OR\" two_d_compression=\"OFF\"/>";

  // Both elements fill b: it is listed once.
  run.expand_pr_section(section(cram_a + cram_b), false, false);
  // Without a split, both elements feed list 0, and the shared b appears only once.
  EXPECT_EQ(run.m_pr_firmware_mcast_filter, (std::vector<std::vector<DWORD>>{{b, a, c}}));

  // Apart: the second element's sectors form list 1, which index 1 selects.
  run.m_pr_firmware_mcast_filter.assign(1, std::vector<DWORD>());
  // new_cnt_mcast_filter starts a new list, so B's sectors land in list 1.
  ZAV_COMMON_XML_ELEMENT* pr = section(cram_a + "<new_cnt_mcast_filter/>" + cram_b +
                                       "<pr_firmware filepath=\"pr.bin\" mcast_filter_index=\"1\"/>");
  run.expand_pr_section(pr, false, false);
  // b appears in both lists, because the once-only rule holds within a list, not across lists.
  EXPECT_EQ(run.m_pr_firmware_mcast_filter, (std::vector<std::vector<DWORD>>{{b, a}, {c, b}}));
  run.expand_pr_firmware(pr);
  const auto* filter = dynamic_cast<const ZAV_COMMON_XML_VOREN_ASSEMBLER_CASTING_ACTION*>(pr->get_childs().at(4));
  ASSERT_NE(filter, nullptr);
  std::vector<DWORD> reached;
  for (const auto* address : filter->address)
    reached.push_back(pr_position(address->attribute.xy_address.x, address->attribute.xy_address.y));
  std::sort(reached.begin(), reached.end());
  // Index 1 sends the firmware only to B's sectors, b and c.
  EXPECT_EQ(reached, (std::vector<DWORD>{std::min(b, c), std::max(b, c)}));

  // There is no list 2.
  run.m_pr_firmware_mcast_filter.assign(1, std::vector<DWORD>());
  pr = section(cram_a + "<new_cnt_mcast_filter/>" + cram_b +
               "<pr_firmware filepath=\"pr.bin\" mcast_filter_index=\"2\"/>");
  run.expand_pr_section(pr, false, false);
  // The section expands without error; only the firmware step fails, because index 2 is past the
  // two lists.
  expect_internal_error([&] { run.expand_pr_firmware(pr); },
                        "pr_firmware->attribute.mcast_filter_index < DWORD(m_pr_firmware_mcast_filter.size())");
}

TEST_F(FamilyVar1Pr, MissingRecordStopsPrAndIsLeftOutOfAsic) {
  const std::vector<DWORD>& cram = candidates["cram"];
  // gone is erased from both images, so neither has a CRAM record there.
  const DWORD a = cram[0], gone = cram[1];
  FAMILY_VAR1_PROBE& run = make_assembler({{"A", write_image("a", "cram", {{a, {{2, 2}}}}, {gone})},
                                           {"M", write_image("m", "cram", {{a, {{2, 2}}}}, {gone})}});
  // In a PR section, a candidate sector with no record stops expansion with an internal error.
  expect_internal_error(
      [&] {
        run.expand_pr_section(
            section("<cram sof_label=\"A\" pr_mode=\"SPARSE\" bitline_opcode=\"LUT2_OR\" two_d_compression=\"OFF\"/>"),
            false, false);
      },
      "allow_sof_data_not_exist");

  run.m_pr_firmware_mcast_filter.assign(1, std::vector<DWORD>());
  // In an ASIC section, the same missing sector is skipped, and the mask M picks only a.
  ZAV_COMMON_XML_ELEMENT* asic = section(
      "<cram sof_label=\"A\" mask_label=\"M\" pr_mode=\"NONE\" two_d_compression=\"ON\"/>", "asic_main_section");
  run.expand_asic_section(asic, false, false);
  ASSERT_EQ(tags(asic), (std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_CRAM, ZAV_COMMON_XML_ENUM_FLUSH}));
  EXPECT_EQ(info_positions(data_at(asic, 0)), std::vector<DWORD>{a});
}

TEST_F(FamilyVar1Pr, ImageWithoutActiveSectorsMakesNothing) {
  // An all-zero image has no sector with non-zero CRAM.
  FAMILY_VAR1_PROBE& run = make_assembler({{"A", write_image("a", "cram", {})}});
  // No group: no DATA and no FLUSH; the source element goes.
  ZAV_COMMON_XML_ELEMENT* pr =
      section("<nop/><cram sof_label=\"A\" pr_mode=\"DENSE\" bitline_opcode=\"LUT2_OR\" two_d_compression=\"OFF\"/>");
  run.expand_pr_section(pr, false, false);
  // With no group, neither DATA nor FLUSH is made, and the source element is removed; only the nop
  // stays.
  EXPECT_EQ(tags(pr), std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_NOP});
  // Nothing is collected, so the single filter list stays empty.
  EXPECT_EQ(run.m_pr_firmware_mcast_filter, (std::vector<std::vector<DWORD>>{{}}));
}

TEST_F(FamilyVar1Pr, WorkaroundDataFollowsTheDataMadeBeforeIt) {
  const DWORD a = candidates["cram"][0];
  FAMILY_VAR1_PROBE& run = make_assembler({{"A", write_image("a", "cram", {{a, {{1, 1}}}})}});
  // The same children are expanded once as a PR section and once as an ASIC section.
  for (const std::string tag : {"pr_main_section", "asic_main_section"}) {
    SCOPED_TRACE(tag);
    run.m_pr_firmware_mcast_filter.assign(1, std::vector<DWORD>());
    ZAV_COMMON_XML_ELEMENT* element = section(
        "<cram sof_label=\"A\" pr_mode=\"DENSE\" bitline_opcode=\"LUT2_OR\" two_d_compression=\"OFF\"/>"
        "<pr_cram_workaround include=\"A\" frames=\"96,100\"/>",
        tag);
    if (tag == "pr_main_section") {
      run.expand_pr_section(element, false, false);
    } else {
      run.expand_asic_section(element, false, false);
    }
    // The workaround element becomes a second CRAM DATA with its own FLUSH, after the data made
    // from image A.
    ASSERT_EQ(tags(element), (std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_CRAM, ZAV_COMMON_XML_ENUM_FLUSH,
                                                               ZAV_COMMON_XML_ENUM_CRAM, ZAV_COMMON_XML_ENUM_FLUSH}));
    const DATA* workaround = data_at(element, 2);
    EXPECT_EQ(text_of(workaround, "sof_label"), "__THIS_IS_AUTO_PR_WORKAROUND__");
    // It reuses the sectors of the data before it, and frames="96,100" becomes the single run 96
    // to 100.
    EXPECT_EQ(info_positions(workaround), std::vector<DWORD>{a});
    EXPECT_EQ(info_ranges(workaround->info.at(0)), (RANGES{{96, 100}}));
  }
}

TEST_F(FamilyVar1Pr, AsicWriteBackDataCoversEveryRecordWithoutFrames) {
  // Only CRAM is altered, so the image's REGSCAN records are all zero.
  FAMILY_VAR1_PROBE& run = make_assembler({{"A", write_image("a", "cram", {})}});
  ZAV_COMMON_XML_ELEMENT* asic = section("<regscan sof_label=\"A\"/>", "asic_main_section");
  run.expand_asic_section(asic, false, false);
  ASSERT_EQ(tags(asic), (std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_REGSCAN, ZAV_COMMON_XML_ENUM_FLUSH}));
  const DATA* data = data_at(asic, 0);
  // Zero registers are still written back; the kept sectors come last first.
  std::vector<DWORD> expected(candidates["regscan"].rbegin(), candidates["regscan"].rend());
  EXPECT_EQ(info_positions(data), expected);
  // Write-back data lists sectors without frame runs and leaves pr_mode unset.
  for (const auto* info : data->info) EXPECT_TRUE(info->active.empty());
  EXPECT_TRUE(data->is_attribute_empty("pr_mode"));
  // The collected filter list matches the DATA's sector order.
  EXPECT_EQ(run.m_pr_firmware_mcast_filter, std::vector<std::vector<DWORD>>{expected});
}

// ---------------------------------------------------------------------------
// Elements with sectors, and the rules of each kind

TEST_F(FamilyVar1Pr, DataWithSectorsStays) {
  FAMILY_VAR1_PROBE& run = make_assembler({{"A", write_image("a", "cram", {})}});
  const std::string info = "<info x=\"0\" y=\"0\"><active start_frame=\"1\" end_frame=\"2\"/></info>";
  ZAV_COMMON_XML_ELEMENT* pr =
      section("<cram pr_mode=\"DENSE\" bitline_opcode=\"LUT2_OR\" two_d_compression=\"OFF\">" + info + "</cram>");
  // The element's address is kept so the test can check that expansion left the same object in
  // place.
  const ZAV_COMMON_XML_ELEMENT* given = pr->get_childs().at(0);
  run.expand_pr_section(pr, false, false);
  // Data that already lists sectors is kept as is, with no FLUSH added after it.
  ASSERT_EQ(pr->get_child_count(), 1u);
  EXPECT_EQ(pr->get_childs().at(0), given);

  // ASIC write-back data with sectors stays and collects nothing.
  run.m_pr_firmware_mcast_filter.assign(1, std::vector<DWORD>());
  ZAV_COMMON_XML_ELEMENT* asic = section("<regscan><info x=\"0\" y=\"0\"/></regscan>", "asic_main_section");
  run.expand_asic_section(asic, false, false);
  EXPECT_EQ(tags(asic), std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_REGSCAN});
  // Elements already carrying sectors add nothing to the filter list.
  EXPECT_EQ(run.m_pr_firmware_mcast_filter, (std::vector<std::vector<DWORD>>{{}}));
}

TEST_F(FamilyVar1Pr, BrokenElementsAreRefused) {
  FAMILY_VAR1_PROBE& run = make_assembler({{"A", write_image("a", "cram", {})}});
  // Each case gives a section kind, its children, and the text of the internal error expected.
  struct CASE {
    std::string section_tag;
    std::string children;
    std::string error;
  };
  const std::string sectors = "<info x=\"0\" y=\"0\"/>";
  const std::vector<CASE> cases = {
      {"pr_main_section", "<palmo_firmware/>", "child->info.sub_class_type != ZAV_COMMON_XML_ENUM_PALMO_FIRMWARE"},
      {"asic_main_section", "<palmo_firmware/>", "child->info.sub_class_type != ZAV_COMMON_XML_ENUM_PALMO_FIRMWARE"},
      {"asic_main_section", "<bbus/>", "Unsupported BBUS PR data for auto-creation"},
      {"pr_main_section", "<io_csr/>", "Unsupported IO_CSR PR data for auto-creation"},
      {"asic_main_section", "<cram_hipi/>", "Unsupported CRAM_HIPI PR data for auto-creation"},
      {"pr_main_section", "<cram pr_mode=\"DENSE\" bitline_opcode=\"LUT2_OR\"/>",
       "!data->is_attribute_empty(\"two_d_compression\")"},
      {"pr_main_section", "<cram pr_mode=\"DENSE\" two_d_compression=\"OFF\"/>",
       "data->attribute.bitline_opcode != ZAV_COMMON_XML_ENUM__INVALID__"},
      {"pr_main_section", "<cram pr_mode=\"NONE\" bitline_opcode=\"LUT2_OR\" two_d_compression=\"OFF\"/>",
       "data->is_attribute_empty(\"bitline_opcode\")"},
      {"pr_main_section", "<eram pr_mode=\"DENSE\" two_d_compression=\"OFF\"/>",
       "(data->is_attribute_empty(\"pr_mode\") && data->attribute.pr_mode == ZAV_COMMON_XML_ENUM__INVALID__) || "
       "data->attribute.pr_mode == ZAV_COMMON_XML_ENUM_NONE"},
      {"pr_main_section", "<eram enable_s4=\"OFF\" two_d_compression=\"OFF\"/>",
       "data->is_attribute_empty(\"enable_s4\")"},
      {"pr_main_section", "<eram sof_label=\"A\" two_d_compression=\"OFF\"/>", "!data->attribute.mask_label.empty()"},
      {"pr_main_section", "<cram pr_mode=\"NONE\" two_d_compression=\"OFF\"/>", "!data->attribute.sof_label.empty()"},
      {"pr_main_section",
       "<cram pr_mode=\"DENSE\" bitline_opcode=\"LUT2_OR\" two_d_compression=\"OFF\" mask_label=\"A\">" + sectors +
           "</cram>",
       "data->is_attribute_empty(\"mask_label\")"},
      {"pr_main_section",
       "<cram pr_mode=\"DENSE\" bitline_opcode=\"LUT2_OR\" two_d_compression=\"OFF\">" + sectors + "</cram>",
       "info->active.size()"},
      {"asic_main_section", "<regscan pr_mode=\"NONE\"/>", "data->is_attribute_empty(\"pr_mode\")"},
      {"asic_main_section", "<regscan two_d_compression=\"OFF\"/>", "data->is_attribute_empty(\"two_d_compression\")"},
      {"asic_main_section", "<regscan/>", "!data->attribute.sof_label.empty()"},
      {"asic_main_section",
       "<eram sof_label=\"A\" pr_mode=\"NONE\" two_d_compression=\"OFF\" bitline_opcode=\"LUT2_OR\"/>",
       "data->is_attribute_empty(\"bitline_opcode\")"},
      {"asic_main_section", "<eram sof_label=\"A\" two_d_compression=\"OFF\"/>", "!data->attribute.mask_label.empty()"},
      {"asic_main_section", "<cram sof_label=\"A\" mask_label=\"A\" pr_mode=\"CHECK\" two_d_compression=\"OFF\"/>",
       "data->attribute.bitline_opcode != ZAV_COMMON_XML_ENUM__INVALID__"},
  };
  // Every case starts from one empty filter list and a freshly parsed section.
  for (const CASE& item : cases) {
    SCOPED_TRACE(item.children);
    run.m_pr_firmware_mcast_filter.assign(1, std::vector<DWORD>());
    ZAV_COMMON_XML_ELEMENT* element = section(item.children, item.section_tag);
    if (item.section_tag == "pr_main_section") {
      expect_internal_error([&] { run.expand_pr_section(element, false, false); }, item.error);
    } else {
      expect_internal_error([&] { run.expand_asic_section(element, false, false); }, item.error);
    }
  }

  // Filter lists not reset for the section.
  run.m_pr_firmware_mcast_filter.assign(2, std::vector<DWORD>());
  expect_internal_error(
      [&] { run.expand_pr_section(section("<nop/>"), false, false); },
      "section != NULL && section->get_child_count() > 0 && m_pr_firmware_mcast_filter.size() == 1 && "
      "m_pr_firmware_mcast_filter.back().size() == 0");
}

}  // namespace
