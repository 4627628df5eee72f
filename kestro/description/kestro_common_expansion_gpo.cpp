// GPO set-up sends from the options' timing sequences, AIB
// ignore-forward-data sends and the burn-in JTAG test.
#include "kestro_common_expansion.h"
#include "zav_common.h"

namespace {

// Command codes: IPC target << 12 | command.
constexpr uint32_t LSM_GPO_SETUP_UNFREEZE = 0x00001028;
constexpr uint32_t AIB_IGNORE_PLM_FWD_DATA = 0x0000202A;
// The wait after a batch of sends, and the interrupt wait after GPO set-up.
constexpr uint32_t SEND_DELAY_CYCLES = 1024;
constexpr uint32_t GPO_INTERRUPT_WAIT = 4096;
// An LSM drives at most 32 outputs.
constexpr uint32_t GPO_MAX_OUTPUTS = 32;
// The burn-in JTAG command used when the burn-in element has no "command" attribute.
constexpr uint32_t BURNIN_DEFAULT_COMMAND = 0x614;
// A command given in the attribute must be below this limit, so it lies in 0 to 0x7FF and fits 11
// bits.
constexpr uint32_t BURNIN_COMMAND_LIMIT = 0x800;

// Strips spaces, tabs, CR and LF from both ends; an empty or all-blank text gives "". For example
// "  5 \n" gives "5".
std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The output is driven by the design after configuration.
bool is_postuser_output(const PB::OPTIONS_GPIO& out) {
  return out.has_enabled() && out.enabled() && out.has_usage() && out.usage() == "postuser";
}

// The microsecond times of a timing sequence "t0; t1; ...".
std::vector<std::string> split_timing_sequence(std::string timingseq) {
  // Each piece must be non-empty. A leading ';' fails the check at index 0, a trailing ';' leaves
  // an empty rest, and ";;" gives an empty time. For example "10; 20;30" gives {"10", "20", "30"}.
  timingseq = trim(timingseq);
  KESTRO_CHECK(!timingseq.empty());
  std::vector<std::string> times;
  size_t index = timingseq.find(';');
  KESTRO_CHECK(index != 0);
  while (index != std::string::npos) {
    const std::string time = trim(timingseq.substr(0, index));
    timingseq = trim(timingseq.substr(index + 1));
    KESTRO_CHECK(!time.empty() && !timingseq.empty());
    times.push_back(time);
    index = timingseq.find(';');
  }
  KESTRO_CHECK(!timingseq.empty());
  times.push_back(timingseq);
  return times;
}

// Puts the state into the transition at `cycle`, keeping the list sorted.
void place_state(KESTRO_SECTOR_GPO* gpo, uint32_t cycle, KESTRO_GPO_BIT_STATE* state) {
  // The list stays sorted by cycle. An equal cycle joins the existing transition, so outputs
  // switching together share one entry. Otherwise a new transition goes before the first larger
  // cycle, or at the end. For example, with transitions at 10 and 30, cycle 20 is inserted between
  // them.
  auto it = gpo->transitions.begin();
  for (; it != gpo->transitions.end(); ++it) {
    if ((*it)->cycle == cycle) {
      (*it)->bit_states.push_back(state);
      return;
    }
    if ((*it)->cycle > cycle) break;
  }
  auto* transition = new KESTRO_GPO_TIMESTAMP;
  KESTRO_TRACK_OBJECT(transition);
  transition->cycle = cycle;
  transition->bit_states.push_back(state);
  gpo->transitions.insert(it, transition);
}

}  // namespace

