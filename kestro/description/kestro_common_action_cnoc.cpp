// Writers of the actions that talk to the configuration network: CNoC sends,
// multicast and filter lists, sector lists and delays.
#include "kestro_common.h"
#include "kestro_common_action.h"
#include "kestro_common_expansion.h"
#include "kestro_database.h"

namespace {

// Route-word bits of the network sides, in the order of the side labels.
const std::vector<std::string> DIRECTION_LABELS = {"WEST", "EAST", "TEST_WEST", "TEST_EAST"};
// Labels of a casting type attribute: bit i of the label mask is entry i.
const std::vector<std::string> CASTING_TYPE_LABELS = {"SECTOR", "LSM", "AIB", "PALMO", "IO", "UIB", "DIB"};
// The IOSSM branch flag of the route word.
constexpr uint32_t ROUTE_IOSSM_BRANCH = 1u << 24;

using ADDRESS = ZAV_COMMON_XML_VOREN_ASSEMBLER_ADDRESS;
using XY = ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS;

// The CNoC word of an address: (cnoc_y << 6 | cnoc_x) << 20.
uint32_t cnoc_word(const XY& address) { return ((address.cnoc_y << 6) | address.cnoc_x) << 20; }

// Word A; info sits in bits 4 to 15, so the callers keep it below 4096.
uint32_t ipc_word_a(uint32_t source, uint32_t info, uint32_t message, const XY& address) {
  return source | (info << 4) | (message << 16) | (address.cnoc_x << 20) | (address.cnoc_y << 26);
}

uint32_t ipc_word_b(uint32_t format, uint32_t tlen, uint32_t addr_reg) {
  return format | (tlen << 5) | (addr_reg << 16);
}

// Sides of a casting piece, in piece order.
const ZAV_COMMON_XML_ENUM CASTING_SIDES[] = {ZAV_COMMON_XML_ENUM_WEST, ZAV_COMMON_XML_ENUM_EAST,
                                             ZAV_COMMON_XML_ENUM_TEST_WEST, ZAV_COMMON_XML_ENUM_TEST_EAST};
// Casting piece: four 16-bit side counts, then the words.
constexpr uint32_t CASTING_HEADER_SIZE = 16;
constexpr uint32_t CASTING_COUNT_LIMIT = 0x10000;

}  // namespace

// Returns true when the element gives only "x" and "y", and false when it gives only "cnoc_x" and
// "cnoc_y"; any other mix, such as all four, one of a pair or none, goes to KESTRO_ERROR instead
// of returning.
bool KESTRO_COMMON_ACTION::check_address_xy(const ZAV_COMMON_XML_ELEMENT* element, const std::string& file,
                                            uint32_t line) {
  KESTRO_CHECK(element != NULL);
  const bool x = !element->is_attribute_empty("x");
  const bool y = !element->is_attribute_empty("y");
  const bool cnoc_x = !element->is_attribute_empty("cnoc_x");
  const bool cnoc_y = !element->is_attribute_empty("cnoc_y");
  if (x && y && !cnoc_x && !cnoc_y) return true;
  if (cnoc_x && cnoc_y && !x && !y) return false;
  KESTRO_ERROR(
      "Invalid address input at file %s line %d: You must either define { \"x\", \"y\" } or { \"cnoc_x\", "
      "\"cnoc_y\" }",
      file.c_str(), static_cast<int>(line));
}

