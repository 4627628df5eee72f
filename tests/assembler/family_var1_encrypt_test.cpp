// The encryption pass: who decides, what the engine is given, and how its
// output is cut into the run's sections again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_bitstream_builders.h"
#include "kestro_encryption_builders.h"
#include "kestro_family_var1.h"
#include "kestro_sof_reader.h"
#include "kestro_test_access.h"
#include "sofgen.h"
#include "zav_options.h"

namespace {

// A section in the form the encryption pass takes and gives back: an ordered list of blocks whose
// data arrays release() frees one by one before it frees the list itself.
typedef std::vector<KESTRO_BITSTREAM_BLOCK> SECTION;

// A hashed main section of two comment blocks, as bytes.
std::vector<BYTE> main_section(const std::string& name, bool sha384 = false) {
  kestro_encryption_builders::SECTION_PLAN s;
  s.plan.name = name;
  // When set, the built section's plan asks for SHA-384. The three-section test sets it on both
  // main sections that follow the CMF image.
  s.plan.sha384 = sha384;
  s.add(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, kestro_builders::comment_block(1));
  s.add(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, kestro_builders::comment_block(2));
  return kestro_builders::build(s.plan);
}

class FamilyVar1Encrypt : public FamilyVar1Fixture<> {
 protected:
  // The fixture's own SetUp runs first. The assertion switches and the family, device and thread
  // arguments are then set before new_assembler("tk5") builds the assembler the tests drive.
  void SetUp() override {
    FamilyVar1Fixture::SetUp();
    KESTRO_SETTING_MGR::set_assertion(false);
    KESTRO_SETTING_MGR::set_test_assertion(true);
    KESTRO_SETTING_MGR::set_unit_test(true);
    argument.family_pcf = "tuskar";
    argument.thread_count = 2;
    new_assembler("tk5");
  }
  // The sections are released before the fixture tears down.
  void TearDown() override {
    release();
    FamilyVar1Fixture::TearDown();
  }
  // Each block's data array is freed first, then the list that held the blocks. Clearing the
  // vector afterwards lets a test call this once per case and add sections again without freeing
  // anything twice.
  void release() {
    for (SECTION*& section : sections) {
      for (KESTRO_BITSTREAM_BLOCK& block : *section) KESTRO_RELEASE_ARRAY(block.data);
      KESTRO_RELEASE_OBJECT(section);
    }
    sections.clear();
  }
  // The run's sections as the section loop hands them over: tracked lists of
  // tracked blocks, 4 KB each except a CMF section's one block; block 1 is a
  // signature descriptor unless the section has none.
  void add_section(const std::vector<BYTE>& bytes, bool cmf = false, bool signature = true) {
    // Tracking the new list pairs it with the KESTRO_RELEASE_OBJECT call in release().
    auto* section = new SECTION();
    KESTRO_TRACK_OBJECT(section);
    sections.push_back(section);
    if (cmf) {
      // A CMF section is one block whose size is the whole image, however long that is.
      section->push_back(KESTRO_BITSTREAM_BLOCK(KESTRO_CPU_BISTREAM_CMF_BLOCK, bytes.data(), DWORD(bytes.size())));
      return;
    }
    // The bytes are cut into 4096-byte blocks and are expected to come in whole 4 KB steps. For
    // 12288 bytes, offset 0 gives the main descriptor, 4096 the signature descriptor (or a
    // hashable block when signature is false) and 8192 a hashable action block.
    for (size_t offset = 0; offset < bytes.size(); offset += 4096) {
      KESTRO_BISTREAM_BLOCK_TYPE type = KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK;
      if (offset == 0) type = KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK;
      if (offset == 4096 && signature) type = KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK;
      section->push_back(KESTRO_BITSTREAM_BLOCK(type, bytes.data() + offset, 4096));
    }
  }
  // Every block's bytes are joined in section order, then block order, so a before and after
  // comparison sees any change the pass made anywhere.
  std::vector<BYTE> joined() const {
    std::vector<BYTE> all;
    for (const SECTION* section : sections)
      for (const KESTRO_BITSTREAM_BLOCK& block : *section) all.insert(all.end(), block.data, block.data + block.size);
    return all;
  }
  // A description whose settings element carries `settings` (may be empty).
  ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root(const std::string& settings) {
    // The parsed tree is kept in the member, so the raw pointer returned here stays valid until
    // the next call to root() replaces it.
    description = parse_family_var1_description(minimal_bitstream_description(settings));
    EXPECT_NE(description, nullptr);
    return description.get();
  }
  // A caller reader whose options ask for encryption with `key_select`.
  void give_reader(bool encryption, DWORD key_select) {
    // Only the device's SDM part is filled in. An update ratio of 0 is one the engine accepts (2^0
    // - 1), so a run that the options switch on is not refused for its ratio.
    PB::OPTIONS options;
    PB::OPTIONS::SDM* sdm = options.mutable_device()->mutable_sdm();
    sdm->set_encryption(encryption);
    sdm->set_encryption_key_select(key_select);
    sdm->set_encryption_update_ratio(0);
    // Setting both the reader pointer and the m_has_sof_reader flag makes the pass consult these
    // options. The readerless test clears both.
    KESTRO_SOF_READER_TEST_ACCESS::set_option_data(reader, options);
    assembler->m_sof_reader = &reader;
    assembler->m_has_sof_reader = true;
  }
  // This reads back the "bitstream_encryption" value the pass wrote into the reader's device info.
  // `found` tells whether the pass wrote it at all.
  bool named_encryption(bool* found) {
    return reader.get_device_info()->value_info.get_bool("bitstream_encryption", found, true, false);
  }

