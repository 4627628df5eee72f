// Key services: derivation input and derived keys, key specifications and
// key files, HMAC, PBKDF2, random keys, IVs and key byte-order transforms.
#include "kestro_common_encryption.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "kestro_common.h"
#include "kestro_crypto.h"
#include "kestro_encryption_key_file.h"
#include "kestro_key_text.h"
#include "kestro_owned.h"
#include "zav_common.h"
#include "zav_common_ini.h"

namespace {
// Size of every key made here: derived, HMAC, PBKDF2, copied decryption keys and, by default,
// random keys; HMAC-SHA256 output is exactly this long.
constexpr uint32_t DERIVED_KEY_SIZE = 32;
// Eight machine-unique bytes followed by an eight-byte unique nanosecond time, as get_iv builds
// it.
constexpr uint32_t IV_SIZE = 16;
// Size of the derivation input and of a key record's derivation-data buffer; both layouts below
// end at byte 116.
constexpr uint32_t KDF_SIZE = 116;
// A missing HMAC base key is replaced by this many random bytes.
constexpr uint32_t THROWAWAY_BASE_KEY_SIZE = 64;
// get_pbkdf2_key refuses shorter passwords before it calls PBKDF2.
constexpr uint32_t PBKDF2_MIN_PASSWORD = 13;
// Only the first eight bytes of the machine-unique information are used, whatever size the common
// library reports.
constexpr uint32_t MACHINE_INFO_SIZE = 8;
// PBKDF2 iterations of a key-ladder password unless integer setting 2 says
// otherwise.
constexpr uint32_t ZPK_PBKDF2_ITERATIONS = 2000000;

// Derivation input: counter, type, section context, value, type context,
// extra context, the constant 1.
constexpr uint32_t KD_COUNTER_OFFSET = 0;
// Bytes 0 to 31 are stepped as one counter by update_kd_input_counter.
constexpr uint32_t KD_COUNTER_SIZE = 32;
// Field widths follow from get_kd_input's checks: a type of at most 31 bytes ends by 63, a section
// context of at most 4 by 67, the value is 68 to 71, a type context of at most 7 ends by 79, and
// an extra context of at most 32 ends by 111.
constexpr uint32_t KD_TYPE_OFFSET = 32;
constexpr uint32_t KD_SECTION_OFFSET = 64;
constexpr uint32_t KD_VALUE_OFFSET = 68;
constexpr uint32_t KD_TYPE_CONTEXT_OFFSET = 72;
constexpr uint32_t KD_EXTRA_OFFSET = 80;
constexpr uint32_t KD_ONE_OFFSET = 112;
static_assert(KD_ONE_OFFSET + 4 == KDF_SIZE, "derivation input is 116 bytes");
static_assert(KD_COUNTER_OFFSET + KD_COUNTER_SIZE == KD_TYPE_OFFSET, "counter is bytes 0 to 31");

// Derivation data of a specified key: the extra information, then the key.
constexpr uint32_t SPEC_EXTRA_OFFSET = 32;
constexpr uint32_t SPEC_EXTRA_MAX = 52;
constexpr uint32_t SPEC_KEY_OFFSET = 84;
static_assert(SPEC_EXTRA_OFFSET + SPEC_EXTRA_MAX == SPEC_KEY_OFFSET, "extra information ends at the key");
static_assert(SPEC_KEY_OFFSET + DERIVED_KEY_SIZE == KDF_SIZE, "the key ends the derivation data");

// The last unique nanosecond time; 0 until the first request seeds it.
std::atomic<uint64_t> g_last_nano_time{0};

// Texts that may hold key material, wiped when they go out of scope.
struct WIPED_TEXTS {
  // A pointer, so the vector stays usable by its owner while this guard lives.
  std::vector<std::string>* texts;
  // Runs whenever the scope is left, so texts read from a key file or split from a key
  // specification are wiped even when a check fails.
  ~WIPED_TEXTS() { kestro_key_text::wipe_texts(*texts); }
};

// A new zero-filled buffer of key material, registered unless `no_tracking`.
uint8_t* new_key_buffer(uint32_t size, bool no_tracking) {
  // Value-initialised, so a buffer that is never filled holds zeros rather than old heap bytes.
  uint8_t* buffer = new uint8_t[size]();
  if (!no_tracking) KESTRO_TRACK_SECRET_ARRAY(buffer, size);
  return buffer;
}

// Looks the entry up in the key file; returns its 32 key bytes (new[]).
uint8_t* read_key_file_entry(const std::vector<std::string>& parts, uint32_t index) {
  // The first part names the key file; the second names the entry.
  const std::string& file = parts[0];
  KESTRO_CHECK_MSG(ZAV_COMMON::match_extension(file, {".key"}),
                   "In key string, first info must be file with \".key\" extension and second info is key name - %s",
                   kestro_key_text::KEY_TEXT_MASK);
  std::vector<std::string> lines;
  WIPED_TEXTS wipe_lines{&lines};
  KESTRO_CHECK_MSG(ZAV_COMMON::zav_open_input_file(file, lines, 0, false, true), "Failed to parse key file %s",
                   file.c_str());
  // With three parts the entry name gets the index appended, so parts {"a.key", "k", x} with index
  // 2 look up "k#2"; with any other count it is "k".
  const std::string wanted = parts.size() == 3 ? parts[1] + "#" + std::to_string(index) : parts[1];
  return kestro_key_text::find_key_file_entry(lines, file, parts[1], wanted);
}
}  // namespace

