// SEU option bits: the scan schedule from the options, the split of sectors
// into regular and priority scan groups, and one option-bit send per sector.
#include "kestro_common_action.h"
#include "kestro_common_expansion.h"
#include "kestro_database.h"

namespace {

// The option-bits command code, the first word of each per-sector send.
constexpr uint32_t LSM_OPTION_BITS = 0x00001002;
constexpr uint32_t SEND_DELAY_CYCLES = 1024;
// Milliseconds to microseconds: clock cycles are MHz × microseconds.
constexpr uint32_t MICROSECONDS_PER_MILLISECOND = 1000;

// Rounds up; for example ceil_div(10, 4) = 3. b must be non-zero, and callers check this first.
uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// A schedule value in 32 bits; a larger one would have wrapped silently.
uint32_t fit_32(uint64_t value, const char* what) {
  KESTRO_CHECK_MSG(value <= 0xFFFFFFFF, "%s of %llu clock cycles does not fit 32 bits", what,
                   static_cast<unsigned long long>(value));
  return static_cast<uint32_t>(value);
}

// y goes in the high 16 bits and x's low 16 bits in the low half; for example pack(3, 5) =
// 0x00050003.
uint32_t pack(uint32_t x, uint32_t y) { return (y << 16) | (x & 0xFFFF); }

// Moves the first position equal to `position` from `from` to the end of
// `to` (or drops it when `to` is null); false when there is none.
bool take_position(std::vector<uint32_t>& from, uint32_t position, std::vector<uint32_t>* to) {
  // Only the first match moves, so a duplicate position stays in `from`.
  for (auto it = from.begin(); it != from.end(); ++it) {
    if (*it != position) continue;
    if (to != nullptr) to->push_back(*it);
    from.erase(it);
    return true;
  }
  return false;
}

}  // namespace

// Fills flags, repeat and interval. All three stay 0 when SEU is off, and the result is still
// true. Worked case: 10 sectors with at most 4 per group give 3 groups. An LSM scan time of 1000
// gives 3000 cycles. A minimum of 4000 cycles raises this to 4000, so the interval is ceil(4000/3)
// = 1334 and the repeat is 4002.
bool KESTRO_COMMON_EXPANSION::get_option_data(KESTRO_DATABASE* database, const PB::OPTIONS* option,
                                              uint32_t total_device_sector_count, uint32_t& flags, uint32_t& repeat,
                                              uint32_t& interval, uint32_t frequency, uint32_t max_seu_sectors,
                                              bool priority) {
  KESTRO_CHECK(database != NULL);
  KESTRO_CHECK(option != NULL && option->has_device() && option->device().has_sdm() && total_device_sector_count > 0);
  KESTRO_CHECK(option->device().sdm().has_seu_enable() && option->device().sdm().has_seu_auto_correction_enable() &&
               option->device().sdm().has_seu_min_interval());
  const PB::OPTIONS_SDM& sdm = option->device().sdm();
  const uint32_t lsm_seu_time = database->get_lsm_seu_time();
  flags = 0;
  repeat = 0;
  interval = 0;
  if (!sdm.seu_enable()) return true;

  // Bit 0 of the flags word asks for automatic correction.
  if (sdm.seu_auto_correction_enable()) flags |= 1;
  // 0 means the database's default group size.
  if (max_seu_sectors == 0) max_seu_sectors = database->get_max_seu_sectors();
  KESTRO_CHECK(max_seu_sectors);
  const uint64_t groups = ceil_div(total_device_sector_count, max_seu_sectors);
  uint64_t seu_repeat = uint64_t{lsm_seu_time} * groups;
  // This only checks that the raw scan time of all groups fits 32 bits; the value itself is kept
  // at 64 bits.
  fit_32(seu_repeat, "SEU scan time of all groups");
  if (!priority) {
    // Priority groups ignore the minimum interval of the options.
    const uint32_t minimum =
        get_clock_cycles(frequency, sdm.seu_min_interval(), MICROSECONDS_PER_MILLISECOND, "SEU minimum interval");
    if (seu_repeat < minimum) seu_repeat = minimum;
  }
  const uint64_t seu_start_time_interval = ceil_div(seu_repeat, groups);
  // The repeat is rounded up to a whole multiple of the interval, so interval × groups equals
  // repeat exactly. The send code checks this.
  seu_repeat = groups * seu_start_time_interval;
  interval = fit_32(seu_start_time_interval, "SEU start interval");
  repeat = fit_32(seu_repeat, "SEU schedule repeat time");
  // This holds by construction, since the repeat is at least the scan time × groups before the
  // division.
  KESTRO_CHECK(seu_start_time_interval >= lsm_seu_time);
  return true;
}