// Builds one CNoC send piece: the route word, sync_after, then one word per header or data child.
// A command header stands for three words and cannot be combined with IPC headers 0 to 2.
void KESTRO_COMMON_ACTION::create_cnoc_send_action(ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION* action,
                                                   std::vector<KESTRO_BITSTREAM_BLOCK>& blocks,
                                                   KESTRO_DATABASE* database, ZAV_COMMON_XML_ENUM default_type,
                                                   bool force_west, bool test_side) {
  KESTRO_CHECK(action != NULL && database != NULL);
  if (action->command_header.size() > 0)
    KESTRO_CHECK(action->ipc_hdr0.size() == 0 && action->ipc_hdr1.size() == 0 && action->ipc_hdr2.size() == 0);
  // Word count from the child lists: a command header gives word A, word B and its address. For
  // example, one command header and two IPC data give 3 + 2 = 5 words, so the piece is 16 + 20 =
  // 36 bytes.
  const uint64_t words = 3 * uint64_t{action->command_header.size()} + action->ipc_hdr3.size() +
                         action->ipc_hdr2.size() + action->ipc_hdr1.size() + action->ipc_hdr0.size() +
                         action->ipc_data.size();
  // The 16 bytes cover the route and sync_after words written at content and content + 4, plus 8
  // bytes that this method does not write.
  const uint64_t piece_size = 16 + 4 * words;
  KESTRO_CHECK_MSG(piece_size <= 0xFFFFFFFF, "CNOC_SEND_ACTION of %llu words does not fit a piece",
                   static_cast<unsigned long long>(words));
  const DWORD size = static_cast<DWORD>(piece_size);
  // A size of 16 means no children at all, so a send must carry at least one word.
  KESTRO_CHECK(size != 16);
  // The words are gathered first and the piece appended last, so a refused
  // send leaves no half-written piece behind.
  const DWORD action_code = get_action_code(action);

  // Without a "type" attribute the caller's default_type names the CNT kind used to complete the
  // header addresses.
  const ZAV_COMMON_XML_ENUM kind = action->is_attribute_empty("type") ? default_type : action->attribute.type;
  const std::string type_text =
      KESTRO_COMMON::get_sector_cnt_type_string(kind, ZAV_COMMON_XML_ENUM__INVALID__, __FILE__, __LINE__);
  // Fills in the missing half of a header's address (x/y or cnoc_x/cnoc_y) through the database
  // and returns the database's key for it.
  auto complete = [&](ZAV_COMMON_XML_ELEMENT* header, XY& address, const std::string& cnt) {
    const bool is_xy = check_address_xy(header, __FILE__, __LINE__);
    return database->get_xy_address_info(is_xy, address, cnt);
  };

  // A given "direction" wins. Otherwise the route is derived from the first command header, or
  // failing that the first IPC header 0.
  uint32_t route = 0;
  if (!action->is_attribute_empty("direction")) {
    route = static_cast<uint32_t>(KESTRO_COMMON::convert_string_to_bit_index(
        false, __FILE__, __LINE__, action->attribute.direction, DIRECTION_LABELS));
  } else {
    ZAV_COMMON_XML_ELEMENT* header = nullptr;
    XY* address = nullptr;
    ZAV_COMMON_XML_ENUM message = ZAV_COMMON_XML_ENUM__INVALID__;
    if (action->command_header.size() > 0) {
      header = action->command_header.at(0);
      address = &action->command_header.at(0)->attribute.xy_address;
      message = action->command_header.at(0)->attribute.message;
    } else if (action->ipc_hdr0.size() > 0) {
      header = action->ipc_hdr0.at(0);
      address = &action->ipc_hdr0.at(0)->attribute.xy_address;
      message = action->ipc_hdr0.at(0)->attribute.message;
    }
    const char* no_direction = "Not able to auto-determine CNOC_SEND's direction. You need to manually define it";
    if (header == nullptr) KESTRO_ERROR("%s", no_direction);
    // The address is completed before the message check, and the returned key feeds only the
    // broadcast and multicast mask below.
    const std::string key = complete(header, *address, type_text);
    if (message == ZAV_COMMON_XML_ENUM__INVALID__) KESTRO_ERROR("%s", no_direction);
    // Broadcast and multicast route by the database's direction mask for the CNT key. Any other
    // message routes by the direction bits of the database's current sector.
    if (message == ZAV_COMMON_XML_ENUM_BROADCAST || message == ZAV_COMMON_XML_ENUM_MULTICAST) {
      route = database->get_cnt_direction_mask(key, force_west, test_side);
    } else {
      const KESTRO_SECTOR_INFO* sector = database->get_sector();
      route = database->get_cnoc_dir_bit(sector->dir, sector->test_dir, force_west, test_side);
    }
  }

  // The children's words in document order.
  bool is_io = false;
  std::vector<uint32_t> body;
  size_t ipc_data_index = 0;
  auto put = [&](uint32_t word) { body.push_back(word); };
  // Words follow the children's document order, not the order of the per-kind lists. A header
  // child appearing at all demands exactly one entry in its list.
  for (ZAV_COMMON_XML_ELEMENT* child : action->get_childs()) {
    switch (child->info.class_type) {
      case ZAV_COMMON_XML_ENUM_COMMAND_HEADER: {
        KESTRO_CHECK(action->command_header.size() == 1);
        ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMAND_HEADER* header = action->command_header.at(0);
        complete(header, header->attribute.xy_address, type_text);
        // Unlike the IPC header 0 case, the source and message values here are not range-checked
        // before packing.
        const uint32_t source = get_xml_enum_map_value("IPC_SOURCE", header->attribute.source, false);
        const uint32_t msg = get_xml_enum_map_value("IPC_MESSAGE", header->attribute.message, false);
        // info must fit the 12 bits (4 to 15) that ipc_word_a gives it.
        KESTRO_CHECK(action->command_header.at(0)->attribute.info < 4096);
        put(ipc_word_a(source, header->attribute.info, msg, header->attribute.xy_address));
        // Only the last command header or IPC header 0 seen decides is_io, which later sets the
        // IOSSM branch default.
        is_io = header->attribute.xy_address.type == ZAV_COMMON_XML_ENUM_IO;
        const uint32_t format = get_xml_enum_map_value("IPC_FORMAT", header->attribute.format, false);
        // format < 16, tlen < 1024 and addr_reg < 8 keep each field inside ipc_word_b's bits 0 to
        // 4, 5 to 15 and 16 and up.
        KESTRO_CHECK(format < 16);
        KESTRO_CHECK(action->command_header.at(0)->attribute.tlen < 1024);
        KESTRO_CHECK(action->command_header.at(0)->attribute.addr_reg < 8);
        put(ipc_word_b(format, header->attribute.tlen, header->attribute.addr_reg));
        put(header->attribute.address);
        break;
      }
      case ZAV_COMMON_XML_ENUM_IPC_HDR0: {
        KESTRO_CHECK(action->ipc_hdr0.size() == 1);
        ZAV_COMMON_XML_VOREN_ASSEMBLER_IPC_HDR0* header = action->ipc_hdr0.at(0);
        // IPC header 0 completes its address with an empty CNT name, unlike the command header,
        // which uses type_text.
        complete(header, header->attribute.xy_address, "");
        const uint32_t msg = get_xml_enum_map_value("IPC_MESSAGE", header->attribute.message, false);
        const uint32_t source = get_xml_enum_map_value("IPC_SOURCE", header->attribute.source, false);
        // Message and source must each fit 4 bits, because word A puts the message at bit 16 and
        // the source at bit 0.
        KESTRO_CHECK(msg < 16);
        KESTRO_CHECK(source < 16);
        KESTRO_CHECK(action->ipc_hdr0.at(0)->attribute.info < 4096);
        put(ipc_word_a(source, header->attribute.info, msg, header->attribute.xy_address));
        is_io = header->attribute.xy_address.type == ZAV_COMMON_XML_ENUM_IO;
        break;
      }
      case ZAV_COMMON_XML_ENUM_IPC_HDR1: {
        KESTRO_CHECK(action->ipc_hdr1.size() == 1);
        const ZAV_COMMON_XML_VOREN_ASSEMBLER_IPC_HDR1* header = action->ipc_hdr1.at(0);
        const uint32_t format = get_xml_enum_map_value("IPC_FORMAT", header->attribute.format, false);
        KESTRO_CHECK(format < 16);
        KESTRO_CHECK(action->ipc_hdr1.at(0)->attribute.tlen < 1024);
        KESTRO_CHECK(action->ipc_hdr1.at(0)->attribute.addr_reg < 8);
        put(ipc_word_b(format, header->attribute.tlen, header->attribute.addr_reg));
        break;
      }
      case ZAV_COMMON_XML_ENUM_IPC_HDR2:
        KESTRO_CHECK(action->ipc_hdr2.size() == 1);
        put(action->ipc_hdr2.at(0)->value);
        break;
      case ZAV_COMMON_XML_ENUM_IPC_HDR3: {
        KESTRO_CHECK(action->ipc_hdr3.size() == 1);
        // operation takes bits 0 to 11, id bits 12 to 15 and data bits 16 to 31. For example,
        // operation 1, id 2 and data 3 give 0x32001.
        KESTRO_CHECK(action->ipc_hdr3.at(0)->attribute.operation < 4096);
        KESTRO_CHECK(action->ipc_hdr3.at(0)->attribute.id < 16);
        KESTRO_CHECK(action->ipc_hdr3.at(0)->attribute.data < 65536);
        const auto& hdr3 = action->ipc_hdr3.at(0)->attribute;
        put(hdr3.operation | (hdr3.id << 12) | (hdr3.data << 16));
        break;
      }
      default: {
        KESTRO_CHECK_MSG(child->info.sub_class_type == ZAV_COMMON_XML_ENUM_IPC_DATA, "%s",
                         "(* cnoc_send_action_child)->info.sub_class_type == ZAV_COMMON_XML_ENUM_IPC_DATA");
        // IPC data children are taken from ipc_data in sequence, one per child met, so the list
        // index tracks the document order.
        KESTRO_CHECK(ipc_data_index < DWORD(action->ipc_data.size()));
        put(action->ipc_data.at(ipc_data_index++)->value);
        break;
      }
    }
  }
  // An explicit iossm_branch attribute overrides the default, which is whether the addressed CNT
  // is of IO type.
  const bool iossm_branch = action->is_attribute_empty("iossm_branch") ? is_io : action->attribute.iossm_branch;
  if (iossm_branch) route |= ROUTE_IOSSM_BRANCH;
  // The gathered words must match the count made from the list sizes; a child of an unlisted kind
  // would break this and stop before any piece is appended.
  KESTRO_CHECK(16 + 4 * uint64_t{body.size()} == size);
  BYTE* content = create_bitstream_action_block(blocks, action_code, size);
  // The route and sync_after lead the content, and the body words start 8 bytes in.
  put_dword(content, route);
  put_dword(content + 4, action->attribute.sync_after);
  for (size_t i = 0; i < body.size(); ++i) put_dword(content + 8 + 4 * i, body[i]);
}