// Returns a new tracked object the caller owns; the texts are copied without terminators, so a
// three-byte type fills only bytes 32 to 34.
KESTRO_BYTE* KESTRO_COMMON_ENCRYPTION::get_kd_input(const std::string& type, const std::string& section_context,
                                                    uint32_t value, const std::string& type_context,
                                                    const std::string& extra_context, uint32_t output_bit_size,
                                                    bool tracked) {
  KESTRO_CHECK(type.size() > 0 && type.size() < 32);
  KESTRO_CHECK(section_context.size() > 0 && section_context.size() <= 4);
  KESTRO_CHECK(type_context.size() < 8);
  KESTRO_CHECK(extra_context.size() <= 32);
  // Only 256-bit output is accepted; the size is checked but not stored in the input.
  KESTRO_CHECK(output_bit_size == 256);
  KESTRO_BYTE* kd_input = new KESTRO_BYTE(KDF_SIZE, 0, tracked);
  KESTRO_TRACK_OBJECT(kd_input);
  auto put_text = [kd_input](const std::string& text, uint32_t offset) {
    kd_input->set_data(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), offset);
  };
  put_text(type, KD_TYPE_OFFSET);
  put_text(section_context, KD_SECTION_OFFSET);
  put_dword(kd_input->data + KD_VALUE_OFFSET, value);
  if (!type_context.empty()) put_text(type_context, KD_TYPE_CONTEXT_OFFSET);
  if (!extra_context.empty()) put_text(extra_context, KD_EXTRA_OFFSET);
  put_dword(kd_input->data + KD_ONE_OFFSET, 1);
  return kd_input;
}

// The size check ties this to inputs built by get_kd_input; the 32-byte counter is stepped as
// update_iv steps an IV.
void KESTRO_COMMON_ENCRYPTION::update_kd_input_counter(KESTRO_BYTE& kd_input) {
  KESTRO_CHECK(kd_input.is_valid() && kd_input.size == 116);
  uint8_t* counter = kd_input.data + KD_COUNTER_OFFSET;
  update_iv(counter, KD_COUNTER_SIZE);
}

// Derives a key by HMAC-SHA256 over the 116-byte input under `base_key`; with a null base key, the
// HMAC key is random, so the result cannot be reproduced.
KESTRO_KEY* KESTRO_COMMON_ENCRYPTION::get_kestro_key(const std::string& type, const std::string& section_context,
                                                     uint32_t value, const std::string& type_context,
                                                     const std::string& extra_context, uint32_t output_bit_size,
                                                     const uint8_t* base_key, uint32_t base_key_size) {
  KESTRO_OWNED_OBJECT<KESTRO_BYTE> kd_input(
      get_kd_input(type, section_context, value, type_context, extra_context, output_bit_size, false));
  kestro_crypto::KEY_BUFFER iv(get_iv(true), IV_SIZE, false);
  kestro_crypto::KEY_BUFFER key(get_key(true, kd_input.get(), base_key, base_key_size), DERIVED_KEY_SIZE, false);
  // The record adopts the three buffers, the derivation input's among them.
  uint8_t* kdf = kd_input.get()->data;
  // Detached before the owner releases the object, so the buffer now adopted by the record is not
  // freed twice.
  kd_input.get()->data = nullptr;
  kd_input.get()->size = 0;
  KESTRO_KEY* record = new KESTRO_KEY(key.take(), DERIVED_KEY_SIZE, iv.take(), IV_SIZE, kdf, KDF_SIZE);
  KESTRO_TRACK_OBJECT(record);
  return record;
}

