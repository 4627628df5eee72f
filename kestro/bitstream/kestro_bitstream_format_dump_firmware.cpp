// Field comments of the actions that carry firmware, keys, upgrades,
// downloads, comments and control.
#include "kestro_bitstream_format_dump.h"
#include "kestro_common_firmware.h"
#include "kestro_enum_map.h"
#include "rux_mem.h"
#include "zav_common.h"
#include "zav_common_security.h"

namespace {
using kestro_dump::ACTION_CURSOR;

constexpr uint32_t IV_WORDS = 4;
constexpr uint32_t UPGRADE_MAGIC = 0x6DABF6E8;
// A CMF entry of an upgrade: two version words and a SHA-384 digest.
constexpr uint32_t CMF_VERSION_WORDS = 2;
constexpr uint32_t CMF_DIGEST_WORDS = 12;
// A firmware entry of an upgrade: two ID words, a version word when flag
// bit 16 is set, and a digest of the bitstream's hash length.
constexpr uint32_t FIRMWARE_ID_WORDS = 2;
constexpr uint32_t FIRMWARE_VERSION_FLAG = uint32_t{1} << 16;
// A comment that fills the whole block: code and size words, then content.
constexpr uint32_t BLOCK_FILLING_CONTENT = _4K_SIZE_ / 4 - 2;

void plain_comment(ACTION_CURSOR& action, const std::string& text) {
  action.comment(text);
  action.skip_words(1);
}

// The version word of a firmware: byte 3 major, byte 2 minor, byte 1 update.
std::string version_comment(uint32_t version) {
  const int major = (version >> 24) & 0xFF, minor = (version >> 16) & 0xFF, update = (version >> 8) & 0xFF;
  if (major == 0) return "--> firmware version (Unknown)";
  if (update == 0) return stl_sprintf("--> firmware version (%d.%d)", major, minor);
  return stl_sprintf("--> firmware version (%d.%d.%d)", major, minor, update);
}

// A key or challenge action ends in an AES IV, after which the block holds
// nothing more.
void iv_and_end(ACTION_CURSOR& action) {
  action.comment("AES IV");
  action.skip_words(IV_WORDS);
  KESTRO_CHECK_MSG(action.index < action.block_size, "%s", "index < block_size");
}

// The text a comment action shows: its stored text, the file name an
// encoded name stands for, or the firmware its name hash names.
std::string comment_text(const std::string& text) {
  static const char ENCODED_PREFIX[] = "EncodedName:";
  if (text.compare(0, sizeof(ENCODED_PREFIX) - 1, ENCODED_PREFIX) == 0) {
    const std::vector<std::string> parts = ZAV_COMMON::split_string(text, ":", true, false, 0xFFFFFFFF, {}, "", true);
    if (parts.size() == 2 && parts[0] == "EncodedName") {
      const std::string name = ZAV_COMMON_SECURITY::decode_string_data_string(parts[1]);
      if (!name.empty()) return stl_sprintf("File name: %s", name.c_str());
    }
    return text;
  }
  std::string digest;
  if (kestro_dump::is_name_hash_record(text, digest)) {
    return stl_sprintf("%s [Filename: %s]", text.c_str(),
                       KESTRO_COMMON_FIRMWARE::get_firmware_from_hashname(digest).c_str());
  }
  return text;
}

}  // namespace

void kestro_dump::decode_fixed(ACTION_CURSOR& action) {
  const uint32_t content_size = action.content_size;
  KESTRO_CHECK(content_size >= 4);
  const uint64_t end = static_cast<uint64_t>(action.index) + content_size;
  plain_comment(action, "--> firmware ID");
  const uint32_t count = action.peek_word();
  plain_comment(action, "--> count");
  plain_comment(action, "--> flags");
  plain_comment(action, version_comment(action.peek_word()));
  need_action_words(action, end, static_cast<uint64_t>(count) * action.hash_length, "hash count", count);
  for (uint32_t h = 0; h < count; ++h) {
    action.comment("--> hash data");
    action.skip_words(action.hash_length);
  }
}

void kestro_dump::decode_keys(ACTION_CURSOR& action) {
  const uint32_t content_size = action.content_size;
  KESTRO_CHECK(content_size == 6);
  plain_comment(action, "Key padding");
  plain_comment(action, "Key count");
  iv_and_end(action);
}

void kestro_dump::decode_key_challenge(ACTION_CURSOR& action) {
  const uint32_t content_size = action.content_size;
  KESTRO_CHECK(content_size == 6);
  // Word 0 is reserved: zero and without a comment.
  action.comment("");
  KESTRO_CHECK_MSG(action.peek_word() == 0, "%s", "get_dword(data + byte_index) == 0");
  action.skip_words(1);
  plain_comment(action, "Size of challenge after decryption");
  iv_and_end(action);
}

