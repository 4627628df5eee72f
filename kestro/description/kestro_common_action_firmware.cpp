// FIXED, GENERIC and INDEXSIZE actions: the values of a firmware image's
// opening action and of its address-register sizes may come from the run's
// firmware options, which take precedence over the element.
#include <cstring>

#include "kestro_common.h"
#include "kestro_common_action.h"
#include "zav_common.h"

namespace {

// FIXED_ACTION: id, hash count, flags and version after the header, then
// the 32-byte hashes.
constexpr DWORD FIXED_ID_OFFSET = 0;
constexpr DWORD FIXED_HASH_COUNT_OFFSET = 4;
constexpr DWORD FIXED_FLAGS_OFFSET = 8;
constexpr DWORD FIXED_VERSION_OFFSET = 12;
constexpr DWORD FIXED_HASHES_OFFSET = 16;
constexpr DWORD FIXED_SIZE = 24;
constexpr DWORD FIXED_HASH_SIZE = 32;
static_assert(8 + FIXED_HASHES_OFFSET == FIXED_SIZE, "the hashes follow the four words");

// Flags word of FIXED_ACTION: two flags at the bottom, one at bit 15 and a
// 16-bit number in the upper half.
constexpr DWORD FIXED_FLAG_FIRST = 1u << 0;
constexpr DWORD FIXED_FLAG_PAUSE_POINT = 1u << 1;
constexpr DWORD FIXED_FLAG_THIRD = 1u << 15;
constexpr unsigned FIXED_FLAG_NUMBER_SHIFT = 16;

// GENERIC_ACTION: at least the code and the size word, at most one block.
constexpr DWORD GENERIC_MIN_VALUES = 2;
constexpr DWORD GENERIC_MAX_VALUES = 1024;

// INDEXSIZE_ACTION: the flags and seven address registers, 16 bits each.
constexpr DWORD INDEXSIZE_VALUE_COUNT = 8;
constexpr DWORD INDEXSIZE_SIZE = 8 + 2 * INDEXSIZE_VALUE_COUNT;
static_assert(INDEXSIZE_SIZE == 24, "eight 16-bit values after the header");

const char GENERIC_USAGE[] =
    "Generic action is used incorrectly.\n"
    "    There must at least two raw data but less than 1024 raw data.\n"
    "    First data indicates the type.\n"
    "    Second data indicates the action size which need to match up as well";

// The number of a firmware option's text; a text that is not a number is
// refused rather than read as 0.
DWORD option_number(const std::string& name, const std::string& text) {
  bool valid = false;
  std::string reason;
  const DWORD value = ZAV_COMMON::convert_string_to_dword(text, true, &valid, &reason, false);
  KESTRO_CHECK_MSG(valid, "Firmware option %s: \"%s\" is not a number (%s)", name.c_str(), text.c_str(),
                   reason.c_str());
  return value;
}

// The version word of FIXED_ACTION: a dotted option text keeps the major
// byte and moves minor and update down to bits 16 and 8; a plain number
// text is taken as it is.
DWORD fixed_version_from_option(const std::string& text) {
  if (text.find('.') == std::string::npos) return option_number("firmware_version", text);
  bool valid = false;
  std::string reason;
  const DWORD v = ZAV_COMMON::get_taviron_version(text, &valid, &reason);
  KESTRO_CHECK_MSG(valid, "Firmware option firmware_version: %s", reason.c_str());
  return (v & 0xFF000000) | (((v >> 20) & 0xF) << 16) | (((v >> 16) & 0xF) << 8);
}

DWORD fixed_flags(const ZAV_COMMON_XML_VOREN_ASSEMBLER_FLAGS& flags) {
  KESTRO_CHECK_MSG(flags.attribute.number <= 0xFFFF, "FLAGS attribute number value %u does not fit in 16 bits",
                   flags.attribute.number);
  return (flags.attribute.flag0 ? FIXED_FLAG_FIRST : 0) | (flags.attribute.pause_point ? FIXED_FLAG_PAUSE_POINT : 0) |
         (flags.attribute.flag15 ? FIXED_FLAG_THIRD : 0) | (flags.attribute.number << FIXED_FLAG_NUMBER_SHIFT);
}

// The block types that a raw action's first word selects, looked up by
// name once per process.
struct GENERIC_CODES {
  DWORD fixed = get_enum_from_string("ACTION", "FIXED_ACTION");
  DWORD upgrade = get_enum_from_string("ACTION", "UPGRADE_ACTION");
  DWORD keys = get_enum_from_string("ACTION", "KEYS_ACTION");
  DWORD key_challenge = get_enum_from_string("ACTION", "KEY_CHALLENGE_ACTION");
};

KESTRO_BISTREAM_BLOCK_TYPE generic_block_type(DWORD code) {
  static const GENERIC_CODES codes;
  if (code == codes.fixed) return KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK;
  if (code == codes.upgrade) return KESTRO_CPU_BISTREAM_UPGRADE_ACTION_BLOCK;
  if (code == codes.keys) return KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK;
  if (code == codes.key_challenge) return KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK;
  return KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK;
}

}  // namespace

