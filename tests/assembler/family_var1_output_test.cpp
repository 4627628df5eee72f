// The end of a run: merging and repacking the sections, their start offsets,
// the CMF and descriptor updates and the hand-out of the blocks as items or
// an ".rbf" file, and the final description.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "family_var1_maindesc_fixture.h"
#include "kestro_bitstream_analyzer.h"
#include "kestro_bitstream_builders.h"
#include "kestro_family_var1.h"
#include "kestro_test_child.h"
#include "kestro_test_files.h"
#include "sofgen.h"
#include "zip_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// The final description

class FamilyVar1FinalXml : public FamilyVar1Fixture<> {
 protected:
  // Tests the end of a run: the auto XML beside the output, section start offsets, merging, and
  // the hand-out of blocks as items or as a file. FamilyVar1FinalXml writes the final description
  // into a scratch directory. FamilyVar1Output builds each section as a tracked list of blocks,
  // paired by index with a tracker and made current on the assembler. These pairs are then passed
  // through assign_section_addresses, merge_sections and output_sections in that order.
  // output_sections empties the fixture's lists even when it fails, and TearDownSections frees
  // whatever is left.
  void SetUp() override {
    FamilyVar1Fixture::SetUp();
    new_assembler("tk5");
    root = parse_family_var1_description(minimal_bitstream_description());
    ASSERT_NE(root, nullptr);
  }
  void TearDown() override {
    // The standalone setting is global and some tests switch it on, so it is reset before the next
    // test.
    KESTRO_SETTING_MGR::set_standalone_exe(false);
    FamilyVar1Fixture::TearDown();
  }
  // Names the files in the scratch directory, to show what a call did or did not write.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  ScratchDir dir;
};

// Every extension after the first dot of the file name is dropped, so "out.a.b" becomes
// "out.auto.xml". A name with no extension gets the suffix added, and a dot in the directory part
// ("sub.d") is left alone.
TEST_F(FamilyVar1FinalXml, EveryExtensionOfTheOutputGivesWayToAutoXml) {
  struct CASE {
    std::string output;
    std::string written;  // empty: nothing written
  };
  for (const CASE& c : {CASE{"out.a.b", "out.auto.xml"}, CASE{"out.rbf", "out.auto.xml"}, CASE{"out", "out.auto.xml"},
                        CASE{"sub.d/out", "sub.d/out.auto.xml"}}) {
    SCOPED_TRACE(c.output);
    argument.write_auto_xml = 1;
    argument.output = dir.file(c.output);
    assembler->write_final_xml(root.get(), true);
    const std::string text = kestro_test_read_text(dir.path() + "/" + c.written);
    EXPECT_NE(text.find("<io_main_section"), std::string::npos) << text;
    // Three cases write the same name, so the file is removed so that each case reads only its own
    // output.
    std::filesystem::remove(dir.path() + "/" + c.written);
  }
}

// With the flag off, nothing is written and nothing is printed. With the flag on but no output
// path, only a warning is printed.
TEST_F(FamilyVar1FinalXml, NothingWithoutTheFlagAWarningWithoutAnOutput) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  argument.write_auto_xml = 0;
  argument.output = dir.path() + "/out.rbf";
  assembler->write_final_xml(root.get(), true);
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(printed_texts().empty());

  argument.write_auto_xml = 1;
  argument.output.clear();
  assembler->write_final_xml(root.get(), true);
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(printed_texts(),
            std::vector<std::string>{"Final XML is not generated because m_argument->output is empty"});
}

TEST_F(FamilyVar1FinalXml, Refusals) {
  argument.write_auto_xml = 1;
  // A bare dot is no extension to strip.
  argument.output = dir.path() + "/out.";
  expect_internal_error([&] { assembler->write_final_xml(root.get(), false); }, "temp.size() > 1");
  // A folder that cannot be created: the run must not go on as if written.
  argument.output = "/proc/kestro_no_such_dir/out.rbf";
  const std::string text = error_text([&] { assembler->write_final_xml(root.get(), false); });
  // The error text must begin with this message, which names the path the XML was meant to have.
  EXPECT_EQ(text.find("Could not write the final XML /proc/kestro_no_such_dir/out.auto.xml"), 0u) << text;
}