void kestro_dump::decode_upgrade(ACTION_CURSOR& action) {
  const uint32_t content_size = action.content_size;
  KESTRO_CHECK(content_size >= 3);
  const uint64_t end = static_cast<uint64_t>(action.index) + content_size;
  plain_comment(action, "--> Number of data blocks");
  plain_comment(action, "--> Length of data to be signed");
  KESTRO_CHECK_MSG(action.peek_word() == UPGRADE_MAGIC, "%s", "get_dword(data + byte_index) == 0x6DABF6E8");
  plain_comment(action, "--> Magic number");
  const uint32_t counts = action.peek_word();
  const uint32_t cmf_count = counts & 0xFF, firmware_count = (counts >> 8) & 0xFF;
  plain_comment(action, stl_sprintf("--> #%d CMF, #%d Firmware", cmf_count, firmware_count));

  need_action_words(action, end, static_cast<uint64_t>(cmf_count) * (CMF_VERSION_WORDS + CMF_DIGEST_WORDS), "CMF count",
                    cmf_count);
  for (uint32_t i = 0; i < cmf_count; ++i) {
    action.comment(stl_sprintf("--> CMF%d version", i));
    action.skip_words(CMF_VERSION_WORDS);
    action.comment(stl_sprintf("--> CMF%d SHA_384", i));
    action.skip_words(CMF_DIGEST_WORDS);
  }
  // Each firmware entry takes at least its ID words and its digest.
  const uint64_t least_entry = FIRMWARE_ID_WORDS + static_cast<uint64_t>(action.hash_length);
  need_action_words(action, end, firmware_count * least_entry, "firmware count", firmware_count);
  for (uint32_t j = 0; j < firmware_count; ++j) {
    const uint32_t id = action.peek_word();
    const bool versioned = (id & FIRMWARE_VERSION_FLAG) != 0;
    need_action_words(action, end, least_entry + (versioned ? 1 : 0), "firmware entry", j);
    action.comment(stl_sprintf("--> Firmware%d ID, Flags[31:16]", j));
    action.skip_words(FIRMWARE_ID_WORDS);
    if (versioned) plain_comment(action, stl_sprintf("--> Firmware%d version because Flags[16] is set", j));
    action.comment(stl_sprintf("--> Firmware%d SHA_%d", j, action.hash_length * 32));
    action.skip_words(action.hash_length);
  }
  // The next action starts on an even word.
  if (action.index % 2 != 0) action.skip_words(1);
}

void kestro_dump::decode_hps_download(ACTION_CURSOR& action) {
  const uint32_t content_size = action.content_size;
  KESTRO_CHECK(content_size >= 6);
  const uint64_t end = static_cast<uint64_t>(action.index) + content_size;
  plain_comment(action, "--> Compressed block number");
  plain_comment(action, "--> Flags");
  const uint32_t ranges = action.peek_word();
  plain_comment(action, "--> Address range number");
  const uint32_t key_select = action.peek_word();
  plain_comment(action, "--> AES key select");
  if (key_select != 0) {
    action.comment("--> AES IV");
    action.skip_words(IV_WORDS);
    KESTRO_CHECK_MSG(action.index < action.block_size, "%s", "index < block_size");
  }
  need_action_words(action, end, static_cast<uint64_t>(ranges) * 2, "address range count", ranges);
  for (uint32_t r = 0; r < ranges; ++r) {
    plain_comment(action, stl_sprintf("--> Addr %d", r));
    plain_comment(action, stl_sprintf("--> Length %d", r));
  }
}

void kestro_dump::decode_comment(ACTION_CURSOR& action) {
  const uint32_t content_size = action.content_size;
  const uint64_t index = action.index;
  KESTRO_CHECK_MSG(index + content_size <= action.block_size, "%s", "(index + content_size) <= block_size");
  // Without content there is no text, and no slot to hold it: at the end of
  // the block the first content word would lie past the array.
  if (content_size == 0) return;
  const uint64_t content_bytes = static_cast<uint64_t>(content_size) * 4;
  const BYTE* content = action.block().bytes(index * 4, content_bytes, "comment text");
  // The encryption data information block keeps only its action name.
  if (content_size == BLOCK_FILLING_CONTENT && begins_with_data_info_marker(content, content_bytes)) {
    action.comment("");
  } else {
    const std::string text = ZAV_COMMON::get_null_termination_string(content, static_cast<uint32_t>(content_bytes));
    action.comment(comment_text(text));
  }
  action.skip_words(content_size);
}

void kestro_dump::decode_fuse_filter(ACTION_CURSOR& action) {
  const uint32_t content_size = action.content_size;
  KESTRO_CHECK(content_size == 2);
  plain_comment(action, "--> type");
  plain_comment(action, "--> value");
}

void kestro_dump::decode_if(ACTION_CURSOR& action) {
  const uint32_t content_size = action.content_size;
  KESTRO_CHECK(content_size >= 2);
  const uint32_t skips = action.peek_word();
  plain_comment(action, stl_sprintf("--> Skip %d Actions and %d Data", skips & 0xFFFF, skips >> 16));
  plain_comment(action, "--> Condition");
  action.skip_words(content_size - 2);
}

void kestro_dump::decode_test_jtag(ACTION_CURSOR& action) {
  const uint32_t content_size = action.content_size;
  KESTRO_CHECK(content_size >= 1);
  plain_comment(action, "--> Command");
  for (uint32_t k = 1; k < content_size; ++k) plain_comment(action, stl_sprintf("--> Argument #%d", k - 1));
}

void kestro_dump::decode_config_pin(ACTION_CURSOR& action) {
  const uint32_t content_size = action.content_size;
  KESTRO_CHECK(content_size == 1);
  const uint32_t pin = action.peek_word();
  const std::string role = get_enum_map_name("PIN_ROLE", pin & 0xFFFF);
  const std::string state = get_enum_map_name("PIN_STATE", pin >> 16);
  plain_comment(action, stl_sprintf("--> pin:%s, state:%s", role.c_str(), state.c_str()));
}