// Builds a record whose key comes from a ".key" file entry or straight from the specification
// text, and whose derivation data holds a description at 32 and the key at 84.
KESTRO_KEY* KESTRO_COMMON_ENCRYPTION::get_kestro_key(const std::string& key_spec, const std::string& extra_info,
                                                     uint32_t index) {
  KESTRO_CHECK_MSG(extra_info.size(), "%s", "extra_info.size()");
  std::vector<std::string> parts = kestro_key_text::split_key_spec(key_spec);
  WIPED_TEXTS wipe_parts{&parts};
  KESTRO_KEY* created = new KESTRO_KEY(DERIVED_KEY_SIZE, IV_SIZE, KDF_SIZE);
  KESTRO_TRACK_OBJECT(created);
  KESTRO_OWNED_KEY record(created);

  // For "decryption" and index 0 in the direct form, this gives "decryption #0: Key is directly
  // from input string", 48 bytes, within the 52-byte limit.
  std::string extra = extra_info;
  uint8_t* key_bytes = nullptr;
  if (kestro_key_text::is_key_file_form(parts)) {
    key_bytes = read_key_file_entry(parts, index);
    extra += ": Key is retrieved from key file";
  } else {
    key_bytes = kestro_key_text::convert_key_text(key_spec);
    extra += " #" + std::to_string(index) + ": Key is directly from input string";
  }
  kestro_crypto::KEY_BUFFER key(key_bytes, DERIVED_KEY_SIZE, false);

  // Checked only after the key is read, so an overlong description fails after the key file has
  // been opened.
  KESTRO_CHECK_MSG(extra.size() <= SPEC_EXTRA_MAX, "%s", "extra_info.size() <= 52");
  record.get()->set_kdf(reinterpret_cast<const uint8_t*>(extra.data()), static_cast<uint32_t>(extra.size()),
                        SPEC_EXTRA_OFFSET);
  // A null key writes no key bytes into the derivation data.
  record.get()->set_kdf(key.get(), key.get() == nullptr ? 0 : DERIVED_KEY_SIZE, SPEC_KEY_OFFSET);
  record.get()->set_key(key.get(), DERIVED_KEY_SIZE, 0);
  // Each call draws a fresh IV, so two records made from the same specification differ in their
  // IVs.
  kestro_crypto::KEY_BUFFER iv(get_iv(true), IV_SIZE, false);
  record.get()->set_iv(iv.get(), IV_SIZE, 0);
  return record.take();
}

// No derivation input gives a random 32-byte key; otherwise the key is the HMAC of the whole
// input.
uint8_t* KESTRO_COMMON_ENCRYPTION::get_key(bool no_tracking, const KESTRO_BYTE* kd_input, const uint8_t* base_key,
                                           uint32_t base_key_size) {
  if (kd_input == nullptr) return get_random_key(no_tracking, DERIVED_KEY_SIZE);
  KESTRO_CHECK(kd_input->is_valid());
  return get_hmac256_key(kd_input->data, kd_input->size, no_tracking, base_key, base_key_size);
}

uint8_t* KESTRO_COMMON_ENCRYPTION::get_hmac256_key(const uint8_t* data, uint32_t size, bool no_tracking,
                                                   const uint8_t* base_key, uint32_t base_key_size) {
  // Without a base key the HMAC runs under a random one used once.
  const bool throwaway_base = base_key == nullptr;
  // A size without a key pointer is refused rather than silently replaced.
  if (throwaway_base) KESTRO_CHECK(base_key_size == 0);
  kestro_crypto::KEY_BUFFER throwaway(throwaway_base ? get_random_key(true, THROWAWAY_BASE_KEY_SIZE) : nullptr,
                                      THROWAWAY_BASE_KEY_SIZE, false);
  if (throwaway_base) {
    base_key = throwaway.get();
    base_key_size = THROWAWAY_BASE_KEY_SIZE;
  }
  KESTRO_CHECK(base_key_size > 0);
  kestro_crypto::KEY_BUFFER result(new_key_buffer(DERIVED_KEY_SIZE, no_tracking), DERIVED_KEY_SIZE, !no_tracking);
  size_t hmac_key_size = kestro_crypto::hmac_sha256(base_key, base_key_size, data, size, result.get());
  // HMAC-SHA256 must yield exactly 32 bytes, the buffer's size.
  KESTRO_CHECK(hmac_key_size == 32);
  return result.take();
}

