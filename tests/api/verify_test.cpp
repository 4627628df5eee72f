// The layout analysis behind `kestro verify` refuses what the analysis of
// digests and CRCs cannot see: a file cut after a whole section, a CMF image
// alone, and a main section whose encryption state contradicts itself or
// differs from that of the sections before it; every kind of bitstream the
// library makes still verifies.
#include <google/protobuf/text_format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kestro_bitstream_builders.h"
#include "kestro_bitstream_encryption.h"
#include "kestro_encryption_builders.h"
#include "kestro_mgr.h"
#include "kestro_scratch_dir.h"
#include "kestro_sof_helper.h"
#include "kestro_test_fixtures.h"
#include "kestro_test_support.h"
#include "rux_cfg_ini.h"
#include "sofgen.h"
#include "standin_device_set.h"
#include "zav_common.h"

namespace {
using namespace kestro_builders;
using BYTES = std::vector<BYTE>;
namespace fs = std::filesystem;

// TK5-SYN-A1 of the synthetic parts list: part-number index 4, stored + 1.
constexpr QWORD TK5_PART_FIELD = 4 + 1;
// In a main section: the count of the sections behind it (its signature
// descriptor's word 0xF00), and the main descriptor's encryption fields.
constexpr size_t SECTIONS_BEHIND = BLOCK + 0xF00;
constexpr size_t UPDATE_RATIO = 0x114;
constexpr size_t CNOC_SCRAMBLING = 0x11C;
constexpr size_t KEY_SELECT = 0xFF0;
// A key select of a section key stored in plain.
constexpr DWORD PLAIN_KEY_SELECT = 0x80000002;
constexpr char FAILED[] = "Fail to check bitstream integrity";

// A SHA-384 main section of TK5-SYN-A1 with `blocks` comment blocks that
// counts `behind` sections after it.
BYTES main_section(const std::string& name, DWORD blocks, DWORD behind) {
  BYTES bytes = comment_section(name, blocks, TK5_PART_FIELD);
  put_dword(&bytes[SECTIONS_BEHIND], behind);
  reseal_main(bytes.data());
  return bytes;
}

// The section at block `block` of `file` with the word at `offset` changed,
// sealed again.
BYTES with_word(BYTES file, size_t block, size_t offset, DWORD value) {
  put_dword(&file[block * BLOCK + offset], value);
  reseal_main(&file[block * BLOCK]);
  return file;
}

// Each section's first block in a bitstream, from the sizes its descriptors
// give (a CMF image keeps its own at 0x408).
std::vector<size_t> section_starts(const BYTES& file) {
  std::vector<size_t> starts;
  for (size_t at = 0; at < file.size();) {
    starts.push_back(at / BLOCK);
    at += get_dword(&file[at + (get_dword(&file[at]) == KESTRO_CMF_MAGIC ? 0x408 : 8)]);
  }
  return starts;
}

class Verify : public KestroTest {
 protected:
  void TearDown() override {
    cfg_remove_value("KESTRO_ALLOW_CMF_IN_RBF");
    KestroTest::TearDown();
  }
  std::string write(const std::string& name, const BYTES& bytes) {
    const std::string path = scratch.file(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  // verify's result; in `reason` the failed check's own text, which the
  // library keeps as its last internal error.
  std::string verify(const BYTES& bytes, std::string& reason) {
    std::vector<KESTRO_DATA> items;
    KESTRO_BITSTREAM_INFO info;
    KESTRO_SETTING_MGR::set_assertion_error("");
    const std::string result = KESTRO_MGR::analyze_bitstream_layout(write("in.rbf", bytes), items, info);
    reason = KESTRO_SETTING_MGR::get_assertion_error();
    EXPECT_EQ(result.empty(), !items.empty()) << result;
    return result;
  }
  // The analysis of the Part's entry point, which these checks leave alone.
  std::string analyse(const BYTES& bytes) {
    std::vector<KESTRO_DATA> items;
    KESTRO_BITSTREAM_INFO info;
    const std::string result = KESTRO_MGR::analyze_bitstream(write("in.rbf", bytes), items, info);
    for (KESTRO_DATA& item : items) delete[] item.data;
    return result;
  }

  ScratchDir scratch{"kestro_api_verify_"};
};

// Files whose every digest and CRC holds: each refused with the result of a
// failed check and its own text, which the integrity check and the Part's
// analysis do not see.
TEST_F(Verify, RefusesWhatTheAnalysisCannotSee) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  const BYTES cmf = sofgen_cmf_image(SOFGEN_CMF_IMAGE{});
  const BYTES io = main_section("IO", 1, 1), core = main_section("CORE", 2, 0);
  const BYTES whole = join({cmf, io, core});
  const std::vector<size_t> starts = section_starts(whole);
  ASSERT_EQ(starts, (std::vector<size_t>{0, 3, 7}));
  std::string reason;
  ASSERT_EQ(verify(whole, reason), "");
  EXPECT_EQ(reason, "");
  // A count of 0 is the last section's, and is not read as "none follows".
  ASSERT_EQ(verify(join({cmf, main_section("IO", 1, 0), core}), reason), "");

  struct CASE {
    const char* what;
    BYTES file;
    std::string reason;
  };
  const CASE cases[] = {
      {"cut after IO", join({cmf, io}),
       "Section IO at block #3 counts 1 section(s) behind it in its signature descriptor, but the file holds 0 after "
       "it: the bitstream is cut short"},
      {"one of two behind", join({cmf, main_section("IO", 1, 2), core}),
       "Section IO at block #3 counts 2 section(s) behind it in its signature descriptor, but the file holds 1 after "
       "it (CORE): the bitstream is cut short"},
      {"a section added", join({cmf, io, core, main_section("PR", 1, 0)}),
       "Section IO at block #3 counts 1 section(s) behind it in its signature descriptor, but the file holds 2 after "
       "it (CORE PR)"},
      {"encrypted without key blocks", with_word(whole, starts[1], KEY_SELECT, PLAIN_KEY_SELECT),
       "Within section IO, the sector group, setup decompression and/or hps download does not align with sector "
       "main descriptor"},
      {"plain with an UPDATE ratio", with_word(whole, starts[2], UPDATE_RATIO, 255),
       "Bitstream is not encrypted, but there is UPDATE ratio of 255"},
      {"plain with a CNOC value", with_word(whole, starts[1], CNOC_SCRAMBLING, 1),
       "Bitstream is not encrypted, but there is CNOC scrambling ratio of 1"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(verify(c.file, reason), FAILED);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(analyse(c.file), "");
    EXPECT_EQ(KESTRO_MGR::check_bitstream_integrity(scratch.file("in.rbf"), 0), "");
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  }

  // A CMF image alone, named by its JTAG id: the writer never makes one.
  SOFGEN_CMF_IMAGE plan;
  plan.jtagid = 0x01500FFF;
  plan.jtagid_mask = 0x4FF07FFF;
  cfg_set_value("KESTRO_ALLOW_CMF_IN_RBF", "ON");
  EXPECT_EQ(verify(sofgen_cmf_image(plan), reason), FAILED);
  EXPECT_EQ(reason, "Bitstream holds no main section behind its CMF image");
  EXPECT_EQ(analyse(sofgen_cmf_image(plan)), "");

  // A refusal before the analysis has no reason of its own.
  EXPECT_EQ(verify(BYTES(BLOCK), reason),
            "File size must be at least 8K Bytes and multiple of 4K Byts, but found 4096 Bytes");
  EXPECT_EQ(reason, "");
}

// One run of the library on an image of the builder.
struct RUN {
  std::string label, part;
  std::string kind;
  std::string condition;
  std::string options;  // an options fixture of tests/fixtures/e2e, or ""
  bool hps;             // a hand-off message and a boot loader
};

RUN run(const std::string& label, const std::string& part, const std::string& kind = ".sof",
        const std::string& condition = "FULL", const std::string& options = "", bool hps = false) {
  return RUN{label, part, kind, condition, options, hps};
}

class VerifyBuilt : public Verify {
 protected:
  void TearDown() override {
    ZAV_COMMON::zav_set_common_programmer("");
    Verify::TearDown();
  }

  // The image of the run, opened and built; the bitstream's bytes.
  BYTES build(const RUN& run) {
    SOFGEN_IMAGE image;
    EXPECT_EQ(sofgen_from_device(run.part, run.kind, SOFGEN_FILL_PATTERN, image), "");
    if (!run.options.empty()) {
      std::ifstream in(kestro_fixture_path("e2e/" + run.options));
      std::stringstream text;
      text << in.rdbuf();
      image.options.emplace();
      EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text.str(), &*image.options)) << run.options;
    }
    if (run.hps) {
      EXPECT_EQ(sofgen_set_hps(image, {0xA0, 0xA1, 0xA2}), "");
      image.bootloaders.push_back({0xFFE00000, BYTES(16, 0x5A)});
    }
    const std::string path = scratch.file(run.label + run.kind);
    EXPECT_EQ(image.write(path), "");
    KESTRO_SOF_DEVICE_INFO opened;
    std::vector<KESTRO_DATA> full, io, items;
    std::vector<KESTRO_MSG> msgs;
    void* reader = KESTRO_MGR::get_sof_reader_ptr(path, "", &opened, false, false, false, full, io, msgs, nullptr);
    EXPECT_EQ(opened.error_info.msg, "");
    const std::string error = error_text([&] {
      items = KESTRO_MGR::create_bitstream(opened.metadata_info.device_name, opened.basic_info.device_pcf,
                                           opened.basic_info.family_pcf + "_family", path, "", false, 0, 0,
                                           run.condition, nullptr, reader, 2, msgs);
    });
    KESTRO_MGR::delete_sof_reader_ptr(reader);
    EXPECT_EQ(error, "<no error>");
    return joined(items);
  }
  // A special bitstream of the description "xml/tuskar_family_<name>.xml":
  // the shipped family description with `extra` after its root's opening.
  BYTES special(const std::string& name, const std::string& extra) {
    const std::string shipped = ZAV_COMMON::zav_get_common_programmer();
    const std::string programmer = scratch.file("programmer_" + name) + "/";
    fs::create_directories(programmer + "xml");
    for (const auto& entry : fs::directory_iterator(shipped)) {
      if (entry.path().filename() != "xml")
        fs::create_symlink(entry.path(), programmer + entry.path().filename().string());
    }
    std::ifstream in(shipped + "xml/tuskar_family.xml");
    std::stringstream text;
    text << in.rdbuf();
    std::string description = text.str();
    description.insert(description.find("<voren>") + 7, extra);
    std::ofstream(programmer + "xml/tuskar_family_" + name + ".xml") << description;

    SOFGEN_IMAGE image;
    EXPECT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_PATTERN, image), "");
    const std::string path = scratch.file("special_" + name + ".sof");
    EXPECT_EQ(image.write(path), "");
    ZAV_COMMON::zav_set_common_programmer(programmer);
    std::vector<KESTRO_MSG> msgs;
    std::vector<KESTRO_DATA> items;
    const std::string error = error_text([&] {
      items = KESTRO_MGR::create_special_bitstream("TK5-SYN-A1", "tk5", "tuskar_family", "", 0, 0, name, msgs,
                                                   "KESTRO_XML_DESIGN_FILE=" + path +
                                                       "|KESTRO_PROGRAMMER_DEVINFO_PATH=" + programmer +
                                                       "|KESTRO_FAMILY_PCF=tuskar_family|KESTRO_DEVICE_PCF=tk5");
    });
    ZAV_COMMON::zav_set_common_programmer("");
    EXPECT_EQ(error, "<no error>");
    return joined(items);
  }
  // From here on the runs read the shipped descriptions with their
  // settings element replaced by `settings`.
  void use_settings(const std::string& settings) {
    ZAV_COMMON::zav_set_common_programmer("");
    const std::string shipped = ZAV_COMMON::zav_get_common_programmer();
    const std::string programmer = scratch.file("programmer_settings") + "/";
    if (!fs::exists(programmer)) {
      fs::create_directories(programmer + "xml");
      for (const auto& entry : fs::directory_iterator(shipped)) {
        if (entry.path().filename() != "xml")
          fs::create_symlink(entry.path(), programmer + entry.path().filename().string());
      }
    }
    for (const auto& entry : fs::directory_iterator(shipped + "xml")) {
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      std::string description = text.str();
      const size_t at = description.find("<settings/>");
      if (at != std::string::npos) description.replace(at, 11, settings);
      std::ofstream(programmer + "xml/" + entry.path().filename().string()) << description;
    }
    ZAV_COMMON::zav_set_common_programmer(programmer);
  }
  // The bitstream of a write-back message of one register for `part`.
  BYTES write_back(const std::string& part) {
    const std::string text = "device: \"" + part + "\"\nregister {\n  id: 768\n  value: true\n}\n";
    uint8_t* rbf = nullptr;
    uint32_t size = 0;
    void* handle = nullptr;
    EXPECT_EQ(error_text([&] {
                handle = KESTRO_MGR::get_asic_writeback_and_run(reinterpret_cast<const uint8_t*>(text.data()),
                                                                uint32_t(text.size()), true, rbf, size);
              }),
              "<no error>");
    BYTES bytes(rbf, rbf + size);
    delete[] rbf;
    KESTRO_MGR::delete_asic_writeback(handle);
    return bytes;
  }
  static BYTES joined(std::vector<KESTRO_DATA>& items) {
    BYTES bytes;
    for (KESTRO_DATA& item : items) {
      bytes.insert(bytes.end(), item.data, item.data + item.size);
      delete[] item.data;
    }
    items.clear();
    return bytes;
  }
  void expect_verified(const std::string& label, const BYTES& bytes) {
    SCOPED_TRACE(label);
    ASSERT_GT(bytes.size(), 2 * BLOCK);
    std::string reason;
    EXPECT_EQ(verify(bytes, reason), "");
    EXPECT_EQ(reason, "");
  }
};