// A delay piece is 12 bytes and carries exactly one value, the single delay_cycles child.
void KESTRO_COMMON_ACTION::create_cnoc_delay_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_DELAY_ACTION* action,
                                                    std::vector<KESTRO_BITSTREAM_BLOCK>& blocks) {
  KESTRO_CHECK(action != NULL);
  KESTRO_CHECK(action->delay_cycles.size() == 1);
  BYTE* content = create_bitstream_action_block(blocks, get_action_code(action), 12);
  put_dword(content, action->delay_cycles.at(0)->value);
}

// Turns a MULTICAST or MCAST_FILTER element into an address list in one of three ways: explicit
// addresses, an empty filter, or every CNT of the given kinds minus the exceptions.
void KESTRO_COMMON_ACTION::create_casting_action(ZAV_COMMON_XML_VOREN_ASSEMBLER_CASTING_ACTION* action,
                                                 std::vector<KESTRO_BITSTREAM_BLOCK>& blocks, KESTRO_DATABASE* database,
                                                 bool force_west, bool test_side, ZAV_COMMON_XML_ENUM fw_type,
                                                 const std::string& file, uint32_t line) {
  KESTRO_CHECK(action != NULL);
  KESTRO_CHECK(database != NULL);
  KESTRO_CHECK(action->info.sub_class_type == ZAV_COMMON_XML_ENUM_MULTICAST_ACTION ||
               action->info.sub_class_type == ZAV_COMMON_XML_ENUM_MCAST_FILTER_ACTION);
  const std::string& type = action->attribute.type;
  std::vector<ADDRESS*> addresses;
  bool empty_address = false;
  // Only addresses made here from the database lookup are released by the writer. The element's
  // own address children stay owned by the element.
  const bool made_here = action->address.empty();
  if (action->info.sub_class_type == ZAV_COMMON_XML_ENUM_MCAST_FILTER_ACTION && action->address.empty()) {
    // An empty filter reaches every CNT of the filter's type.
    KESTRO_CHECK(action->except_address.size() == 0);
    empty_address = true;
  } else if (!action->address.empty()) {
    KESTRO_CHECK(action->except_address.size() == 0);
    // Explicit addresses are completed in place against the single CNT name for the type, so a
    // type naming several kinds is refused there.
    const std::string cnt = get_casting_cnt_type_string(fw_type, type, file, line);
    for (ADDRESS* address : action->address) {
      const bool is_xy = check_address_xy(address, file, line);
      database->get_xy_address_info(is_xy, address->attribute.xy_address, cnt);
    }
    addresses = action->address;
  } else {
    // Each set mask bit adds every CNT of that kind. For example, type "LSM,IO" gives mask 1 | 4 =
    // 5, which gathers the SECTOR and then the IO addresses.
    const uint32_t mask = get_casting_cnt_type_value(fw_type, type, file, line);
    const char* const kinds[] = {"SECTOR", "AIB", "IO", "UIB", "DIB"};
    for (uint32_t bit = 0; bit < 5; ++bit) {
      if ((mask & (1u << bit)) == 0) continue;
      std::vector<ADDRESS*> more = get_cnt_casting_action_address(database, kinds[bit]);
      addresses.insert(addresses.end(), more.begin(), more.end());
    }
    if (!action->except_address.empty()) {
      KESTRO_CHECK(action->info.sub_class_type == ZAV_COMMON_XML_ENUM_MULTICAST_ACTION);
      const std::string cnt = get_casting_cnt_type_string(fw_type, type, file, line);
      // Each exception is completed as an x/y address and removes only the first gathered address
      // with the same cnoc_x and cnoc_y, releasing it. An exception matching nothing removes
      // nothing.
      for (auto* except : action->except_address) {
        database->get_xy_address_info(true, except->attribute.xy_address, cnt);
        const XY& gone = except->attribute.xy_address;
        for (auto it = addresses.begin(); it != addresses.end(); ++it) {
          if ((*it)->attribute.xy_address.cnoc_x == gone.cnoc_x && (*it)->attribute.xy_address.cnoc_y == gone.cnoc_y) {
            ZAV_COMMON_XML_ELEMENT::release(*it);
            addresses.erase(it);
            break;
          }
        }
      }
    }
    // Marked empty so that a kind list that comes back empty, or is emptied by exceptions, is
    // still accepted.
    empty_address = true;
  }
  if (addresses.size()) KESTRO_COMMON_EXPANSION::reorder_cnoc_address(addresses, false);
  KESTRO_CHECK(addresses.size() || empty_address);
  create_casting_action(ZAV_COMMON_XML::get_enum_name(action->info.sub_class_type), blocks, database, addresses,
                        empty_address, force_west, test_side, made_here, 1);
}