uint8_t* KESTRO_COMMON_ENCRYPTION::get_pbkdf2_key(const char* password, uint32_t password_size, uint32_t iteration,
                                                  const uint8_t* salt, uint32_t salt_size, bool no_tracking) {
  KESTRO_CHECK(password != NULL && password_size > 0);
  KESTRO_CHECK(salt != NULL && salt_size > 0);
  // Checked after the null and zero checks, so a 12-character password fails with this message.
  KESTRO_CHECK_MSG(password_size >= PBKDF2_MIN_PASSWORD,
                   "Password size must be at least 13 characters for PKCS5_PBKDF2_HMAC(), but found %d characters",
                   static_cast<int>(password_size));
  KESTRO_CHECK(iteration > 0);
  kestro_crypto::KEY_BUFFER result(new_key_buffer(DERIVED_KEY_SIZE, no_tracking), DERIVED_KEY_SIZE, !no_tracking);
  int status =
      kestro_crypto::pbkdf2_sha256(password, password_size, salt, salt_size, iteration, result.get(), DERIVED_KEY_SIZE);
  KESTRO_CHECK_MSG(status == 1, "Fail to call PKCS5_PBKDF2_HMAC(), return status %d", status);
  return result.take();
}

// The buffer is tracked unless `no_tracking`; a failed random draw fails the check.
uint8_t* KESTRO_COMMON_ENCRYPTION::get_random_key(bool no_tracking, uint32_t size) {
  kestro_crypto::KEY_BUFFER result(new_key_buffer(size, no_tracking), size, !no_tracking);
  KESTRO_CHECK_MSG(kestro_crypto::random_bytes(result.get(), size), "%s",
                   "Fail to call openssl RAND_bytes() to get cryptographically strong random data");
  return result.take();
}

// The machine bytes alone repeat on one host; the strictly rising time makes each IV from this
// process distinct.
uint8_t* KESTRO_COMMON_ENCRYPTION::get_iv(bool no_tracking) {
  uint32_t info_size = 0;
  kestro_crypto::KEY_BUFFER info(ZAV_COMMON::get_unique_info(false, info_size), info_size, false);
  KESTRO_CHECK_MSG(info.get() != nullptr && info_size >= MACHINE_INFO_SIZE,
                   "No machine-unique information for the IV: the common library gave %u bytes, 8 are needed",
                   info.get() == nullptr ? 0u : info_size);
  uint8_t* iv = new_key_buffer(IV_SIZE, no_tracking);
  std::memcpy(iv, info.get(), MACHINE_INFO_SIZE);
  put_qword(iv + MACHINE_INFO_SIZE, get_unique_nano_time());
  return iv;
}

// Returns a time strictly greater than any earlier result, across threads as well.
uint64_t KESTRO_COMMON_ENCRYPTION::get_unique_nano_time() {
  uint64_t unseeded = 0;
  // Seeds only while the value is still 0; a lost race leaves the other thread's seed.
  g_last_nano_time.compare_exchange_strong(unseeded, ZAV_COMMON::get_nano_time());
  const uint64_t now = ZAV_COMMON::get_nano_time();
  uint64_t last = g_last_nano_time.load();
  uint64_t next = 0;
  do {
    // For example, a last value of 1000 and a reading of 1000 give 1001, while a reading of 1500
    // gives 1500.
    next = now > last ? now : last + 1;
  } while (!g_last_nano_time.compare_exchange_weak(last, next));
  return next;
}