// One GPO entry per sector of type 0 whose LSM has at least one enabled "postuser" output; other
// sectors are skipped. The result can be empty. Each output's times become alternating 0/1 states,
// merged into one sorted transition list per sector.
std::vector<KESTRO_SECTOR_GPO*> KESTRO_COMMON_EXPANSION::get_gpo_setup(const PB::OPTIONS* option, uint32_t frequency) {
  KESTRO_CHECK(option != NULL);
  std::vector<KESTRO_SECTOR_GPO*> gpos;
  for (const PB::OPTIONS_SECTOR& sector : option->sectors()) {
    KESTRO_CHECK(sector.has_type() && sector.has_x0() && sector.has_x1());
    if (sector.type() != 0 || !sector.has_lsm() || sector.lsm().outs_size() == 0) continue;
    // The output count is checked before scanning, so every bit index below fits a 32-bit mask.
    KESTRO_CHECK_MSG(sector.lsm().outs_size() <= int(GPO_MAX_OUTPUTS), "%s", "sector.lsm().outs_size() <= 32");
    bool any = false;
    for (const PB::OPTIONS_GPIO& out : sector.lsm().outs()) any = any || is_postuser_output(out);
    if (!any) continue;

    auto* gpo = new KESTRO_SECTOR_GPO;
    KESTRO_TRACK_OBJECT(gpo);
    // x comes from x1 and y from x0; the SEU code packs sector positions the same way.
    gpo->x = sector.x1();
    gpo->y = sector.x0();
    gpos.push_back(gpo);
    for (uint32_t bit_index = 0; bit_index < uint32_t(sector.lsm().outs_size()); ++bit_index) {
      const PB::OPTIONS_GPIO& out = sector.lsm().outs(static_cast<int>(bit_index));
      if (!is_postuser_output(out)) continue;
      KESTRO_CHECK_MSG(bit_index < GPO_MAX_OUTPUTS, "%s", "bit_index < 32");
      KESTRO_CHECK(out.has_timingseq() && out.timingseq() != "");
      std::vector<uint32_t> cycles;
      for (const std::string& time : split_timing_sequence(out.timingseq())) {
        bool valid = false;
        std::string reason;
        const DWORD microseconds = ZAV_COMMON::convert_string_to_dword(time, false, &valid, &reason, false);
        KESTRO_CHECK_MSG(valid, "GPO time \"%s\" of output %u is not a number (%s)", time.c_str(), bit_index,
                         reason.c_str());
        // The times are already microseconds, so the factor is 1. The SEU code passes 1000 for
        // milliseconds.
        const uint32_t c = get_clock_cycles(frequency, microseconds, 1, "GPO time");
        // The converted cycles must strictly increase. Two times that land on the same cycle stop
        // the build.
        KESTRO_CHECK(cycles.size() == 0 || cycles.back() < c);
        cycles.push_back(c);
      }
      for (size_t k = 0; k < cycles.size(); ++k) {
        // The first time drives the output to 0, the next to 1, and so on.
        auto* state = new KESTRO_GPO_BIT_STATE;
        KESTRO_TRACK_OBJECT(state);
        state->bit_index = bit_index;
        state->state = static_cast<uint8_t>(k & 1);
        // An output whose times coincide with another output's lands in the same transition.
        place_state(gpo, cycles[k], state);
      }
    }
    KESTRO_CHECK(gpo->transitions.size() > 0);
    // place_state keeps the list sorted, and this confirms there are no equal cycles. The send
    // code relies on this for its cycle differences.
    for (size_t i = 1; i < gpo->transitions.size(); ++i) {
      const uint32_t temp = gpo->transitions.at(i - 1)->cycle;
      KESTRO_CHECK(temp < gpo->transitions.at(i)->cycle);
    }
  }
  return gpos;
}