// Writes a casting piece: four 16-bit side counts, then one CNoC word per address and repeat,
// grouped by side.
void KESTRO_COMMON_ACTION::create_casting_action(const std::string& casting_type,
                                                 std::vector<KESTRO_BITSTREAM_BLOCK>& blocks, KESTRO_DATABASE* database,
                                                 std::vector<ADDRESS*>& addresses, bool empty_address, bool force_west,
                                                 bool test_side, bool release, uint32_t multiply) {
  KESTRO_CHECK(casting_type == "MULTICAST_ACTION" || casting_type == "MCAST_FILTER_ACTION" ||
               casting_type == "SECTOR_LIST_ACTION");
  KESTRO_CHECK(database != NULL);
  KESTRO_CHECK(multiply > 0);
  KESTRO_CHECK(addresses.size() || empty_address);
  uint64_t counts[4] = {0, 0, 0, 0};
  for (ADDRESS* address : addresses) {
    // An address with no side yet takes the CNoC direction of its sector, found by linear index,
    // and the choice is written back into the address.
    if (address->attribute.cnoc == ZAV_COMMON_XML_ENUM__INVALID__) {
      const KESTRO_SECTOR_INFO* sector =
          database->get_sector_by_linear_index(address->attribute.xy_address.linear_index);
      address->attribute.cnoc = database->get_cnoc_dir_enum(sector->dir, sector->test_dir, force_west, test_side);
    }
    KESTRO_CHECK_MSG(address->attribute.cnoc != ZAV_COMMON_XML_ENUM__INVALID__, "%s",
                     "(* address)->attribute.cnoc != ZAV_COMMON_XML_ENUM__INVALID__");
    // Each address counts multiply times on the side matching its cnoc; a side outside the four
    // labels adds to no count.
    for (uint32_t side = 0; side < 4; ++side)
      if (address->attribute.cnoc == CASTING_SIDES[side]) counts[side] += multiply;
  }
  uint64_t total_byte = 0;
  for (uint32_t side = 0; side < 4; ++side) {
    // Each count is a 16-bit field of the piece.
    KESTRO_CHECK_MSG(counts[side] < CASTING_COUNT_LIMIT, "%s: %llu %s words do not fit the 16-bit count",
                     casting_type.c_str(), static_cast<unsigned long long>(counts[side]),
                     ZAV_COMMON_XML::get_enum_name(CASTING_SIDES[side]).c_str());
    // For example, 3 west and 2 east addresses with multiply 2 give counts 6 and 4, so 40 word
    // bytes and a block size of 56.
    total_byte += 4 * counts[side];
  }
  // Zero words are allowed only for an empty-address piece, which then holds just the four zero
  // counts.
  KESTRO_CHECK(total_byte > 0 || empty_address);
  BYTE* content = create_bitstream_action_block(blocks, get_enum_from_string("ACTION", casting_type),
                                                static_cast<DWORD>(CASTING_HEADER_SIZE + total_byte));
  // Words start after the four 16-bit counts at bytes 0 to 7. Within a side they keep the list
  // order, each repeated multiply times.
  uint32_t offset = 8;
  for (uint32_t side = 0; side < 4; ++side) {
    put_word(content + 2 * side, static_cast<uint16_t>(counts[side]));
    for (const ADDRESS* address : addresses) {
      if (address->attribute.cnoc != CASTING_SIDES[side]) continue;
      for (uint32_t r = 0; r < multiply; ++r, offset += 4)
        put_dword(content + offset, cnoc_word(address->attribute.xy_address));
    }
  }
  // Releasing also clears the caller's vector, so no released pointer is left in it.
  if (release) {
    for (ADDRESS* address : addresses) ZAV_COMMON_XML_ELEMENT::release(address);
    addresses.clear();
  }
}

