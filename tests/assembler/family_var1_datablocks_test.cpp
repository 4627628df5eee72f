// The automatic set-up actions and data blocks of a section, and the blocks
// of one data group with its group descriptor cut into pieces.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_common_action.h"
#include "kestro_family_var1.h"
#include "kestro_test_bytes.h"
#include "zav_holv.h"
#include "zav_voren.h"

namespace {

// Byte buffers the assembler's blocks are compared against; the `+` used on them below joins two
// buffers end to end.
typedef std::vector<BYTE> BYTES;

// Writes each word with put_dword at offset 4*i, so the result is four bytes per word in the given
// order, e.g. {22, 1000} gives eight bytes: the code, then the size.
BYTES dwords(std::initializer_list<DWORD> words) {
  BYTES bytes(words.size() * 4);
  size_t i = 0;
  for (DWORD word : words) put_dword(bytes.data() + 4 * i++, word);
  return bytes;
}

// An action of `size` bytes: code, size, then the filler byte.
BYTES action(DWORD code, DWORD size, BYTE filler = 0) {
  // The size dword counts the whole action, header included, so the filler starts at byte 8:
  // action(CNOC_SEND, 12, 3) is eight header bytes and four bytes of 3. A size below 8 would
  // shrink the buffer into the header itself, which is why the 6-byte case in SplitRefusals is
  // built with dwords instead.
  BYTES bytes = dwords({code, size});
  bytes.resize(size, filler);
  return bytes;
}

// Action codes, each written as an action's first dword; the messages checked below print them by
// their action names.
const DWORD CNOC_SEND = 22, SECTOR_GROUP = 23, SETUP_DECOMP = 21, SETUP_LIBRARIES = 31, SETUP_S4 = 38;
const DWORD HPS_DOWNLOAD = 43;

// A block group whose descriptor, channel outputs and 2-D set-up data are
// given by the test.
class FAKE_GROUP : public VOREN_IBLOCK_GROUP {
 public:
  // Returned whole by copy_descriptor; the group step reads its size first and decides from it
  // whether to split.
  BYTES descriptor;
  // Channel output per index 0 and 1; get_thread_data copies the first `size` bytes, so the caller
  // must not ask for more than get_thread_data_size reported.
  BYTES thread[2];
  // Per-direction 2-D set-up bytes; an empty direction yields no set-up blocks.
  BYTES setup_2d[2];
  BYTE mcast = 0;

  void add_array(VOREN_IARRAY*, DWORD) override {}
  void add_block(VOREN_IBLOCK*, DWORD) override {}
  void set_names(const std::string&, const std::string&) override {}
  void set_interleave(bool) override {}
  // Handed out by reference, so the assembler can set the flag on this group.
  BYTE& multicast_flag() override { return mcast; }
  void add_active_frames(DWORD, DWORD, DWORD, DWORD, DWORD, const std::string&, bool) override {}
  void collect(bool) override {}
  DWORD get_thread_data_size(DWORD dc) override { return static_cast<DWORD>(thread[dc].size()); }
  void get_thread_data(BYTE* dst, DWORD size, DWORD dc) override {
    std::copy(thread[dc].begin(), thread[dc].begin() + size, dst);
  }
  DWORD get_descriptor_size() override { return static_cast<DWORD>(descriptor.size()); }
  void copy_descriptor(BYTE* dst, DWORD size) override {
    std::copy(descriptor.begin(), descriptor.begin() + size, dst);
  }
  DWORD get_2d_setup_size(DWORD dir) override { return static_cast<DWORD>(setup_2d[dir].size()); }
  // Copies the whole vector whatever the caller expects, so `dst` must hold at least
  // get_2d_setup_size(dir) bytes.
  DWORD get_2d_setup_data(BYTE* dst, DWORD dir) override {
    std::copy(setup_2d[dir].begin(), setup_2d[dir].end(), dst);
    return static_cast<DWORD>(setup_2d[dir].size());
  }
};

// Lets one assembler write its blocks into the local `blocks` list, so each test reads the output
// straight from that list.
class FamilyVar1DataBlocks : public FamilyVar1Fixture<> {
 protected:
  void SetUp() override {
    FamilyVar1Fixture::SetUp();
    argument.family_pcf = "tuskar";
    set_up_shipped("tk5", minimal_bitstream_description("<settings/>"));
    // The assembler appends every block it makes to this vector, which is what bytes(), types()
    // and codes() read.
    assembler->m_section_bitstream = &blocks;
    assembler->m_tracker = &tracker;
    // The section kind decides which automatic actions a data group gets; SectorListBeforeTheData
    // changes it per case.
    tracker.bitstream_type_name = "IO";
    printed.clear();
  }
  void TearDown() override {
    // The block arrays are freed before the parsed section and the base fixture go, so no tracked
    // array outlives the test.
    release_blocks();
    section.reset();
    FamilyVar1Fixture::TearDown();
  }
  void release_blocks() {
    // Each block owns its data array; clearing afterwards makes index 0 the next block written, so
    // a test can check a second run with the same indices.
    for (KESTRO_BITSTREAM_BLOCK& block : blocks) KESTRO_RELEASE_ARRAY(block.data);
    blocks.clear();
  }

