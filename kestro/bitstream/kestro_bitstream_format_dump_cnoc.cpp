// Field comments of the actions that address nodes of the configuration
// network: one IPC message to a node, node lists grouped by direction, and a
// data payload for one node.
#include "kestro_bitstream_format_dump.h"
#include "kestro_enum_map.h"
#include "rux_mem.h"

namespace {
using kestro_dump::ACTION_CURSOR;

// Direction bits of the network, also the group order of node lists.
const char* const DIRECTION_NAMES[] = {"West", "East", "Test West", "Test East"};
constexpr uint32_t DIRECTION_COUNT = 4;

// One field of a word: `width` bits from bit `low`.
constexpr uint32_t field(uint32_t word, uint32_t low, uint32_t width) {
  return (word >> low) & ((uint32_t{1} << width) - 1);
}
// A node word keeps its CNOC x in bits 20-25 and its CNOC y in bits 26-31.
uint16_t node_x(uint32_t word) { return static_cast<uint16_t>(field(word, 20, 6)); }
uint16_t node_y(uint32_t word) { return static_cast<uint16_t>(field(word, 26, 6)); }

// Word 0 of a CNOC message: the directions it goes, highest bit first, and
// the IOSSM branch.
std::string direction_comment(uint32_t temp) {
  KESTRO_CHECK((temp & 0xFFFFFF) > 0 && (temp & 0xFFFFFF) < 16);
  std::string text;
  for (int bit = DIRECTION_COUNT - 1; bit >= 0; --bit) {
    if ((temp & (uint32_t{1} << bit)) == 0) continue;
    if (text.empty())
      text = stl_sprintf("--> %s", DIRECTION_NAMES[bit]);
    else
      text = stl_sprintf("%s, %s", text.c_str(), DIRECTION_NAMES[bit]);
  }
  return stl_sprintf("%s (IOSSM Branch: %d)", text.c_str(), static_cast<int>(field(temp, 24, 1)));
}

// Word 2 of a CNOC message: the IPC header with its destination node.
std::string ipc_header_comment(const ACTION_CURSOR& action, uint32_t word) {
  const std::string message = get_enum_map_name("IPC_MESSAGE", field(word, 16, 4));
  const std::string source = get_enum_map_name("IPC_SOURCE", field(word, 0, 4));
  const int info = static_cast<int>(field(word, 4, 12));
  if (action.callback != nullptr) {
    const std::string node = action.callback(node_x(word), node_y(word), action.context);
    return stl_sprintf("--> { %s }, msg:%s, info:%d, source:%s", node.c_str(), message.c_str(), info, source.c_str());
  }
  return stl_sprintf("--> cnoc_x: %d, cnoc_y: %d, msg:%s, info:%d, source:%s", node_x(word), node_y(word),
                     message.c_str(), info, source.c_str());
}

// Words 6 and 7 of an LSM partial-reconfiguration request: the frames and the
// bit-line operation. `action.index` stands on word 5.
void partial_reconfig_comments(ACTION_CURSOR& action) {
  const uint32_t content_size = action.content_size;
  KESTRO_CHECK(content_size == 8);
  KESTRO_CHECK_MSG(static_cast<uint64_t>(action.index) + 3 <= action.block_size, "%s", "(index + 3) <= block_size");
  const uint32_t frames = action.peek_word(1);
  action.comment(
      stl_sprintf("----> Start row: %d, Start frame: %d, Number of frame: %d", static_cast<int>(field(frames, 0, 6)),
                  static_cast<int>(field(frames, 8, 8)), static_cast<int>(field(frames, 16, 16))),
      4);
  const uint32_t opcode = action.peek_word(2);
  action.comment(stl_sprintf("----> Bitline: %s", get_enum_map_name("BITLINE_OPCODE", field(opcode, 0, 4)).c_str()), 8);
}

}  // namespace

void kestro_dump::decode_cnoc_send(ACTION_CURSOR& action) {
  const uint32_t content_size = action.content_size;
  KESTRO_CHECK(content_size >= 5);
  const uint64_t end = static_cast<uint64_t>(action.index) + content_size;
  action.comment(direction_comment(action.peek_word()));
  action.read_word();
  action.comment("Sync after");
  action.read_word();
  action.comment(ipc_header_comment(action, action.peek_word()));
  action.read_word();
  const uint32_t format = action.peek_word();
  action.comment(stl_sprintf("--> addr reg:%d, tlen: %d, operation:%s", static_cast<int>(field(format, 16, 3)),
                             static_cast<int>(field(format, 5, 10)),
                             get_enum_map_name("IPC_FORMAT", field(format, 0, 4)).c_str()));
  action.read_word();
  action.comment("--> addr");
  action.skip_words(1);
  if (content_size == 5) return;

  // Word 5 starts the IPC packet: its target and command.
  std::string target, command;
  KESTRO_COMMON::get_ipc_packet_info(action.peek_word(), target, command);
  if (!command.empty())
    action.comment(stl_sprintf("--> Target: %s (%s)", target.c_str(), command.c_str()));
  else
    action.comment(stl_sprintf("--> Target: %s", target.c_str()));
  if (target == "LSM" && command == "CRAM_PARTIAL_RECONFIG_REQUEST") partial_reconfig_comments(action);
  action.skip_words(end - action.index);
}

void kestro_dump::decode_node_list(ACTION_CURSOR& action) {
  const uint32_t content_size = action.content_size;
  const std::string& action_string = action.name;
  KESTRO_CHECK((content_size == 2 && (action_string == "MCAST_FILTER_ACTION" || action_string == "MULTICAST_ACTION")) ||
               (content_size > 2));
  // Two words of four 16-bit node counts, without comments.
  uint64_t count[DIRECTION_COUNT];
  for (uint32_t w = 0; w < 2; ++w) {
    action.comment("");
    const uint32_t word = action.read_word();
    count[2 * w] = field(word, 0, 16);
    count[2 * w + 1] = field(word, 16, 16);
  }
  KESTRO_CHECK((count[0] + count[1] + count[2] + count[3] + 2) == content_size);
  for (uint32_t g = 0; g < DIRECTION_COUNT; ++g) {
    for (uint64_t n = 0; n < count[g]; ++n) {
      const uint32_t node = action.peek_word();
      if (action.callback != nullptr) {
        const std::string name = action.callback(node_x(node), node_y(node), action.context);
        action.comment(stl_sprintf("--> %s { %s }", DIRECTION_NAMES[g], name.c_str()));
      } else {
        action.comment(stl_sprintf("--> %s, cnoc_x: %d, cnoc_y: %d", DIRECTION_NAMES[g], node_x(node), node_y(node)));
      }
      action.skip_words(1);
    }
  }
}

void kestro_dump::decode_config_dxr_esram(ACTION_CURSOR& action) {
  const uint32_t content_size = action.content_size;
  KESTRO_CHECK(content_size > 2);
  action.comment("Reserved");
  action.comment("BitSize", 2);
  action.read_word();
  const uint32_t node = action.peek_word();
  action.comment(stl_sprintf("--> cnoc_x: %d, cnoc_y: %d", node_x(node), node_y(node)));
  action.read_word();
  // The payload: the action's size less the header, reserved and node words.
  const uint64_t payload_bytes = (static_cast<uint64_t>(content_size) - 2) * 4;
  action.comment(stl_sprintf("Data (%d Bytes)", static_cast<int>(payload_bytes)));
  action.skip_words(payload_bytes / 4);
}