// ---------------------------------------------------------------------------
// Sections of a run

typedef std::vector<KESTRO_BITSTREAM_BLOCK> SECTION;

class FamilyVar1Output : public MainDescriptorTest {
 protected:
  void SetUp() override {
    MainDescriptorTest::SetUp();
    // Each test starts with no current tracker, one hashing thread and an ".rbf" output in the
    // scratch directory. The description with a firmware element serves the firmware runs.
    assembler->m_tracker = nullptr;
    argument.thread_count = 1;
    argument.output = dir.path() + "/out.rbf";
    fw_root = parse_family_var1_description("<voren><fw_file/></voren>");
    ASSERT_NE(fw_root, nullptr);
  }
  void TearDown() override {
    KESTRO_SETTING_MGR::set_standalone_exe(false);
    TearDownSections();
    for (KESTRO_DATA& item : items) delete[] item.data;
    items.clear();
    fw_root.reset();
    MainDescriptorTest::TearDown();
  }

  // Frees the sections still in the lists.
  void TearDownSections() {
    // The assembler's pointers are cleared first, so that it never points at lists that are about
    // to be freed.
    assembler->m_tracker = nullptr;
    assembler->m_section_bitstream = nullptr;
    // bitstreams[i] and trackers[i] belong together, so both are released at the same index.
    for (size_t i = 0; i < bitstreams.size(); ++i) {
      for (KESTRO_BITSTREAM_BLOCK& block : *bitstreams[i]) KESTRO_RELEASE_ARRAY(block.data);
      KESTRO_RELEASE_OBJECT(bitstreams[i]);
      KESTRO_RELEASE_OBJECT(trackers[i]);
    }
    bitstreams.clear();
    trackers.clear();
  }
  // An empty section of kind `name`, made current, as the section loop makes
  // it.
  SECTION& new_section(const std::string& name, ZAV_COMMON_XML_ENUM hash = ZAV_COMMON_XML_ENUM_SHA_256) {
    auto* section = new SECTION;
    KESTRO_TRACK_OBJECT(section);
    auto* record = new KESTRO_TRACKER;
    KESTRO_TRACK_OBJECT(record);
    record->bitstream_type_name = name;
    record->hash = hash;
    bitstreams.push_back(section);
    trackers.push_back(record);
    assembler->m_section_bitstream = section;
    assembler->m_tracker = record;
    return *section;
  }
  static void add_block(SECTION& section, KESTRO_BISTREAM_BLOCK_TYPE type, const std::vector<BYTE>& bytes) {
    section.emplace_back(type, bytes.data(), DWORD(bytes.size()));
  }
  // A CMF section of a `blocks` x 4 KB image.
  void add_cmf(DWORD blocks) {
    SOFGEN_CMF_IMAGE plan;
    plan.blocks = blocks;
    add_block(new_section("CMF"), KESTRO_CPU_BISTREAM_CMF_BLOCK, sofgen_cmf_image(plan));
  }
  // A packed main section of `count` blocks: the generator's main
  // descriptor, a signature descriptor and comment action blocks.
  void add_main(const std::string& name, DWORD count) {
    SECTION& section = new_section(name);
    std::vector<BYTE> descriptor(_4K_SIZE_);
    main_block()->copy_data(descriptor.data());
    add_block(section, KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, descriptor);
    add_block(section, KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK, std::vector<BYTE>(_4K_SIZE_));
    for (DWORD seed = 1; section.size() < count; ++seed)
      add_block(section, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, kestro_builders::comment_block(seed));
    // The tracker is marked the way merge_sections leaves it, with both descriptors found and the
    // fixture's main descriptor, so the section can go straight to output.
    KESTRO_TRACKER* record = trackers.back();
    record->found_main_descriptor = true;
    record->found_signature_descriptor = true;
    record->main_descriptor = tracker.main_descriptor;
  }