// Every kind of bitstream the library makes verifies; cut after any of its
// sections, or with a descriptor that contradicts its blocks, it does not.
TEST_F(VerifyBuilt, EveryKindOfOutputVerifiesAndItsDamageDoesNot) {
  for (const STANDIN_PART& part : STANDIN_DEVICE_SET::get()->parts()) {
    expect_verified(part.name + " plain", build(run(part.name + "_plain", part.name)));
    // Encrypted with key rolling: an UPDATE ratio of 255.
    expect_verified(part.name + " encrypted",
                    build(run(part.name + "_encrypted", part.name, ".sof", "FULL", "encrypted_options.txt")));
  }
  for (const char* part : {"TK5-SYN-A1", "WL6-SYN-E1"}) {
    const std::string name = part;
    expect_verified(name + " PR", build(run(name + "_pr", name, ".pmsf", "PR")));
    expect_verified(name + " PERIPH", build(run(name + "_periph", name, ".sof", "PERIPH")));
    for (const char* condition : {"FULL|CVP_CAPABLE", "PERIPH|CVP_CAPABLE", "FULL|FPGA_FIRST|CVP_CAPABLE"})
      expect_verified(name + " " + condition, build(run(name + "_cvp", name, ".sof", condition, "cvp_options.txt")));
    for (const char* condition : {"HPS_FIRST_HPS_PHASE", "HPS_FIRST_FPGA_PHASE"})
      expect_verified(name + " " + condition, build(run(name + "_hps", name, ".sof", condition, "", true)));
  }
  // Write-back runs of each family's first part.
  for (const char* part : {"TK0-SYN-X1", "WL6-SYN-E1"})
    expect_verified(std::string(part) + " write-back", write_back(part));
  expect_verified("special", special("demo", ""));
  // A manual override of the user code in every main descriptor.
  expect_verified("manual override",
                  special("override",
                          "<sblock_info block=\"TK_MAIN_DESCR\"><dyn_val block=\"TK_MAIN_DESCR\"><ob_val "
                          "name=\"MANUAL_HACK_ADDR_AND_BIT.1152.8\" value=\"A5\"/></dyn_val></sblock_info>"));

  // The CMF image's count of main images is the flash layout's (0 to 4, one
  // at a time); the bitstream's count of its sections is not read.
  BYTES plain = build(run("tk5", "TK5-SYN-A1"));
  ASSERT_EQ(get_dword(&plain[0x1F00]), 2u);
  KESTRO_MGR::update_cmf_main_image_count(plain.data(), 3);
  expect_verified("CMF count 3", plain);
  KESTRO_MGR::update_cmf_main_image_count(plain.data(), 0);
  expect_verified("CMF count 0", plain);

  // Cut after each section: a CMF image alone names no part; an IO section
  // counts the CORE section behind it.
  const std::vector<size_t> starts = section_starts(plain);
  ASSERT_EQ(starts.size(), 3u);
  std::string reason;
  EXPECT_EQ(verify(BYTES(plain.begin(), plain.begin() + starts[1] * BLOCK), reason),
            "Not able to find OPN information");
  EXPECT_EQ(verify(BYTES(plain.begin(), plain.begin() + starts[2] * BLOCK), reason), FAILED);
  EXPECT_EQ(reason, "Section IO at block #" + std::to_string(starts[1]) +
                        " counts 1 section(s) behind it in its signature descriptor, but the file holds 0 after it: "
                        "the bitstream is cut short");

  // A plain section with an UPDATE ratio; a plain one that claims a key has
  // none.
  EXPECT_EQ(verify(with_word(plain, starts[2], UPDATE_RATIO, 1), reason), FAILED);
  EXPECT_EQ(reason, "Bitstream is not encrypted, but there is UPDATE ratio of 1");
  EXPECT_EQ(verify(with_word(plain, starts[1], KEY_SELECT, PLAIN_KEY_SELECT), reason), FAILED);
  EXPECT_EQ(reason,
            "Within section IO, the sector group, setup decompression and/or hps download does not align with sector "
            "main descriptor");
}

