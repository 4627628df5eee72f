// Data elements of section expansion, network order of addresses, and the
// element helpers the other builders share.
#include "kestro_common_expansion.h"

#include "kestro_database.h"
#include "zav_common.h"

namespace {

using ADDRESS = ZAV_COMMON_XML_VOREN_ASSEMBLER_ADDRESS;

// The values that move between addresses when they are put in order.
struct ADDRESS_VALUES {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t cnoc_x = 0;
  uint32_t cnoc_y = 0;
  // Until a pick overwrites them, the enum fields hold the invalid value.
  ZAV_COMMON_XML_ENUM type = ZAV_COMMON_XML_ENUM__INVALID__;
  uint32_t linear_index = 0;
  ZAV_COMMON_XML_ENUM cnoc = ZAV_COMMON_XML_ENUM__INVALID__;
};

// Network order: row first, then column.
uint32_t cnoc_key(const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address) {
  // For example, cnoc_y 2 and cnoc_x 5 give 0x205. That key sorts before any key in row 3, such as
  // 0x300.
  return (address.cnoc_y << 8) | address.cnoc_x;
}

// Only TRISTATE and TRUE have their own text. Every other value reads "OFF".
const char* tristate_text(ZAV_XML_BOOL value) {
  if (value == ZAV_XML_BOOL_TRISTATE) return "tristate";
  return value == ZAV_XML_BOOL_TRUE ? "ON" : "OFF";
}

}  // namespace

// Both lists release last first, each record through the tracker.
KESTRO_GPO_TIMESTAMP::~KESTRO_GPO_TIMESTAMP() {
  // The records are released in reverse order of insertion, each through KESTRO_RELEASE_OBJECT.
  for (auto state = bit_states.rbegin(); state != bit_states.rend(); ++state) KESTRO_RELEASE_OBJECT(*state);
}

KESTRO_SECTOR_GPO::~KESTRO_SECTOR_GPO() {
  for (auto transition = transitions.rbegin(); transition != transitions.rend(); ++transition) {
    KESTRO_RELEASE_OBJECT(*transition);
  }
}

// The values go both to the element's attributes and to the passed struct. In create_datas that
// struct is a field of the element itself.
void KESTRO_COMMON_EXPANSION::set_address(ZAV_COMMON_XML_ELEMENT* element,
                                          ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address, uint32_t x, uint32_t y) {
  KESTRO_CHECK(element != NULL);
  element->write_attribute_value("x", x);
  element->write_attribute_value("y", y);
  address.x = x;
  address.y = y;
}

void KESTRO_COMMON_EXPANSION::set_data_source(ZAV_COMMON_XML_ELEMENT* element,
                                              ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA_SOURCE source) {
  KESTRO_CHECK(element != NULL);
  // A source without a pattern has nothing to write: the attribute's
  // choices hold no "no pattern" name.
  if (source.data_pattern == ZAV_COMMON_XML_ENUM__INVALID__) return;
  // Only FIX writes value and incr after the pattern. Other patterns write the pattern alone.
  element->write_attribute_enum("data_pattern", source.data_pattern);
  if (source.data_pattern == ZAV_COMMON_XML_ENUM_FIX) {
    element->write_attribute_value("value", source.value);
    element->write_attribute_value("incr", source.incr);
  }
}

std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*> KESTRO_COMMON_EXPANSION::create_datas(
    KESTRO_SECTOR_GROUP_LIST list_list, const ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data) {
  KESTRO_CHECK(data != NULL);
  // An empty group list is refused. An empty group still yields a DATA element with no INFO
  // children.
  KESTRO_CHECK(list_list.size());
  std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*> datas;
  for (const KESTRO_SECTOR_GROUP& group : list_list) {
    // Each group gets a fresh element of the template's sub-class type, and the caller owns it.
    auto* element = new ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA(data->get_sub_class_type());
    // Copied, not written: the interleave stays not given.
    element->attribute.interleave = data->attribute.interleave;
    // Both labels are written even when they are empty.
    element->write_attribute_string("sof_label", data->attribute.sof_label);
    element->write_attribute_string("second_sof_label", data->attribute.second_sof_label);
    // Optional attributes are copied only when the template has them, so absent ones stay not
    // given.
    if (!data->is_attribute_empty("enable_s4")) element->write_attribute_enum("enable_s4", data->attribute.enable_s4);
    if (!data->is_attribute_empty("compression"))
      element->write_attribute_string("compression", data->attribute.compression ? "ON" : "OFF");
    if (!data->is_attribute_empty("two_d_compression"))
      element->write_attribute_enum("two_d_compression", data->attribute.two_d_compression);
    if (!data->is_attribute_empty("startup")) element->write_attribute_enum("startup", data->attribute.startup);
    if (!data->is_attribute_empty("cnoc4"))
      element->write_attribute_string("cnoc4", tristate_text(data->attribute.cnoc4));
    for (uint32_t position : group) {
      auto* info = new ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO;
      set_data_source(info, data->attribute.data_source);
      // A packed position splits into x from the low 16 bits and y from the high 16. For example,
      // 0x00030002 gives x 2 and y 3.
      set_address(info, info->attribute.xy_address, position & 0xFFFF, position >> 16);
      element->add_child(info);
    }
    datas.push_back(element);
  }
  return datas;
}