  // Forwards the fixture's own lists. output_sections empties them, which the tests then check.
  void output(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* description, bool is_fw, std::vector<KESTRO_DATA>* out,
              bool entire) {
    assembler->output_sections(description, bitstreams, trackers, is_fw, addresses, out, entire);
  }
  std::vector<BYTE> item_bytes() const {
    std::vector<BYTE> bytes;
    // Joins the items in order, giving the bytes that the run handed out.
    for (const KESTRO_DATA& item : items) bytes.insert(bytes.end(), item.data, item.data + item.size);
    return bytes;
  }
  bool printed_text(const std::string& text) const {
    const std::vector<std::string> texts = printed_texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  ScratchDir dir;
  FAMILY_VAR1_DESCRIPTION fw_root;
  std::vector<SECTION*> bitstreams;
  std::vector<KESTRO_TRACKER*> trackers;
  std::vector<DWORD> addresses;
  std::vector<KESTRO_DATA> items;
};

TEST_F(FamilyVar1Output, AddressesCountsAndItemsOfACmfIoCoreBitstream) {
  add_cmf(3);
  add_main("IO", 5);
  add_main("CORE", 3);
  // The CMF image is 3 × 4096 = 12288 bytes, so IO starts at 12288. IO's 5 blocks add 20480, so
  // CORE starts at 32768. The CMF section itself gets no entry.
  addresses = assembler->assign_section_addresses(bitstreams, trackers, false);
  EXPECT_EQ(addresses, (std::vector<DWORD>{12288, 32768}));

  output(document.get(), false, &items, false);
  EXPECT_TRUE(bitstreams.empty());
  EXPECT_TRUE(trackers.empty());
  EXPECT_TRUE(addresses.empty());
  EXPECT_EQ(assembler->m_tracker, nullptr);
  EXPECT_EQ(assembler->m_section_bitstream, nullptr);

  std::vector<uint32_t> types, sizes;
  for (const KESTRO_DATA& item : items) {
    types.push_back(item.type);
    sizes.push_back(item.size);
  }
  // Nine items: the CMF image as one 12288-byte item, then IO's five 4 KB blocks and CORE's three.
  EXPECT_EQ(types, (std::vector<uint32_t>{2, 3, 1, 1, 1, 1, 4, 1, 1}));
  EXPECT_EQ(sizes, (std::vector<uint32_t>{12288, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096}));
  // The CMF image counts the two sections behind it, under a fresh CRC.
  const BYTE* cmf = items[0].data;
  EXPECT_EQ(get_dword(cmf + 0x1F00), 2u);
  EXPECT_EQ(get_dword(cmf + 0x1FFC), kestro_builders::descriptor_crc(cmf + 0x1000, 0xFFC));
  // Each signature descriptor counts the sections behind its own: IO sees
  // {32768}, CORE none. Both main descriptors got their CRC.
  EXPECT_EQ(get_dword(items[2].data + 0xF00), 1u);
  EXPECT_EQ(get_dword(items[7].data + 0xF00), 0u);
  // The main descriptors are items 1 and 6, and each signature descriptor follows its own main
  // descriptor.
  for (size_t main : {1, 6}) {
    EXPECT_EQ(get_dword(items[main].data + 0xFFC), kestro_builders::descriptor_crc(items[main].data, 0xFFC)) << main;
    EXPECT_EQ(get_dword(items[main + 1].data + 0xFFC), kestro_builders::descriptor_crc(items[main + 1].data, 0xFFC))
        << main;
  }
}

// The same sections are handed out three ways: one item per block, one item for the whole image,
// and an ".rbf" file. All three must carry identical bytes.
TEST_F(FamilyVar1Output, FileEntireItemAndPerBlockItemsCarryTheSameBytes) {
  auto build = [&] {
    add_cmf(3);
    add_main("IO", 3);
    add_main("CORE", 2);
    addresses = assembler->assign_section_addresses(bitstreams, trackers, false);
  };
  build();
  output(document.get(), false, &items, false);
  const std::vector<BYTE> per_block = item_bytes();
  // 3 CMF blocks, plus 3 IO blocks, plus 2 CORE blocks make 8 × 4 KB.
  ASSERT_EQ(per_block.size(), size_t(8 * _4K_SIZE_));

  // An item list that holds something already keeps it.
  for (KESTRO_DATA& item : items) delete[] item.data;
  // An earlier item (size 1, type 9) that the run must leave in front of its own output.
  items.assign(1, KESTRO_DATA{1, new BYTE[1]{7}, 9});
  build();
  // With `entire` set, the whole image is appended as a single item after the earlier one.
  output(document.get(), false, &items, true);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].type, 1u);
  EXPECT_EQ(std::vector<BYTE>(items[1].data, items[1].data + items[1].size), per_block);

  build();
  argument.debug_bitstream = 1;
  // With no item list, the bytes go to the output file, and the debug flag adds a ".debug.dat"
  // dump beside it.
  output(document.get(), false, nullptr, false);
  const std::string file = kestro_test_read_text(argument.output);
  EXPECT_EQ(std::vector<BYTE>(file.begin(), file.end()), per_block);
  // The dump numbers the 4 KB blocks on across the sections: 3 of the CMF
  // image, then 3 and 2.
  const std::string dump = kestro_test_read_text(argument.output + ".debug.dat");
  // 8 blocks are numbered #0 to #7, so #8 must not appear.
  EXPECT_NE(dump.find("Block #7 "), std::string::npos);
  EXPECT_EQ(dump.find("Block #8 "), std::string::npos);
  // Only the intended files are there: no temporary stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

