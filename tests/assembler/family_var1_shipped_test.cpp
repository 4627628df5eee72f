// The shipped description documents: each validates against its family's
// schema and builds on every device of its family from the builder's
// default design image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kestro_common_dev.h"
#include "kestro_family_manager.h"
#include "kestro_family_var1.h"
#include "kestro_sof_reader.h"
#include "kestro_test_support.h"
#include "kestro_tuskar.h"
#include "kestro_wiralunde.h"
#include "sofgen.h"
#include "standin_device_set.h"
#include "zav_common_xml_voren_assembler_auto_export.h"

namespace {

namespace fs = std::filesystem;

struct SHIPPED {
  std::string path, family;  // family in its normal form
  std::string device;        // "" for a family description
  bool pr = false;
};

std::string ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0 ? tail : "";
}

// The bitstream descriptions of the programmer folder, in name order; the
// write-back placeholders are another run's.
std::vector<SHIPPED> shipped_descriptions() {
  std::vector<SHIPPED> list;
  for (const fs::directory_entry& entry : fs::directory_iterator(ZAV_COMMON::zav_get_common_programmer() + "xml")) {
    const std::string name = entry.path().filename().string();
    if (ends_with(name, ".xml").empty() || !ends_with(name, "_asic_writeback.xml").empty()) continue;
    SHIPPED shipped;
    shipped.path = entry.path().string();
    shipped.pr = !ends_with(name, "_pr.xml").empty();
    const std::string stem = name.substr(0, name.size() - (shipped.pr ? 7 : 4));
    if (!ends_with(stem, "_family").empty()) {
      shipped.family = KESTRO_COMMON_DEV::simplify_family_name(stem);
    } else {
      shipped.device = stem;
      shipped.family = KESTRO_COMMON_DEV::simplify_family_name(KESTRO_COMMON_DEV::get_pcf_family_pcf(stem, true));
    }
    list.push_back(shipped);
  }
  std::sort(list.begin(), list.end(), [](const SHIPPED& a, const SHIPPED& b) { return a.path < b.path; });
  return list;
}

std::string schema_of(const std::string& family) {
  return ZAV_COMMON::zav_get_common_programmer() + "xsd/" + family + "_bitstream_asm_rbf.xsd";
}

// The devices a description serves: its own, or every device of its family.
std::vector<std::string> devices_of(const SHIPPED& shipped) {
  if (!shipped.device.empty()) return {shipped.device};
  const std::string& family = shipped.family;
  std::vector<std::string> list;
  for (const STANDIN_DEVICE& device : STANDIN_DEVICE_SET::get()->devices())
    if (device.family != nullptr && device.family->name == family) list.push_back(device.pcf);
  return list;
}

// A family's assembler with the section members in reach (until the run
// itself is there).
template <class FAMILY>
class SECTION_FAMILY : public FAMILY {
 public:
  explicit SECTION_FAMILY(KESTRO_TUSKAR_ARG* argument) : FAMILY(argument, false, false) {}
  using KESTRO_FAMILY_VAR1::m_section_bitstream;
  using KESTRO_FAMILY_VAR1::m_tracker;
};

// Builds every section of `xml` on the device from `image`, as the section
// loop does; the error text or "".
std::string build_sections(const std::string& device, const std::string& family, const std::string& xml,
                           const std::string& image, bool pr, size_t& section_count) {
  KESTRO_TUSKAR_ARG argument;
  argument.device_pcf = device;
  argument.family_pcf = family + "_family";
  argument.xml = xml;
  argument.output = image;
  argument.if_continue_condition = pr ? "PR" : "FULL";
  argument.thread_count = 1;
  argument.default_value_replacement = "KESTRO_XML_DESIGN_FILE=" + image;
  std::unique_ptr<KESTRO_FAMILY_VAR1> assembler;
  if (family == "tuskar")
    assembler.reset(new SECTION_FAMILY<KESTRO_TUSKAR>(&argument));
  else
    assembler.reset(new SECTION_FAMILY<KESTRO_WIRALUNDE>(&argument));
  std::unique_ptr<KESTRO_SOF_READER> reader(new KESTRO_SOF_READER(image, "", "", false, false, 2, nullptr));
  assembler->set_sof_reader(reader.get());
  std::unique_ptr<VOREN_IGEN_FACTORY> factory(voren_get_factory());
  return error_text([&] {
    assembler->build_bitstream_condition();
    std::unique_ptr<ZAV_COMMON_XML_ELEMENT> root(ZAV_COMMON_XML::parse_xml(0, xml, assembler->get_schema_path(false),
                                                                           true, argument.if_continue_condition, "",
                                                                           argument.default_value_replacement));
    KESTRO_CHECK(root != NULL);
    auto* voren = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN*>(root.get());
    assembler->check_element_counts(voren, false, ".rbf");
    assembler->setup_design_inputs(voren);
    assembler->resolve_sdm_feature(voren->settings.empty() ? nullptr : voren->settings[0]);
    assembler->setup_die_info(voren, false);
    assembler->setup_generator(factory.get(), argument.rif != 0);
    ZAV_COMMON_XML_ELEMENT* parent = assembler->get_section_parent(voren);
    bool first = true;
    for (ZAV_COMMON_XML_ELEMENT* child : parent->get_childs()) {
      KESTRO_TRACKER tracker;
      std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
      if (family == "tuskar") {
        static_cast<SECTION_FAMILY<KESTRO_TUSKAR>*>(assembler.get())->m_tracker = &tracker;
        static_cast<SECTION_FAMILY<KESTRO_TUSKAR>*>(assembler.get())->m_section_bitstream = &blocks;
      } else {
        static_cast<SECTION_FAMILY<KESTRO_WIRALUNDE>*>(assembler.get())->m_tracker = &tracker;
        static_cast<SECTION_FAMILY<KESTRO_WIRALUNDE>*>(assembler.get())->m_section_bitstream = &blocks;
      }
      std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator begin, end;
      std::vector<ZAV_COMMON_XML_ATTRIBUTE_INFO> attributes;
      KESTRO_CHECK(assembler->expand_section(child, begin, end, attributes, first, false, false));
      first = false;
      ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS settings;
      assembler->apply_section_settings(&settings, voren->settings.empty() ? nullptr : voren->settings[0], attributes,
                                        false);
      assembler->generate_section_data(false, voren, &settings, begin, end);
      KESTRO_CHECK(!blocks.empty());
      ++section_count;
      for (KESTRO_BITSTREAM_BLOCK& block : blocks) KESTRO_RELEASE_ARRAY(block.data);
    }
  });
}