// Deals the positions round-robin into ceil(n / max) groups. For example 7 positions with at most
// 3 per group go 0,3,6 | 1,4 | 2,5. An empty list must come with limit 0 and leaves `sectors`
// empty.
void KESTRO_COMMON_EXPANSION::get_option_bits_group(std::vector<uint32_t> positions, uint32_t max_seu_sectors,
                                                    KESTRO_SECTOR_GROUP_LIST& sectors) {
  KESTRO_CHECK(sectors.size() == 0);
  if (positions.empty()) {
    KESTRO_CHECK(max_seu_sectors == 0);
    return;
  }
  KESTRO_CHECK(max_seu_sectors);
  const DWORD total_group = static_cast<DWORD>(ceil_div(positions.size(), max_seu_sectors));
  KESTRO_CHECK(total_group > 0);
  sectors.resize(total_group);
  KESTRO_CHECK(sectors.size() == total_group);
  for (size_t index = 0; index < positions.size(); ++index) {
    sectors.at(index % total_group).push_back(positions[index]);
    KESTRO_CHECK(DWORD(sectors.at(index % total_group).size()) <= max_seu_sectors);
  }
}

// Flattens the one-position groups, drops the excepted sectors, and moves the type-0 sectors
// marked seu_priority into a priority list. It then splits the group size between the regular and
// priority lists and groups each with its limit.
void KESTRO_COMMON_EXPANSION::get_option_bits_group(
    KESTRO_SECTOR_GROUP_LIST full_address, const std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_EXCEPT_ADDRESS*>& excepts,
    KESTRO_DATABASE* database, uint32_t max_seu_sectors, const PB::OPTIONS* option,
    KESTRO_SECTOR_GROUP_LIST& normal_sectors, uint32_t& regular_limit, KESTRO_SECTOR_GROUP_LIST& priority_sectors,
    uint32_t& priority_limit) {
  KESTRO_CHECK(database != NULL);
  KESTRO_CHECK(full_address.size() > 0);
  KESTRO_CHECK(normal_sectors.size() == 0);
  KESTRO_CHECK(priority_sectors.size() == 0);
  std::vector<uint32_t> linear_address;
  for (const KESTRO_SECTOR_GROUP& address : full_address) {
    KESTRO_CHECK(address.size() == 1);
    linear_address.push_back(address.at(0));
  }
  KESTRO_CHECK(linear_address.size() > 0);

  for (ZAV_COMMON_XML_VOREN_ASSEMBLER_EXCEPT_ADDRESS* except : excepts) {
    const bool is_xy = KESTRO_COMMON_ACTION::check_address_xy(except, __FILE__, __LINE__);
    database->get_xy_address_info(is_xy, except->attribute.xy_address, "SECTOR");
    // An except address that is absent from the list is simply ignored.
    take_position(linear_address, pack(except->attribute.xy_address.x, except->attribute.xy_address.y), nullptr);
  }

  if (max_seu_sectors == 0) max_seu_sectors = database->get_max_seu_sectors();
  KESTRO_CHECK(max_seu_sectors);
  const DWORD total_size = DWORD(linear_address.size());
  KESTRO_CHECK(total_size);

  std::vector<uint32_t> priority_linear_address;
  if (option != NULL) {
    for (const PB::OPTIONS_SECTOR& sector : option->sectors()) {
      KESTRO_CHECK(sector.has_type() && sector.has_x0() && sector.has_x1());
      if (sector.type() == 0 && sector.has_seu_priority() && sector.seu_priority())
        take_position(linear_address, pack(sector.x1(), sector.x0()), &priority_linear_address);
    }
  }
  // Positions are only moved, never added. A priority sector that was excepted or not listed is
  // just not taken.
  KESTRO_CHECK(DWORD(linear_address.size() + priority_linear_address.size()) == total_size);

  regular_limit = max_seu_sectors;
  priority_limit = 0;
  if (!priority_linear_address.empty()) {
    // When nothing regular remains, or there is only one slot per group, every sector becomes
    // priority with the full limit. The regular ones are appended in reverse order.
    if (linear_address.empty() || max_seu_sectors == 1) {
      regular_limit = 0;
      priority_limit = max_seu_sectors;
      while (!linear_address.empty()) {
        priority_linear_address.push_back(linear_address.back());
        linear_address.pop_back();
      }
    } else {
      const uint32_t count = DWORD(priority_linear_address.size());
      // This is ceil(count / (max - 1)), and the priority limit is ceil(count / per_slot), which
      // keeps it at most max - 1. For example max 4 and count 5 give per_slot 2, priority 3 and
      // regular 1.
      const uint32_t per_slot = (max_seu_sectors + count - 2) / (max_seu_sectors - 1);
      const uint32_t max_seu_priority_sectors = static_cast<uint32_t>(ceil_div(count, per_slot));
      KESTRO_CHECK(max_seu_priority_sectors < max_seu_sectors);
      priority_limit = max_seu_priority_sectors;
      regular_limit = max_seu_sectors - priority_limit;
    }
  }
  get_option_bits_group(linear_address, regular_limit, normal_sectors);
  get_option_bits_group(priority_linear_address, priority_limit, priority_sectors);
}