// One unicast sector send per GPO. It carries the command, the transition count, then three words
// per transition: the delay since the previous transition, the value mask and the pin mask. For
// example, 100 {bit 3 → 0} and 250 {bit 3 → 1, bit 5 → 0} give 0x1028, 2, 100, 0, 0x8, 150, 0x8,
// 0x28.
std::vector<ZAV_COMMON_XML_ELEMENT*> KESTRO_COMMON_EXPANSION::create_gpo_cnoc_send_action(
    std::vector<KESTRO_SECTOR_GPO*> gpos) {
  // An empty list is refused, so callers send only when get_gpo_setup found outputs.
  KESTRO_CHECK(gpos.size());
  std::vector<ZAV_COMMON_XML_ELEMENT*> elements;
  for (const KESTRO_SECTOR_GPO* gpo : gpos) {
    KESTRO_CHECK(gpo != NULL);
    auto* send = create_cnoc_send(ZAV_COMMON_XML_ENUM_SECTOR, gpo->x, gpo->y, ZAV_COMMON_XML_ENUM_UNICAST);
    elements.push_back(send);
    add_ipc_data(send, LSM_GPO_SETUP_UNFREEZE, true);
    add_ipc_data(send, static_cast<uint32_t>(gpo->transitions.size()), false);
    uint32_t previous = 0;
    for (const KESTRO_GPO_TIMESTAMP* transition : gpo->transitions) {
      uint32_t value = 0;
      uint32_t pin = 0;
      for (const KESTRO_GPO_BIT_STATE* s : transition->bit_states) {
        // A bit may appear at most once per transition, or its value and pin bits would be
        // ambiguous.
        KESTRO_CHECK_MSG(s->bit_index < GPO_MAX_OUTPUTS && (pin & (1u << s->bit_index)) == 0, "%s",
                         "s->bit_index < 32 && ((pin & (1 << s->bit_index)) == 0)");
        pin |= 1u << s->bit_index;
        if (s->state == 1) value |= 1u << s->bit_index;
      }
      // The first delay counts from cycle 0. The later ones cannot wrap because the cycles
      // strictly increase.
      add_ipc_data(send, transition->cycle - previous, false);
      add_ipc_data(send, value, false);
      add_ipc_data(send, pin, false);
      previous = transition->cycle;
    }
  }
  // A single delay follows the whole batch of sends, then the interrupt wait.
  elements.push_back(create_cnoc_delay(SEND_DELAY_CYCLES));
  auto* wait = new ZAV_COMMON_XML_VOREN_ASSEMBLER_INTERRUPT_WAIT_ACTION;
  wait->write_attribute_value("max_wait_time", GPO_INTERRUPT_WAIT);
  elements.push_back(wait);
  return elements;
}

std::vector<ZAV_COMMON_XML_ELEMENT*> KESTRO_COMMON_EXPANSION::create_aib_ignore_palmo_fwd_data_cnoc_send_action(
    std::vector<uint32_t> ignored_list) {
  KESTRO_CHECK(ignored_list.size());
  std::vector<ZAV_COMMON_XML_ELEMENT*> elements;
  for (uint32_t position : ignored_list) {
    auto* send =
        create_cnoc_send(ZAV_COMMON_XML_ENUM_AIB, position & 0xFFFF, position >> 16, ZAV_COMMON_XML_ENUM_UNICAST);
    elements.push_back(send);
    add_ipc_data(send, AIB_IGNORE_PLM_FWD_DATA, true);
  }
  elements.push_back(create_cnoc_delay(SEND_DELAY_CYCLES));
  return elements;
}

ZAV_COMMON_XML_VOREN_ASSEMBLER_TEST_JTAG_ACTION* KESTRO_COMMON_EXPANSION::create_burnin_test_jtag(
    const ZAV_COMMON_XML_VOREN_ASSEMBLER_TEST_BURNIN* test_burnin, uint32_t argument0, uint32_t argument1) {
  KESTRO_CHECK(test_burnin != NULL);
  uint32_t command = BURNIN_DEFAULT_COMMAND;
  // A command attribute at or above 0x800 stops the build; without one, the default is used.
  if (!test_burnin->is_attribute_empty("command")) {
    KESTRO_CHECK_MSG(test_burnin->attribute.command < BURNIN_COMMAND_LIMIT, "%s",
                     "test_burnin->attribute.command < 0x800");
    command = test_burnin->attribute.command;
  }
  auto* jtag = new ZAV_COMMON_XML_VOREN_ASSEMBLER_TEST_JTAG_ACTION;
  jtag->write_attribute_value("command", command);
  // The attributes arg0 and arg1 take precedence over the arguments passed in. The two arguments
  // are added as children in that order.
  const uint32_t arguments[] = {test_burnin->is_attribute_empty("arg0") ? argument0 : test_burnin->attribute.arg0,
                                test_burnin->is_attribute_empty("arg1") ? argument1 : test_burnin->attribute.arg1};
  for (uint32_t value : arguments) {
    auto* argument = new ZAV_COMMON_XML_VOREN_ASSEMBLER_ARGUMENT;
    argument->write_value(value);
    jtag->add_child(argument);
  }
  return jtag;
}