  KESTRO_SOF_READER reader;
  FAMILY_VAR1_DESCRIPTION description;
  std::vector<SECTION*> sections;
};

TEST_F(FamilyVar1Encrypt, SettingsOrOptionsDecideAndTheKeySelectIsHandedOn) {
  // Each case gives the description's settings, what the options ask for, and the expected
  // outcome. With the options' key select 0, 2 and 1, the word carries 1, 3 and 2, one above the
  // options' value. The settings' own key select passes through unchanged. OFF in the settings
  // beats options that ask, an empty element or unknown text leaves the choice to the options, and
  // ON matches in either case.
  struct CASE {
    const char* settings;
    bool options_ask;
    DWORD options_key_select;
    bool encrypted;
    DWORD key_select_word;  // low byte of the first descriptor's key select
  } cases[] = {
      {"<settings encryption=\"ON\" encryption_key_select=\"2\" encryption_update_ratio=\"0\"/>", false, 0, true, 2},
      {"<settings encryption=\"on\" encryption_key_select=\"1\" encryption_update_ratio=\"0\"/>", false, 0, true, 1},
      {"<settings encryption=\"OFF\"/>", true, 0, false, 0},
      {"", true, 0, true, 1},
      {"", true, 2, true, 3},
      {"<settings encryption=\"MAYBE\"/>", true, 1, true, 2},
      {"", false, 0, false, 0},
  };
  // Each case starts from one fresh IO section and releases it at the end, so no case sees
  // another's output.
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + (c.options_ask ? " / options ask" : " / options do not ask"));
    add_section(main_section("IO"));
    const std::vector<BYTE> before = joined();
    give_reader(c.options_ask, c.options_key_select);
    // The last argument false marks a run that is not a firmware run; the firmware test passes
    // true.
    assembler->encrypt_sections(root(c.settings), sections, false);
    ASSERT_EQ(sections.size(), 1u);
    bool found = false;
    EXPECT_EQ(named_encryption(&found), c.encrypted);
    EXPECT_TRUE(found);
    const std::vector<BYTE> after = joined();
    if (c.encrypted) {
      // Offset 0xFF0 falls inside the first 4096 bytes, which is the main descriptor block, so the
      // low byte read there is that descriptor's key select.
      EXPECT_EQ(get_dword(after.data() + 0xFF0) & 0xFF, c.key_select_word);
      EXPECT_EQ(sections[0]->front().type, KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK);
    } else {
      // A run that does not encrypt must leave every byte as it was, yet still report its choice
      // through the reader.
      EXPECT_EQ(after, before);
    }
    release();
  }
}