// Builds a SECTOR_LIST piece from INFO entries, making one new address per entry and handing them
// to the casting writer, which releases them.
void KESTRO_COMMON_ACTION::create_sector_list_action(const std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO*>& info,
                                                     std::vector<KESTRO_BITSTREAM_BLOCK>& blocks,
                                                     KESTRO_DATABASE* database, bool force_west, bool test_side,
                                                     uint32_t multiply) {
  KESTRO_CHECK(info.size() > 0);
  // 1: every INFO in document order; 2: every INFO at its own sequence. The
  // addresses made here are on the tracker until the piece is written.
  uint32_t tracking_correctness = 0;
  std::vector<ADDRESS*> addresses(info.size(), nullptr);
  DWORD index = 0;
  for (const ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* entry : info) {
    // A sequence of DWORD(-1) means document order. The first entry fixes the mode, and the checks
    // refuse any later entry of the other mode.
    const DWORD sequence = entry->attribute.group_sector_sequence;
    const bool in_order = sequence == DWORD(-1);
    if (tracking_correctness == 0) tracking_correctness = in_order ? 1 : 2;
    if (in_order) {
      KESTRO_CHECK(tracking_correctness == 0 || tracking_correctness == 1);
    } else {
      KESTRO_CHECK(tracking_correctness == 0 || tracking_correctness == 2);
      // In sequence mode every number must be below the entry count and used once, so a duplicate
      // or out-of-range sequence stops here.
      KESTRO_CHECK_MSG(sequence < DWORD(info.size()), "%s",
                       "(* i)->attribute.group_sector_sequence < DWORD(info.size())");
      const ZAV_COMMON_XML_ENUM dir = entry->attribute.cnoc_dir;
      KESTRO_CHECK_MSG(dir == ZAV_COMMON_XML_ENUM_WEST || dir == ZAV_COMMON_XML_ENUM_EAST ||
                           dir == ZAV_COMMON_XML_ENUM_TEST_WEST || dir == ZAV_COMMON_XML_ENUM_TEST_EAST,
                       "%s",
                       "(* i)->attribute.cnoc_dir == ZAV_COMMON_XML_ENUM_WEST || (* i)->attribute.cnoc_dir == "
                       "ZAV_COMMON_XML_ENUM_EAST || (* i)->attribute.cnoc_dir == ZAV_COMMON_XML_ENUM_TEST_WEST || "
                       "(* i)->attribute.cnoc_dir == ZAV_COMMON_XML_ENUM_TEST_EAST");
      KESTRO_CHECK_MSG(addresses[sequence] == NULL, "%s", "addresses[(* i)->attribute.group_sector_sequence] == NULL");
    }
    ADDRESS* address = new ADDRESS;
    address->attribute.xy_address.linear_index = entry->attribute.xy_address.linear_index;
    address->attribute.xy_address.cnoc_x = entry->attribute.xy_address.cnoc_x;
    address->attribute.xy_address.cnoc_y = entry->attribute.xy_address.cnoc_y;
    // Document-order entries write no cnoc here, so the casting writer derives their side from the
    // sector. Sequenced entries carry their own cnoc_dir.
    if (in_order) {
      addresses[index] = address;
    } else {
      address->write_attribute_enum("cnoc", entry->attribute.cnoc_dir);
      addresses[sequence] = address;
    }
    ++index;
  }
  // Every slot must hold an address before the piece is written, since the writer reads each
  // pointer.
  for (index = 0; index < DWORD(addresses.size()); ++index) KESTRO_CHECK(addresses[index] != NULL);
  create_casting_action("SECTOR_LIST_ACTION", blocks, database, addresses, false, force_west, test_side, true,
                        multiply);
}