// Each of repeat, data word and start interval comes from the options only when they were read and
// the XML value is absent. Otherwise the given milliseconds or data are used. Each sector then
// gets a send.
std::vector<ZAV_COMMON_XML_ELEMENT*> KESTRO_COMMON_EXPANSION::create_option_bits_cnoc_send_action(
    KESTRO_SECTOR_GROUP_LIST address, KESTRO_DATABASE* database, const PB::OPTIONS* option, bool data_absent,
    uint32_t data, bool repeat_absent, uint32_t repeat_ms, bool start_absent, uint32_t start_ms, uint32_t frequency,
    uint32_t max_seu_sectors, bool priority, std::vector<KESTRO_MSG>& messages) {
  KESTRO_CHECK(address.size() > 0);
  const uint32_t total = get_total_sector_count(address);
  uint32_t flags = 0;
  uint32_t option_seu_schedule_repeat_time = 0;
  uint32_t option_interval = 0;
  bool ok = false;
  if (option != NULL) {
    ok = get_option_data(database, option, total, flags, option_seu_schedule_repeat_time, option_interval, frequency,
                         max_seu_sectors, priority);
  } else {
    add_message(nullptr, 1, 0, "%s",
                "Either Input File element is not specified or SOF is not found, Option Data is not interpreted in "
                "create_option_bits_cnoc_send_action()");
  }
  // Without options, ok stays false, so the XML values are always used.
  const uint32_t repeat = ok && repeat_absent ? option_seu_schedule_repeat_time
                                              : get_clock_cycles(frequency, repeat_ms, MICROSECONDS_PER_MILLISECOND,
                                                                 "SEU schedule repeat time");
  const uint32_t word = ok && data_absent ? flags : data;
  const uint32_t interval = ok && start_absent ? option_interval
                                               : get_clock_cycles(frequency, start_ms, MICROSECONDS_PER_MILLISECOND,
                                                                  "SEU start or interval time");

  std::vector<ZAV_COMMON_XML_ELEMENT*> elements;
  for (size_t g = 0; g < address.size(); ++g) {
    // Group g starts at g × interval; with interval 1334, groups 0, 1 and 2 start at 0, 1334 and
    // 2668.
    const uint32_t start = fit_32(uint64_t{interval} * g, "SEU start time");
    for (uint32_t position : address[g])
      elements.push_back(
          create_option_bits_cnoc_send_action(position & 0xFFFF, position >> 16, true, word, repeat, start));
  }

  uint32_t final_seu_schedule = 0;
  const char* prefix = "";
  // When the schedule comes from the options it must match their repeat time exactly. Otherwise
  // the XML repeat is reported with a marking prefix.
  if (ok && start_absent) {
    final_seu_schedule = fit_32(uint64_t{option_interval} * address.size(), "SEU schedule");
    KESTRO_CHECK(final_seu_schedule == option_seu_schedule_repeat_time);
  } else {
    final_seu_schedule = get_clock_cycles(frequency, repeat_ms, MICROSECONDS_PER_MILLISECOND, "SEU schedule");
    prefix = "(hacked from XML) ";
  }
  // The group size is reported as the thread count, and the schedule is converted back to
  // microseconds.
  add_message(&messages, 0, 1, "%s SEU info %s=> %u sector(s), %u thread(s), %u interval time in microsecond(s)",
              priority ? "Priority" : "Regular", prefix, total, max_seu_sectors,
              KESTRO_COMMON::calculate_microseconds(frequency, final_seu_schedule, 1));
  elements.push_back(create_cnoc_delay(SEND_DELAY_CYCLES));
  return elements;
}

// The words are sent in order: command, data word, repeat, start. The flag picks a unicast or
// multicast target.
ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION* KESTRO_COMMON_EXPANSION::create_option_bits_cnoc_send_action(
    uint32_t x, uint32_t y, bool unicast, uint32_t data, uint32_t repeat, uint32_t start) {
  auto* send = create_cnoc_send(ZAV_COMMON_XML_ENUM_SECTOR, x, y,
                                unicast ? ZAV_COMMON_XML_ENUM_UNICAST : ZAV_COMMON_XML_ENUM_MULTICAST);
  add_ipc_data(send, LSM_OPTION_BITS, true);
  add_ipc_data(send, data, true);
  add_ipc_data(send, repeat, false);
  add_ipc_data(send, start, false);
  return send;
}