// The host's settings overrides come over the settings element, as they do
// for every section.
TEST_F(FamilyVar1Encrypt, HostOverridesComeOverTheSettingsElement) {
  // This default settings element only supplies the attribute layout: each override sits at its
  // attribute's index, and an empty string overrides nothing.
  const ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS fresh;
  struct CASE {
    const char* settings;
    const char *encryption, *key_select;
    bool encrypted;
    DWORD key_select_word;
  } cases[] = {
      {"", "ON", "2", true, 2},
      {"<settings encryption=\"ON\" encryption_key_select=\"1\" encryption_update_ratio=\"0\"/>", "", "2", true, 2},
      {"<settings encryption=\"ON\" encryption_update_ratio=\"0\"/>", "OFF", "", false, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " / " + c.encryption + " / " + c.key_select);
    // Every attribute slot starts empty; only the three encryption slots are filled from the case.
    std::vector<std::string> overrides(fresh.attribute_info.size());
    overrides[fresh.get_attribute_index("encryption")] = c.encryption;
    overrides[fresh.get_attribute_index("encryption_key_select")] = c.key_select;
    overrides[fresh.get_attribute_index("encryption_update_ratio")] = "0";
    argument.settings_overrides = &overrides;
    add_section(main_section("IO"));
    const std::vector<BYTE> before = joined();
    give_reader(true, 0);
    assembler->encrypt_sections(root(c.settings), sections, false);
    bool found = false;
    EXPECT_EQ(named_encryption(&found), c.encrypted);
    const std::vector<BYTE> after = joined();
    if (c.encrypted) {
      EXPECT_EQ(get_dword(after.data() + 0xFF0) & 0xFF, c.key_select_word);
    } else {
      EXPECT_EQ(after, before);
    }
    // The overrides vector is local to this iteration, so the pointer to it is cleared before it
    // goes out of scope.
    argument.settings_overrides = nullptr;
    release();
  }
}

// The CMF section must come back as its single block, at its old size. The main sections are cut
// into 4 KB blocks again, each starting with a main descriptor that holds a nonzero key select
// word.
TEST_F(FamilyVar1Encrypt, CmfAndTwoMainSectionsComeBackAsThreeSections) {
  add_section(sofgen_cmf_image(SOFGEN_CMF_IMAGE()), true);
  add_section(main_section("IO", true));  // the CMF image's hash
  add_section(main_section("CORE", true));
  // The CMF block's size is recorded before the pass, to check afterwards that the image came
  // through at the same length.
  const DWORD cmf_size = sections[0]->front().size;
  assembler->encrypt_sections(
      root("<settings encryption=\"ON\" encryption_key_select=\"1\" encryption_update_ratio=\"0\"/>"), sections, false);
  ASSERT_EQ(sections.size(), 3u);
  ASSERT_EQ(sections[0]->size(), 1u);
  EXPECT_EQ(sections[0]->front().type, KESTRO_CPU_BISTREAM_CMF_BLOCK);
  EXPECT_EQ(sections[0]->front().size, cmf_size);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(sections[i]->front().type, KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK);
    EXPECT_NE(get_dword(sections[i]->front().data + 0xFF0), 0u) << "section " << i << " carries its key select";
    for (const KESTRO_BITSTREAM_BLOCK& block : *sections[i]) EXPECT_EQ(block.size, 4096u);
  }
}

// With the firmware flag set, the bytes stay plain even though both the settings and the options
// ask, and the reader is told false.
TEST_F(FamilyVar1Encrypt, FirmwareAndReaderlessRunsAreLeftPlain) {
  add_section(main_section("FW"));
  const std::vector<BYTE> before = joined();
  give_reader(true, 0);
  assembler->encrypt_sections(root("<settings encryption=\"ON\"/>"), sections, true);
  EXPECT_EQ(joined(), before);
  bool found = false;
  EXPECT_FALSE(named_encryption(&found));
  EXPECT_TRUE(found);

  // Without a reader the options cannot ask, and there is nothing to tell.
  assembler->m_sof_reader = nullptr;
  assembler->m_has_sof_reader = false;
  // This reader is never given to the assembler, so reading from it shows what a reader holds when
  // no pass has written to it.
  KESTRO_SOF_READER untouched;
  assembler->encrypt_sections(root(""), sections, false);
  EXPECT_EQ(joined(), before);
  untouched.get_device_info()->value_info.get_bool("bitstream_encryption", &found, true, false);
  EXPECT_FALSE(found);
}

