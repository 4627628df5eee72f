// SEU scan schedule, regular and priority groups, and option-bit sends.
#include "expansion_test_support.h"

namespace {

using ExpansionSeu = ExpansionTest;
using SEND = ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION;
using EXCEPT = ZAV_COMMON_XML_VOREN_ASSEMBLER_EXCEPT_ADDRESS;

// Builds protobuf text for the device's SDM options; auto correction is always set to true, so
// only the enable flag and the minimum interval, in milliseconds, vary.
std::string sdm(bool enable, uint32_t min_interval) {
  return std::string("device { sdm { seu_enable: ") + (enable ? "true" : "false") +
         " seu_auto_correction_enable: true seu_min_interval: " + std::to_string(min_interval) + " } }";
}

// Collects the text value of each ipc_data word of a send, in order; the element is expected to be
// a CNoC send action.
std::vector<std::string> seu_data_texts(const ZAV_COMMON_XML_ELEMENT* element) {
  std::vector<std::string> texts;
  for (const auto* word : dynamic_cast<const SEND*>(element)->ipc_data) texts.push_back(word->get_value_info().value);
  return texts;
}

// With 100 sectors in groups of 2 there are 50 groups, so the repeat is 50 × 450000 = 22500000
// cycles unless the minimum interval is longer. When disabled, all three outputs come back 0.
TEST_F(ExpansionSeu, ScheduleFromTheOptions) {
  // tk5 scans a sector in 450000 cycles.
  KESTRO_DATABASE* db = layout("tuskar", "tk5");
  struct {
    bool enable;
    uint32_t min_interval, frequency, total, per_group;
    bool priority;
    uint32_t flags, repeat, interval;
  } cases[] = {
      {false, 200, 200, 100, 2, false, 0, 0, 0},
      {true, 0, 200, 100, 2, false, 1, 22500000, 450000},
      // The minimum of 200 ms at 200 MHz is 40000000 cycles, over 50 groups.
      {true, 200, 200, 100, 2, false, 1, 40000000, 800000},
      {true, 200, 200, 100, 2, true, 1, 22500000, 450000},
      // The device's 8 sectors per group: 13 groups.
      {true, 0, 200, 100, 0, false, 1, 5850000, 450000},
      // Rounded up to a whole interval: ceil(40000000 / 3) × 3.
      {true, 200, 200, 3, 1, false, 1, 40000002, 13333334},
  };
  for (const auto& c : cases) {
    const PB::OPTIONS options = options_from_text(sdm(c.enable, c.min_interval));
    // Seeded with 9 so an output the call leaves unwritten fails the check, the zeros of the
    // disabled case included.
    uint32_t flags = 9, repeat = 9, interval = 9;
    // get_option_data returns true for every case here, including the disabled one.
    EXPECT_TRUE(KESTRO_COMMON_EXPANSION::get_option_data(db, &options, c.total, flags, repeat, interval, c.frequency,
                                                         c.per_group, c.priority));
    EXPECT_EQ(flags, c.flags) << c.total << " " << c.min_interval;
    EXPECT_EQ(repeat, c.repeat) << c.total << " " << c.min_interval;
    EXPECT_EQ(interval, c.interval) << c.total << " " << c.min_interval;
  }
}

// Each refusal is an internal error whose text is either the failed condition or an overflow
// message.
TEST_F(ExpansionSeu, ScheduleRefusals) {
  KESTRO_DATABASE* db = layout("tuskar", "tk5");
  // The precondition on options, device, sdm and a nonzero sector count; missing sdm, zero sectors
  // and null options all raise it.
  const std::string no_sdm =
      "option != NULL && option->has_device() && option->device().has_sdm() && total_device_sector_count > 0";
  struct {
    std::string options;
    uint32_t total, frequency;
    std::string error;
  } cases[] = {
      {"device { }", 1, 200, no_sdm},
      {sdm(true, 0), 0, 200, no_sdm},
      {"device { sdm { seu_enable: true } }", 1, 200,
       "option->device().sdm().has_seu_enable() && option->device().sdm().has_seu_auto_correction_enable() && "
       "option->device().sdm().has_seu_min_interval()"},
      // 20 s at 250 MHz and 100000 scans of 450000 cycles wrap 32 bits.
      {sdm(true, 20000), 1, 250,
       "SEU minimum interval of 20000 at 250 MHz is 5000000000 clock cycles, which does not fit 32 bits"},
      {sdm(true, 0), 100000, 200, "SEU scan time of all groups of 45000000000 clock cycles does not fit 32 bits"},
  };
  for (const auto& c : cases) {
    const PB::OPTIONS options = options_from_text(c.options);
    uint32_t flags, repeat, interval;
    expect_internal_error(
        [&] {
          // Frequency 250 MHz means 250000 cycles per ms, so 20000 ms is 5000000000 cycles, above
          // 4294967295.
          KESTRO_COMMON_EXPANSION::get_option_data(db, &options, c.total, flags, repeat, interval, c.frequency, 1,
                                                   false);
        },
        c.error);
  }
  // Null options raise the same precondition as options without sdm.
  uint32_t flags, repeat, interval;
  expect_internal_error(
      [&] { KESTRO_COMMON_EXPANSION::get_option_data(db, nullptr, 1, flags, repeat, interval, 200, 1, false); },
      no_sdm);
}

// With a maximum of 3, seven sectors make ceil(7 / 3) = 3 groups, and sector i goes to group i mod
// 3: a, d, g; b, e; c, f.
TEST_F(ExpansionSeu, RoundRobinGroups) {
  KESTRO_SECTOR_GROUP_LIST groups;
  KESTRO_COMMON_EXPANSION::get_option_bits_group({'a', 'b', 'c', 'd', 'e', 'f', 'g'}, 3, groups);
  EXPECT_EQ(groups, (KESTRO_SECTOR_GROUP_LIST{{'a', 'd', 'g'}, {'b', 'e'}, {'c', 'f'}}));
  KESTRO_SECTOR_GROUP_LIST none;
  // Empty input with a maximum of 0 is accepted and leaves the list empty.
  KESTRO_COMMON_EXPANSION::get_option_bits_group({}, 0, none);
  EXPECT_TRUE(none.empty());
  expect_internal_error([&] { KESTRO_COMMON_EXPANSION::get_option_bits_group({}, 3, none); }, "max_seu_sectors == 0");
  // groups still holds the three groups built above, and this call is refused with the condition
  // shown.
  expect_internal_error([&] { KESTRO_COMMON_EXPANSION::get_option_bits_group({1}, 3, groups); }, "sectors.size() == 0");
}

// Fixture for the split into regular and priority groups. Each call fills the four output members,
// and the tests clear the lists between calls.
class SeuSplit : public ExpansionSeu {
 protected:
  // Every sector of tk5, one per group.
  KESTRO_SECTOR_GROUP_LIST all_sectors() const {
    KESTRO_SECTOR_GROUP_LIST full;
    // Row by row, y then x, giving eight single-sector groups; this order decides the order in
    // which the regular sectors come out.
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 4; ++x) full.push_back({pos(x, y)});
    return full;
  }
  // Writes one type-0 sectors entry per position, with the high 16 bits (y of pos) as x0 and the
  // low 16 bits (x) as x1, each flagged seu_priority.
  std::string priority_sectors(const std::vector<uint32_t>& positions) const {
    std::string text;
    for (uint32_t p : positions)
      text += "sectors { type: 0 x0: " + std::to_string(p >> 16) + " x1: " + std::to_string(p & 0xFFFF) +
              " seu_priority: true } ";
    // A type-1 entry is not a sector of the scan.
    return text + "sectors { type: 1 x0: 0 x1: 0 seu_priority: true }";
  }
  // Outputs of get_option_bits_group: the two group lists and the sectors allowed per group of
  // each.
  KESTRO_SECTOR_GROUP_LIST regular, priority;
  uint32_t regular_limit = 0, priority_limit = 0;
};

