// The shipped description documents: each validates against its family's
// schema, names the device's CMF image of the shipped firmware archive first
// and assembles, through the host's steps, on every device it serves from
// the builder's default design image into a bitstream the analyser accepts;
// the main road of both families, plain and encrypted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kestro_bitstream_analyzer.h"
#include "kestro_common_dev.h"
#include "kestro_family_manager.h"
#include "kestro_family_var1.h"
#include "kestro_scratch_dir.h"
#include "kestro_sof_reader.h"
#include "kestro_standin_extras_off.h"
#include "kestro_test_support.h"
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

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The bitstream descriptions of the programmer folder, in name order; the
// write-back placeholders are another run's.
std::vector<SHIPPED> shipped_descriptions() {
  std::vector<SHIPPED> list;
  for (const fs::directory_entry& entry : fs::directory_iterator(ZAV_COMMON::zav_get_common_programmer() + "xml")) {
    const std::string name = entry.path().filename().string();
    if (!ends_with(name, ".xml") || ends_with(name, "_asic_writeback.xml")) continue;
    SHIPPED shipped;
    shipped.path = entry.path().string();
    shipped.pr = ends_with(name, "_pr.xml");
    const std::string stem = name.substr(0, name.size() - (shipped.pr ? 7 : 4));
    if (ends_with(stem, "_family")) {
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

// One run's inputs, as the generation entry point gives them.
struct RUN {
  std::string device, family;  // family in its normal form
  std::string xml, image;
  bool pr = false;
  uint32_t thread_count = 8;
  const std::vector<std::string>* overrides = nullptr;
};

// The replacement list of a run: the design image, the programmer folder and
// both PCFs.
std::string replacements(const RUN& run) {
  return "KESTRO_XML_DESIGN_FILE=" + run.image +
         "|KESTRO_PROGRAMMER_DEVINFO_PATH=" + ZAV_COMMON::zav_get_common_programmer() +
         "|KESTRO_FAMILY_PCF=" + run.family + "_family|KESTRO_DEVICE_PCF=" + run.device;
}

// The host's steps by hand, as the generation entry point takes them:
// argument record, family manager, messages, reader, assemble, device
// information, delete. The items are one per block, but the CMF image is
// one item; the error text or "<no error>".
std::string run_assembler(const RUN& run, std::vector<KESTRO_DATA>& items, KESTRO_SOF_DEVICE_INFO& info) {
  KESTRO_TUSKAR_ARG argument;
  argument.device_pcf = run.device;
  argument.family_pcf = run.family + "_family";
  argument.xml = run.xml;
  argument.output = run.image;
  argument.if_continue_condition = run.pr ? "PR" : "FULL";
  argument.default_value_replacement = replacements(run);
  argument.rif = 1;
  argument.thread_count = run.thread_count;
  argument.settings_overrides = run.overrides;
  KESTRO_SOF_READER reader(run.image, "", "", false, false, 2, nullptr);
  std::vector<KESTRO_MSG> messages;
  KESTRO_FAMILY_VAR1* assembler =
      KESTRO_FAMILY_MANAGER::create_family_assembler(run.device, argument.family_pcf, &argument, false, false);
  const std::string error = error_text([&] {
    assembler->set_messages(&messages);
    assembler->set_sof_reader(&reader);
    assembler->assemble(&items, nullptr, false);
    KESTRO_SOF_DEVICE_INFO* out = &info;
    assembler->copy_sof_device_info(out);
  });
  // After an internal error the bulk release has freed it already; then
  // this does nothing.
  KESTRO_RELEASE_OBJECT(assembler);
  return error;
}

void release_items(std::vector<KESTRO_DATA>& items) {
  for (KESTRO_DATA& item : items) delete[] item.data;
  items.clear();
}

std::vector<BYTE> joined(const std::vector<KESTRO_DATA>& items) {
  std::vector<BYTE> bytes;
  for (const KESTRO_DATA& item : items) bytes.insert(bytes.end(), item.data, item.data + item.size);
  return bytes;
}

// The analyser's verdict: "<no error>" when every descriptor CRC, signature
// digest, section hash, hash chain and route checks out and every DC0/DC1
// block is the one its group descriptor announced.
std::string analyse(const std::vector<KESTRO_DATA>& items, const std::string& family) {
  const std::vector<BYTE> bytes = joined(items);
  std::vector<KESTRO_BITSTREAM_BLOCK> read;
  KESTRO_BITSTREAM_INFO info;
  DWORD hash = 0;
  const std::string error = error_text([&] {
    KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(bytes.data(), DWORD(bytes.size()), family, 2, read, info, hash, false,
                                                 true);
  });
  for (KESTRO_BITSTREAM_BLOCK& block : read) KESTRO_RELEASE_ARRAY(block.data);
  return error;
}

// The section kinds of the items: each section's first item carries its kind,
// every other item 1.
std::vector<uint32_t> section_kinds(const std::vector<KESTRO_DATA>& items) {
  std::vector<uint32_t> kinds;
  for (const KESTRO_DATA& item : items)
    if (item.type != 1) kinds.push_back(item.type);
  return kinds;
}

bool encrypted(const KESTRO_SOF_DEVICE_INFO& info) {
  bool found = false;
  const bool value = info.value_info.get_bool("bitstream_encryption", &found, true, false);
  return found && value;
}

class ShippedDescriptions : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    zav_common_xml_voren_assembler_register();
  }
  std::string reasons() const {
    std::string all;
    for (const auto& m : printed) all += m.text + "\n";
    return all;
  }

  // The builder's default image of a device or part, written as `kind`.
  std::string write_image(const std::string& device_or_part, const std::string& kind) {
    SOFGEN_IMAGE image;
    EXPECT_EQ(sofgen_from_device(device_or_part, kind, SOFGEN_FILL_PATTERN, image), "");
    const std::string path = folder + "/" + device_or_part + kind;
    EXPECT_EQ(image.write(path), "");
    return path;
  }
  // The main road of a part: its family's description on its default image.
  RUN main_road(const std::string& part, const std::string& device, const std::string& family) {
    RUN run;
    run.device = device;
    run.family = family;
    run.xml = ZAV_COMMON::zav_get_common_programmer() + "xml/" + family + "_family.xml";
    run.image = write_image(part, ".sof");
    return run;
  }

  ScratchDir scratch{"shipped_"};
  const std::string folder = scratch.path();
};

struct PART {
  const char *part, *device, *family;
};
const PART MAIN_ROAD_PARTS[] = {{"TK5-SYN-A1", "tk5", "tuskar"}, {"WL6-SYN-E1", "wl6", "wiralunde"}};

// Both families ship the fall-back and its PR form, and every document
// validates against its family's schema with the run's replacements. Each
// starts with the production CMF image "main"; a PR form only checks it.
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
      EXPECT_EQ(sections, (std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_CMF_SECTION,
                                                            ZAV_COMMON_XML_ENUM_PR_MAIN_SECTION}));
    } else {
      EXPECT_EQ(sections,
                (std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_CMF_SECTION, ZAV_COMMON_XML_ENUM_IO_MAIN_SECTION,
                                                  ZAV_COMMON_XML_ENUM_FPGA_MAIN_SECTION}));
    }
    ASSERT_EQ(voren->bitstream[0]->cmf_section.size(), 1u);
    const auto& cmf = voren->bitstream[0]->cmf_section[0]->attribute;
    EXPECT_EQ(cmf.source, "PROD");
    EXPECT_EQ(cmf.filepath, "main");
    EXPECT_EQ(cmf.include_in_bitstream, shipped.pr ? ZAV_XML_BOOL_FALSE : ZAV_XML_BOOL_TRUE);
  }
  for (const char* name :
       {"tuskar_family.xml", "tuskar_family_pr.xml", "wiralunde_family.xml", "wiralunde_family_pr.xml"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

// Every shipped description assembles on every device it serves, from the
// builder's default image (a ".pmsf" with the condition "PR" for the PR
// forms), into a bitstream the analyser accepts: the device's CMF image of
// three blocks, then one item per block.
TEST_F(ShippedDescriptions, EachAssemblesOnEveryDeviceItServes) {
  for (const SHIPPED& shipped : shipped_descriptions()) {
    for (const std::string& device : devices_of(shipped)) {
      SCOPED_TRACE(shipped.path + " on " + device);
      printed.clear();
      RUN run;
      run.device = device;
      run.family = shipped.family;
      run.xml = shipped.path;
      run.pr = shipped.pr;
      run.image = write_image(device, shipped.pr ? ".pmsf" : ".sof");
      std::vector<KESTRO_DATA> items;
      KESTRO_SOF_DEVICE_INFO info;
      EXPECT_EQ(run_assembler(run, items, info), "<no error>") << reasons();
      EXPECT_EQ(info.error_info.msg, "");
      EXPECT_EQ(section_kinds(items), shipped.pr ? std::vector<uint32_t>{5} : std::vector<uint32_t>({2, 3, 4}));
      for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i].size, i == 0 && !shipped.pr ? 3 * _4K_SIZE_ : _4K_SIZE_) << i;
      EXPECT_EQ(analyse(items, shipped.family), "<no error>");
      release_items(items);
    }
  }
}