class ShippedDescriptions : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    std::string pattern = ::testing::TempDir() + "shipped_XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    folder = pattern;
    zav_common_xml_voren_assembler_register();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder, ec);
    KestroTest::TearDown();
  }
  std::string reasons() const {
    std::string all;
    for (const auto& m : printed) all += m.text + "\n";
    return all;
  }

  std::string folder;
};

// Both families ship the fall-back and its PR form, and every document
// validates against its family's schema with the run's replacements.
TEST_F(ShippedDescriptions, EachValidatesAgainstItsFamilySchema) {
  std::vector<std::string> names;
  for (const SHIPPED& shipped : shipped_descriptions()) {
    SCOPED_TRACE(shipped.path);
    names.push_back(fs::path(shipped.path).filename().string());
    printed.clear();
    const std::string design = folder + (shipped.pr ? "/design.pmsf" : "/design.sof");
    std::unique_ptr<ZAV_COMMON_XML_ELEMENT> root(
        ZAV_COMMON_XML::parse_xml(0, shipped.path, schema_of(shipped.family), true, shipped.pr ? "PR" : "FULL", "",
                                  "KESTRO_XML_DESIGN_FILE=" + design + "|KESTRO_PROGRAMMER_DEVINFO_PATH=" + folder +
                                      "|KESTRO_FAMILY_PCF=" + shipped.family + "_family|KESTRO_DEVICE_PCF=x"));
    ASSERT_NE(root, nullptr) << reasons();
    auto* voren = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN*>(root.get());
    ASSERT_NE(voren, nullptr);
    ASSERT_EQ(voren->input_file.size(), 1u);
    ASSERT_EQ(voren->bitstream.size(), 1u);
    // The design image is the run's, through the replacement.
    const ZAV_COMMON_XML_VOREN_ASSEMBLER_INPUT_FILE* input = voren->input_file[0];
    ASSERT_EQ(input->get_child_count(), 1u);
    EXPECT_EQ(input->get_childs()[0]->attribute_info[input->get_childs()[0]->get_attribute_index("file")].value,
              design);
    std::vector<ZAV_COMMON_XML_ENUM> sections;
    for (const ZAV_COMMON_XML_ELEMENT* child : voren->bitstream[0]->get_childs())
      sections.push_back(child->info.sub_class_type);
    if (shipped.pr) {
      EXPECT_EQ(sections, std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_PR_MAIN_SECTION});
    } else {
      EXPECT_EQ(sections, (std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_IO_MAIN_SECTION,
                                                            ZAV_COMMON_XML_ENUM_FPGA_MAIN_SECTION}));
    }
  }
  for (const char* name :
       {"tuskar_family.xml", "tuskar_family_pr.xml", "wiralunde_family.xml", "wiralunde_family_pr.xml"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

TEST_F(ShippedDescriptions, SectionsBuildOnEveryDevice) {
  for (const SHIPPED& shipped : shipped_descriptions()) {
    for (const std::string& device : devices_of(shipped)) {
      SCOPED_TRACE(shipped.path + " on " + device);
      SOFGEN_IMAGE image;
      ASSERT_EQ(sofgen_from_device(device, shipped.pr ? ".pmsf" : ".sof", SOFGEN_FILL_PATTERN, image), "");
      const std::string path = folder + "/" + device + (shipped.pr ? ".pmsf" : ".sof");
      ASSERT_EQ(image.write(path), "");
      size_t sections = 0;
      EXPECT_EQ(build_sections(device, shipped.family, shipped.path, path, shipped.pr, sections), "<no error>")
          << reasons();
      EXPECT_EQ(sections, shipped.pr ? 1u : 2u);
      KESTRO_SETTING_MGR::delete_all_mem_ptr(false);
    }
  }
}

}  // namespace
