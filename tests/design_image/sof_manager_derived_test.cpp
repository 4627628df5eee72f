// Derived design images of the manager over the builder's images and the
// shipped device set: extractions from a PMSF image, base combination,
// full-chip DR masks from the sector files, the sector grid and the DR frame
// maps with their refusals.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kestro_sof_manager.h"
#include "kestro_sof_reader.h"
#include "kestro_test_fixtures.h"
#include "kestro_writeback_mgr.h"
#include "sof_image_support.h"
#include "sofgen.h"
#include "standin_device_set.h"

namespace {

class SofManagerDerived : public SofImageTest {
 protected:
  // The tests go on with their managers after the errors they provoke.
  void SetUp() override {
    SofImageTest::SetUp();
    KESTRO_SETTING_MGR::set_test_assertion(true);
    KESTRO_SETTING_MGR::set_memory_track(true);
  }
  void TearDown() override {
    ZAV_COMMON::zav_set_common_programmer("");
    SofImageTest::TearDown();
  }
  // The builder's TK5-SYN-A1 image (or `device`), changed by `edit`, as a file.
  template <class EDIT>
  std::string image_file(const std::string& name, const std::string& kind, EDIT edit,
                         const std::string& device = "TK5-SYN-A1") {
    SOFGEN_IMAGE image;
    EXPECT_EQ(sofgen_from_device(device, kind, SOFGEN_FILL_PATTERN, image), "");
    edit(image);
    const std::string path = folder + "/" + name;
    EXPECT_EQ(image.write(path), "");
    return path;
  }
  std::string image_file(const std::string& name, const std::string& kind) {
    return image_file(name, kind, [](SOFGEN_IMAGE&) {});
  }
  // A programmer folder of its own holding the given sector files.
  void use_sector_files(const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string programmer = folder + "/programmer";
    std::filesystem::create_directories(programmer);
    for (const auto& file : files)
      std::ofstream(programmer + "/" + file.first, std::ios::binary) << "<holv_info>\n"
                                                                     << file.second << "</holv_info>\n";
    ZAV_COMMON::zav_set_common_programmer(programmer + "/");
  }
};

// Every byte of a record's data as a vector.
std::vector<uint8_t> bytes_of(const KESTRO_SOF_DATA* data) {
  return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data->data, data->data + data->size);
}

// The names of an image's records of one data name, in order.
std::vector<std::string> names_of(KESTRO_SOF_READER* reader, const std::string& data_name) {
  std::vector<std::string> names;
  for (const KESTRO_SOF_DATA* data : *reader->get_data_list())
    if (data->data_name == data_name) names.push_back(data->name);
  return names;
}

// `frames` frames of `high` bytes 0xFF followed by `low` bytes 0x00.
std::vector<uint8_t> frames_of(size_t frames, size_t high, size_t low, bool inverted = false) {
  std::vector<uint8_t> out;
  for (size_t f = 0; f < frames; ++f) {
    out.insert(out.end(), high, inverted ? 0x00 : 0xFF);
    out.insert(out.end(), low, inverted ? 0xFF : 0x00);
  }
  return out;
}

// Sector-file entries: frame count, frame bits, the DR split and the frame map.
std::string sector_file(const std::string& frames, const std::string& bits, const std::string& split,
                        const std::string& map, DWORD map_width) {
  std::string text;
  if (!frames.empty()) text += "<param id=\"5\" data_index=\"0\" values=\"" + frames + "\"/>\n";
  if (!bits.empty()) text += "<param id=\"6\" data_index=\"0\" values=\"" + bits + "\"/>\n";
  if (!split.empty()) text += "<param id=\"20\" data_index=\"0\" values=\"" + split + "\"/>\n";
  if (!map.empty())
    text += stl_sprintf("<arg id=\"8\" data_index=\"0\" width=\"%u\" values=\"%s\"/>\n", map_width, map.c_str());
  return text;
}