// The CMF image is 2 × 4096 = 8192 bytes, so IO would start at 8192. That is not above 2 × 4 KB,
// so it is refused.
TEST_F(FamilyVar1Output, AddressRulesAndListChecks) {
  add_cmf(2);
  add_main("IO", 2);
  expect_internal_error([&] { assembler->assign_section_addresses(bitstreams, trackers, false); },
                        "address > (2 * _4K_SIZE_) && ((address % _4K_SIZE_) == 0)");
  // A firmware run has no addresses.
  EXPECT_TRUE(assembler->assign_section_addresses(bitstreams, trackers, true).empty());

  // Repeating the last tracker makes the two lists differ in length, which both calls refuse.
  KESTRO_TRACKER* extra = trackers.back();
  trackers.push_back(extra);
  const std::string lists = "trackers.size() > 0 && trackers.size() == bitstreams.size()";
  expect_internal_error([&] { assembler->assign_section_addresses(bitstreams, trackers, false); }, lists);
  expect_internal_error([&] { assembler->merge_sections(bitstreams, trackers, true, 15, 240, false); }, lists);
  trackers.pop_back();

  // A CMF section is one image; an empty main section has no size.
  add_block(*bitstreams[0], KESTRO_CPU_BISTREAM_CMF_BLOCK, std::vector<BYTE>(_4K_SIZE_));
  expect_internal_error([&] { assembler->assign_section_addresses(bitstreams, trackers, false); },
                        "m_section_bitstream->size() == 1");
  // The extra block is removed, and an empty CORE section is swapped to the front, so the first
  // section checked has no blocks.
  KESTRO_RELEASE_ARRAY(bitstreams[0]->back().data);
  bitstreams[0]->pop_back();
  new_section("CORE");
  std::swap(bitstreams[0], bitstreams[2]);
  std::swap(trackers[0], trackers[2]);
  expect_internal_error([&] { assembler->assign_section_addresses(bitstreams, trackers, false); },
                        "m_section_bitstream->size()");
}