// Reads the first eight bytes as one qword; `flag` is passed to the common library unchanged.
uint64_t KESTRO_COMMON_ENCRYPTION::get_machine_info(bool flag) {
  uint32_t info_size = 0;
  kestro_crypto::KEY_BUFFER info(ZAV_COMMON::get_unique_info(flag, info_size), info_size, false);
  KESTRO_CHECK_MSG(info.get() != nullptr && info_size >= MACHINE_INFO_SIZE,
                   "No machine-unique information: the common library gave %u bytes, 8 are needed",
                   info.get() == nullptr ? 0u : info_size);
  return get_qword(info.get());
}

uint8_t* KESTRO_COMMON_ENCRYPTION::get_key_for_decryption(const std::string& key_spec, const std::string& password,
                                                          uint32_t index) {
  if (ZAV_COMMON::compare_string(key_spec, "RANDOM", false)) return get_random_key(false, DERIVED_KEY_SIZE);
  // The ladder must hold 3 to 21 keys; its first key is copied into a new tracked buffer and the
  // ladder is released.
  if (ZAV_COMMON::match_extension(key_spec, {".zpk"})) {
    // The root key of the ladder; the file is read, not advanced.
    const KESTRO_OWNED_KEYS ladder(read_zpk_file(key_spec, password, false, nullptr, ZPK_PBKDF2_ITERATIONS));
    KESTRO_CHECK_MSG(ladder.list.size() >= 3 && ladder.list.size() <= 21, "%s",
                     "zpk_keys.size() >= 3 && zpk_keys.size() <= 21");
    KESTRO_CHECK(ladder.list[0]->key_size == DERIVED_KEY_SIZE);
    kestro_crypto::KEY_BUFFER key(new_key_buffer(DERIVED_KEY_SIZE, false), DERIVED_KEY_SIZE, true);
    std::memcpy(key.get(), ladder.list[0]->key, DERIVED_KEY_SIZE);
    return key.take();
  }
  // Any other specification goes through the record path, with the description "decryption".
  KESTRO_OWNED_KEY record(get_kestro_key(key_spec, "decryption", index));
  kestro_crypto::KEY_BUFFER key(new_key_buffer(DERIVED_KEY_SIZE, false), DERIVED_KEY_SIZE, true);
  KESTRO_CHECK_MSG(record.get()->key_size == DERIVED_KEY_SIZE, "%s", "memcpy_s(key, 32, kestro_key->key, 32) == 0");
  std::memcpy(key.get(), record.get()->key, DERIVED_KEY_SIZE);
  return key.take();
}

// Indexes are not checked here; callers keep them below the key size.
void KESTRO_COMMON_ENCRYPTION::swizzle_key_byte(uint8_t*& key, uint32_t a, uint32_t b) {
  uint8_t byte = key[a];
  key[a] = key[b];
  key[b] = byte;
}

// Type 1 reverses each 16-byte half, type 2 reverses all 32 bytes, type 3 swaps the halves and
// type 4 swaps listed pairs; any other type leaves the key unchanged.
void KESTRO_COMMON_ENCRYPTION::swizzle_key(uint8_t* key, uint32_t key_size, uint8_t type, bool& swizzled) {
  swizzled = false;
  auto reverse = [&key](uint32_t first, uint32_t count) {
    for (uint32_t i = 0; i < count / 2; ++i) swizzle_key_byte(key, first + i, first + count - 1 - i);
  };
  switch (type) {
    case 1:
      KESTRO_CHECK(key_size == 16 || key_size == 32);
      reverse(0, 16);
      if (key_size == 32) reverse(16, 16);
      break;
    case 2:
      KESTRO_CHECK(key_size == 32);
      reverse(0, 32);
      break;
    case 3:
      // Byte i is swapped with byte i + size/2; with an odd size, the last byte stays in place.
      for (uint32_t i = 0; i < key_size / 2; ++i) swizzle_key_byte(key, i, key_size / 2 + i);
      break;
    case 4: {
      // Pairs apply in list order; a bad pair stops after the earlier ones.
      std::vector<std::vector<uint32_t>> groups = ZAV_COMMON::get_dword_groups(ZAV_COMMON_INI::get_string(2), 2);
      for (const std::vector<uint32_t>& pattern : groups) {
        KESTRO_CHECK(pattern.size() == 2);
        KESTRO_CHECK(pattern[0] < key_size);
        KESTRO_CHECK(pattern[1] < key_size);
        swizzle_key_byte(key, pattern[0], pattern[1]);
      }
      break;
    }
    default:
      break;
  }
}