  // at() throws for an index past the end, so a missing block fails the test instead of reading
  // beyond the list.
  BYTES bytes(size_t i) const { return BYTES(blocks.at(i).data, blocks.at(i).data + blocks.at(i).size); }
  std::vector<DWORD> types() const {
    std::vector<DWORD> list;
    for (const KESTRO_BITSTREAM_BLOCK& block : blocks) list.push_back(block.type);
    return list;
  }
  // The action code of each block, 0 for a data block.
  std::vector<DWORD> codes() const {
    std::vector<DWORD> list;
    for (const KESTRO_BITSTREAM_BLOCK& block : blocks)
      list.push_back(block.type == KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK ? get_dword(block.data) : 0);
    return list;
  }
  // One (type, size) pair per entry, in the order the assembler recorded them; the tests use it to
  // see which payload sizes were logged for encryption.
  std::vector<std::pair<DWORD, DWORD>> encryption_info() const {
    std::vector<std::pair<DWORD, DWORD>> list;
    for (const KESTRO_ENCRYPTION_DATA_INFO& entry : assembler->m_encryption_data_info)
      list.push_back({static_cast<DWORD>(entry.type), entry.size});
    return list;
  }
  // Messages print only in a stand-alone run, where an internal error ends
  // the process: only calls that succeed run this way.
  template <class F>
  void printing(F&& call) {
    KESTRO_SETTING_MGR::set_standalone_exe(true);
    call();
    KESTRO_SETTING_MGR::set_standalone_exe(false);
  }
  bool printed_text(const std::string& text) const {
    // A substring match over every printed message, so a check passes if any one message contains
    // the text.
    for (const std::string& t : printed_texts())
      if (t.find(text) != std::string::npos) return true;
    return false;
  }
  static DWORD holv_type(const std::string& name) {
    DWORD type = 0;
    // Looks the name up with the first argument 2; an unsupported name fails the test and yields
    // type 0.
    EXPECT_TRUE(HOLV_MANAGER::check_type_name_supported(2, name, &type, nullptr));
    return type;
  }
  BYTE* tracked(const BYTES& content) {
    // Registered with the array tracker, so it has to be freed with KESTRO_RELEASE_ARRAY, either
    // by the test or by the assembler once it takes the pointer into a block.
    BYTE* data = new BYTE[content.size()];
    KESTRO_TRACK_ARRAY(data);
    std::copy(content.begin(), content.end(), data);
    return data;
  }

  // The data element `text` (one of an IO section's children).
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data_element(const std::string& text) {
    // The parsed tree is kept in `section`, so the returned element stays valid until TearDown
    // resets it.
    section = parse_family_var1_description("<voren><bitstream><io_main_section>" + text +
                                            "</io_main_section></bitstream></voren>");
    EXPECT_NE(section, nullptr);
    auto* data = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*>(
        section->bitstream.at(0)->get_childs().at(0)->get_childs().at(0));
    EXPECT_NE(data, nullptr);
    // The database's current CNT kind is the one of the data, as when the
    // section's children are walked.
    if (data != nullptr) {
      EXPECT_TRUE(assembler->is_data_element(data->get_sub_class_type()));
    }
    return data;
  }
  // Reads the <settings/> element that set_up_shipped created; attributes written here change how
  // later group steps behave.
  ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings() { return root->settings.front(); }
  // Runs the data-group step for `data` over the one group `group`.
  void add_group(ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data, FAKE_GROUP& one_group,
                 std::vector<KESTRO_DATA>* startup = nullptr) {
    std::vector<VOREN_IBLOCK_GROUP*> groups = {&one_group};
    // The step advances `iter` past the groups it uses, so ending at groups.end() shows that it
    // took exactly the one group.
    std::vector<VOREN_IBLOCK_GROUP*>::const_iterator iter = groups.begin();
    // The fixture's startup_count goes to every call, so it keeps counting across add_group calls
    // in one test.
    assembler->add_data_group_blocks(data, iter, groups.end(), settings(), startup, startup_count);
    EXPECT_TRUE(iter == groups.end());
  }