// A run whose second section fails must release what it already handed out, leave earlier items
// and an earlier file alone, and still empty the lists.
TEST_F(FamilyVar1Output, AFailureReleasesWhatTheRunHandedOutAndLeavesAnOldFile) {
  // The second section fails in the per-section pass, after the first one
  // has been handed out.
  auto build = [&](const std::string& second) {
    add_main("IO", 3);
    add_block(new_section(second), KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, kestro_builders::comment_block(9));
    addresses = assembler->assign_section_addresses(bitstreams, trackers, false);
  };
  // An item from before the run (size 1, type 9), which must be the only item left after the
  // failure.
  items.assign(1, KESTRO_DATA{1, new BYTE[1]{7}, 9});
  build("BAD");
  expect_internal_error([&] { output(document.get(), false, &items, false); },
                        "Unsupported main section descriptor type BAD");
  ASSERT_EQ(items.size(), 1u);
  // IO's items, handed out before "BAD" failed, have been removed, so only the earlier item
  // remains.
  EXPECT_EQ(items[0].type, 9u);
  EXPECT_TRUE(bitstreams.empty() && trackers.empty() && addresses.empty());
  EXPECT_EQ(assembler->m_tracker, nullptr);

  // The file of an earlier run stays as it was.
  {
    std::ofstream old(argument.output, std::ios::binary);
    old << "earlier";
  }
  build("CORE");
  // CORE's only block is freed and the section emptied, so the run fails before the old file is
  // replaced.
  KESTRO_RELEASE_ARRAY(bitstreams.back()->front().data);
  bitstreams.back()->clear();
  argument.debug_bitstream = 1;
  expect_internal_error([&] { output(document.get(), false, nullptr, false); },
                        "hex_file.size() && m_section_bitstream->size()");
  EXPECT_EQ(kestro_test_read_text(argument.output), "earlier");
  EXPECT_TRUE(bitstreams.empty() && trackers.empty());

  // A firmware run needs its firmware element, and the firmware element a
  // firmware run.
  build("CORE");
  argument.debug_bitstream = 0;
  // A firmware run under the ordinary description is refused, as is an ordinary run under the
  // firmware description.
  expect_internal_error([&] { output(document.get(), true, nullptr, false); }, "!is_fw");
  build("CORE");
  expect_internal_error([&] { output(fw_root.get(), false, nullptr, false); }, "is_fw");
  EXPECT_EQ(kestro_test_read_text(argument.output), "earlier");
}