// Maps the type's labels, or else the firmware CNT type, to a mask with one bit per CNT kind:
// SECTOR 1, AIB 2, IO 4, UIB 8 and DIB 16.
uint32_t KESTRO_COMMON_ACTION::get_casting_cnt_type_value(ZAV_COMMON_XML_ENUM fw_type, const std::string& type,
                                                          const std::string& file, uint32_t line) {
  if (!type.empty()) {
    // Label bits pair up, so SECTOR or LSM give bit 1 and AIB or PALMO give bit 2. For example,
    // "PALMO,DIB" gives labels 0x48 and mask 2 | 16 = 18.
    const uint64_t labels = KESTRO_COMMON::convert_string_to_bit_index(false, file, line, type, CASTING_TYPE_LABELS);
    uint32_t mask = 0;
    if (labels & 0x3) mask |= 1;    // SECTOR, LSM
    if (labels & 0xC) mask |= 2;    // AIB, PALMO
    if (labels & 0x10) mask |= 4;   // IO
    if (labels & 0x20) mask |= 8;   // UIB
    if (labels & 0x40) mask |= 16;  // DIB
    return mask;
  }
  switch (fw_type) {
    case ZAV_COMMON_XML_ENUM_LSM:
    case ZAV_COMMON_XML_ENUM_SECTOR:
      return 1;
    case ZAV_COMMON_XML_ENUM_AIB:
    case ZAV_COMMON_XML_ENUM_PALMO:
    case ZAV_COMMON_XML_ENUM_PALMO_CAL:
    case ZAV_COMMON_XML_ENUM_PALMO3_SPICO:
    case ZAV_COMMON_XML_ENUM_PALMO3_SERDES:
      return 2;
    case ZAV_COMMON_XML_ENUM_IO:
      return 4;
    case ZAV_COMMON_XML_ENUM_UIB:
      return 8;
    case ZAV_COMMON_XML_ENUM_DIB:
      return 16;
    // No firmware type and no type text selects all five kinds, mask 31.
    case ZAV_COMMON_XML_ENUM__INVALID__:
      return 31;
    default:
      break;
  }
  // Any firmware type outside the listed cases ends in KESTRO_ERROR.
  KESTRO_ERROR("Unsupported FW CNT type at file %s line %d", file.c_str(), static_cast<int>(line));
}