// The main road of both families verifies, and the run's worker threads
// change no byte of it.
TEST_F(ShippedDescriptions, MainRoadVerifiesWithOneThreadAndEight) {
  for (const PART& part : MAIN_ROAD_PARTS) {
    SCOPED_TRACE(part.part);
    RUN run = main_road(part.part, part.device, part.family);
    std::vector<BYTE> bytes[2];
    std::vector<uint32_t> kinds[2];
    const uint32_t thread_counts[2] = {1, 8};
    for (int i = 0; i < 2; ++i) {
      run.thread_count = thread_counts[i];
      // The CMF section is there: a stand-alone run has no hint about it.
      KESTRO_SETTING_MGR::set_standalone_exe(i == 0);
      printed.clear();
      std::vector<KESTRO_DATA> items;
      KESTRO_SOF_DEVICE_INFO info;
      ASSERT_EQ(run_assembler(run, items, info), "<no error>") << reasons();
      KESTRO_SETTING_MGR::set_standalone_exe(false);
      const std::vector<std::string> texts = printed_texts();
      EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                              [](const std::string& text) {
                                return text.rfind("You must always define CMF section as first child", 0) == 0;
                              }),
                0);
      EXPECT_FALSE(encrypted(info));
      EXPECT_EQ(analyse(items, part.family), "<no error>");
      bytes[i] = joined(items);
      kinds[i] = section_kinds(items);
      release_items(items);
    }
    EXPECT_GT(bytes[0].size(), 2 * _4K_SIZE_);
    EXPECT_TRUE(bytes[0] == bytes[1]);
    EXPECT_EQ(kinds[0], std::vector<uint32_t>({2, 3, 4}));
    EXPECT_EQ(kinds[1], kinds[0]);
  }
}