// With a maximum of 4 and three priority sectors, priority takes 3 and regular 1. Priority keeps
// option order, and regular keeps all_sectors order without the priority sectors.
TEST_F(SeuSplit, PriorityLimitsAndGroups) {
  KESTRO_DATABASE* db = layout("tuskar", "tk5");
  // Three priority sectors, max 4: one per slot each time, 3 + 1.
  PB::OPTIONS options = options_from_text(priority_sectors({pos(3, 1), pos(0, 0), pos(2, 0)}));
  KESTRO_COMMON_EXPANSION::get_option_bits_group(all_sectors(), {}, db, 4, &options, regular, regular_limit, priority,
                                                 priority_limit);
  EXPECT_EQ(priority_limit, 3u);
  EXPECT_EQ(regular_limit, 1u);
  EXPECT_EQ(priority, (KESTRO_SECTOR_GROUP_LIST{{pos(3, 1), pos(0, 0), pos(2, 0)}}));
  EXPECT_EQ(regular, (KESTRO_SECTOR_GROUP_LIST{{pos(1, 0)}, {pos(3, 0)}, {pos(0, 1)}, {pos(1, 1)}, {pos(2, 1)}}));

  // Five priority sectors, max 4: still 3 and 1, in two priority groups.
  regular.clear();
  priority.clear();
  // Five priority sectors still give limits 3 and 1, so they spread round robin by index over two
  // groups, 0, 2, 4 and 1, 3; the other three sectors stay regular.
  options = options_from_text(priority_sectors({pos(0, 0), pos(1, 0), pos(2, 0), pos(3, 0), pos(0, 1)}));
  KESTRO_COMMON_EXPANSION::get_option_bits_group(all_sectors(), {}, db, 4, &options, regular, regular_limit, priority,
                                                 priority_limit);
  EXPECT_EQ(priority_limit, 3u);
  EXPECT_EQ(regular_limit, 1u);
  EXPECT_EQ(priority, (KESTRO_SECTOR_GROUP_LIST{{pos(0, 0), pos(2, 0), pos(0, 1)}, {pos(1, 0), pos(3, 0)}}));
  EXPECT_EQ(regular.size(), 3u);
}