  // Owns the parsed description that data_element points into.
  FAMILY_VAR1_DESCRIPTION section;
  KESTRO_TRACKER tracker;
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
  DWORD startup_count = 0;
};

// ---------------------------------------------------------------------------
// Set-up actions

TEST_F(FamilyVar1DataBlocks, SetupLibrariesBySdmFeature) {
  // Five library values; a sixth is refused at the end of this test.
  script.lib_values = std::vector<DWORD>{0x1111, 0x2222, 0x3333, 0x4444, 0x55555};
  script.direction_values = std::vector<DWORD>{0xA0, 0xB0};
  // The first four values take two bytes each and the fifth a full dword: a 12-byte header (code,
  // size, direction) plus 8 plus 4 gives the size 24.
  const BYTES libraries = BYTES{0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44} + dwords({0x55555});
  assembler->m_sdm_feature = ZAV_COMMON_XML_ENUM_LITE;
  printing([&] { assembler->create_setup_libraries_action(); });
  ASSERT_EQ(blocks.size(), 2u);
  // One action per direction, told apart by the third dword, 0 and then 1.
  EXPECT_EQ(bytes(0), dwords({SETUP_LIBRARIES, 24, 0}) + libraries);
  EXPECT_EQ(bytes(1), dwords({SETUP_LIBRARIES, 24, 1}) + libraries);
  EXPECT_EQ(blocks[0].type, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  EXPECT_TRUE(printed_text("Auto-Action SETUP_LIBRARIES_ACTION (EAST)"));
  release_blocks();

  assembler->m_sdm_feature = ZAV_COMMON_XML_ENUM_FULL;
  assembler->create_setup_libraries_action();
  ASSERT_EQ(blocks.size(), 2u);
  // The FULL feature appends the two direction values: 24 + 2 * 4 = 32.
  EXPECT_EQ(bytes(1), dwords({SETUP_LIBRARIES, 32, 1}) + libraries + dwords({0xA0, 0xB0}));
  release_blocks();

  // No libraries leave the slots zero.
  script.lib_values = std::vector<DWORD>{};
  assembler->m_sdm_feature = ZAV_COMMON_XML_ENUM_LITE;
  assembler->create_setup_libraries_action();
  // With no libraries the 12 payload bytes stay zero: the same size 24, three zero dwords.
  EXPECT_EQ(bytes(0), dwords({SETUP_LIBRARIES, 24, 0, 0, 0, 0}));
  release_blocks();

  script.lib_values = std::vector<DWORD>(6, 1);
  expect_internal_error([&] { assembler->create_setup_libraries_action(); }, "lib_count <= 5");
}

TEST_F(FamilyVar1DataBlocks, SetupS4PieceAndItsLimit) {
  // 4088 data bytes plus the 8-byte header fill exactly 4096.
  script.s4_setup = BYTES(4088, 0x5A);
  assembler->create_setup_s4_action(assembler->m_generator);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(bytes(0), dwords({SETUP_S4, 4096}) + BYTES(4088, 0x5A));

  // 4092 + 8 = 4100 exceeds 4096, and the message reports that total.
  script.s4_setup = BYTES(4092, 0x5A);
  expect_internal_error([&] { assembler->create_setup_s4_action(assembler->m_generator); },
                        "Action cannot be more than 4K size (4100)");
  // A size near 2^32 is refused before anything is allocated, not wrapped
  // into a small piece.
  script.s4_setup_size = 0xFFFFFFFC;
  expect_internal_error([&] { assembler->create_setup_s4_action(assembler->m_generator); },
                        "Action cannot be more than 4K size (2147483647)");
  // Zero bytes and a size that is not a multiple of four are both refused by the same check.
  for (DWORD size : {0u, 6u}) {
    script.s4_setup_size = size;
    expect_internal_error([&] { assembler->create_setup_s4_action(assembler->m_generator); },
                          "data_size > 0 && (data_size % 4) == 0");
  }
  expect_internal_error([&] { assembler->create_setup_s4_action(nullptr); }, "generator != NULL");
  // None of the refusals added a block; only the first call's action remains.
  EXPECT_EQ(blocks.size(), 1u);
}

// 5000 bytes of 2-D library: per direction one SETUP_DECOMP_ACTION saying 2
// and two set-up blocks, the second holding 904 bytes and zeros.
TEST_F(FamilyVar1DataBlocks, SetupDecompOfTheLibrary) {
  BYTES lib(5000);
  // The pattern i * 7 + 1 wraps modulo 256, so a piece that is misplaced or shifted would not
  // compare equal.
  for (size_t i = 0; i < lib.size(); ++i) lib[i] = BYTE(i * 7 + 1);
  script.lib_2d = lib;
  printing([&] { assembler->create_setup_decomp_action(assembler->m_generator, nullptr, ""); });
  // Three blocks per direction: the action, then 4096 bytes, then the remaining 5000 - 4096 = 904
  // bytes.
  EXPECT_EQ(types(), (std::vector<DWORD>{0x2010C, 0x10E, 0x10E, 0x2010C, 0x1010E, 0x1010E}));
  EXPECT_EQ(bytes(0), dwords({SETUP_DECOMP, 24, 2, 0, 4, 0}));
  EXPECT_EQ(bytes(3), dwords({SETUP_DECOMP, 24, 2, 1, 4, 0}));
  EXPECT_EQ(bytes(1), BYTES(lib.begin(), lib.begin() + 4096));
  // The second piece is padded with 4096 - 904 = 3192 zero bytes to a full block.
  EXPECT_EQ(bytes(2), BYTES(lib.begin() + 4096, lib.end()) + BYTES(4096 - 904));
  EXPECT_EQ(blocks[1].name, "SETUP_DATA");
  EXPECT_EQ(bytes(5), bytes(2));
  // Each direction logs the library's real size of 5000, not the padded 8192.
  EXPECT_EQ(encryption_info(), (std::vector<std::pair<DWORD, DWORD>>{{0x10E, 5000}, {0x1010E, 5000}}));
  EXPECT_TRUE(printed_text("Auto-insert 2D lib data (WEST)"));
}

// Sector information differs per direction; an empty direction is skipped.
TEST_F(FamilyVar1DataBlocks, SetupDecompOfSectorInformation) {
  FAKE_GROUP group;
  group.setup_2d[0] = BYTES(12, 0x33);
  // Only setup_2d[0] has bytes, so direction 1 gives no blocks; the header counts a single set-up
  // block.
  assembler->create_setup_decomp_action(nullptr, &group, "");
  EXPECT_EQ(types(), (std::vector<DWORD>{0x2010C, 0x10E}));
  EXPECT_EQ(bytes(0), dwords({SETUP_DECOMP, 24, 1, 0, 8, 0}));
  // A group together with a data name is refused, and so is a call with neither a generator nor a
  // group.
  expect_internal_error([&] { assembler->create_setup_decomp_action(nullptr, &group, "CRAM"); },
                        "(generator != NULL && group == NULL) || (generator == NULL && group != NULL && "
                        "data_type.empty())");
  expect_internal_error([&] { assembler->create_setup_decomp_action(nullptr, nullptr, ""); },
                        "(generator != NULL && group == NULL) || (generator == NULL && group != NULL && "
                        "data_type.empty())");
}

// A code book goes out for each new run of a data name whose code book
// differs from the last one sent; a name without one changes only the run.
TEST_F(FamilyVar1DataBlocks, CodeBooksByDataNameOrder) {
  script.codebooks[holv_type("CRAM")] = BYTES(100, 0xC1);
  script.codebooks[holv_type("ERAM")] = BYTES(200, 0xE1);
  struct CASE {
    std::vector<std::string> names;
    std::vector<DWORD> sizes;  // the first set-up block's entry of each code book written
  };
  const CASE cases[] = {
      {{"CRAM", "CRAM", "ERAM", "CRAM"}, {100, 200, 100}},
      {{"CRAM", "BBUS", "CRAM"}, {100}},
  };
  for (const CASE& c : cases) {
    // Both last-type fields and the encryption list are reset so each case starts as a new pass.
    assembler->m_last_data_type.clear();
    assembler->m_last_codebook_data_type.clear();
    assembler->m_encryption_data_info.clear();
    for (const std::string& name : c.names)
      assembler->create_setup_decomp_action(assembler->m_generator, nullptr, name);
    std::vector<DWORD> written;
    // A code book written logs its size twice, so stepping by two reads one entry per code book.
    for (size_t i = 0; i < assembler->m_encryption_data_info.size(); i += 2) {
      written.push_back(assembler->m_encryption_data_info[i].size);
    }
    EXPECT_EQ(written, c.sizes);
    release_blocks();
  }
  // Its bytes and kind.
  assembler->m_last_data_type.clear();
  assembler->m_last_codebook_data_type.clear();
  printing([&] { assembler->create_setup_decomp_action(assembler->m_generator, nullptr, "ERAM"); });
  // One action and one set-up block per direction.
  ASSERT_EQ(blocks.size(), 4u);
  // The header counts one set-up block, since 200 bytes fit in a single block.
  EXPECT_EQ(bytes(0), dwords({SETUP_DECOMP, 24, 1, 0, 2, 0}));
  // The 200 code-book bytes are padded with zeros to 4096.
  EXPECT_EQ(bytes(1), BYTES(200, 0xE1) + BYTES(4096 - 200));
  EXPECT_TRUE(printed_text("Auto-insert SETUP_DECOMP action for GZIP codebook for data ERAM"));
  expect_internal_error([&] { assembler->create_setup_decomp_action(assembler->m_generator, nullptr, "NOSUCH"); },
                        "Cannot find HOLV block type from data type name NOSUCH");
}

TEST_F(FamilyVar1DataBlocks, DataBlocksByName) {
  std::vector<BYTE*> data = {tracked(BYTES(4096, 1)), tracked(BYTES(4096, 2))};
  std::vector<DWORD> routing;
  KESTRO_FAMILY_VAR1::append_routings(routing, 1, true);
  KESTRO_FAMILY_VAR1::append_routings(routing, 1, false);
  // append_routings with true gives 0 and with false gives 1.
  EXPECT_EQ(routing, (std::vector<DWORD>{0, 1}));
  assembler->add_data_blocks(data, routing, "HEX_FIRMWARE");
  // Both vectors are emptied: the assembler has taken the arrays into its blocks.
  EXPECT_TRUE(data.empty() && routing.empty());
  data = {tracked(BYTES(4096, 3)), tracked(BYTES(4096, 4))};
  routing = {1, 0};
  // Routing {1, 0} makes the first CRAM block the routing-1 one, so the block types follow the
  // routing order given rather than a fixed order.
  assembler->add_data_blocks(data, routing, "CRAM");
  EXPECT_EQ(types(), (std::vector<DWORD>{0x4, 0x10004, 0x1010D, 0x10D}));
  EXPECT_EQ(blocks[0].name, "");
  EXPECT_EQ(blocks[1].name, "");
  EXPECT_EQ(blocks[2].name, "CRAM");
  // The array with routing 0, the second one given, keeps its bytes unchanged.
  EXPECT_EQ(bytes(3), BYTES(4096, 4));

  data = {tracked(BYTES(4096))};
  routing = {2};
  expect_internal_error([&] { assembler->add_data_blocks(data, routing, "CRAM"); },
                        "*j == VOREN_BLOCK_ROUTING_FIFO0 || *j == VOREN_BLOCK_ROUTING_FIFO1");
  routing = {0, 0};
  expect_internal_error([&] { assembler->add_data_blocks(data, routing, "CRAM"); },
                        "data.size() > 0 && data.size() == routing.size()");
  std::vector<BYTE*> none;
  std::vector<DWORD> no_routing;
  expect_internal_error([&] { assembler->add_data_blocks(none, no_routing, "CRAM"); },
                        "data.size() > 0 && data.size() == routing.size()");
  // After these refusals the array is still held by `data`, so the test frees it itself.
  KESTRO_RELEASE_ARRAY(data[0]);

  BYTE* setup = tracked(BYTES(8));
  std::string name = "SETUP_DATA";
  expect_internal_error(
      [&] { assembler->add_setup_data_blocks(setup, 8, KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, name); },
      "block_type == KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK || block_type == KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK");
  // Both arguments are taken by reference: the pointer goes to the new block and the caller's name
  // string is cleared.
  assembler->add_setup_data_blocks(setup, 8, KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK, name);
  EXPECT_EQ(setup, nullptr);
  EXPECT_EQ(name, "");
  EXPECT_EQ(blocks.back().name, "SETUP_DATA");
}

TEST_F(FamilyVar1DataBlocks, CnocSendIsTheWritersAction) {
  auto* send = new ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION;
  send->write_attribute_enum("type", ZAV_COMMON_XML_ENUM_SECTOR);
  auto* header = new ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMAND_HEADER;
  header->write_attribute_enum("format", ZAV_COMMON_XML_ENUM_WRINCINT);
  header->write_attribute_enum("message", ZAV_COMMON_XML_ENUM_UNICAST);
  header->write_attribute_value("x", 0);
  header->write_attribute_value("y", 0);
  send->add_child(header);
  send->add_child(new ZAV_COMMON_XML_VOREN_ASSEMBLER_IPC_DATA);
  // Test mode is set on the generator's parameters before the assembler's call, so both paths
  // below see it.
  assembler->m_generator->get_mgr_param()->tk_cnoc_test_mode = 1;
  assembler->create_cnoc_send(send);
  std::vector<KESTRO_BITSTREAM_BLOCK> expected;
  // The same element is encoded again by the shared action builder with the assembler's database
  // and modes, and the two outputs must be byte-for-byte equal.
  KESTRO_COMMON_ACTION::create_cnoc_send_action(send, expected, assembler->m_database, assembler->m_fw_cnt_type,
                                                assembler->m_one_cnoc_mode, true);
  // Released only after both encodings have read it.
  ZAV_COMMON_XML_ELEMENT::release(send);
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_EQ(bytes(0), BYTES(expected[0].data, expected[0].data + expected[0].size));
  // This array belongs to `expected`, not to `blocks`, so release_blocks would not free it.
  KESTRO_RELEASE_ARRAY(expected[0].data);
}

// ---------------------------------------------------------------------------
// Group descriptor splitting

// Descriptors of more than 3840 bytes: A, S, C, S, E and A, S, C, S.
TEST_F(FamilyVar1DataBlocks, SplitMovesTheTailBehindTheData) {
  const BYTES a = action(CNOC_SEND, 1000, 0xA), s1 = action(SECTOR_GROUP, 1000, 0x1), c = action(CNOC_SEND, 1000, 0xC),
              s2 = action(SECTOR_GROUP, 1000, 0x2), e = action(CNOC_SEND, 400, 0xE);
  BYTES post;
  // 5 * 1000 - 600 = 4400: the first piece is A alone, everything from the first S to the end of
  // the last S (3000 bytes) stays one piece, and E after the last S is moved into `post`.
  printing([&] { assembler->split_group_descriptor((a + s1 + c + s2 + e).data(), 4400, post); });
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(bytes(0), a);
  EXPECT_EQ(bytes(1), s1 + c + s2);
  EXPECT_EQ(post, e);
  EXPECT_TRUE(printed_text("Early termination of action splitting because found SECTOR_GROUP_ACTION (1000 Bytes)"));
  // The tail is later written as its own block, after the group's data.
  printing([&] { assembler->add_post_group_descriptor(post, 4400); });
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(bytes(2), e);
  EXPECT_TRUE(printed_text("Add CNOC_SEND_ACTION to post-GroupDescriptor (400 Bytes)"));
  release_blocks();

  post.clear();
  printed.clear();
  // With nothing after the last S, `post` stays empty and the message says so.
  printing([&] { assembler->split_group_descriptor((a + s1 + c + s2).data(), 4000, post); });
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(bytes(1), s1 + c + s2);
  EXPECT_TRUE(post.empty());
  EXPECT_TRUE(printed_text("No action can be splitted from back"));
}

TEST_F(FamilyVar1DataBlocks, SplitWithoutTail) {
  // No SECTOR_GROUP_ACTION: one piece per action.
  BYTES post;
  const BYTES a = action(CNOC_SEND, 1000);
  // Four 1000-byte actions with no S give four blocks of one action each.
  assembler->split_group_descriptor((a + a + a + a).data(), 4000, post);
  EXPECT_EQ(blocks.size(), 4u);
  EXPECT_TRUE(post.empty());
  release_blocks();
  // The only SECTOR_GROUP_ACTION is last: still one piece each.
  assembler->split_group_descriptor((a + a + a + action(SECTOR_GROUP, 1000)).data(), 4000, post);
  EXPECT_EQ(codes(), (std::vector<DWORD>{CNOC_SEND, CNOC_SEND, CNOC_SEND, SECTOR_GROUP}));
  EXPECT_TRUE(post.empty());
}

TEST_F(FamilyVar1DataBlocks, SplitRefusals) {
  const BYTES a = action(CNOC_SEND, 1000), s = action(SECTOR_GROUP, 1000);
  struct CASE {
    BYTES desc;
    std::string error;
  };
  const CASE cases[] = {
      // From the first to the last S more than 4096 bytes.
      {a + s + action(CNOC_SEND, 2200) + s + a,
       "Illegal action size 4200 at offset 1000 [Action: SECTOR_GROUP_ACTION]"},
      {a + dwords({CNOC_SEND, 6}) + a + a + a, "Illegal action size 6 at offset 1000 [Action: CNOC_SEND_ACTION]"},
      {a + action(77, 5000) + a + a, "Illegal action size 5000 at offset 1000 [Action: UNKNOWN_ACTION { 77 or 0x4D }]"},
      {a + action(HPS_DOWNLOAD, 1000) + a + a,
       "Should not expect there is SETUP_DECOMP_ACTION or HPS_DOWNLOAD_ACTION in GroupDescriptor, but found "
       "HPS_DOWNLOAD_ACTION"},
      {a + s + action(SETUP_DECOMP, 1000) + a,
       "Should not expect there is SETUP_DECOMP_ACTION or HPS_DOWNLOAD_ACTION in Group descriptor, but found "
       "SETUP_DECOMP_ACTION"},
      // The last action runs past the end.
      {a + a + a + dwords({CNOC_SEND, 1000}) + BYTES(992 - 100), "(offset + action_size) <= desc_size"},
      {a + s + a + dwords({CNOC_SEND, 1000}) + BYTES(892), "backward_offset == desc_size"},
      {a + a + a + a + BYTES(4), "(offset + 8) <= desc_size"},
  };
  for (const CASE& c : cases) {
    BYTES post;
    expect_internal_error(
        [&] { assembler->split_group_descriptor(c.desc.data(), static_cast<DWORD>(c.desc.size()), post); }, c.error);
    release_blocks();
  }
}

// The post-group walk is bounded by the post-group bytes, not only by the
// descriptor they came from.
TEST_F(FamilyVar1DataBlocks, PostGroupWalkRefusals) {
  struct CASE {
    BYTES post;
    std::string error;
  };
  const CASE cases[] = {
      {dwords({CNOC_SEND, 64}), "(offset + action_size) <= DWORD(post_desc_data.size())"},
      {action(CNOC_SEND, 16) + dwords({CNOC_SEND}), "(offset + 8) <= DWORD(post_desc_data.size())"},
      {action(SECTOR_GROUP, 16),
       "Should not expect there is SECTOR_GROUP_ACTION, SETUP_DECOMP_ACTION or HPS_DOWNLOAD_ACTION in Group "
       "descriptor, but found SECTOR_GROUP_ACTION"},
      {dwords({CNOC_SEND, 4}), "Illegal action size 4 at offset 0 [Action: CNOC_SEND_ACTION]"},
  };
  for (const CASE& c : cases) {
    expect_internal_error([&] { assembler->add_post_group_descriptor(c.post, 4096); }, c.error);
    release_blocks();
  }
  // The post data is 16 bytes, but the descriptor size passed in is only 8, and that bound is
  // checked too.
  expect_internal_error([&] { assembler->add_post_group_descriptor(action(CNOC_SEND, 16), 8); },
                        "(offset + action_size) <= desc_size");
}

// ---------------------------------------------------------------------------
// The blocks of one data group

TEST_F(FamilyVar1DataBlocks, DescriptorWholeOrSplit) {
  FAKE_GROUP group;
  group.thread[0] = BYTES(100, 0xD0);
  group.thread[1] = BYTES(5000, 0xD1);
  // Exactly 3840 bytes stays whole as the first block.
  group.descriptor = action(CNOC_SEND, 3840);
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* cram = data_element("<cram><info x=\"0\" y=\"0\"/></cram>");
  printing([&] { add_group(cram, group); });
  // 100 bytes give one block for thread 0 and 5000 bytes give two for thread 1.
  EXPECT_EQ(types(), (std::vector<DWORD>{0x2010C, 0x10D, 0x1010D, 0x1010D}));
  EXPECT_EQ(bytes(0), group.descriptor);
  EXPECT_EQ(blocks[1].name, "CRAM");
  // The logged sizes are the thread sizes, 100 and 5000.
  EXPECT_EQ(encryption_info(), (std::vector<std::pair<DWORD, DWORD>>{{0x10D, 100}, {0x1010D, 5000}}));
  EXPECT_TRUE(printed_text("CRAM group data ..."));
  release_blocks();

  const BYTES a = action(CNOC_SEND, 1000), s = action(SECTOR_GROUP, 1000), e = action(CNOC_SEND, 844);
  group.descriptor = a + s + a + s + e;  // 3844 bytes
  printing([&] { add_group(cram, group); });
  // Above 3840 the descriptor is split: A, then S+A+S, the data blocks, and E last.
  EXPECT_EQ(types(), (std::vector<DWORD>{0x2010C, 0x2010C, 0x10D, 0x1010D, 0x1010D, 0x2010C}));
  EXPECT_EQ(bytes(1), s + a + s);
  EXPECT_EQ(bytes(5), e);
  EXPECT_TRUE(printed_text("Add post-GroupDescriptor after config data"));
  release_blocks();

  // Without group descriptors only the data goes in: no descriptor and no
  // start-up piece.
  settings()->write_attribute_string("group_descriptor", "OFF");
  // A start-up piece is offered, but with descriptors off it is left in the vector.
  std::vector<KESTRO_DATA> startup = {KESTRO_DATA{12, tracked(action(CNOC_SEND, 12)), 1}};
  add_group(cram, group, &startup);
  EXPECT_EQ(types(), (std::vector<DWORD>{0x10D, 0x1010D, 0x1010D}));
  EXPECT_EQ(startup.size(), 1u);
  KESTRO_RELEASE_ARRAY(startup[0].data);
  release_blocks();

  settings()->write_attribute_string("group_descriptor", "ON");
  group.descriptor = BYTES(6);
  // Six bytes is below the 8-byte minimum and not a multiple of four.
  expect_internal_error([&] { add_group(cram, group); }, "desc_size >= 8 && (desc_size % 4) == 0");
  std::vector<VOREN_IBLOCK_GROUP*> none;
  std::vector<VOREN_IBLOCK_GROUP*>::const_iterator iter = none.begin();
  // An empty range of groups is refused before any block is made.
  expect_internal_error(
      [&] { assembler->add_data_group_blocks(cram, iter, none.end(), settings(), nullptr, startup_count); },
      "group_iter != voren_data_groups.end()");
}

// AGGRESSIVE_ON: the first CRAM element of a pass takes two start-up pieces,
// every later one at most one.
TEST_F(FamilyVar1DataBlocks, CramStartupPiecesOfAPass) {
  FAKE_GROUP group;
  group.thread[0] = BYTES(16, 1);
  group.descriptor = action(CNOC_SEND, 16);
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* cram = data_element("<cram><info x=\"0\" y=\"0\"/></cram>");
  assembler->m_cram_startup = ZAV_COMMON_XML_ENUM_AGGRESSIVE_ON;
  std::vector<KESTRO_DATA> startup;
  // Each piece is tagged at byte 8, the first filler byte, so its place in the output shows which
  // piece went out.
  for (BYTE tag : {1, 2, 3}) {
    const BYTES piece = action(CNOC_SEND, 12, tag);
    startup.push_back(KESTRO_DATA{12, tracked(piece), 1});
  }
  // The first call takes pieces 1 and 2 from the front of the vector and leaves piece 3.
  add_group(cram, group, &startup);
  EXPECT_EQ(types(), (std::vector<DWORD>{0x2010C, 0x2010C, 0x2010C, 0x10D}));
  EXPECT_EQ(bytes(0)[8], 1);
  EXPECT_EQ(bytes(1)[8], 2);
  EXPECT_EQ(startup.size(), 1u);
  release_blocks();
  // The second call takes only piece 3, which empties the vector.
  add_group(cram, group, &startup);
  EXPECT_EQ(types(), (std::vector<DWORD>{0x2010C, 0x2010C, 0x10D}));
  EXPECT_EQ(bytes(0)[8], 3);
  EXPECT_TRUE(startup.empty());
  EXPECT_EQ(startup_count, 2u);
}

// BBUS and REGSCAN always get a sector list with repeat factor 1, ERAM one
// with 8 in PR and ASIC sections only.
TEST_F(FamilyVar1DataBlocks, SectorListBeforeTheData) {
  FAKE_GROUP group;
  group.thread[0] = BYTES(16, 1);
  group.descriptor = action(CNOC_SEND, 16);
  struct CASE {
    const char* tag;
    const char* section;
    int repeat;  // 0: no sector list
  };
  const CASE cases[] = {
      {"bbus", "IO", 1}, {"regscan", "IO", 1}, {"eram", "PR", 8}, {"eram", "ASIC", 8}, {"eram", "IO", 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + c.section);
    tracker.bitstream_type_name = c.section;
    // data_element replaces `section` on each pass, so the element is parsed again for each case.
    ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data =
        data_element(std::string("<") + c.tag + "><info linear_index=\"0\"/></" + c.tag + ">");
    add_group(data, group);
    if (c.repeat == 0) {
      // No sector list: just the descriptor action and one data block.
      EXPECT_EQ(codes(), (std::vector<DWORD>{CNOC_SEND, 0}));
    } else {
      std::vector<KESTRO_BITSTREAM_BLOCK> expected;
      // Built by the shared action builder with the case's repeat factor, so the first block must
      // match it byte for byte.
      KESTRO_COMMON_ACTION::create_sector_list_action(data->info, expected, assembler->m_database, false, false,
                                                      c.repeat);
      ASSERT_EQ(expected.size(), 1u);
      EXPECT_EQ(bytes(0), BYTES(expected[0].data, expected[0].data + expected[0].size));
      KESTRO_RELEASE_ARRAY(expected[0].data);
    }
    release_blocks();
  }
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* empty = data_element("<bbus/>");
  // An element with no info entries is refused.
  expect_internal_error([&] { add_group(empty, group); },
                        "sector_list_data != NULL && sector_list_data->info.size() != 0");
}

// The pass's first data element carries the 2-D libraries and S4 data of the
// whole pass; its own 2-D sector information follows.
TEST_F(FamilyVar1DataBlocks, PassSetupActionsGoInFrontOnce) {
  script.lib_values = std::vector<DWORD>{1};
  script.lib_2d = BYTES(64, 0x2D);
  script.s4_setup = BYTES(8, 0x54);
  // FULL adds the direction values to each library action; the two ON settings enable the 2-D and
  // S4 set-up.
  assembler->m_sdm_feature = ZAV_COMMON_XML_ENUM_FULL;
  settings()->write_attribute_string("two_d_compression", "ON");
  settings()->write_attribute_string("enable_s4", "ON");
  FAKE_GROUP group;
  group.thread[0] = BYTES(16, 1);
  group.descriptor = action(CNOC_SEND, 16);
  group.setup_2d[1] = BYTES(20, 0x5E);
  // With this flag set, the group step puts the pass's set-up first; the check below expects the
  // step to clear it.
  tracker.pass_data_flags = 1;
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* cram = data_element("<cram><info x=\"0\" y=\"0\"/></cram>");
  add_group(cram, group);
  // Libraries for both directions, library decomp and data per direction, S4, then the group's own
  // decomp and data, then the descriptor action and the data.
  EXPECT_EQ(codes(), (std::vector<DWORD>{SETUP_LIBRARIES, SETUP_LIBRARIES, SETUP_DECOMP, 0, SETUP_DECOMP, 0, SETUP_S4,
                                         SETUP_DECOMP, 0, CNOC_SEND, 0}));
  // The fifth dword, 8, matches the sector-information header in SetupDecompOfSectorInformation
  // rather than the library's 4; the fourth dword is 1, since only setup_2d[1] has bytes.
  EXPECT_EQ(get_dword(blocks[7].data + 16), 8u);  // the sector information, east only
  EXPECT_EQ(get_dword(blocks[7].data + 12), 1u);
  EXPECT_EQ(tracker.pass_data_flags, 0);
  release_blocks();
  // Later elements of the pass: only their own sector information.
  add_group(cram, group);
  // With the flag now clear, only the group's own sector information, descriptor and data remain.
  EXPECT_EQ(codes(), (std::vector<DWORD>{SETUP_DECOMP, 0, CNOC_SEND, 0}));
}

}  // namespace