// An encrypted run (asked by the settings or by the options) whose
// description leaves a section's signature descriptor out is refused as that
// description before the engine runs; the sections stay as they were, and a
// plain run takes them.
TEST_F(FamilyVar1Encrypt, SectionWithoutSignatureDescriptorIsRefusedBeforeTheEngine) {
  // The description path is what a refusal must name as its source.
  argument.xml = "/programmer/xml/tk5.xml";
  add_section(main_section("IO"));
  kestro_encryption_builders::SECTION_PLAN unsigned_core;
  unsigned_core.plan.name = "CORE";
  // With the signature off, this section's block at offset 4096 is a plain hashable block, not a
  // signature descriptor.
  unsigned_core.plan.signature = false;
  unsigned_core.add(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, kestro_builders::comment_block(3));
  add_section(kestro_builders::build(unsigned_core.plan), false, false);
  const std::vector<BYTE> before = joined();
  // Asking by the options (empty settings) and asking by the settings must both give the same
  // refusal, with the same text and the same source.
  for (const bool by_options : {false, true}) {
    SCOPED_TRACE(by_options ? "options" : "settings");
    give_reader(by_options, 0);
    // The placeholders stay in place if nothing is thrown, so a missing refusal shows up as a text
    // mismatch.
    std::string source = "<not refused>", text;
    try {
      assembler->encrypt_sections(
          root(by_options ? ""
                          : "<settings encryption=\"ON\" encryption_key_select=\"1\" encryption_update_ratio=\"0\"/>"),
          sections, false);
    } catch (const KESTRO_INPUT_REFUSAL& refusal) {
      source = refusal.source();
      text = refusal.what();
    }
    EXPECT_EQ(source, argument.xml);
    EXPECT_EQ(text,
              "Section CORE has no signature descriptor (its description's main_descriptor element turns it off), "
              "but the run encrypts it: an encrypted section needs its signature descriptor");
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(joined(), before);
  }
  // With encryption switched off, the unsigned section is accepted and left byte for byte as it
  // was.
  assembler->encrypt_sections(root("<settings encryption=\"OFF\"/>"), sections, false);
  EXPECT_EQ(joined(), before);
}