// The CORE section of TK5-SYN-A1's bitstreams made again from its changed
// blocks and sealed again, or taken from the other bitstream, so that every
// digest and CRC holds and only the engine's rules see the change: the
// section's state is its first AES entry's flag and is the IO section's; an
// entry that disagrees with it, key select 0 on an encrypted state and key
// blocks under key select 0 are refused with the engine's texts.
TEST_F(VerifyBuilt, SectionsRemadeAgainstTheEngineRulesAreRefused) {
  using namespace kestro_encryption_builders;
  using EDIT = std::function<void(TYPED_BLOCKS&)>;
  const BYTES plain = build(run("tk5", "TK5-SYN-A1"));
  const BYTES encrypted = build(run("tk5_encrypted", "TK5-SYN-A1", ".sof", "FULL", "encrypted_options.txt"));
  ASSERT_EQ(section_starts(plain).size(), 3u);
  ASSERT_EQ(section_starts(encrypted).size(), 3u);
  // Key select, UPDATE ratio and CNOC value of a plain section.
  const EDIT plain_fields = [](TYPED_BLOCKS& blocks) {
    for (const size_t offset : {KEY_SELECT, UPDATE_RATIO, CNOC_SCRAMBLING}) put_dword(&blocks[0].second[offset], 0);
  };
  const EDIT without_key_blocks = [](TYPED_BLOCKS& blocks) {
    blocks.erase(
        std::remove_if(blocks.begin(), blocks.end(),
                       [](const auto& b) { return kestro_block_type_has(b.first, KESTRO_BLOCK_TYPE_SET::KEY); }),
        blocks.end());
  };
  // The CORE's sector-group actions, one in each of its action blocks.
  constexpr size_t AES_ENTRIES = 6;
  auto cleared = [](size_t n) -> EDIT { return [n](TYPED_BLOCKS& blocks) { clear_aes_flag(blocks, n); }; };
  const EDIT all_cleared = [](TYPED_BLOCKS& blocks) {
    for (size_t n = 0; n < AES_ENTRIES; ++n) clear_aes_flag(blocks, n);
  };
  auto remade = [](const BYTES& bitstream, const std::vector<EDIT>& edits) {
    return with_section_remade(bitstream, "tuskar", 1, [&edits](TYPED_BLOCKS& blocks) {
      for (const EDIT& edit : edits) edit(blocks);
    });
  };
  const std::string not_aligned =
      "Within section CORE, the sector group, setup decompression and/or hps download does not align with sector main "
      "descriptor";
  const std::string mixed =
      "Within section CORE, the sector group, setup decompression and/or hps download have mix encryption";
  const std::string conflict = "Conflict encryption status between sections. Previous section(s) has ";
  // The CMF image and IO section of `front`, the CORE of `back`.
  auto spliced = [](const BYTES& front, const BYTES& back) {
    BYTES file(front.begin(), front.begin() + section_starts(front)[2] * BLOCK);
    file.insert(file.end(), back.begin() + section_starts(back)[2] * BLOCK, back.end());
    return file;
  };

  // Remade unchanged, each still verifies; so does an encrypted section
  // without its signature descriptor, which no rule of the format refuses.
  expect_verified("plain remade", remade(plain, {}));
  expect_verified("encrypted remade", remade(encrypted, {}));
  expect_verified("encrypted without its signature descriptor",
                  remade(encrypted, {[](TYPED_BLOCKS& blocks) { blocks.erase(blocks.begin() + 1); }}));
  struct CASE {
    const char* what;
    BYTES file;
    std::string reason;
  };
  const CASE cases[] = {
      {"encrypted CORE with a plain key select, key blocks kept", remade(encrypted, {plain_fields}), not_aligned},
      {"encrypted CORE with a plain key select, key blocks removed",
       remade(encrypted, {plain_fields, without_key_blocks}), not_aligned},
      {"the same with its second AES flag cleared", remade(encrypted, {plain_fields, without_key_blocks, cleared(1)}),
       mixed},
      {"encrypted CORE with its first AES flag cleared", remade(encrypted, {cleared(0)}),
       conflict + "been encrypted, current section CORE has not been encrypted"},
      {"encrypted CORE with its last AES flag cleared", remade(encrypted, {cleared(AES_ENTRIES - 1)}), mixed},
      {"plain IO, encrypted CORE with a plain key select and every AES flag cleared, key blocks kept",
       spliced(plain, remade(encrypted, {plain_fields, all_cleared})),
       "Within an unencrypted section CORE, found either KEY or KEY challenge related block"},
      {"encrypted CMF image and IO, plain CORE", spliced(encrypted, plain),
       conflict + "been encrypted, current section CORE has not been encrypted"},
      {"plain CMF image and IO, encrypted CORE", spliced(plain, encrypted),
       conflict + "not been encrypted, current section CORE has been encrypted"},
  };
  std::string reason;
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(verify(c.file, reason), FAILED);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(KESTRO_MGR::check_bitstream_integrity(scratch.file("in.rbf"), 0), "");
  }
}

