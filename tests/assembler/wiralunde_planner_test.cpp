// The CNOC channel planner of the second family: columns, the choice of
// primaries and their partners, the spreading over four channels, and the
// planning of a given set of sectors on a device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro_test_fixtures.h"
#include "kestro_test_support.h"
#include "wiralunde_probe.h"

namespace {

// A channel is the list of packed positions planned onto one CNOC channel, in chain order.
typedef std::vector<DWORD> POSITIONS;
typedef std::vector<POSITIONS> CHANNELS;

// Same packing as the grouping tests: y in the upper 16 bits and x in the lower, so planner_pos(0,
// 2) is 0x20000.
constexpr DWORD planner_pos(DWORD x, DWORD y) { return y << 16 | x; }

// A synthetic sector; the type index is its place in the second family's
// SECTOR type list.
KESTRO_SECTOR_INFO sector(uint16_t x, uint16_t y, const std::string& type_name) {
  // The index in this list becomes sector_type, so fs is 1, apls 2 and afs 3. A name not in the
  // list leaves sector_type as KESTRO_SECTOR_INFO initialises it.
  static const std::vector<std::string> types = {"dummy", "fs", "apls", "afs", "pls"};
  KESTRO_SECTOR_INFO s;
  s.x = x;
  s.y = y;
  s.sector_type_name = type_name;
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i] == type_name) s.sector_type = uint8_t(i);
  }
  return s;
}

// The pointers point into `sectors`, so that vector must not grow or move while they are in use.
std::vector<KESTRO_SECTOR_INFO*> pointers(std::vector<KESTRO_SECTOR_INFO>& sectors) {
  std::vector<KESTRO_SECTOR_INFO*> list;
  for (KESTRO_SECTOR_INFO& s : sectors) list.push_back(&s);
  return list;
}

// Turns the candidates still left after planning into positions, to compare with the expected
// leftovers.
POSITIONS positions(const std::vector<KESTRO_SECTOR_INFO*>& sectors) {
  POSITIONS list;
  for (const KESTRO_SECTOR_INFO* s : sectors) list.push_back(planner_pos(s->x, s->y));
  return list;
}

// Copies all four channel arrays, empty ones included, so a comparison also checks that unused
// channels stayed empty.
CHANNELS channels(const std::vector<DWORD> (&cnoc)[4]) { return CHANNELS(cnoc, cnoc + 4); }

const DWORD CRAM_KIND = ZAV_COMMON_XML_ENUM_CRAM;

TEST(WiralundePlanner, ColumnsComeLongestFirstWithTiesInInputOrder) {
  // x 0 and x 1 both hold two sectors. x 0 comes first because its first sector appears first, and
  // each column keeps the input order of its sectors.
  EXPECT_EQ(
      KESTRO_WIRALUNDE::split_sectors_by_column(
          {planner_pos(0, 0), planner_pos(1, 0), planner_pos(0, 1), planner_pos(2, 0), planner_pos(1, 1)}),
      (CHANNELS{{planner_pos(0, 0), planner_pos(0, 1)}, {planner_pos(1, 0), planner_pos(1, 1)}, {planner_pos(2, 0)}}));
  // Lengths 1, 3, 3, 2.
  const CHANNELS columns = {{1}, {2, 3, 4}, {5, 6, 7}, {8, 9}};
  // The two columns of length 3 keep their input order, then lengths 2 and 1 follow; an empty
  // input gives an empty result.
  EXPECT_EQ(KESTRO_WIRALUNDE::build_column(columns), (CHANNELS{{2, 3, 4}, {5, 6, 7}, {8, 9}, {1}}));
  EXPECT_TRUE(KESTRO_WIRALUNDE::build_column({}).empty());
}