// Names a single CNT kind, so only a mask with exactly one bit is accepted. For example, mask 5
// from "SECTOR,IO", or 31 from no type at all, ends in KESTRO_ERROR.
std::string KESTRO_COMMON_ACTION::get_casting_cnt_type_string(ZAV_COMMON_XML_ENUM fw_type, const std::string& type,
                                                              const std::string& file, uint32_t line) {
  // A given type must be one name of the XML enum table.
  if (!type.empty()) KESTRO_COMMON::get_string_xml_enum(type);
  const uint32_t mask = get_casting_cnt_type_value(fw_type, type, file, line);
  ZAV_COMMON_XML_ENUM kind = ZAV_COMMON_XML_ENUM__INVALID__;
  switch (mask) {
    case 1:
      kind = ZAV_COMMON_XML_ENUM_SECTOR;
      break;
    case 2:
      kind = ZAV_COMMON_XML_ENUM_AIB;
      break;
    case 4:
      kind = ZAV_COMMON_XML_ENUM_IO;
      break;
    case 8:
      kind = ZAV_COMMON_XML_ENUM_UIB;
      break;
    case 16:
      kind = ZAV_COMMON_XML_ENUM_DIB;
      break;
    default:
      KESTRO_ERROR("Invalid CNT (0x%08X) at file %s line %d", mask, file.c_str(), static_cast<int>(line));
  }
  return KESTRO_COMMON::get_sector_cnt_type_string(kind, ZAV_COMMON_XML_ENUM__INVALID__, file, line);
}

