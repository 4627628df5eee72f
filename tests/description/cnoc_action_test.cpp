// CNoC send, casting, sector-list and delay writers on the shipped devices.
#include <functional>

#include "expansion_test_support.h"

namespace {

using CnocAction = ExpansionTest;
using SEND = ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION;
using HEADER = ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMAND_HEADER;
using DATA_WORD = ZAV_COMMON_XML_VOREN_ASSEMBLER_IPC_DATA;
using CAST = ZAV_COMMON_XML_VOREN_ASSEMBLER_CASTING_ACTION;
using ADDRESS = ZAV_COMMON_XML_VOREN_ASSEMBLER_ADDRESS;
using EXCEPT = ZAV_COMMON_XML_VOREN_ASSEMBLER_EXCEPT_ADDRESS;
using INFO = ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO;

// An IPC data word whose value is the element's text; "5" and "0x06" become data words 5 and 6 in
// the broadcast test.
DATA_WORD* data_word(const char* value) {
  auto* word = new DATA_WORD;
  word->write_string(value);
  return word;
}

// A casting element of the given tag (multicast or filter) with its attributes and child
// addresses.
CAST* cast(ZAV_COMMON_XML_ENUM tag, ATTRIBUTES attributes, std::initializer_list<ZAV_COMMON_XML_ELEMENT*> children) {
  return holding(with(new CAST(tag), attributes), children);
}

// An address in the x/y form, which the writers map to CNoC coordinates through the database.
ADDRESS* address(const char* x, const char* y) { return with(new ADDRESS, {{"x", x}, {"y", y}}); }

// The CNoC word of (cnoc_x, cnoc_y).
uint32_t word_of(uint32_t cnoc_x, uint32_t cnoc_y) { return ((cnoc_y << 6) | cnoc_x) << 20; }

// check_address_xy returns true for the x/y form and false for the CNoC form. A mixed set, a lone
// x and an empty set are all refused with one message that carries the caller's file and line.
TEST_F(CnocAction, AddressFormIsXyOrCnocNeverBothOrNeither) {
  const std::string refused =
      "Invalid address input at file caller.cpp line 7: You must either define { \"x\", \"y\" } or { \"cnoc_x\", "
      "\"cnoc_y\" }";
  struct {
    ATTRIBUTES given;
    int expected;  // 1 x/y form, 0 CNoC form, -1 refused
  } cases[] = {
      {{{"x", "1"}, {"y", "0"}}, 1},
      {{{"cnoc_x", "6"}, {"cnoc_y", "1"}}, 0},
      {{{"x", "1"}, {"y", "0"}, {"cnoc_x", "6"}}, -1},
      {{{"x", "1"}}, -1},
      {{}, -1},
  };
  for (const auto& c : cases) {
    ADDRESS* element = own(with(new ADDRESS, c.given));
    if (c.expected < 0)
      expect_internal_error([&] { KESTRO_COMMON_ACTION::check_address_xy(element, "caller.cpp", 7); }, refused);
    else
      EXPECT_EQ(KESTRO_COMMON_ACTION::check_address_xy(element, "caller.cpp", 7), c.expected == 1);
  }
}

// The piece is action code 22, then its byte size (36 for nine words), the route, a fourth word
// that is 0 here, the header words and the data words.
TEST_F(CnocAction, BroadcastSendOfOneHeaderAndTwoDataWords) {
  KESTRO_DATABASE* db = layout("tuskar", "tk5");
  SEND* send = own(holding(
      new SEND,
      {with(new HEADER,
            {{"x", "1"}, {"y", "0"}, {"message", "BROADCAST"}, {"format", "WR"}, {"tlen", "2"}, {"address", "0x1000"}}),
       data_word("5"), data_word("0x06")}));
  // Traced: word A is word_of(6, 1) = 0x04600000, and BROADCAST adds 0x00010000. In word B, WR is
  // 3 and tlen 2 at bit 5 adds 0x40, giving 0x43.
  KESTRO_COMMON_ACTION::create_cnoc_send_action(send, blocks, db, ZAV_COMMON_XML_ENUM_SECTOR, false, false);
  // Route: both sides of the SECTOR kind; word A: BROADCAST to CNoC (6, 1);
  // word B: WR, tlen 2, register 1.
  EXPECT_EQ(words(), (std::vector<uint32_t>{22, 36, 3, 0, 0x04610000, 0x00010043, 0x1000, 5, 6}));
}

// Without a header, the route comes from the direction attribute alone: WEST | TEST_EAST gives 9,
// matched without regard to case, and iossm_branch ON adds bit 24.
TEST_F(CnocAction, RouteFromDirectionAndIossmBranch) {
  KESTRO_DATABASE* db = layout("tuskar", "tk5");
  struct {
    ATTRIBUTES send;
    uint32_t route;
  } given[] = {
      {{{"direction", "WEST|TEST_EAST"}}, 9},
      {{{"direction", "west|test_east"}, {"iossm_branch", "ON"}}, 0x01000009},
  };
  for (const auto& c : given) {
    SEND* send = own(holding(with(new SEND, c.send), {data_word("1")}));
    KESTRO_COMMON_ACTION::create_cnoc_send_action(send, blocks, db, ZAV_COMMON_XML_ENUM_SECTOR, false, false);
    // Five words, 20 bytes: code, size, route, 0, and the single data word.
    EXPECT_EQ(words(blocks.size() - 1), (std::vector<uint32_t>{22, 20, c.route, 0, 1}));
  }
  // An IO header sets the branch unless the attribute says OFF; IO (0, 0)
  // sits west at CNoC (20, 0).
  for (const char* branch : {"", "OFF"}) {
    // IO (0, 0) is west, so the route is 1. With no iossm_branch attribute an IO send adds bit 24;
    // OFF keeps it clear.
    SEND* send = own(holding(with(new SEND, {{"type", "IO"}}),
                             {with(new HEADER, {{"x", "0"}, {"y", "0"}, {"message", "UNICAST"}, {"format", "RD"}})}));
    if (*branch) send->write_attribute_string("iossm_branch", branch);
    KESTRO_COMMON_ACTION::create_cnoc_send_action(send, blocks, db, ZAV_COMMON_XML_ENUM_SECTOR, false, false);
    EXPECT_EQ(words(blocks.size() - 1).at(2), *branch ? 1u : 0x01000001u) << branch;
  }
}

// Refusals cover a missing direction, a tlen of 1024 or more, an info of 4096 or more in a header
// or an IPC_HDR0, an IPC_HDR0 left without a kind, and a command header mixed with IPC header
// parts.
TEST_F(CnocAction, SendRefusals) {
  KESTRO_DATABASE* db = layout("tuskar", "tk5");
  auto header = [](const char* info, const char* tlen) {
    return with(new HEADER,
                {{"x", "0"}, {"y", "0"}, {"message", "UNICAST"}, {"format", "WR"}, {"info", info}, {"tlen", tlen}});
  };
  auto hdr0 = [](const char* info) {
    return with(new ZAV_COMMON_XML_VOREN_ASSEMBLER_IPC_HDR0,
                {{"x", "0"}, {"y", "0"}, {"message", "UNICAST"}, {"type", "SECTOR"}, {"info", info}});
  };
  // Each case is built just before its call: an internal error releases
  // every tracked element.
  struct {
    const char* what;
    std::function<SEND*()> send;
    std::string error;
  } cases[] = {
      {"no header, no direction", [&] { return holding(new SEND, {data_word("1")}); },
       "Not able to auto-determine CNOC_SEND's direction. You need to manually define it"},
      {"tlen", [&] { return holding(new SEND, {header("0", "1024")}); },
       "action->command_header.at(0)->attribute.tlen < 1024"},
      // info shares word A with the message and the node: 12 bits only.
      {"header info", [&] { return holding(new SEND, {header("4096", "0")}); },
       "action->command_header.at(0)->attribute.info < 4096"},
      {"IPC_HDR0 info", [&] { return holding(new SEND, {hdr0("4096")}); },
       "action->ipc_hdr0.at(0)->attribute.info < 4096"},
      // IPC_HDR0 is completed without a kind: its own type must give one.
      {"IPC_HDR0 without a kind",
       [&] {
         return holding(
             with(new SEND, {{"direction", "WEST"}}),
             {with(new ZAV_COMMON_XML_VOREN_ASSEMBLER_IPC_HDR0, {{"x", "0"}, {"y", "0"}, {"message", "UNICAST"}})});
       },
       "Missing Sector CNT information to get_xy_address_info()"},
      {"header beside IPC_HDR1",
       [&] {
         return holding(new SEND, {header("0", "0"), new ZAV_COMMON_XML_VOREN_ASSEMBLER_IPC_HDR1});
       },
       "action->ipc_hdr0.size() == 0 && action->ipc_hdr1.size() == 0 && action->ipc_hdr2.size() == 0"},
  };
  for (const auto& c : cases) {
    SEND* send = own(c.send());
    SCOPED_TRACE(c.what);
    expect_internal_error(
        [&] {
          KESTRO_COMMON_ACTION::create_cnoc_send_action(send, blocks, db, ZAV_COMMON_XML_ENUM_SECTOR, false, false);
        },
        c.error);
  }
  // A refused send appends no piece.
  EXPECT_TRUE(blocks.empty());
  // The largest info still fits.
  SEND* send = own(holding(new SEND, {header("4095", "1023")}));
  KESTRO_COMMON_ACTION::create_cnoc_send_action(send, blocks, db, ZAV_COMMON_XML_ENUM_SECTOR, false, false);
  // Traced: info 4095 sits at bit 4 over word_of(2, 1), where header (0, 0) lands, and UNICAST
  // adds no bit.
  EXPECT_EQ(words(blocks.size() - 1).at(4), (4095u << 4) | word_of(2, 1));
}

// With IPC_HDR0 to IPC_HDR3 given, each becomes one word in document order; the hdr3 fields 0xFFF,
// 15 and 0xFFFF fill 12 + 4 + 16 bits, giving 0xFFFFFFFF.
TEST_F(CnocAction, SingleHeaderWordsInDocumentOrder) {
  KESTRO_DATABASE* db = layout("tuskar", "tk2");
  auto* hdr3 =
      with(new ZAV_COMMON_XML_VOREN_ASSEMBLER_IPC_HDR3, {{"operation", "0xFFF"}, {"id", "15"}, {"data", "0xFFFF"}});
  auto* hdr2 = new ZAV_COMMON_XML_VOREN_ASSEMBLER_IPC_HDR2;
  hdr2->write_string("0xABCD");
  SEND* send = own(holding(
      with(new SEND, {{"sync_after", "5"}, {"type", "UIB"}}),
      {with(new ZAV_COMMON_XML_VOREN_ASSEMBLER_IPC_HDR0,
            {{"cnoc_x", "46"}, {"cnoc_y", "9"}, {"message", "UNICAST"}, {"source", "LSM"}, {"info", "3"}}),
       with(new ZAV_COMMON_XML_VOREN_ASSEMBLER_IPC_HDR1, {{"format", "WRINCINT"}, {"tlen", "1023"}, {"addr_reg", "7"}}),
       hdr2, hdr3, data_word("9")}));
  // Traced: route 2 is east and sync_after 5 fills the fourth word. info 3 sits at bit 4 of word
  // A. WRINCINT is 6, with tlen 1023 at bit 5 and addr_reg 7 at bit 16.
  KESTRO_COMMON_ACTION::create_cnoc_send_action(send, blocks, db, ZAV_COMMON_XML_ENUM_SECTOR, false, false);
  // UIB (1, 1) at CNoC (46, 9) is east; the CNoC form learns its kind
  // from the database.
  EXPECT_EQ(words(), (std::vector<uint32_t>{22, 36, 2, 5, 1 | (3 << 4) | word_of(46, 9), 6 | (1023 << 5) | (7 << 16),
                                            0xABCD, 0xFFFFFFFF, 9}));
  // The call also writes the resolved kind back into the element's address.
  EXPECT_EQ(send->ipc_hdr0[0]->attribute.xy_address.type, ZAV_COMMON_XML_ENUM_UIB);
}

// A delay piece is code 0x18, byte size 12, then the 32-bit cycle count in little-endian order.
TEST_F(CnocAction, DelayPieceCarriesItsCycles) {
  auto* delay = own(new ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_DELAY_ACTION);
  auto* cycles = new ZAV_COMMON_XML_VOREN_ASSEMBLER_DELAY_CYCLES;
  cycles->write_string("0x12345678");
  delay->add_child(cycles);
  KESTRO_COMMON_ACTION::create_cnoc_delay_action(delay, blocks);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(std::vector<BYTE>(blocks[0].data, blocks[0].data + blocks[0].size),
            (std::vector<BYTE>{0x18, 0, 0, 0, 0x0C, 0, 0, 0, 0x78, 0x56, 0x34, 0x12}));
}

TEST_F(CnocAction, FiltersAndMulticasts) {
  KESTRO_DATABASE* db = layout("tuskar", "tk5");
  // Writes one casting piece (filter code 20 or multicast code 19) and returns its words. Word 2
  // counts west addresses in its low half and east ones in its high half; word 3 does the same for
  // test sides.
  auto write = [&](CAST* action, ZAV_COMMON_XML_ENUM fw = ZAV_COMMON_XML_ENUM__INVALID__) {
    KESTRO_COMMON_ACTION::create_casting_action(own(action), blocks, db, false, false, fw, "caller.cpp", 7);
    return words(blocks.size() - 1);
  };
  // An empty filter: four zero counts.
  EXPECT_EQ(write(cast(ZAV_COMMON_XML_ENUM_MCAST_FILTER_ACTION, {}, {})), (std::vector<uint32_t>{20, 16, 0, 0}));
  // In network order: (2, 1) west before (44, 1) east.
  EXPECT_EQ(write(cast(ZAV_COMMON_XML_ENUM_MCAST_FILTER_ACTION, {{"type", "SECTOR"}},
                       {address("3", "0"), address("0", "0")})),
            (std::vector<uint32_t>{20, 24, 0x00010001, 0, 0x04200000, 0x06C00000}));
  // The firmware's kind stands in for a missing type.
  EXPECT_EQ(write(cast(ZAV_COMMON_XML_ENUM_MULTICAST_ACTION, {}, {address("1", "0")}), ZAV_COMMON_XML_ENUM_IO),
            (std::vector<uint32_t>{19, 20, 0x00010000, 0, word_of(52, 0)}));
  // IO (1, 0) is CNoC (52, 0), on the east; with neither a type nor a firmware kind, the same
  // multicast is refused.
  expect_internal_error([&] { write(cast(ZAV_COMMON_XML_ENUM_MULTICAST_ACTION, {}, {address("1", "0")})); },
                        "Invalid CNT (0x0000001F) at file caller.cpp line 7");

  // Every sector; a repeated EXCEPT_ADDRESS finds nothing the second time.
  std::vector<uint32_t> all = write(cast(ZAV_COMMON_XML_ENUM_MULTICAST_ACTION, {{"type", "LSM"}}, {}));
  // Four west sectors at CNoC x 2 and 6 and four east ones at 40 and 44 make word 2 0x00040004,
  // and size 48 covers twelve words.
  EXPECT_EQ(all,
            (std::vector<uint32_t>{19, 48, 0x00040004, 0, word_of(2, 1), word_of(6, 1), word_of(2, 2), word_of(6, 2),
                                   word_of(40, 1), word_of(44, 1), word_of(40, 2), word_of(44, 2)}));
  // Sector (1, 1) is CNoC (6, 2), the one address dropped below.
  auto except = [] { return with(new EXCEPT, {{"x", "1"}, {"y", "1"}}); };
  // The west count falls to 3 and the size to 44; the second EXCEPT_ADDRESS is not refused.
  std::vector<uint32_t> fewer =
      write(cast(ZAV_COMMON_XML_ENUM_MULTICAST_ACTION, {{"type", "SECTOR"}}, {except(), except()}));
  EXPECT_EQ(fewer, (std::vector<uint32_t>{19, 44, 0x00040003, 0, word_of(2, 1), word_of(6, 1), word_of(2, 2),
                                          word_of(40, 1), word_of(44, 1), word_of(40, 2), word_of(44, 2)}));
  // A filter accepts no EXCEPT_ADDRESS at all.
  expect_internal_error(
      [&] {
        write(cast(ZAV_COMMON_XML_ENUM_MCAST_FILTER_ACTION, {{"type", "SECTOR"}}, {except()}));
      },
      "action->except_address.size() == 0");
}

// A multicast with no type and no addresses on tk2 covers every kind.
TEST_F(CnocAction, MulticastOfEveryKindLeavesOutTheSdmCell) {
  KESTRO_DATABASE* db = layout("tuskar", "tk2");
  CAST* action = own(cast(ZAV_COMMON_XML_ENUM_MULTICAST_ACTION, {}, {}));
  KESTRO_COMMON_ACTION::create_casting_action(action, blocks, db, false, false, ZAV_COMMON_XML_ENUM__INVALID__,
                                              "caller.cpp", 7);
  // 5 sectors (the SDM cell is none), 6 AIB, 2 IO, 4 UIB and 1 DIB.
  const std::vector<uint32_t> piece = words();
  // Four leading words plus one per address, 18 in all; the two side counts also add up to 18.
  ASSERT_EQ(piece.size(), 4u + 18u);
  EXPECT_EQ((piece[2] & 0xFFFF) + (piece[2] >> 16), 18u);
  EXPECT_EQ(std::count(piece.begin(), piece.end(), word_of(63, 63)), 0);
  EXPECT_EQ(std::count(piece.begin(), piece.end(), word_of(24, 10)), 1);  // the DIB
  // CNoC x 31 is west and 32 east.
  const auto west_end = piece.begin() + 4 + (piece[2] & 0xFFFF);
  EXPECT_NE(std::find(piece.begin() + 4, west_end, word_of(31, 2)), west_end);
  EXPECT_NE(std::find(west_end, piece.end(), word_of(32, 2)), piece.end());

  // A DIB address by kind name.
  CAST* dib = own(cast(ZAV_COMMON_XML_ENUM_MCAST_FILTER_ACTION, {{"type", "DIB"}}, {address("0", "0")}));
  KESTRO_COMMON_ACTION::create_casting_action(dib, blocks, db, false, false, ZAV_COMMON_XML_ENUM__INVALID__,
                                              "caller.cpp", 7);
  // One west DIB address at CNoC (24, 10), in 20 bytes.
  EXPECT_EQ(words(1), (std::vector<uint32_t>{20, 20, 1, 0, word_of(24, 10)}));
}

// On the second family both sectors fall west, so word 2 is 2 with no east count; (2, 0) maps to
// (6, 1) and (0, 1) to (2, 2).
TEST_F(CnocAction, SecondFamilyIsWestOnly) {
  KESTRO_DATABASE* db = layout("wiralunde", "wl6");
  CAST* action =
      own(cast(ZAV_COMMON_XML_ENUM_MCAST_FILTER_ACTION, {{"type", "SECTOR"}}, {address("2", "0"), address("0", "1")}));
  KESTRO_COMMON_ACTION::create_casting_action(action, blocks, db, false, false, ZAV_COMMON_XML_ENUM__INVALID__,
                                              "caller.cpp", 7);
  EXPECT_EQ(words(), (std::vector<uint32_t>{20, 24, 2, 0, word_of(6, 1), word_of(2, 2)}));
}

// The two flags of the side look-up: test sectors split off, or everything
// west.
TEST_F(CnocAction, TestSidesAndForcedWest) {
  KESTRO_DATABASE* db = layout("tuskar", "tk_minichip");
  struct {
    bool force_west, test_side;
    uint32_t west_east, test_west_east;
  } cases[] = {
      {false, true, 0x00010000, 0x00010001},  // (2, 1) test west, (6, 1) test east, (40, 1) east
      {true, true, 3, 0},
      {false, false, 0x00010002, 0},
  };
  // With the test split, word 2 counts only (40, 1) as east, and word 3 counts one of each test
  // side. Forced west puts all three in word 2's low half with no test split. With neither flag,
  // the count is two west and one east.
  for (const auto& c : cases) {
    CAST* action = own(cast(ZAV_COMMON_XML_ENUM_MCAST_FILTER_ACTION, {{"type", "SECTOR"}},
                            {address("0", "0"), address("1", "0"), address("2", "0")}));
    KESTRO_COMMON_ACTION::create_casting_action(action, blocks, db, c.force_west, c.test_side,
                                                ZAV_COMMON_XML_ENUM__INVALID__, "caller.cpp", 7);
    const std::vector<uint32_t> piece = words(blocks.size() - 1);
    EXPECT_EQ(piece.at(2), c.west_east) << c.force_west << c.test_side;
    EXPECT_EQ(piece.at(3), c.test_west_east) << c.force_west << c.test_side;
  }
}

// Builds the INFO entries the sector-list writer takes.
class SectorList : public CnocAction {
 protected:
  INFO* info_at(KESTRO_DATABASE* db, uint32_t x, uint32_t y, ATTRIBUTES more = {}) {
    INFO* info = own(with(new INFO, more));
    info->attribute.xy_address.x = x;
    info->attribute.xy_address.y = y;
    // The database resolves the x/y address as a SECTOR before the INFO is used.
    db->get_xy_address_info(true, info->attribute.xy_address, "SECTOR");
    return info;
  }
};

TEST_F(SectorList, RepeatFactorRepeatsWordsAndCounts) {
  KESTRO_DATABASE* db = layout("tuskar", "tk5");
  std::vector<INFO*> group = {info_at(db, 3, 0), info_at(db, 0, 0)};
  // With repeat factor 8, each address word appears eight times and both side counts are 8. The
  // size is (4 + 16) × 4 = 80, and (0, 0) at (2, 1) comes first as the west one.
  KESTRO_COMMON_ACTION::create_sector_list_action(group, blocks, db, false, false, 8);
  std::vector<uint32_t> expected = {28, 80, 0x00080008, 0};
  expected.insert(expected.end(), 8, word_of(2, 1));
  expected.insert(expected.end(), 8, word_of(44, 1));
  EXPECT_EQ(words(), expected);

  // Sequences place the sectors; their sides come from the INFO.
  std::vector<INFO*> placed = {info_at(db, 3, 0, {{"group_sector_sequence", "1"}, {"cnoc_dir", "TEST_EAST"}}),
                               info_at(db, 0, 0, {{"group_sector_sequence", "0"}, {"cnoc_dir", "WEST"}})};
  // With sequences, sequence 0 (the (0, 0) sector at (2, 1)) comes first; WEST counts 1 in word 2
  // and TEST_EAST counts 1 in the high half of word 3.
  KESTRO_COMMON_ACTION::create_sector_list_action(placed, blocks, db, false, false, 1);
  EXPECT_EQ(words(1), (std::vector<uint32_t>{28, 24, 1, 0x00010000, word_of(2, 1), word_of(44, 1)}));
}

TEST_F(SectorList, SequencesMustBeDistinctAndAllOrNone) {
  KESTRO_DATABASE* db = layout("tuskar", "tk5");
  struct {
    std::function<std::vector<INFO*>()> group;
    std::string error;
  } cases[] = {
      {[&] {
         return std::vector<INFO*>{info_at(db, 0, 0, {{"group_sector_sequence", "0"}, {"cnoc_dir", "WEST"}}),
                                   info_at(db, 1, 0, {{"group_sector_sequence", "0"}, {"cnoc_dir", "WEST"}})};
       },
       "addresses[(* i)->attribute.group_sector_sequence] == NULL"},
      {[&] {
         return std::vector<INFO*>{info_at(db, 0, 0),
                                   info_at(db, 1, 0, {{"group_sector_sequence", "1"}, {"cnoc_dir", "WEST"}})};
       },
       "tracking_correctness == 0 || tracking_correctness == 2"},
      {[&] {
         return std::vector<INFO*>{info_at(db, 0, 0, {{"group_sector_sequence", "2"}, {"cnoc_dir", "WEST"}})};
       },
       "(* i)->attribute.group_sector_sequence < DWORD(info.size())"},
      {[&] { return std::vector<INFO*>{}; }, "info.size() > 0"},
  };
  // Refused: two INFOs with the same sequence, a mix of INFOs with and without a sequence, a
  // sequence not below the list size, and an empty list.
  for (const auto& c : cases) {
    const std::vector<INFO*> group = c.group();
    expect_internal_error([&] { KESTRO_COMMON_ACTION::create_sector_list_action(group, blocks, db, false, false, 1); },
                          c.error);
  }
}

// Every piece written here packs into action blocks that the debug dump's
// decoders read without a refusal.
TEST_F(CnocAction, PiecesDecodeInPackedActionBlocks) {
  KESTRO_DATABASE* db = layout("tuskar", "tk5");
  SEND* send =
      own(holding(new SEND, {with(new HEADER, {{"x", "1"}, {"y", "1"}, {"message", "UNICAST"}, {"format", "WRINCINT"}}),
                             data_word("0x00001028"), data_word("2")}));
  KESTRO_COMMON_ACTION::create_cnoc_send_action(send, blocks, db, ZAV_COMMON_XML_ENUM_SECTOR, false, false);
  SEND* io = own(holding(
      with(new SEND, {{"type", "IO"}}),
      {with(new HEADER, {{"x", "1"}, {"y", "0"}, {"message", "BROADCAST"}, {"format", "RD"}}), data_word("3")}));
  KESTRO_COMMON_ACTION::create_cnoc_send_action(io, blocks, db, ZAV_COMMON_XML_ENUM_SECTOR, false, false);
  // Option-bit sends are made for two positions, with x in the low and y in the high 16 bits of
  // each value.
  for (uint32_t position : {pos(0, 0), pos(1, 1)}) {
    SEND* option_bits = own(
        KESTRO_COMMON_EXPANSION::create_option_bits_cnoc_send_action(position & 0xFFFF, position >> 16, true, 1, 2, 3));
    KESTRO_COMMON_ACTION::create_cnoc_send_action(option_bits, blocks, db, ZAV_COMMON_XML_ENUM_SECTOR, false, false);
  }
  KESTRO_COMMON_ACTION::create_casting_action(own(cast(ZAV_COMMON_XML_ENUM_MULTICAST_ACTION, {}, {})), blocks, db,
                                              false, false, ZAV_COMMON_XML_ENUM__INVALID__, "caller.cpp", 7);
  KESTRO_COMMON_ACTION::create_casting_action(own(cast(ZAV_COMMON_XML_ENUM_MCAST_FILTER_ACTION, {}, {})), blocks, db,
                                              false, false, ZAV_COMMON_XML_ENUM__INVALID__, "caller.cpp", 7);
  // An INFO with only x set to 2 and y left at its default, resolved as a SECTOR.
  INFO* info = own(new INFO);
  info->attribute.xy_address.x = 2;
  db->get_xy_address_info(true, info->attribute.xy_address, "SECTOR");
  // Repeat factor 2 for the single sector.
  KESTRO_COMMON_ACTION::create_sector_list_action({info}, blocks, db, false, false, 2);
  auto* delay = own(new ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_DELAY_ACTION);
  // The delay's cycles element has no text.
  delay->add_child(new ZAV_COMMON_XML_VOREN_ASSEMBLER_DELAY_CYCLES);
  KESTRO_COMMON_ACTION::create_cnoc_delay_action(delay, blocks);

  // All pieces are repacked into 4K blocks; each must be full size and walk through the decoders
  // without an internal error.
  KESTRO_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(blocks, false, _4K_SIZE_, false);
  ASSERT_FALSE(blocks.empty());
  for (const KESTRO_BITSTREAM_BLOCK& block : blocks) {
    ASSERT_EQ(block.size, _4K_SIZE_);
    EXPECT_EQ(error_text([&] {
                std::string* comments =
                    KESTRO_COMMON::get_action_debug_bitstream(block.data, 12, nullptr, nullptr, false);
                KESTRO_RELEASE_ARRAY(comments);
              }),
              "<no error>");
  }
}

}  // namespace