TEST_F(SeuSplit, MaxOneMovesEverySectorToPriorityAndExceptsLeaveOut) {
  KESTRO_DATABASE* db = layout("tuskar", "tk5");
  const PB::OPTIONS options = options_from_text(priority_sectors({pos(2, 1)}));
  std::vector<EXCEPT*> excepts = {own(with(new EXCEPT, {{"x", "1"}, {"y", "1"}})),
                                  own(with(new EXCEPT, {{"cnoc_x", "2"}, {"cnoc_y", "1"}}))};
  // A maximum of 1 leaves a regular limit of 0, so every sector that is not excepted joins the
  // priority list.
  KESTRO_COMMON_EXPANSION::get_option_bits_group(all_sectors(), excepts, db, 1, &options, regular, regular_limit,
                                                 priority, priority_limit);
  EXPECT_EQ(regular_limit, 0u);
  EXPECT_EQ(priority_limit, 1u);
  EXPECT_TRUE(regular.empty());
  // The priority sector first, then the regular ones last first; (1, 1) and
  // (0, 0) are left out.
  EXPECT_EQ(priority,
            (KESTRO_SECTOR_GROUP_LIST{{pos(2, 1)}, {pos(3, 1)}, {pos(0, 1)}, {pos(3, 0)}, {pos(2, 0)}, {pos(1, 0)}}));

  // No priority sector: all regular, one per group; the device's maximum
  // stands in for 0.
  regular.clear();
  priority.clear();
  // With a maximum of 0 and null options, the regular limit is the device's 8, so all eight
  // sectors form one group.
  KESTRO_COMMON_EXPANSION::get_option_bits_group(all_sectors(), {}, db, 0, nullptr, regular, regular_limit, priority,
                                                 priority_limit);
  EXPECT_EQ(regular_limit, 8u);
  EXPECT_EQ(priority_limit, 0u);
  EXPECT_EQ(regular.size(), 1u);
  EXPECT_TRUE(priority.empty());

  regular.clear();
  expect_internal_error(
      [&] {
        // The input groups must hold one sector each; a group of two is refused.
        KESTRO_COMMON_EXPANSION::get_option_bits_group({{pos(0, 0), pos(1, 0)}}, {}, db, 1, nullptr, regular,
                                                       regular_limit, priority, priority_limit);
      },
      "address.size() == 1");
}