// Lists a new address for every grid cell, x outer and y inner, once the database allows the CNT
// name; otherwise the list is empty. The caller owns the addresses.
std::vector<ADDRESS*> KESTRO_COMMON_ACTION::get_cnt_casting_action_address(KESTRO_DATABASE* database,
                                                                           const std::string& cnt_name) {
  KESTRO_CHECK(!cnt_name.empty());
  KESTRO_CHECK(database != NULL);
  std::vector<ADDRESS*> addresses;
  // The CNT loop is reset first so that the possibility check starts from a known state on each
  // call.
  database->reset_cnt_loop();
  if (!database->get_possible_cnt_in_loop(cnt_name)) return addresses;
  const KESTRO_CNT_SECTOR_INFO* layout = database->get_cnt_sector_info();
  for (uint16_t x = 0; x < layout->max_x; ++x) {
    for (uint16_t y = 0; y < layout->max_y; ++y) {
      // set_sector changes the database's current sector, and it stays on the last cell visited
      // after the loop.
      database->set_sector(x, y);
      XY place;
      database->get_sector_address(place);
      // The SDM's own cell holds no CNT.
      if (place.cnoc_x == 63 && place.cnoc_y == 63) continue;
      ADDRESS* address = new ADDRESS;
      address->attribute.xy_address.linear_index = place.linear_index;
      address->attribute.xy_address.cnoc_x = place.cnoc_x;
      address->attribute.xy_address.cnoc_y = place.cnoc_y;
      address->attribute.xy_address.y = place.y;
      address->attribute.xy_address.x = place.x;
      addresses.push_back(address);
    }
  }
  return addresses;
}