TEST_F(FamilyVar1Output, AFailedRbfWriteIsAnErrorAndLeavesTheOldFile) {
  {
    std::ofstream old(argument.output, std::ios::binary);
    old << "earlier";
  }
  add_main("IO", 4);
  addresses = assembler->assign_section_addresses(bitstreams, trackers, false);
  // The size limit allows 12 KB while IO needs 4 × 4096 = 16384 bytes, so the write fails. The
  // result of the check made inside comes back as `status`.
  const int status = with_file_size_limit(3 * _4K_SIZE_, [&] {
    const std::string text = error_text([&] { output(document.get(), false, nullptr, false); });
    return text.find("RBF file " + argument.output) == 0 && bitstreams.empty();
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(kestro_test_read_text(argument.output), "earlier");
}

// A firmware run writes its data block followed by a manifest block, 2 × 4 KB in all, and writes
// an ".mfest" file named after the image beside it.
TEST_F(FamilyVar1Output, FirmwareFileGetsItsManifestBlockAfterTheWholeImage) {
  argument.output = dir.path() + "/image.fw";
  SECTION& section = new_section("FW");
  const std::vector<BYTE> block = kestro_builders::data_block(3);
  add_block(section, KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK, block);
  output(fw_root.get(), true, nullptr, false);
  const std::string file = kestro_test_read_text(argument.output);
  ASSERT_EQ(file.size(), size_t(2 * _4K_SIZE_));
  EXPECT_EQ(file.substr(0, _4K_SIZE_), std::string(block.begin(), block.end()));
  // The manifest block is recognised by "MFST" at offset 4 inside the second block.
  EXPECT_EQ(file.substr(_4K_SIZE_ + 4, 4), "MFST");
  EXPECT_NE(kestro_test_read_text(dir.path() + "/image.mfest").find("[image]"), std::string::npos);
}

// Each case builds a CMF section and an IO section, then merges them. It checks where the main
// descriptor lands, whether a hash block is added, the packed block count and the printed warning.
TEST_F(FamilyVar1Output, MergeRepacksHashesAndFindsTheMainDescriptor) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  const std::string off_warning =
      "Data is not hashed/routed (Hash Block is not inserted) because the option had been disabled";
  const std::string no_data_warning = "No data to be hashed/routed";
  struct CASE {
    const char* name;
    ZAV_COMMON_XML_ENUM hash;
    bool comment_first;  // a comment piece in front of the main descriptor
    DWORD comments;      // comment pieces behind the descriptors
    bool hash_block;     // a hash block is expected
    DWORD main_index;
    std::string warning;
  };
  for (const CASE& c : {CASE{"hashed", ZAV_COMMON_XML_ENUM_SHA_256, false, 2, true, 0, ""},
                        CASE{"sha384", ZAV_COMMON_XML_ENUM_SHA_384, false, 1, true, 0, ""},
                        CASE{"off", ZAV_COMMON_XML_ENUM_OFF, true, 2, false, 1, off_warning},
                        CASE{"none", ZAV_COMMON_XML_ENUM_SHA_NONE, false, 2, false, 0, off_warning},
                        CASE{"descriptors only", ZAV_COMMON_XML_ENUM_SHA_256, false, 0, false, 0, no_data_warning}}) {
    SCOPED_TRACE(c.name);
    printed.clear();
    add_cmf(3);
    SECTION& section = new_section("IO", c.hash);
    // Added before the descriptor, this comment puts the main descriptor at index 1, as the "off"
    // case expects.
    if (c.comment_first) assembler->add_comment_action("first");
    std::vector<BYTE> descriptor(_4K_SIZE_);
    main_block()->copy_data(descriptor.data());
    add_block(section, KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, descriptor);
    add_block(section, KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK, std::vector<BYTE>(_4K_SIZE_));
    trackers.back()->found_signature_descriptor = true;
    for (DWORD i = 0; i < c.comments; ++i) assembler->add_comment_action("comment " + std::to_string(i));
    // The comment pieces behind the descriptors share one block.
    const size_t packed_size = (c.comment_first ? 1 : 0) + 2 + (c.comments ? 1 : 0);

    assembler->merge_sections(bitstreams, trackers, true, 15, 240, false);
    EXPECT_TRUE(trackers.back()->found_main_descriptor);
    EXPECT_EQ(trackers.back()->main_descriptor_index, c.main_index);
    bool any_hash_block = false;
    for (const KESTRO_BITSTREAM_BLOCK& block : section) {
      EXPECT_EQ(block.size, _4K_SIZE_);
      any_hash_block |= block.type == KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK ||
                        block.type == KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK;
    }
    EXPECT_EQ(any_hash_block, c.hash_block);
    EXPECT_EQ(section.size(), packed_size + (c.hash_block ? 1 : 0));
    // The first hash block's digest starts the chain in the main descriptor.
    const BYTE* main = section[c.main_index].data;
    // Any change in the 32 bytes at offset 192, compared with the descriptor as built, shows that
    // a digest was written.
    const bool digest_written = std::memcmp(main + 192, descriptor.data() + 192, 32) != 0;
    EXPECT_EQ(digest_written, c.hash_block);
    // The CMF image stays as loaded.
    EXPECT_EQ(bitstreams[0]->size(), 1u);
    EXPECT_EQ(bitstreams[0]->front().size, 3 * _4K_SIZE_);
    EXPECT_EQ(printed_text(c.warning), !c.warning.empty());
    EXPECT_TRUE(printed_text("Merging section(s) ..."));
    // The sections are freed between cases, so each case merges only its own.
    TearDownSections();
  }
}

// A second main descriptor in a section is refused once the first has been found, and a section
// with no blocks is refused.
TEST_F(FamilyVar1Output, MergeRefusals) {
  std::vector<BYTE> descriptor(_4K_SIZE_);
  main_block()->copy_data(descriptor.data());
  SECTION& two = new_section("IO");
  add_block(two, KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, descriptor);
  add_block(two, KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, descriptor);
  expect_internal_error([&] { assembler->merge_sections(bitstreams, trackers, true, 15, 240, false); },
                        "!m_tracker->found_main_descriptor");
  TearDownSections();

  new_section("IO");
  expect_internal_error([&] { assembler->merge_sections(bitstreams, trackers, true, 15, 240, false); },
                        "m_section_bitstream is empty");
}

TEST_F(FamilyVar1Output, MergedBitstreamPassesTheAnalyserAndDoesNotDependOnThreads) {
  PB::OPTIONS options = default_options();
  options.mutable_device()->set_device_init_clock_hz(25000000);
  set_image(&options);
  // The builder's CMF image is of the full SDM kind and hashes with SHA-384.
  assembler->m_sdm_feature = ZAV_COMMON_XML_ENUM_FULL;
  std::vector<BYTE> descriptor(_4K_SIZE_);
  main_block()->copy_data(descriptor.data());
  // The run's bytes with `threads` hashing workers.
  auto run = [&](DWORD threads) {
    argument.thread_count = threads;
    add_cmf(3);
    for (const std::string name : {"IO", "CORE"}) {
      SECTION& section = new_section(name, ZAV_COMMON_XML_ENUM_SHA_384);
      add_block(section, KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, descriptor);
      add_block(section, KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK, std::vector<BYTE>(_4K_SIZE_));
      trackers.back()->found_signature_descriptor = true;
      trackers.back()->main_descriptor = tracker.main_descriptor;
      // Forty comments of 3000 characters give each section enough blocks to need hashing across
      // several blocks.
      for (DWORD i = 0; i < 40; ++i) assembler->add_comment_action(std::string(3000, char('a' + i % 26)));
    }
    assembler->merge_sections(bitstreams, trackers, true, 15, 240, false);
    addresses = assembler->assign_section_addresses(bitstreams, trackers, false);
    EXPECT_EQ(addresses.size(), 2u);
    output(document.get(), false, &items, false);
    const std::vector<BYTE> bytes = item_bytes();
    for (KESTRO_DATA& item : items) delete[] item.data;
    items.clear();
    return bytes;
  };
  const std::vector<BYTE> bytes = run(1);
  // Eight hashing workers must produce exactly the bytes that one worker produced.
  EXPECT_EQ(run(8), bytes);

  std::vector<KESTRO_BITSTREAM_BLOCK> read;
  KESTRO_BITSTREAM_INFO info;
  DWORD hash = 0;
  // The analyser reads the merged image back for the family, and the test expects it to raise
  // nothing.
  EXPECT_EQ(error_text([&] {
              KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(bytes.data(), DWORD(bytes.size()), "tuskar", 2, read, info,
                                                           hash, false, true);
            }),
            "<no error>");
  // The analyser must report SHA-384 as the hash of the image.
  EXPECT_EQ(hash, DWORD(ZAV_COMMON_XML_ENUM_SHA_384));
  // The analyser's copies of the blocks are the caller's to release.
  for (KESTRO_BITSTREAM_BLOCK& b : read) KESTRO_RELEASE_ARRAY(b.data);
}

}  // namespace