TEST(WiralundePlanner, SmallLookUps) {
  EXPECT_EQ(KESTRO_WIRALUNDE::get_pr_cnt_group_index("apls"), 0u);
  EXPECT_EQ(KESTRO_WIRALUNDE::get_pr_cnt_group_index("afs"), 0u);
  EXPECT_EQ(KESTRO_WIRALUNDE::get_pr_cnt_group_index("fs"), 1u);  // outside every group: the group count
  // The value 9 sits at index 2. An empty group and a value missing from the group are each
  // refused with their own check text.
  EXPECT_EQ(KESTRO_WIRALUNDE::get_index_in_group({7, 8, 9}, 9), 2u);
  EXPECT_EQ(error_text([] { KESTRO_WIRALUNDE::get_index_in_group({}, 9); }), "group.size()");
  EXPECT_EQ(error_text([] { KESTRO_WIRALUNDE::get_index_in_group({7, 8}, 9); }), "iter != group.end()");
}

// One sector group planned from synthetic candidates (in row order, as the
// grouping collects them).
TEST(WiralundePlanner, AssignCnoc) {
  // `left` is what assign_cnoc leaves in the candidate list after taking the sectors it planned;
  // `expected` always has four channels, empty ones included.
  struct Case {
    const char* what;
    std::vector<KESTRO_SECTOR_INFO> sectors;
    DWORD max_cnoc;
    bool pr;
    CHANNELS expected;
    POSITIONS left;
  };
  const std::vector<Case> cases = {
      {"two in one column: one chained pair",
       {sector(0, 0, "fs"), sector(0, 1, "fs")},
       4,
       false,
       {{planner_pos(0, 0), planner_pos(0, 1)}, {}, {}, {}},
       {}},
      {"four in a row: both cross pairs split, the last first",
       {sector(0, 0, "fs"), sector(1, 0, "fs"), sector(2, 0, "fs"), sector(3, 0, "fs")},
       4,
       false,
       {{planner_pos(2, 0)}, {planner_pos(3, 0)}, {planner_pos(0, 0)}, {planner_pos(1, 0)}},
       {}},
      {"one channel takes the pair of the longest column",
       {sector(0, 0, "fs"), sector(1, 0, "fs"), sector(0, 1, "fs"), sector(0, 2, "fs")},
       1,
       false,
       {{planner_pos(0, 0), planner_pos(0, 1)}, {}, {}, {}},
       {planner_pos(1, 0), planner_pos(0, 2)}},
      {"the same-column partner of the primary's type comes first",
       {sector(0, 0, "fs"), sector(0, 1, "apls"), sector(0, 2, "fs")},
       1,
       false,
       {{planner_pos(0, 0), planner_pos(0, 2)}, {}, {}, {}},
       {planner_pos(0, 1)}},
      {"a same-column pair stays chained with free channels",
       {sector(0, 0, "fs"), sector(1, 0, "fs"), sector(0, 1, "fs")},
       4,
       false,
       {{planner_pos(0, 0), planner_pos(0, 1)}, {planner_pos(1, 0)}, {}, {}},
       {}},
      // The first primary (apls) chooses PR group 0; the fs sector never
      // joins. The cross partner comes from the odd column x 2, not x 1.
      {"pr: one PR group, odd columns first, split pairs before singles",
       {sector(0, 0, "apls"), sector(1, 0, "afs"), sector(2, 0, "afs"), sector(1, 1, "fs")},
       4,
       true,
       {{planner_pos(0, 0)}, {planner_pos(2, 0)}, {planner_pos(1, 0)}, {}},
       {planner_pos(1, 1)}},
  };
  for (const Case& c : cases) {
    // Each case copies its sectors, so the candidate pointers refer to storage that lives for the
    // whole iteration and the case data stays unchanged.
    std::vector<KESTRO_SECTOR_INFO> storage = c.sectors;
    std::vector<KESTRO_SECTOR_INFO*> candidates = pointers(storage);
    // The channels start empty in every case, because assign_cnoc refuses a channel that already
    // holds a sector.
    std::vector<DWORD> cnoc[4];
    // The returned count must equal the number of non-empty channels. In the one-channel case that
    // count is 1, with (1,0) and (0,2) left over.
    const DWORD count = KESTRO_WIRALUNDE::assign_cnoc(candidates, c.max_cnoc, CRAM_KIND, cnoc, c.pr);
    EXPECT_EQ(channels(cnoc), c.expected) << c.what;
    DWORD used = 0;
    for (const POSITIONS& channel : c.expected) used += channel.empty() ? 0 : 1;
    EXPECT_EQ(count, used) << c.what;
    EXPECT_EQ(positions(candidates), c.left) << c.what;
  }
}