// The map 0 .. n-1, or reversed.
std::string frame_map_text(DWORD n, bool reversed = false) {
  std::string text;
  for (DWORD j = 0; j < n; ++j) text += std::to_string(reversed ? n - 1 - j : j) + (j + 1 < n ? " " : "");
  return text;
}

// On tk5 (identity frame maps): 8 sectors; f1 64 bits with dr0 32, ir 96
// bits with dr0 64, lr 128 bits with dr0 64. DR1 is the complement, and a
// second data name repeats the pattern.
TEST_F(SofManagerDerived, FullChipMasksOnTk5) {
  {
    KESTRO_SOF_MANAGER manager("run.xml", "tk5", false);
    manager.add_sof("DR0", "FULLCHIP_CRAM_DR0_SET", true, nullptr, "");
    manager.add_sof("DR1", "FULLCHIP_CRAM_DR1_SET:cram:hipi", true, nullptr, "");
    KESTRO_SOF_READER* dr0 = manager.get_sof_reader("DR0");
    ASSERT_NE(dr0, nullptr);
    EXPECT_EQ(dr0->get_device_info()->metadata_info.device_name, "I_AM_AUTO_GEN_FOR_DR_MASK");
    EXPECT_EQ(dr0->get_device_info()->basic_info.device_pcf, "tk5");
    EXPECT_EQ(dr0->get_device_info()->basic_info.family_pcf, "tuskar");
    EXPECT_EQ(
        names_of(dr0, "cram"),
        (std::vector<std::string>{"cnt_core_data_cram_x0_y0", "cnt_core_data_cram_x1_y0", "cnt_core_data_cram_x2_y0",
                                  "cnt_core_data_cram_x3_y0", "cnt_core_data_cram_x0_y1", "cnt_core_data_cram_x1_y1",
                                  "cnt_core_data_cram_x2_y1", "cnt_core_data_cram_x3_y1"}));
    EXPECT_EQ(dr0->get_data_list()->size(), 8u);

    struct SECTOR {
      const char* name;
      const char* type;
      uint32_t col, row;
      size_t high, low;
    };
    const SECTOR sectors[] = {
        {"cnt_core_data_cram_x0_y0", "f1", 64, 8, 4, 4},   // frames of FF FF FF FF 00 00 00 00
        {"cnt_core_data_cram_x1_y0", "ir", 96, 4, 8, 4},   // 12 bytes: 8 of FF, 4 of 00
        {"cnt_core_data_cram_x1_y1", "lr", 128, 8, 8, 8},  // 16 bytes: 8 of FF, 8 of 00
        {"cnt_core_data_cram_x3_y1", "f1", 64, 8, 4, 4},   // the type built first shares its pattern
        {"cnt_core_data_cram_x2_y1", "pr", 64, 6, 4, 4},
    };
    KESTRO_SOF_READER* dr1 = manager.get_sof_reader("DR1");
    ASSERT_NE(dr1, nullptr);
    EXPECT_EQ(dr1->get_data_list()->size(), 16u);
    for (const SECTOR& s : sectors) {
      SCOPED_TRACE(s.name);
      const KESTRO_SOF_DATA* data = dr0->get_data(s.name, "cram");
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data->cnt_name, "core");
      EXPECT_EQ(data->tile_type, s.type);
      EXPECT_EQ(data->col, s.col);
      EXPECT_EQ(data->row, s.row);
      EXPECT_EQ(bytes_of(data), frames_of(s.row, s.high, s.low));
      EXPECT_EQ(bytes_of(dr1->get_data(s.name, "cram")), frames_of(s.row, s.high, s.low, true));
      std::string hipi_name = s.name;
      hipi_name.replace(hipi_name.find("cram"), 4, "hipi");
      const KESTRO_SOF_DATA* hipi = dr1->get_data(hipi_name, "hipi");
      ASSERT_NE(hipi, nullptr);
      EXPECT_EQ(bytes_of(hipi), frames_of(s.row, s.high, s.low, true));
      EXPECT_EQ(hipi->x, data->x);
      EXPECT_EQ(hipi->y, data->y);
    }
    manager.release_infos();
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

// tk2: the SDM cell at x1 y0 (CNOC place 63, 63) gets no record.
TEST_F(SofManagerDerived, SdmCellHasNoMask) {
  KESTRO_SOF_MANAGER manager("run.xml", "tk2", false);
  std::vector<uint32_t> map;
  uint32_t xcount = 0;
  uint32_t ycount = 0;
  manager.get_sector_cnoc_map(map, xcount, ycount);
  EXPECT_EQ(xcount, 3u);
  EXPECT_EQ(ycount, 2u);
  // dummy 0, f1 2, ir 5, pr 12 in the family's type list
  EXPECT_EQ(map, (std::vector<uint32_t>{2, KESTRO_SOF_MANAGER::NO_SECTOR, 2, 5, 2, 12}));
  manager.add_sof("M", "FULLCHIP_CRAM_DR0_SET", true, nullptr, "");
  KESTRO_SOF_READER* mask = manager.get_sof_reader("M");
  EXPECT_EQ(mask->get_data_list()->size(), 5u);
  EXPECT_EQ(mask->get_data("cnt_core_data_cram_x1_y0", ""), nullptr);
  manager.release_infos();
}

// A frame map that is not the identity: the DR0 places of a reversed f1
// map are the upper half of each frame. Frames past the first eighth of the
// buffer are accepted: the bound is the buffer's bit count.
TEST_F(SofManagerDerived, FrameMapDecidesTheBits) {
  use_sector_files({{"tk_sector_f1.mek", sector_file("8", "64", "32 32", frame_map_text(64, true), 64)}});
  KESTRO_SOF_MANAGER manager("run.xml", "tk6_4", false);
  manager.add_sof("M", "FULLCHIP_CRAM_DR0_SET", true, nullptr, "");
  KESTRO_SOF_READER* mask = manager.get_sof_reader("M");
  ASSERT_EQ(mask->get_data_list()->size(), 2u);
  EXPECT_EQ(bytes_of(mask->get_data("cnt_core_data_cram_x1_y0", "cram")), frames_of(8, 4, 4, true));
  manager.release_infos();
}

// The sector file's values: a good one read whole, and each refusal.
TEST_F(SofManagerDerived, DrFrameMapRefusals) {
  const std::string map64 = frame_map_text(64);
  use_sector_files({
      {"tk_sector_good.mek", sector_file("3", "64", "32 32", map64, 64)},
      {"tk_sector_no_frames.mek", sector_file("", "64", "32 32", map64, 64)},
      {"tk_sector_two_frames.mek", sector_file("3 4", "64", "32 32", map64, 64)},
      {"tk_sector_no_split.mek", sector_file("3", "64", "", map64, 64)},
      {"tk_sector_short_split.mek", sector_file("3", "64", "64", map64, 64)},
      {"tk_sector_split_offset.mek",
       "<param id=\"5\" data_index=\"0\" values=\"3\"/>\n<param id=\"6\" data_index=\"0\" values=\"64\"/>\n"
       "<param id=\"20\" data_index=\"0\" values=\"32 32\" offsets=\"1 0\"/>\n"},
      {"tk_sector_zero_frames.mek", sector_file("0", "64", "32 32", map64, 64)},
      {"tk_sector_odd_bits.mek", sector_file("3", "48", "32 16", frame_map_text(48), 48)},
      {"tk_sector_zero_dr1.mek", sector_file("3", "64", "64 0", map64, 64)},
      {"tk_sector_split_sum.mek", sector_file("3", "64", "32 64", map64, 64)},
      // 0x80000020 twice: a 32-bit sum wraps round to 64
      {"tk_sector_split_wrap.mek", sector_file("3", "64", "2147483680 2147483680", map64, 64)},
      {"tk_sector_odd_dr0.mek", sector_file("3", "64", "16 48", map64, 64)},
      {"tk_sector_no_map.mek", sector_file("3", "64", "32 32", "", 0)},
      {"tk_sector_narrow_map.mek", sector_file("3", "64", "32 32", frame_map_text(32), 32)},
      {"tk_sector_two_rows.mek", sector_file("3", "64", "32 32", map64 + " " + map64, 64)},
  });
  KESTRO_SOF_MANAGER manager("run.xml", "tk5", false);
  uint32_t frame_count = 0, frame_bit = 0, dr0 = 0, dr1 = 0;
  uint32_t* map = manager.get_dr_frame_maps("tuskar", "good", frame_count, frame_bit, dr0, dr1);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(frame_count, 3u);
  EXPECT_EQ(frame_bit, 64u);
  EXPECT_EQ(dr0, 32u);
  EXPECT_EQ(dr1, 32u);
  EXPECT_EQ(map[0], 0u);
  EXPECT_EQ(map[63], 63u);
  KESTRO_RELEASE_ARRAY(map);

  struct CASE {
    const char* family;
    const char* type;
    const char* error;
  };
  const CASE cases[] = {
      {"other", "good", "Unsupported family other"},
      {"tuskar", "../good", "Sector type name (../good) must not contain '/', '\\' or \"..\""},
      {"tuskar", "missing", "pcf_info != NULL"},
      {"wiralunde", "good", "pcf_info != NULL"},
      {"tuskar", "no_frames", "parameter != NULL"},
      {"tuskar", "two_frames", "parameter->get_length() == 1"},
      {"tuskar", "no_split", "parameter != NULL"},
      {"tuskar", "short_split", "parameter->get_length() >= 2"},
      {"tuskar", "split_offset", "parameter->get_const_offset(0) == 0"},
      {"tuskar", "zero_frames", "frame_count != 0 && frame_bit != 0"},
      {"tuskar", "odd_bits", "(frame_bit % 32) == 0"},
      {"tuskar", "zero_dr1", "dr0 != 0 && dr1 != 0"},
      {"tuskar", "split_sum", "(dr0 + dr1) == frame_bit"},
      {"tuskar", "split_wrap", "(dr0 + dr1) == frame_bit"},
      {"tuskar", "odd_dr0", "(dr0 % 32) == 0"},
      {"tuskar", "no_map", "arg != NULL"},
      {"tuskar", "narrow_map", "temp == frame_bit && DWORD(list.size()) == 1"},
      {"tuskar", "two_rows", "temp == frame_bit && DWORD(list.size()) == 1"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.type);
    expect_internal_error([&] { manager.get_dr_frame_maps(c.family, c.type, frame_count, frame_bit, dr0, dr1); },
                          c.error);
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

// A map value of frame_bit or more refuses the mask image and leaves
// nothing behind.
TEST_F(SofManagerDerived, MaskRefusals) {
  std::string bad_map = frame_map_text(64);
  bad_map.replace(bad_map.rfind(' ') + 1, std::string::npos, "64");
  use_sector_files({{"tk_sector_f1.mek", sector_file("8", "64", "32 32", bad_map, 64)}});
  {
    KESTRO_SOF_MANAGER manager("run.xml", "tk6_4", false);
    manager.add_sof("M", "FULLCHIP_CRAM_DR1_SET", true, nullptr, "");
    expect_internal_error([&] { manager.get_sof_reader("M"); }, "map[j] < frame_bit");
    // ":" alone names no data: the value splits into one part.
    manager.add_sof("N", "FULLCHIP_CRAM_DR0_SET::", true, nullptr, "");
    expect_internal_error([&] { manager.get_sof_reader("N"); }, "data_names.size() >= 2");
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

// Parameters 55 and 56 and argument 30 of the run's device, each rule.
TEST_F(SofManagerDerived, SectorGridRefusals) {
  STANDIN_DEVICE_SET_OVERRIDE scope(kestro_fixture_path("sof_manager/sector_grids.xml"));
  std::vector<uint32_t> map;
  uint32_t xcount = 0;
  uint32_t ycount = 0;
  {
    KESTRO_SOF_MANAGER manager("run.xml", "fx_grid", false);
    manager.get_sector_cnoc_map(map, xcount, ycount);
    EXPECT_EQ(map, (std::vector<uint32_t>{1, KESTRO_SOF_MANAGER::NO_SECTOR}));
  }
  const std::pair<const char*, const char*> cases[] = {
      {"fx_unknown", "pcf_info != NULL && pcf_info->get_device_info() != NULL"},
      {"fx_count_length", "count_parameter->get_length() == 2"},
      {"fx_count_offset", "count_parameter->get_const_offset(1) == 1"},
      {"fx_count_zero", "count_parameter->get_const_value(1) > 0"},
      {"fx_count_wide", "xcount > 0 && xcount < 256 && ycount > 0 && ycount < 256"},
      {"fx_types_short", "type_parameter->get_length() == (xcount * ycount)"},
      {"fx_cnoc_narrow", "temp >= 4 && DWORD(list.size()) == (xcount * ycount)"},
      {"fx_cnoc_far", "list.at(linear)[0] < 64 && list.at(linear)[1] < 64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    KESTRO_SOF_MANAGER manager("run.xml", c.first, false);
    expect_internal_error([&] { manager.get_sector_cnoc_map(map, xcount, ycount); }, c.second);
  }
}

// Extraction from "I AM PMSF" and from a named source: records move, get
// their new data name and record name, and are gone from the source.
TEST_F(SofManagerDerived, PmsfExtraction) {
  const std::string pmsf = image_file("p.pmsf", ".pmsf", [](SOFGEN_IMAGE& image) {
    PB::OPTIONS pr;
    EXPECT_EQ(sofgen_default_pr_options(pr), "");
    image.pr_options = pr;
  });
  const std::string sof = image_file("s.sof", ".sof");
  {
    KESTRO_SOF_MANAGER manager("run.xml", "tk5", false);
    manager.add_sof("I AM PMSF", pmsf, false, nullptr, "");
    manager.add_sof("S", sof, false, nullptr, "");
    manager.add_sof("E1", "@cram=pmsf:cram", true, nullptr, "");
    manager.add_sof("E2", "@cram=pmsf:cram", true, nullptr, "");
    manager.add_sof("H", "@cram_hipi=pmsf:S:cram", true, nullptr, "");
    manager.add_sof("R", "@eram=pmsf:S:regscan", true, nullptr, "");
    manager.add_sof("BAD", "@cram=pmsf:S:cram:x", true, nullptr, "");
    manager.add_sof("SELF", "@cram=pmsf:SELF:cram", true, nullptr, "");
    manager.add_sof("AIB", "@cram=pmsf:S:cff", true, nullptr, "");

    KESTRO_SOF_READER* source = manager.get_sof_reader("I AM PMSF");
    const std::vector<uint8_t> cram_x2_y1 = bytes_of(source->get_data("cnt_core_data_cram_x2_y1", "cram"));
    ASSERT_FALSE(cram_x2_y1.empty());
    KESTRO_SOF_READER* e1 = manager.get_sof_reader("E1");
    EXPECT_EQ(e1->get_data_list()->size(), 8u);
    EXPECT_EQ(e1->get_device_info()->metadata_info.device_name, "TK5-SYN-A1");
    EXPECT_EQ(bytes_of(e1->get_data("cnt_core_data_cram_x2_y1", "cram")), cram_x2_y1);
    EXPECT_TRUE(names_of(source, "cram").empty());
    EXPECT_EQ(manager.get_sof_reader("E2")->get_data_list()->size(), 0u);

    KESTRO_SOF_READER* hipi = manager.get_sof_reader("H");
    EXPECT_EQ(names_of(hipi, "hipi").size(), 8u);
    const KESTRO_SOF_DATA* moved = hipi->get_data("cnt_core_data_hipi_x1_y1", "hipi");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->cnt_name, "core");
    EXPECT_EQ(moved->tile_type, "lr");
    // The named source lost its cram records only.
    KESTRO_SOF_READER* s = manager.get_sof_reader("S");
    EXPECT_TRUE(names_of(s, "cram").empty());
    EXPECT_EQ(names_of(s, "hipi").size(), 8u);
    EXPECT_EQ(names_of(manager.get_sof_reader("R"), "eram").size(), 8u);

    expect_internal_error([&] { manager.get_sof_reader("BAD"); }, "strings.size() == 2 || strings.size() == 3");
    expect_internal_error([&] { manager.get_sof_reader("SELF"); }, "!info->processing");
    // Only sector data moves; the refusal comes before any record moved.
    const size_t aib_records = names_of(s, "cff").size();
    ASSERT_GT(aib_records, 0u);
    expect_internal_error([&] { manager.get_sof_reader("AIB"); }, "data->cnt_name == \"core\"");
    EXPECT_EQ(names_of(s, "cff").size(), aib_records);
    manager.release_infos();
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

// A source image that carries an image error gives no image: the entry stays
// without a reader and get_sof hands out null when allowed.
TEST_F(SofManagerDerived, ExtractionFromAnImageWithAnError) {
  const std::string corrupt =
      image_file("c.pmsf", ".pmsf", [](SOFGEN_IMAGE& image) { image.faults.header_sector_count_delta = 1; });
  KESTRO_SOF_READER lenient(corrupt, "", "", false, false, 2, nullptr);
  ASSERT_FALSE(lenient.get_device_info()->error_info.msg.empty());
  KESTRO_SOF_MANAGER manager("run.xml", "tk5", false);
  manager.add_sof("I AM PMSF", corrupt, false, &lenient, "");
  manager.add_sof("E", "@cram=pmsf:cram", true, nullptr, "");
  EXPECT_EQ(manager.get_sof("E", true), nullptr);
  expect_internal_error([&] { manager.get_sof_reader("E"); }, "info->reader != NULL");
  manager.release_infos();
}

// "@base=A+@cram=B": a copy of A whose cram records carry B's bytes, plus
// the cram record only B has; A's other records and A itself stay.
TEST_F(SofManagerDerived, BaseCombination) {
  const std::string a =
      image_file("a.sof", ".sof", [](SOFGEN_IMAGE& image) { EXPECT_TRUE(image.remove_sector("core", 3, 1)); });
  const std::string b = image_file("b.sof", ".sof", [](SOFGEN_IMAGE& image) {
    for (SOFGEN_SECTOR& sector : image.sectors)
      for (SOFGEN_SECTION& section : sector.sections)
        for (BYTE& byte : section.data) byte = static_cast<BYTE>(~byte);
  });
  {
    KESTRO_SOF_MANAGER manager("run.xml", "tk5", false);
    manager.add_sof("A", a, false, nullptr, "");
    manager.add_sof("B", b, false, nullptr, "");
    manager.add_sof("X", "@base= A +@cram= B ", true, nullptr, "");
    manager.add_sof("EMPTY_BASE", "@base= +@cram=B", true, nullptr, "");
    manager.add_sof("EMPTY_COMBINED", "@base=A+@cram= ", true, nullptr, "");
    manager.add_sof("NOT_FIRST", "@base=A+B@cram=B", true, nullptr, "");
    manager.add_sof("UNKNOWN", "@base=A+@eram=Q", true, nullptr, "");
    manager.add_sof("SELF", "@base=SELF+@eram=B", true, nullptr, "");

    KESTRO_SOF_READER* x = manager.get_sof_reader("X");
    KESTRO_SOF_READER* ra = manager.get_sof_reader("A");
    KESTRO_SOF_READER* rb = manager.get_sof_reader("B");
    EXPECT_EQ(x->get_data_list()->size(), ra->get_data_list()->size() + 1);
    for (const std::string& name : names_of(rb, "cram")) {
      SCOPED_TRACE(name);
      EXPECT_EQ(bytes_of(x->get_data(name, "cram")), bytes_of(rb->get_data(name, "cram")));
    }
    EXPECT_NE(ra->get_data("cnt_core_data_cram_x0_y0", "cram")->data[0],
              x->get_data("cnt_core_data_cram_x0_y0", "cram")->data[0]);
    EXPECT_EQ(ra->get_data("cnt_core_data_cram_x3_y1", "cram"), nullptr);
    ASSERT_NE(x->get_data("cnt_core_data_cram_x3_y1", "cram"), nullptr);
    EXPECT_EQ(names_of(x, "cram").back(), "cnt_core_data_cram_x3_y1");
    for (const std::string& name : names_of(ra, "eram")) {
      SCOPED_TRACE(name);
      EXPECT_EQ(bytes_of(x->get_data(name, "eram")), bytes_of(ra->get_data(name, "eram")));
    }

    // Only sector data combines, on either side.
    KESTRO_SOF_DATA* combined = rb->get_data("cnt_core_data_cram_x0_y0", "cram");
    combined->cnt_name = "aib";
    manager.add_sof("AIB_IN_B", "@base=A+@cram=B", true, nullptr, "");
    expect_internal_error([&] { manager.get_sof_reader("AIB_IN_B"); }, "combined_data->cnt_name == \"core\"");
    combined->cnt_name = "core";
    ra->get_data("cnt_core_data_cram_x0_y0", "cram")->cnt_name = "aib";
    manager.add_sof("AIB_IN_A", "@base=A+@cram=B", true, nullptr, "");
    expect_internal_error([&] { manager.get_sof_reader("AIB_IN_A"); }, "data->cnt_name == \"core\"");

    expect_internal_error([&] { manager.get_sof_reader("EMPTY_BASE"); },
                          "Based SOF cannot be empty, \"@base= +@cram=B\"");
    expect_internal_error([&] { manager.get_sof_reader("EMPTY_COMBINED"); },
                          "Combined SOF cannot be empty, \"@base=A+@cram= \"");
    expect_internal_error(
        [&] { manager.get_sof_reader("NOT_FIRST"); },
        "Combined SOF must start with \"@cram=\" or \"@eram=\" or \"@cram_hipi=\", but found \"@base=A+B@cram=B\"");
    expect_internal_error([&] { manager.get_sof_reader("UNKNOWN"); },
                          "Label Q cannot be found to complete the SOF operation");
    expect_internal_error([&] { manager.get_sof_reader("SELF"); }, "!info->processing");
    manager.release_infos();
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

// The write-back entry holds the message's arrays as "core" records, the
// arrays of one group and sector under one record name; extractions move
// one array under a new data name.
TEST_F(SofManagerDerived, WriteBackEntryAndExtraction) {
  PB::WRITEBACK wb;
  wb.set_device("TK5-SYN-A1");
  // LUTRAM 0 of sector (0, 0), bit 0 set: cram, cram_clear and the mask.
  PB::WRITEBACK_WRITEBACK_LUTRAM* lutram = wb.add_lutram();
  lutram->set_id(0x0000);
  lutram->set_value(std::string("\x01\x00\x00\x00", 4));
  // M20K 1 of sector (0, 0): eram and its mask.
  PB::WRITEBACK_WRITEBACK_M20K* m20k = wb.add_m20k();
  m20k->set_id(0x0100);
  m20k->set_value(std::string(2560, '\x5A'));
  // Register 40 of sector (1, 0), an ir sector.
  PB::WRITEBACK_WRITEBACK_REG* reg = wb.add_register_();
  reg->set_id(0x2810);
  reg->set_value(true);
  const std::string serialised = wb.SerializeAsString();
  const std::string file = write_file("m.wbf", std::vector<BYTE>(serialised.begin(), serialised.end()));
  // The arrays as the write-back data gives them.
  std::vector<std::vector<uint8_t>> arrays;
  {
    KESTRO_WRITEBACK_MGR direct("tk5", file, nullptr);
    for (const char* name : {"cram_clear", "regscan", "region_mask_eram"}) {
      uint32_t size = 0, type = 0, columns = 0, rows = 0;
      uint8_t* data = direct.get_data(name, std::string(name) == "regscan" ? 1 : 0, 0, size, type, columns, rows, true);
      ASSERT_NE(data, nullptr) << name;
      arrays.emplace_back(data, data + size);
      delete[] data;
    }
  }
  {
    KESTRO_SOF_MANAGER manager("run.xml", "tk5", false);
    manager.add_sof("C", "@cram=writeback:cram_clear", true, nullptr, "");
    manager.add_sof("R", "@regscan=writeback:regscan", true, nullptr, "");
    manager.add_sof("E", "@eram=writeback:region_mask_eram", true, nullptr, "");
    manager.add_sof("AGAIN", "@cram=writeback:cram_clear", true, nullptr, "");
    manager.add_sof("EARLY", "@cram=writeback:cram", true, nullptr, "");
    expect_internal_error([&] { manager.get_sof_reader("EARLY"); },
                          "Label I AM WRITEBACK cannot be found to complete the SOF operation");

    manager.add_writeback_sof("tk5", file, nullptr);
    KESTRO_SOF_READER* entry = manager.get_writeback_sof();
    EXPECT_EQ(entry->get_device_info()->metadata_info.device_name, "TK5-SYN-A1");
    std::vector<std::string> records;
    for (const KESTRO_SOF_DATA* data : *entry->get_data_list())
      records.push_back(data->cnt_name + " " + data->data_name + " " + data->name + " " + data->tile_type);
    EXPECT_EQ(records, (std::vector<std::string>{
                           "core cram cnt_core_data_cram_x0_y0 f1",
                           "core cram_clear cnt_core_data_cram_x0_y0 f1",
                           "core region_mask_lutram cnt_core_data_cram_x0_y0 f1",
                           "core eram cnt_core_data_eram_x0_y0 f1",
                           "core region_mask_eram cnt_core_data_eram_x0_y0 f1",
                           "core regscan cnt_core_data_regscan_x1_y0 ir",
                       }));
    const KESTRO_SOF_DATA* cram = entry->get_data("cnt_core_data_cram_x0_y0", "cram");
    EXPECT_EQ(cram->col, 64u);
    EXPECT_EQ(cram->row, 8u);
    EXPECT_EQ(entry->get_data("cnt_core_data_eram_x0_y0", "eram")->col, 80u);

    struct CASE {
      const char* label;
      const char* data_name;
      const char* name;
      size_t array;
    };
    const CASE cases[] = {
        {"C", "cram", "cnt_core_data_cram_x0_y0", 0},
        {"R", "regscan", "cnt_core_data_regscan_x1_y0", 1},
        {"E", "eram", "cnt_core_data_eram_x0_y0", 2},
    };
    for (const CASE& c : cases) {
      SCOPED_TRACE(c.label);
      KESTRO_SOF_READER* image = manager.get_sof_reader(c.label);
      EXPECT_EQ(image->get_device_info()->metadata_info.device_name, "TK5-SYN-A1");
      EXPECT_EQ(image->get_device_info()->basic_info.device_pcf, "");
      ASSERT_EQ(image->get_data_list()->size(), 1u);
      const KESTRO_SOF_DATA* data = image->get_data(c.name, c.data_name);
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data->cnt_name, "core");
      EXPECT_EQ(bytes_of(data), arrays[c.array]);
    }
    // The arrays moved out of the entry.
    EXPECT_EQ(entry->get_data("cnt_core_data_cram_x0_y0", "cram_clear"), nullptr);
    EXPECT_EQ(manager.get_sof_reader("AGAIN")->get_data_list()->size(), 0u);
    expect_internal_error([&] { manager.add_writeback_sof("tk5", file, nullptr); },
                          "Found duplicated SOF label \"I AM WRITEBACK\"");
    manager.release_infos();
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

}  // namespace