void KESTRO_COMMON_ACTION::create_fixed_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_FIXED_ACTION* action,
                                               std::vector<KESTRO_BITSTREAM_BLOCK>& blocks, DWORD& firmware_id,
                                               bool& pause_point, const std::vector<const BYTE*>* hashes,
                                               const KESTRO_CMD_ARG* arg) {
  KESTRO_CHECK(action != NULL && arg != NULL);
  KESTRO_CHECK(!pause_point);
  const uint64_t hash_count = hashes == NULL ? 0 : hashes->size();
  KESTRO_CHECK_MSG(FIXED_SIZE + hash_count * FIXED_HASH_SIZE <= 0xFFFFFFFC,
                   "FIXED_ACTION with %llu hashes passes the 32-bit action size",
                   static_cast<unsigned long long>(hash_count));
  if (hashes != NULL)
    for (const BYTE* hash : *hashes) KESTRO_CHECK(hash != NULL);

  // Every value is known before the piece exists.
  DWORD id = 0;
  if (arg->is_arg_set("firmware_id"))
    id = option_number("firmware_id", arg->get_arg_value("firmware_id"));
  else if (!action->firmware_id.empty())
    id = action->firmware_id[0]->value;
  const DWORD flags = action->flags.empty() ? 0 : fixed_flags(*action->flags[0]);
  DWORD version = 0;
  if (arg->is_arg_set("firmware_version"))
    version = fixed_version_from_option(arg->get_arg_value("firmware_version"));
  else if (!action->firmware_version.empty())
    version = action->firmware_version[0]->value;

  BYTE* content =
      create_bitstream_action_block(blocks, get_action_code(action), DWORD(FIXED_SIZE + hash_count * FIXED_HASH_SIZE),
                                    KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK);
  put_dword(content + FIXED_ID_OFFSET, id);
  put_dword(content + FIXED_HASH_COUNT_OFFSET, DWORD(hash_count));
  put_dword(content + FIXED_FLAGS_OFFSET, flags);
  put_dword(content + FIXED_VERSION_OFFSET, version);
  for (uint64_t i = 0; i < hash_count; ++i)
    std::memcpy(content + FIXED_HASHES_OFFSET + i * FIXED_HASH_SIZE, (*hashes)[i], FIXED_HASH_SIZE);
  firmware_id = id;
  if ((flags & FIXED_FLAG_PAUSE_POINT) != 0) pause_point = true;
}

void KESTRO_COMMON_ACTION::create_generic_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_GENERIC_ACTION* action,
                                                 std::vector<KESTRO_BITSTREAM_BLOCK>& blocks) {
  KESTRO_CHECK(action != NULL);
  const std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_RAW_DATA*>& raw = action->raw_data;
  const uint64_t count = raw.size();
  KESTRO_CHECK_MSG(count >= GENERIC_MIN_VALUES && count <= GENERIC_MAX_VALUES && raw[1] != NULL &&
                       uint64_t{raw[1]->value} == 4 * count,
                   "%s", GENERIC_USAGE);
  for (const ZAV_COMMON_XML_VOREN_ASSEMBLER_RAW_DATA* value : raw) KESTRO_CHECK(value != NULL);
  // A zero code is PADDING_ACTION: the device would stop reading the block
  // there and never see the actions behind it.
  KESTRO_CHECK_MSG(raw[0]->value != 0, "%s\n    First data 0 is PADDING_ACTION, which ends the action list",
                   GENERIC_USAGE);

  BYTE* words = create_bitstream_action_block(blocks, DWORD(4 * count), generic_block_type(raw[0]->value));
  for (uint64_t i = 0; i < count; ++i) put_dword(words + 4 * i, raw[i]->value);
}

void KESTRO_COMMON_ACTION::create_indexsize_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_INDEXSIZE_ACTION* action,
                                                   std::vector<KESTRO_BITSTREAM_BLOCK>& blocks,
                                                   const KESTRO_CMD_ARG* arg) {
  KESTRO_CHECK(arg != NULL);
  KESTRO_CHECK(action != NULL);
  const DWORD element_values[INDEXSIZE_VALUE_COUNT] = {
      action->attribute.flags, action->attribute.areg1, action->attribute.areg2, action->attribute.areg3,
      action->attribute.areg4, action->attribute.areg5, action->attribute.areg6, action->attribute.areg7};

  DWORD values[INDEXSIZE_VALUE_COUNT];
  values[0] = arg->is_arg_set("indexsize_flags")
                  ? option_number("indexsize_flags", arg->get_arg_value("indexsize_flags"))
                  : element_values[0];
  // The registers' option is split afresh on every call: options may differ
  // from one run to the next.
  std::vector<std::string> aregs;
  if (arg->is_arg_set("indexsize_aregs")) {
    aregs = ZAV_COMMON::split_string(arg->get_arg_value("indexsize_aregs"), ",", true, true, 0xFFFFFFFF, {}, "", true);
    KESTRO_CHECK_MSG(aregs.size() > 0, "%s", "values.size() > 0");
  }
  for (DWORD i = 1; i < INDEXSIZE_VALUE_COUNT; ++i) {
    // "-1" keeps the element's value for that register.
    values[i] = i - 1 < aregs.size() && aregs[i - 1] != "-1" ? option_number("indexsize_aregs", aregs[i - 1])
                                                             : element_values[i];
  }
  for (DWORD value : values) KESTRO_CHECK_MSG((value & 0xFFFF0000) == 0, "%s", "(value & 0xFFFF0000) == 0");

  BYTE* content = create_bitstream_action_block(blocks, get_action_code(action), INDEXSIZE_SIZE);
  for (DWORD i = 0; i < INDEXSIZE_VALUE_COUNT; ++i) put_word(content + 2 * i, static_cast<WORD>(values[i]));
}