// The addresses stay in place, and each one receives the values of its rank. For example, keys
// 0x105 and 0x001 give element 0 the values of element 1, and element 1 the values of element 0.
// The selection sort is quadratic in the address count.
void KESTRO_COMMON_EXPANSION::reorder_cnoc_address(std::vector<ADDRESS*>& addresses, bool write_xy) {
  KESTRO_CHECK(addresses.size());
  std::vector<ADDRESS_VALUES> ordered(addresses.size());
  std::vector<bool> taken(addresses.size(), false);
  DWORD small_index = 0;
  for (size_t k = 0; k < addresses.size(); ++k) {
    // Selection sort: the earliest of equal keys wins, so the order is stable.
    DWORD smallest = DWORD(-1);
    DWORD smallest_index = DWORD(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) {
      if (taken[i]) continue;
      const uint32_t key = cnoc_key(addresses[i]->attribute.xy_address);
      // The strict less-than means that, among equal keys, the earliest unpicked one is chosen.
      if (key < smallest) {
        smallest = key;
        smallest_index = static_cast<DWORD>(i);
      }
    }
    KESTRO_CHECK(smallest_index < DWORD(addresses.size()) && smallest != DWORD(-1));
    taken[smallest_index] = true;
    const ADDRESS* pick = addresses[smallest_index];
    const auto& xy = pick->attribute.xy_address;
    // The values are captured in full before any write-back, so moving one address's values cannot
    // disturb a later pick.
    ordered[k] = {xy.x, xy.y, xy.cnoc_x, xy.cnoc_y, xy.type, xy.linear_index, pick->attribute.cnoc};
    ++small_index;
  }
  KESTRO_CHECK(small_index == DWORD(addresses.size()));
  for (size_t i = 0; i < addresses.size(); ++i) {
    auto& xy = addresses[i]->attribute.xy_address;
    xy.cnoc_x = ordered[i].cnoc_x;
    xy.cnoc_y = ordered[i].cnoc_y;
    xy.type = ordered[i].type;
    xy.linear_index = ordered[i].linear_index;
    addresses[i]->attribute.cnoc = ordered[i].cnoc;
    // Without write_xy, x and y stay with their original element and only the CNOC values move.
    if (write_xy) {
      addresses[i]->write_attribute_value("x", ordered[i].x);
      addresses[i]->write_attribute_value("y", ordered[i].y);
    }
  }
}

uint32_t KESTRO_COMMON_EXPANSION::get_total_sector_count(const KESTRO_SECTOR_GROUP_LIST& list_list) {
  // The sum is kept in 64 bits, so a total above 0xFFFFFFFF is refused instead of wrapping.
  uint64_t count = 0;
  for (const KESTRO_SECTOR_GROUP& group : list_list) count += group.size();
  KESTRO_CHECK(count <= 0xFFFFFFFF);
  return static_cast<uint32_t>(count);
}

// ---------------------------------------------------------------------------
// Shared element helpers

ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION* KESTRO_COMMON_EXPANSION::create_cnoc_send(
    ZAV_COMMON_XML_ENUM type, uint32_t x, uint32_t y, ZAV_COMMON_XML_ENUM message) {
  // The caller owns the send. The header is its first child, and add_ipc_data appends further
  // children after it.
  auto* send = new ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION;
  send->write_attribute_enum("type", type);
  auto* header = new ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMAND_HEADER;
  header->write_attribute_value("x", x);
  header->write_attribute_value("y", y);
  header->write_attribute_enum("message", message);
  header->write_attribute_enum("format", ZAV_COMMON_XML_ENUM_WRINCINT);
  send->add_child(header);
  return send;
}

void KESTRO_COMMON_EXPANSION::add_ipc_data(ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION* send, uint32_t word,
                                           bool as_code) {
  auto* data = new ZAV_COMMON_XML_VOREN_ASSEMBLER_IPC_DATA;
  // Codes are written as eight hex digits, with the formatting set by
  // convert_dword_to_hex_string's third argument.
  if (as_code)
    data->write_string(ZAV_COMMON::convert_dword_to_hex_string(word, 8, true));
  else
    data->write_value(word);
  send->add_child(data);
}

ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_DELAY_ACTION* KESTRO_COMMON_EXPANSION::create_cnoc_delay(uint32_t cycles) {
  // A delay element whose single child holds the cycle count.
  auto* delay = new ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_DELAY_ACTION;
  auto* delay_cycles = new ZAV_COMMON_XML_VOREN_ASSEMBLER_DELAY_CYCLES;
  delay_cycles->write_value(cycles);
  delay->add_child(delay_cycles);
  return delay;
}

uint32_t KESTRO_COMMON_EXPANSION::get_clock_cycles(uint32_t frequency, uint32_t time, uint32_t scale,
                                                   const char* what) {
  // The 32-bit product would wrap silently for long times; form it in 64
  // bits and refuse what does not fit.
  const uint64_t scaled = uint64_t{time} * scale;
  // For example, 100 MHz with time 5 and scale 1000 gives a scaled time of 5000 and 500000 cycles,
  // well within 32 bits.
  const uint64_t cycles = uint64_t{frequency} * scaled;
  KESTRO_CHECK_MSG(scaled <= 0xFFFFFFFF && cycles <= 0xFFFFFFFF,
                   "%s of %u at %u MHz is %llu clock cycles, which does not fit 32 bits", what, time, frequency,
                   static_cast<unsigned long long>(cycles));
  // The result comes from calculate_clock_cycle, which receives the scaled time and a last
  // argument of 0.
  return KESTRO_COMMON::calculate_clock_cycle(frequency, static_cast<uint32_t>(scaled), 0);
}