// Encryption as descriptions ask for it: every key select and UPDATE ratio
// they may give (the engine stores the key select with bit 31 set, its
// section key being in plain), and SHA-384 sections plain and encrypted.
// Sections without a sector-group, set-up or HPS action, which the engine
// encrypts as well, have the state of their key select. Each verifies.
TEST_F(VerifyBuilt, EncryptionAsDescriptionsAskForItVerifies) {
  for (const DWORD ratio : {0u, 1u, 255u}) {
    for (const DWORD key_select : {0u, 1u, 2u, 3u, 5u, 7u, 255u, 0x100u, 0xFFFFu}) {
      const std::string label = "key select " + std::to_string(key_select) + ", ratio " + std::to_string(ratio);
      use_settings("<settings encryption=\"ON\" encryption_key_select=\"" + std::to_string(key_select) +
                   "\" encryption_update_ratio=\"" + std::to_string(ratio) + "\"/>");
      const BYTES bytes = build(run("tkmm", "TKMM-SYN-T1"));
      const std::vector<size_t> starts = section_starts(bytes);
      ASSERT_EQ(starts.size(), 3u) << label;
      for (size_t i = 1; i < starts.size(); ++i) {
        EXPECT_EQ(get_dword(&bytes[starts[i] * BLOCK + KEY_SELECT]), 0x80000000u | key_select) << label;
        EXPECT_EQ(get_dword(&bytes[starts[i] * BLOCK + UPDATE_RATIO]), ratio) << label;
      }
      expect_verified(label, bytes);
    }
  }
  for (const char* settings :
       {"<settings hash=\"SHA_384\"/>",
        "<settings hash=\"SHA_384\" encryption=\"ON\" encryption_key_select=\"2\" encryption_update_ratio=\"255\"/>"}) {
    use_settings(settings);
    for (const char* part : {"TKMM-SYN-T1", "WL6-SYN-E1"}) {
      const BYTES bytes = build(run("sha384", part));
      const std::vector<size_t> starts = section_starts(bytes);
      ASSERT_EQ(starts.size(), 3u) << settings;
      EXPECT_EQ(get_dword(&bytes[starts[1] * BLOCK + 0x28]) & 3, 1u) << settings;
      expect_verified(std::string(part) + " " + settings, bytes);
    }
  }

  const BYTES plain =
      join({sofgen_cmf_image(SOFGEN_CMF_IMAGE{}), main_section("IO", 2, 1), main_section("CORE", 1, 0)});
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
  {
    KESTRO_BITSTREAM_ENCRYPTION engine(plain.data(), DWORD(plain.size()), blocks, "tuskar", "RANDOM", 1, 0, 1, 0, 1,
                                       nullptr);
  }
  BYTES encrypted;
  for (KESTRO_BITSTREAM_BLOCK& block : blocks) {
    encrypted.insert(encrypted.end(), block.data, block.data + block.size);
    KESTRO_RELEASE_ARRAY(block.data);
  }
  const std::vector<size_t> starts = section_starts(encrypted);
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(get_dword(&encrypted[starts[1] * BLOCK + KEY_SELECT]), 0x80000001u);
  EXPECT_EQ(get_dword(&encrypted[starts[2] * BLOCK + KEY_SELECT]), 0x80000001u);
  expect_verified("sections without AES entries", encrypted);
}

}  // namespace