TEST(WiralundePlanner, AssignCnocRefusals) {
  // A single fs candidate; each refusal varies one input around it.
  std::vector<KESTRO_SECTOR_INFO> storage = {sector(0, 0, "fs")};
  std::vector<KESTRO_SECTOR_INFO*> candidates = pointers(storage);
  std::vector<KESTRO_SECTOR_INFO*> none;
  const std::string bounds = "MAX_CNOC >= 1 && MAX_CNOC <= 4 && sectors.size() > 0";
  std::vector<DWORD> cnoc[4];
  // Channel counts 0 and 5 fall outside 1 to 4, and an empty candidate list fails the same check,
  // all with one text.
  EXPECT_EQ(error_text([&] { KESTRO_WIRALUNDE::assign_cnoc(candidates, 0, CRAM_KIND, cnoc, false); }), bounds);
  EXPECT_EQ(error_text([&] { KESTRO_WIRALUNDE::assign_cnoc(candidates, 5, CRAM_KIND, cnoc, false); }), bounds);
  EXPECT_EQ(error_text([&] { KESTRO_WIRALUNDE::assign_cnoc(none, 4, CRAM_KIND, cnoc, false); }), bounds);
  // A channel that already holds a sector is refused.
  cnoc[3] = {planner_pos(1, 1)};
  EXPECT_EQ(error_text([&] { KESTRO_WIRALUNDE::assign_cnoc(candidates, 4, CRAM_KIND, cnoc, false); }),
            "cnoc[i].size() == 0");

  // A chain needs a PR group exactly when pr is set.
  KESTRO_SECTOR_INFO primary = sector(1, 0, "fs");
  // The PR index must be DWORD(-1) exactly when pr is false, and both chain builders check this.
  const std::string pr_text = "(pr && pr_index != DWORD(-1)) || (!pr && pr_index == DWORD(-1))";
  EXPECT_EQ(error_text([&] { KESTRO_WIRALUNDE::build_primary_chain(candidates, &primary, true, true, DWORD(-1)); }),
            pr_text);
  EXPECT_EQ(
      error_text([&] { KESTRO_WIRALUNDE::build_secondary_chain(candidates, {}, &primary, true, true, false, 0); }),
      pr_text);
  // A null primary fails the combined check on candidates and primary.
  EXPECT_EQ(error_text([&] { KESTRO_WIRALUNDE::build_primary_chain(candidates, nullptr, true, false, DWORD(-1)); }),
            "sectors.size() > 0 && primary != NULL");
}

// Planning a given set of sectors of a device: a 4 x 3 grid whose column
// x 0 holds three sectors.
class WiralundeCnocGroups : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    // Same device set and layout as the grouping tests, so both files plan over the same 4 x 3
    // grid.
    fixture.reset(new STANDIN_DEVICE_SET_OVERRIDE(device_set_fixture("wiralunde_grid.xml")));
    argument.device_pcf = "fxwlgrid";
    argument.family_pcf = "wiralunde";
    assembler.reset(new WIRALUNDE_PROBE(&argument));
    assembler->lend_layout("wiralunde", "fxwlgrid");
  }
  void TearDown() override {
    assembler.reset();
    fixture.reset();
    KestroTest::TearDown();
  }
  std::unique_ptr<STANDIN_DEVICE_SET_OVERRIDE> fixture;
  KESTRO_TUSKAR_ARG argument;
  std::unique_ptr<WIRALUNDE_PROBE> assembler;
};