// Without the stand-ins' extra calls (the fallbacks of device-side libraries
// that lack them: sections kept after reading, no channel memory reserved,
// no channel lent) the main road of both families is the same, byte for
// byte, at one thread and at eight.
TEST_F(ShippedDescriptions, MainRoadIsTheSameWithoutTheStandInExtras) {
  for (const PART& part : MAIN_ROAD_PARTS) {
    RUN run = main_road(part.part, part.device, part.family);
    for (const uint32_t threads : {1u, 8u}) {
      SCOPED_TRACE(std::string(part.part) + " at " + std::to_string(threads) + " threads");
      run.thread_count = threads;
      std::vector<BYTE> bytes[2];
      for (int off = 0; off < 2; ++off) {
        std::unique_ptr<STANDIN_EXTRAS_OFF> extras_off(off == 1 ? new STANDIN_EXTRAS_OFF : nullptr);
        printed.clear();
        std::vector<KESTRO_DATA> items;
        KESTRO_SOF_DEVICE_INFO info;
        ASSERT_EQ(run_assembler(run, items, info), "<no error>") << reasons();
        bytes[off] = joined(items);
        release_items(items);
      }
      EXPECT_GT(bytes[0].size(), 2 * _4K_SIZE_);
      EXPECT_TRUE(bytes[0] == bytes[1]);
    }
  }
}

// With the host's overrides "ON" and an update ratio the engine takes, the
// encrypted bitstream verifies too; the settings' default ratio 128 is not
// of the form 2^k - 1, and the engine refuses it.
TEST_F(ShippedDescriptions, EncryptedMainRoadVerifies) {
  const ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS fresh;
  for (const PART& part : MAIN_ROAD_PARTS) {
    SCOPED_TRACE(part.part);
    RUN run = main_road(part.part, part.device, part.family);
    std::vector<std::string> overrides(fresh.attribute_info.size());
    overrides[fresh.get_attribute_index("encryption")] = "ON";
    run.overrides = &overrides;
    for (const char* ratio : {"0", "1", "3", "7", "15", "31", "63", "127", "255"}) {
      SCOPED_TRACE(ratio);
      overrides[fresh.get_attribute_index("encryption_update_ratio")] = ratio;
      std::vector<KESTRO_DATA> items;
      KESTRO_SOF_DEVICE_INFO info;
      ASSERT_EQ(run_assembler(run, items, info), "<no error>") << reasons();
      EXPECT_TRUE(encrypted(info));
      EXPECT_EQ(section_kinds(items), std::vector<uint32_t>({2, 3, 4}));
      EXPECT_EQ(analyse(items, part.family), "<no error>");
      release_items(items);
    }
    overrides[fresh.get_attribute_index("encryption_update_ratio")] = "";
    std::vector<KESTRO_DATA> items;
    KESTRO_SOF_DEVICE_INFO info;
    EXPECT_EQ(run_assembler(run, items, info), "Encryption key UPDATE ratio must be ((power of 2) - 1), but found 128");
    EXPECT_TRUE(items.empty());
  }
}

}  // namespace