// A ratio that the description's own settings give (or leave at 128) and
// the engine refuses is that description's refusal: the engine's text
// alone, the description as its source and the kind that names the value,
// before anything changes. Where the host's override gives the ratio or
// turns encryption on, the description is not at fault.
TEST_F(FamilyVar1Encrypt, DescriptionRatioIsRefusedWithTheEngineText) {
  argument.xml = "/programmer/xml/tk5.xml";
  // The overrides start empty and are pointed to for the whole test. Each case fills only the
  // encryption and ratio slots.
  const ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS fresh;
  std::vector<std::string> overrides(fresh.attribute_info.size());
  argument.settings_overrides = &overrides;
  add_section(main_section("IO"));
  const std::vector<BYTE> before = joined();
  give_reader(false, 0);
  struct CASE {
    const char* settings;
    const char* encryption_override;
    const char* ratio_override;
    const char* text;
    bool refusal;  // of the description
  } cases[] = {
      {"<settings encryption=\"ON\"/>", "", "", "Encryption key UPDATE ratio must be ((power of 2) - 1), but found 128",
       true},
      {"<settings encryption=\"ON\" encryption_update_ratio=\"254\"/>", "", "",
       "Encryption key UPDATE ratio must be ((power of 2) - 1), but found 254", true},
      {"<settings encryption=\"ON\" encryption_update_ratio=\"256\"/>", "", "",
       "Encryption key UPDATE ratio must be in range 0 - 255 (inclusive), but found 256", true},
      {"<settings encryption=\"ON\" encryption_update_ratio=\"0\"/>", "", "128",
       "Encryption key UPDATE ratio must be ((power of 2) - 1), but found 128", false},
      {"", "ON", "", "Encryption key UPDATE ratio must be ((power of 2) - 1), but found 128", false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " / " + c.encryption_override + " / " + c.ratio_override);
    overrides[fresh.get_attribute_index("encryption")] = c.encryption_override;
    overrides[fresh.get_attribute_index("encryption_update_ratio")] = c.ratio_override;
    std::string text = "<not refused>", source = "<no refusal>";
    // The kind stays INPUT unless a refusal is caught, so a plain exception cannot satisfy the
    // DESCRIPTION_UPDATE_RATIO check.
    KESTRO_INPUT_REFUSAL::KIND kind = KESTRO_INPUT_REFUSAL::KIND::INPUT;
    // The refusal handler comes first, so a refusal is recorded with its source and kind; any
    // other exception only gives its text.
    try {
      assembler->encrypt_sections(root(c.settings), sections, false);
    } catch (const KESTRO_INPUT_REFUSAL& refusal) {
      text = refusal.what();
      source = refusal.source();
      kind = refusal.kind();
    } catch (const std::exception& error) {
      text = error.what();
    }
    EXPECT_EQ(text, c.text);
    if (c.refusal) {
      EXPECT_EQ(source, argument.xml);
      EXPECT_EQ(kind, KESTRO_INPUT_REFUSAL::KIND::DESCRIPTION_UPDATE_RATIO);
    } else {
      EXPECT_EQ(source, "<no refusal>");
    }
    // Refused or not, the run's single section must keep its old bytes.
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(joined(), before);
  }
  argument.settings_overrides = nullptr;
}

TEST_F(FamilyVar1Encrypt, Refusals) {
  // A null description is refused with this internal text before the sections are looked at.
  EXPECT_EQ(error_text([&] { assembler->encrypt_sections(nullptr, sections, false); }), "voren != NULL");

  add_section(main_section("IO"));
  // The options ask with key select 3. The pass refuses that value when the settings are empty.
  give_reader(true, 3);
  EXPECT_EQ(error_text([&] { assembler->encrypt_sections(root(""), sections, false); }),
            "Key Select 3 is not supported");
  // An options message without its device part is refused before the
  // security part is looked at.
  KESTRO_SOF_READER_TEST_ACCESS::set_option_data(reader, PB::OPTIONS());
  EXPECT_EQ(error_text([&] { assembler->encrypt_sections(root(""), sections, false); }), "option->has_device()");

  // The engine's length is 32 bits: a larger total is refused before any
  // byte is copied (the sizes here are claimed, not held).
  const DWORD held = sections[0]->front().size;
  // Two claimed sizes of 0x80000000 add up to 0x100000000 on their own, already beyond a 32-bit
  // length before the other blocks count.
  sections[0]->at(1).size = 0x80000000;
  sections[0]->at(2).size = 0x80000000;
  EXPECT_NE(error_text([&] {
              assembler->encrypt_sections(
                  root("<settings encryption=\"ON\" encryption_key_select=\"1\" encryption_update_ratio=\"0\"/>"),
                  sections, false);
            }).find("is too large to encrypt"),
            std::string::npos);
  // The true sizes are put back so the empty section below is the only fault left in the run.
  sections[0]->at(1).size = held;
  sections[0]->at(2).size = held;
  ASSERT_EQ(sections.size(), 1u) << "the sections stay as they were";

  // An empty section, with no blocks at all, is refused with this internal text.
  sections.push_back(new SECTION());
  KESTRO_TRACK_OBJECT(sections.back());
  EXPECT_EQ(error_text([&] {
              assembler->encrypt_sections(
                  root("<settings encryption=\"ON\" encryption_key_select=\"1\" encryption_update_ratio=\"0\"/>"),
                  sections, false);
            }),
            "bitstream->size()");
}

}  // namespace