// The result pairs the sectors in chain order with the channel each one takes, entry by entry, as
// the channels 0 to 3 of the split row show.
TEST_F(WiralundeCnocGroups, OrderAndDirection) {
  // Row y 2 is all "fs": x 0 pairs with x 1, x 2 with x 3, both split.
  EXPECT_EQ(assembler->get_group_order_and_direction(
                {planner_pos(0, 2), planner_pos(1, 2), planner_pos(2, 2), planner_pos(3, 2)}, 4, CRAM_KIND, false),
            (CHANNELS{{planner_pos(2, 2), planner_pos(3, 2), planner_pos(0, 2), planner_pos(1, 2)}, {0, 1, 2, 3}}));
  // Row y 0 is fs, apls, afs, fs: the primary x 0 takes the fs at x 3.
  EXPECT_EQ(assembler->get_group_order_and_direction(
                {planner_pos(0, 0), planner_pos(1, 0), planner_pos(2, 0), planner_pos(3, 0)}, 4, CRAM_KIND, false),
            (CHANNELS{{planner_pos(1, 0), planner_pos(2, 0), planner_pos(0, 0), planner_pos(3, 0)}, {0, 1, 2, 3}}));
  // Column x 1 holds two of these sectors and comes first, keeping input order (1,2) then (1,1) on
  // channel 0; (0,1) alone takes channel 1.
  EXPECT_EQ(assembler->get_group_order_and_direction({planner_pos(1, 2), planner_pos(0, 1), planner_pos(1, 1)}, 4,
                                                     CRAM_KIND, false),
            (CHANNELS{{planner_pos(1, 2), planner_pos(1, 1), planner_pos(0, 1)}, {0, 0, 1}}));
  // One channel: any two sectors chain.
  const DWORD IO_CSR = ZAV_COMMON_XML_ENUM_IO_CSR;
  // With one channel, the two sectors chain on channel 0 in input order even though they lie in
  // different columns.
  EXPECT_EQ(assembler->get_group_order_and_direction({planner_pos(3, 1), planner_pos(0, 0)}, 1, IO_CSR, false),
            (CHANNELS{{planner_pos(3, 1), planner_pos(0, 0)}, {0, 0}}));
}

TEST_F(WiralundeCnocGroups, Refusals) {
  // Each size refusal breaks one part of the check: nine sectors exceed four channels of two, the
  // empty list has no sector, and three sectors exceed one channel of two.
  const std::string size_text =
      "MAX_CNOC >= 1 && MAX_CNOC <= 4 && group.size() > 0 && DWORD(group.size()) <= DWORD(MAX_CNOC * 2)";
  POSITIONS nine;
  for (DWORD x = 0; x < 3; ++x) {
    for (DWORD y = 0; y < 3; ++y) nine.push_back(planner_pos(x, y));
  }
  std::vector<DWORD> cnoc[4];
  EXPECT_EQ(error_text([&] { assembler->build_cnoc_groups(nine, 4, CRAM_KIND, cnoc, false); }), size_text);
  EXPECT_EQ(error_text([&] { assembler->build_cnoc_groups({}, 4, CRAM_KIND, cnoc, false); }), size_text);
  EXPECT_EQ(error_text([&] {
              assembler->get_group_order_and_direction({planner_pos(0, 0), planner_pos(1, 0), planner_pos(2, 0)}, 1,
                                                       ZAV_COMMON_XML_ENUM_IO_CSR, false);
            }),
            size_text);
  // Column x 0 gives a primary and its partner; the third sector has no
  // free column left.
  EXPECT_EQ(error_text([&] {
              // Three sectors in one column: the first two form a primary and its partner, and
              // x0y2 is named as the sector left without a channel.
              assembler->build_cnoc_groups({planner_pos(0, 0), planner_pos(0, 1), planner_pos(0, 2)}, 4, CRAM_KIND,
                                           cnoc, false);
            }),
            "Not enough CNOC to group sector(s) [x0y2] for data CRAM");
  // A fresh set of channels, so this call starts from empty channels whatever the earlier calls
  // left.
  std::vector<DWORD> again[4];
  EXPECT_EQ(error_text([&] {
              // (1,0) appears twice and is refused by name as a duplicate within one group.
              assembler->build_cnoc_groups({planner_pos(1, 0), planner_pos(2, 1), planner_pos(1, 0)}, 4, CRAM_KIND,
                                           again, false);
            }),
            "Duplicated sector x1y0 per sector group is detected");
}

}  // namespace