TEST_F(ExpansionSeu, SendsPerSectorWithTheirStartTimesAndASummary) {
  KESTRO_DATABASE* db = layout("tuskar", "tk5");
  const PB::OPTIONS options = options_from_text(sdm(true, 0));
  KESTRO_SECTOR_GROUP_LIST groups;
  // 50 groups of two sectors: one send per sector plus a final 1024-cycle delay action gives 101
  // elements.
  for (uint32_t g = 0; g < 50; ++g) groups.push_back({pos(g, 0), pos(g, 1)});
  std::vector<KESTRO_MSG> messages;
  std::vector<ZAV_COMMON_XML_ELEMENT*> made = own(KESTRO_COMMON_EXPANSION::create_option_bits_cnoc_send_action(
      groups, db, &options, true, 0, true, 0, true, 0, 200, 2, false, messages));
  ASSERT_EQ(made.size(), 101u);
  // The words are 0x1002, flags, repeat and the sector's start time. made[0] is (0, 0) in group 0
  // and starts at 0; made[3] is (1, 1), the second sector of group 1, starting at 1 × 450000.
  EXPECT_EQ(seu_data_texts(made[0]), (std::vector<std::string>{"0x00001002", "0x00000001", "22500000", "0"}));
  EXPECT_EQ(seu_data_texts(made[3]), (std::vector<std::string>{"0x00001002", "0x00000001", "22500000", "450000"}));
  // Each per-sector send is unicast to its own sector, here y = 1.
  EXPECT_EQ(dynamic_cast<const SEND*>(made[3])->command_header[0]->attribute.xy_address.y, 1u);
  EXPECT_EQ(dynamic_cast<const SEND*>(made[3])->command_header[0]->attribute.message, ZAV_COMMON_XML_ENUM_UNICAST);
  EXPECT_EQ(dynamic_cast<const ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_DELAY_ACTION*>(made[100])->delay_cycles[0]->value,
            1024u);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, 0);
  // 22500000 cycles at 200 MHz is 112500 µs.
  EXPECT_EQ(messages[0].text, "Regular SEU info => 100 sector(s), 2 thread(s), 112500 interval time in microsecond(s)");

  // The element's values replace the options'; without options they are all
  // there is.
  messages.clear();
  // Two one-sector groups give two sends plus the delay. The repeat is 10 ms × 250000 = 2500000
  // cycles and the flags are 0x3; the second group starts at 500000, which is 2 ms at 250 MHz. The
  // report gives 2500000 / 250 = 10000 µs.
  made = own(KESTRO_COMMON_EXPANSION::create_option_bits_cnoc_send_action(
      {{pos(0, 0)}, {pos(1, 0)}}, db, nullptr, false, 0x3, false, 10, false, 2, 250, 1, true, messages));
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(seu_data_texts(made[1]), (std::vector<std::string>{"0x00001002", "0x00000003", "2500000", "500000"}));
  EXPECT_EQ(messages.at(0).text,
            "Priority SEU info (hacked from XML) => 2 sector(s), 1 thread(s), 10000 interval time in microsecond(s)");

  // 20 s at 250 MHz wraps 32 bits.
  expect_internal_error(
      [&] {
        // Without options, the element's 20000 ms alone sets the repeat, and the same 32-bit check
        // applies.
        KESTRO_COMMON_EXPANSION::create_option_bits_cnoc_send_action({{pos(0, 0)}}, db, nullptr, false, 0, false, 20000,
                                                                     false, 0, 250, 1, false, messages);
      },
      "SEU schedule repeat time of 20000 at 250 MHz is 5000000000 clock cycles, which does not fit 32 bits");
}

TEST_F(ExpansionSeu, SendsAreWrittenOnTheDevice) {
  KESTRO_DATABASE* db = layout("tuskar", "tk5");
  // This overload builds one multicast send from plain values; create_cnoc_send_action then writes
  // it into blocks as piece 0.
  SEND* send = own(KESTRO_COMMON_EXPANSION::create_option_bits_cnoc_send_action(3, 1, false, 1, 7, 8));
  EXPECT_EQ(send->command_header[0]->attribute.message, ZAV_COMMON_XML_ENUM_MULTICAST);
  KESTRO_COMMON_ACTION::create_cnoc_send_action(send, blocks, db, ZAV_COMMON_XML_ENUM_SECTOR, false, false);
  // A multicast reaches both sides; the words follow the header.
  const std::vector<uint32_t> piece = words();
  EXPECT_EQ(piece.at(2), 3u);
  // Words 7 on hold the data words: 0x1002, then 1, 7 and 8 as passed in.
  EXPECT_EQ(std::vector<uint32_t>(piece.begin() + 7, piece.end()), (std::vector<uint32_t>{0x1002, 1, 7, 8}));
}

}  // namespace
