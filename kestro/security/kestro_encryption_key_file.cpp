// Key-ladder files: reading, checking, ladder building and the safe update.
#include "kestro_encryption_key_file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "kestro_common.h"
#include "kestro_common_encryption.h"
#include "kestro_crypto.h"
#include "kestro_owned.h"
#include "rux_fio.h"
#include "rux_whole_file.h"
#include "zav_common.h"
#include "zav_common_ini.h"

namespace {
// The short form ends with the key part at byte 144; the long form adds a 32-byte encrypted
// challenge at OFF_CHALLENGE, 176 bytes in all.
constexpr uint32_t ZPK_SIZE = 144;
constexpr uint32_t ZPK_CHALLENGE_SIZE = 32;
constexpr uint32_t ZPK_SIZE_WITH_CHALLENGE = ZPK_SIZE + ZPK_CHALLENGE_SIZE;
constexpr uint32_t ZPK_ENTRY_MAGIC = 0x367336E4;
constexpr uint32_t ZPK_KEY_TYPE_MAGIC = 0x08602139;
constexpr uint32_t ZPK_INFO_SIZE = 24;
constexpr uint32_t ZPK_KEY_PART_SIZE = 96;
// Bounds on the number of intermediate keys, which does not count the root key.
constexpr uint32_t MIN_INTERMEDIATE_KEYS = 2;
constexpr uint32_t MAX_INTERMEDIATE_KEYS = 20;
// The use count must be a power of two in this range, so each counter field is 2 to 8 bits wide.
constexpr uint32_t MIN_KEY_USES = 4;
constexpr uint32_t MAX_KEY_USES = 256;
constexpr uint32_t KEY_SIZE = 32;
constexpr uint32_t IV_SIZE = 16;
constexpr uint32_t KDF_SIZE = 116;
// Each ladder record's counter field goes into this byte of its IV; the other IV bytes stay zero.
constexpr uint32_t IV_FIELD_BYTE = 8;
constexpr uint32_t MIN_PASSWORD = 13;

// Field offsets.
constexpr uint32_t OFF_MAGIC = 0;
// Bytes 0..23 hold six dwords ending with the reserve. The 24-byte info part runs from 24 to 47:
// key type, max uses, intermediate count, step and the 8-byte counter. The 96-byte key part runs
// from 48 to 143: salt, IV, encrypted root key and encrypted KDK.
constexpr uint32_t OFF_FILE_LENGTH = 4;
constexpr uint32_t OFF_INFO_LENGTH = 8;
constexpr uint32_t OFF_KEY_LENGTH = 12;
constexpr uint32_t OFF_CHALLENGE_LENGTH = 16;
constexpr uint32_t OFF_RESERVE = 20;
constexpr uint32_t OFF_KEY_TYPE = 24;
constexpr uint32_t OFF_MAX_USES = 28;
constexpr uint32_t OFF_INTERMEDIATE = 32;
constexpr uint32_t OFF_STEP = 36;
constexpr uint32_t OFF_COUNTER = 40;
constexpr uint32_t OFF_SALT = 48;
constexpr uint32_t OFF_IV = 64;
constexpr uint32_t OFF_ROOT = 80;
constexpr uint32_t OFF_KDK = 112;
constexpr uint32_t OFF_CHALLENGE = 144;
static_assert(OFF_KDK + KEY_SIZE == ZPK_SIZE, "the key part ends the short form");

// Ladder-key derivation input.
constexpr uint32_t LADDER_INPUT_SIZE = 72;
// The input holds the counter slice at 0, the label zero-padded in 32..63, the level at 64 and the
// output bit count at 68; all other bytes stay zero.
constexpr uint32_t LADDER_LABEL_OFFSET = 32;
constexpr uint32_t LADDER_LEVEL_OFFSET = 64;
constexpr uint32_t LADDER_BITS_OFFSET = 68;
constexpr uint32_t LADDER_OUTPUT_BITS = 256;

// Texts that held key material, wiped at scope exit.
struct WIPED_STRING {
  // The destructor wipes the characters even when a check throws while the text is alive.
  std::string text;
  ~WIPED_STRING() {
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  }
};

// Shifting a 64-bit one by 64 is undefined, hence the all-ones case; for 4 bits the mask is 0xF.
uint64_t field_mask(uint32_t bits) { return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }

// Writes `value` into counter bits first..first+bits-1, bit by bit.
void put_counter_bits(uint64_t& counter, uint32_t first, uint32_t bits, uint64_t value) {
  for (uint32_t i = 0; i < bits; ++i) {
    const uint32_t index = first + i;
    KESTRO_CHECK(index < 64);
    const uint64_t bit = uint64_t{1} << index;
    // For example, first 4, bits 2 and value 2 clear bit 4 and set bit 5; bits outside the range
    // are kept.
    counter = ((value >> i) & 1) ? (counter | bit) : (counter & ~bit);
  }
}

void emit(std::ostream* messages, const std::string& text) {
  // Without a stream, the text goes to add_message instead.
  if (messages != nullptr)
    *messages << text << '\n';
  else
    add_message(nullptr, 1, 0, "%s", text.c_str());
}

// One of the three key-part fields, decrypted under the password key with the
// stored IV (each call restarts at that IV).
uint8_t* decrypt_field(const uint8_t* image, uint32_t offset, const uint8_t* password_key, uint8_t transform) {
  unsigned long size = 0;
  // 256 is the password key's size in bits; the result is a fresh buffer whose size is reported in
  // size.
  uint8_t* plain = KESTRO_COMMON_ENCRYPTION::decrypt(KESTRO_COMMON_AES_CTR_MODE, image + offset, KEY_SIZE, password_key,
                                                     256, image + OFF_IV, IV_SIZE, size, 0, true, transform, transform);
  // The plaintext is owned by a tracked guard from the first moment, so a failing size check below
  // wipes and releases it.
  kestro_crypto::KEY_BUFFER guard(plain, static_cast<uint32_t>(size), true);
  KESTRO_CHECK_MSG(size == KEY_SIZE, "%s", "Invalid decrypted data size");
  return guard.take();
}

// An exclusive advisory lock on the file's folder, held from the read to the
// rename: the folder survives the rename that replaces the file, so every
// updater of any file in it takes its turn.
class FOLDER_LOCK {
 public:
  explicit FOLDER_LOCK(const std::string& file) {
    // A bare file name has an empty parent path, which is taken as the current folder.
    std::string folder = std::filesystem::path(file).parent_path().string();
    if (folder.empty()) folder = ".";
    m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    KESTRO_CHECK_MSG(m_fd >= 0, "Fail to open folder %s to lock ZPK file %s", folder.c_str(), file.c_str());
    int status = 0;
    do {
      // A signal may interrupt the wait; only EINTR retries, and any other error fails.
      status = ::flock(m_fd, LOCK_EX);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
      ::close(m_fd);
      KESTRO_ERROR("Fail to lock folder %s for ZPK file %s", folder.c_str(), file.c_str());
    }
  }
  // Unlocks, then closes; the results are not checked.
  ~FOLDER_LOCK() {
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
  }
  FOLDER_LOCK(const FOLDER_LOCK&) = delete;
  FOLDER_LOCK& operator=(const FOLDER_LOCK&) = delete;

 private:
  int m_fd = -1;
};
}  // namespace

uint32_t get_key_use_bits(uint32_t max_key_use) {
  KESTRO_CHECK_MSG(max_key_use >= MIN_KEY_USES && max_key_use <= MAX_KEY_USES,
                   "Maximum key uses count should be at least 4 and not more than 256, the specified uses is %d",
                   static_cast<int>(max_key_use));
  // A power of two has exactly one set bit, so clearing its lowest set bit leaves zero.
  KESTRO_CHECK_MSG((max_key_use & (max_key_use - 1)) == 0, "Maximum key uses must be power of 2, but found %d",
                   static_cast<int>(max_key_use));
  // Counts bits by doubling: for 16, the values 2, 4, 8 and 16 fit and 32 does not, giving 4.
  uint32_t bits = 0;
  while ((DWORD(1) << (bits + 1)) <= max_key_use) ++bits;
  KESTRO_CHECK(bits >= 2 && bits <= 8);
  KESTRO_CHECK((DWORD(1) << bits) == max_key_use);
  return bits;
}

uint8_t* get_zpk_ladder_key(const uint8_t* key, uint64_t counter, uint32_t start, uint32_t end,
                            const std::string& data_label, uint32_t level, bool no_tracking) {
  KESTRO_CHECK(key != NULL);
  // The label must fit in the 32 bytes at LADDER_LABEL_OFFSET; start..end selects counter bits, up
  // to bit 63.
  KESTRO_CHECK(data_label.size() > 0 && data_label.size() < 32);
  KESTRO_CHECK_MSG(start < end, "Counter start index (%d) must be less than end+1 index (%d)", static_cast<int>(start),
                   static_cast<int>(end));
  KESTRO_CHECK_MSG(start <= 63, "Counter start index (%d) must be less than 64 (QWORD bit size)",
                   static_cast<int>(start));
  KESTRO_CHECK_MSG(end <= 64, "Counter end+1 index (%d) must be less than or equal to 64 (QWORD bit size)",
                   static_cast<int>(end));
  uint8_t input[LADDER_INPUT_SIZE] = {};
  struct WIPE_INPUT {
    uint8_t* data;
    ~WIPE_INPUT() { OPENSSL_cleanse(data, LADDER_INPUT_SIZE); }
  } wipe{input};
  // For start 4 and end 12, this keeps counter bits 4..11, shifted down to bits 0..7.
  put_qword(input, (counter >> start) & field_mask(end - start));
  std::memcpy(input + LADDER_LABEL_OFFSET, data_label.data(), data_label.size());
  put_dword(input + LADDER_LEVEL_OFFSET, level);
  put_dword(input + LADDER_BITS_OFFSET, LADDER_OUTPUT_BITS);
  // The 72 bytes go with the 32-byte key to get_hmac256_key; the wipe guard clears input both on
  // return and on a throw.
  return KESTRO_COMMON_ENCRYPTION::get_hmac256_key(input, LADDER_INPUT_SIZE, no_tracking, key, KEY_SIZE);
}

uint8_t* get_zpk_challenge(const uint8_t* salt, const uint8_t* iv, const uint8_t* root_key, const uint8_t* kdk) {
  // 16 + 16 + 32 + 32 = 96 bytes.
  constexpr uint32_t size = IV_SIZE + IV_SIZE + KEY_SIZE + KEY_SIZE;
  uint8_t* data = new uint8_t[size]();
  KESTRO_TRACK_SECRET_ARRAY(data, size);
  // The guard wipes the 96 bytes of secrets once the hash is taken, or on a throw.
  kestro_crypto::KEY_BUFFER guard(data, size, true);
  std::memcpy(data, salt, IV_SIZE);
  std::memcpy(data + IV_SIZE, iv, IV_SIZE);
  std::memcpy(data + 2 * IV_SIZE, root_key, KEY_SIZE);
  std::memcpy(data + 2 * IV_SIZE + KEY_SIZE, kdk, KEY_SIZE);
  // The returned buffer belongs to the caller; read_zpk_image holds it as KEY_SIZE bytes.
  return ZAV_COMMON::get_block_sha256(data, size);
}

std::vector<KESTRO_KEY*> read_zpk_image(const std::string& file, uint8_t* image, uint32_t size,
                                        const std::string& password, bool update, std::ostream* messages,
                                        uint32_t default_iterations) {
  // The same value goes as both transform arguments to every decrypt and encrypt in this function.
  const uint8_t transform = static_cast<uint8_t>(ZAV_COMMON_INI::get_integer(0, 2));
  KESTRO_CHECK_MSG(image != nullptr && (size == ZPK_SIZE || size == ZPK_SIZE_WITH_CHALLENGE),
                   "ZPK file size must be %d or %d Bytes, but found %d Bytes", static_cast<int>(ZPK_SIZE),
                   static_cast<int>(ZPK_SIZE_WITH_CHALLENGE), image == nullptr ? 0 : static_cast<int>(size));
  const uint32_t magic = get_dword(image + OFF_MAGIC);
  KESTRO_CHECK_MSG(magic == ZPK_ENTRY_MAGIC, "AES entry magic number must be 0x367336E4, but found 0x%08X", magic);
  const uint32_t file_length = get_dword(image + OFF_FILE_LENGTH);
  KESTRO_CHECK_MSG(file_length == size, "ZPK file length size (%d Bytes) does not match with real file size (%d Bytes)",
                   static_cast<int>(file_length), static_cast<int>(size));
  const uint32_t info_length = get_dword(image + OFF_INFO_LENGTH);
  KESTRO_CHECK_MSG(info_length == ZPK_INFO_SIZE, "ZPK info length size must be 24 Bytes, but found %d Bytes",
                   static_cast<int>(info_length));
  const uint32_t key_length = get_dword(image + OFF_KEY_LENGTH);
  KESTRO_CHECK_MSG(key_length == ZPK_KEY_PART_SIZE, "ZPK key length size must be 96 Bytes, but found %d Bytes",
                   static_cast<int>(key_length));
  const uint32_t challenge_length = get_dword(image + OFF_CHALLENGE_LENGTH);
  // Ties the challenge length to the file size: 0 for 144 bytes, 32 for 176.
  KESTRO_CHECK_MSG(challenge_length == size - ZPK_SIZE,
                   "ZPK challenge length size (%d Bytes) does not match with calculation (%d)",
                   static_cast<int>(challenge_length), static_cast<int>(size - ZPK_SIZE));
  KESTRO_CHECK_MSG(get_dword(image + OFF_RESERVE) == 0, "%s", "ZPK reserve must be NULL");
  const uint32_t key_type = get_dword(image + OFF_KEY_TYPE);
  KESTRO_CHECK_MSG(key_type == ZPK_KEY_TYPE_MAGIC, "AES key type magic number must be 0x08602139, but found 0x%08X",
                   key_type);
  const uint32_t n = get_dword(image + OFF_INTERMEDIATE);
  KESTRO_CHECK_MSG(n >= MIN_INTERMEDIATE_KEYS && n <= MAX_INTERMEDIATE_KEYS,
                   "Intermediate keys count should be at least 2 and not more than 20, the specified count is %d",
                   static_cast<int>(n));
  const uint32_t max_key_use = get_dword(image + OFF_MAX_USES);
  KESTRO_CHECK_MSG(max_key_use >= MIN_KEY_USES && max_key_use <= MAX_KEY_USES,
                   "Maximum key uses count should be at least 4 and not more than 256, the specified uses is %d",
                   static_cast<int>(max_key_use));
  const uint32_t step = get_dword(image + OFF_STEP);
  // The step must be smaller than the use count: with 16 uses, from 1 to 15.
  KESTRO_CHECK_MSG(step >= 1 && step < max_key_use,
                   "Step (%d) should be greater than zero and not greater than maximum key uses count (%d)",
                   static_cast<int>(step), static_cast<int>(max_key_use));

  // b bits per counter field; the root key and each of the n intermediate keys own one field.
  const uint32_t b = get_key_use_bits(max_key_use);
  // For example, 16 uses (b = 4) and n = 3 need 16 bits: the root field at 12..15, then fields at
  // 8..11, 4..7 and 0..3.
  const uint32_t total = b * (n + 1);
  KESTRO_CHECK_MSG(total <= 64,
                   "Total uses counter is 64 bits. However the maximum key use count (%d) needs %d bits per key, and "
                   "there are total of %d intermediate key and a section key, which needs %d bits, exceeding supported "
                   "maximum bit count",
                   static_cast<int>(max_key_use), static_cast<int>(b), static_cast<int>(n), static_cast<int>(total));
  const uint64_t counter = get_qword(image + OFF_COUNTER);
  // With 16 bits in use, any set bit from 16 up in the stored counter makes the file invalid; at
  // 64 bits there is nothing above to check.
  if (total < 64 && (counter >> total) != 0) {
    const std::string text =
        ZAV_COMMON::convert_byte_array_to_standard_hex_string(image + OFF_COUNTER, 8, false, false);
    KESTRO_ERROR("ZPK file %s invalid, total counter is %s, exceeding the maximum bit count (%d)", file.c_str(),
                 text.c_str(), static_cast<int>(total));
  }

  // The password key; the password's own copies are the caller's.
  const KESTRO_UNTRACKED_BUFFER password_key(
      KESTRO_COMMON_ENCRYPTION::get_pbkdf2_key(
          password.c_str(), static_cast<uint32_t>(password.size()),
          static_cast<uint32_t>(ZAV_COMMON_INI::get_integer(2, static_cast<int>(default_iterations))), image + OFF_SALT,
          IV_SIZE, true),
      KEY_SIZE, true);
  KESTRO_CHECK_MSG(password_key.get() != NULL, "%s", "final_password != NULL");
  // Both decrypted keys are held in tracked guards, which wipe and release them when this function
  // returns or throws.
  kestro_crypto::KEY_BUFFER root_key(decrypt_field(image, OFF_ROOT, password_key.get(), transform), KEY_SIZE, true);
  kestro_crypto::KEY_BUFFER kdk(decrypt_field(image, OFF_KDK, password_key.get(), transform), KEY_SIZE, true);
  // Only the 176-byte form carries a challenge to compare.
  if (size == ZPK_SIZE_WITH_CHALLENGE) {
    kestro_crypto::KEY_BUFFER challenge(decrypt_field(image, OFF_CHALLENGE, password_key.get(), transform), KEY_SIZE,
                                        true);
    const KESTRO_UNTRACKED_BUFFER expected(
        get_zpk_challenge(image + OFF_SALT, image + OFF_IV, root_key.get(), kdk.get()), KEY_SIZE, true);
    WIPED_STRING decrypted_text{
        ZAV_COMMON::convert_byte_array_to_standard_hex_string(challenge.get(), KEY_SIZE, false, false)};
    WIPED_STRING expected_text{
        ZAV_COMMON::convert_byte_array_to_standard_hex_string(expected.get(), KEY_SIZE, false, false)};
    // Both sides are compared as hex text so that a mismatch message can show them; both strings
    // are wiped afterwards.
    KESTRO_CHECK_MSG(decrypted_text.text == expected_text.text,
                     "Fail to challenge ZPK. Decrypted challenge data is %s. Expected challenge data from AES Root Key "
                     "and Key Derivation Key is %s.",
                     decrypted_text.text.c_str(), expected_text.text.c_str());
  }
  // The bits above total are already known to be zero, so this shift leaves the root field alone.
  const uint64_t root_field = counter >> (b * n);
  // The root field may be at most max_key_use - 2, for example 14 with 16 uses; an update that
  // brings it to max_key_use - 1 extends the ladder below.
  KESTRO_CHECK_MSG(root_field < field_mask(b), "%s", "Root counter overflow");

  // Holds every record created below until take() hands them over at the end.
  KESTRO_OWNED_KEYS ladder;
  for (uint32_t k = 0; k <= n; ++k) {
    KESTRO_KEY* record = new KESTRO_KEY(KEY_SIZE, IV_SIZE, KDF_SIZE);
    KESTRO_TRACK_OBJECT(record);
    ladder.list.push_back(record);
    // Record k takes the field at bits b*(n-k): with n = 3 and b = 4, record 0 (the root) takes
    // bits 12..15 and record 3 takes bits 0..3.
    record->iv[IV_FIELD_BYTE] = static_cast<uint8_t>((counter >> (b * (n - k))) & field_mask(b));
  }
  // Record 0 holds the decrypted root key; records 1..n get keys derived from the KDK.
  ladder.list[0]->set_key(root_key.get(), KEY_SIZE, 0);
  for (uint32_t k = 1; k <= n; ++k) {
    // For n = 3 and b = 4, k = 1 uses counter bits 12..15 at level 3, and k = 3 uses bits 4..15 at
    // level 1. Each key thus depends on the fields of all records above it.
    const uint32_t start = b * (n + 1 - k);
    KESTRO_CHECK_MSG(start >= b, "%s", "Impossible error");
    // A tracked guard holds each derived key only until it is copied into its record.
    kestro_crypto::KEY_BUFFER derived(get_zpk_ladder_key(kdk.get(), counter, start, total, "Key", n + 1 - k, false),
                                      KEY_SIZE, true);
    ladder.list[k]->set_key(derived.get(), KEY_SIZE, 0);
  }
  // Record k's derivation data starts with record k+1's key, encrypted by
  // KESTRO_COMMON_ENCRYPTION::encrypt with record k; the last record's derivation data stays zero.
  for (uint32_t k = 0; k < n; ++k) {
    unsigned long encrypted_size = 0;
    uint8_t* bytes =
        KESTRO_COMMON_ENCRYPTION::encrypt(KESTRO_COMMON_AES_CTR_MODE, ladder.list[k + 1]->key, KEY_SIZE, ladder.list[k],
                                          encrypted_size, 0, true, transform, transform, nullptr, 0);
    const KESTRO_OWNED_BUFFER encrypted(bytes, encrypted_size, true);
    KESTRO_CHECK_MSG(encrypted.size() == KEY_SIZE, "%s", "Invalid encrypted data size");
    ladder.list[k]->set_kdf(encrypted.get(), KEY_SIZE, 0);
  }

  // The new counter and any extension are written into image only, and read_zpk_file stores it.
  // The returned ladder still reflects the counter from before the step.
  if (update) {
    // The step as that many increments of the 8-byte counter.
    uint8_t* counter_bytes = image + OFF_COUNTER;
    for (uint32_t i = 0; i < step; ++i) KESTRO_COMMON_ENCRYPTION::update_iv(counter_bytes, 8);
    uint64_t new_counter = get_qword(image + OFF_COUNTER);
    // The root field after the step, for example bits 12..15 for n = 3 and b = 4.
    const uint64_t root_counter = (new_counter >> (b * n)) & field_mask(b);
    KESTRO_CHECK(root_counter < max_key_use);
    // Traced for 4 uses (b = 2) and n = 2: when the root field at bits 4..5 reaches 3, it becomes
    // 0. Bits 6..7 receive 2 as the new root field, and the stored count becomes 3.
    if (root_counter == max_key_use - 1) {
      emit(messages, stl_sprintf("ZPK file %s is overused, extend the intermediate keys count (from %d to %d)",
                                 file.c_str(), static_cast<int>(n), static_cast<int>(n + 1)));
      // The extension needs one more field, so b * (n + 2) bits must still fit in 64.
      KESTRO_CHECK_MSG(b * (n + 2) <= 64,
                       "Total uses counter is 64 bits. However the maximum key use count (%d) needs %d bits per key, "
                       "and there are total of %d intermediate key after extension and a section key, which needs %d "
                       "bits, exceeding supported maximum bit count. Use a new ZPK instead",
                       static_cast<int>(max_key_use), static_cast<int>(b), static_cast<int>(n + 1),
                       static_cast<int>(b * (n + 2)));
      KESTRO_CHECK_MSG(n + 1 <= MAX_INTERMEDIATE_KEYS,
                       "New intermediate key count is %d, which exceeds maximum count of 20. Use a new ZPK instead",
                       static_cast<int>(n + 1));
      put_counter_bits(new_counter, b * n, b, 0);
      put_counter_bits(new_counter, b * (n + 1), b, root_counter - 1);
      put_qword(image + OFF_COUNTER, new_counter);
      put_dword(image + OFF_INTERMEDIATE, n + 1);
    }
    // Reported on every update, whether or not the ladder was extended.
    emit(messages, stl_sprintf("Update ZPK %s", file.c_str()));
  }
  // The n + 1 records pass to the caller, root key first.
  return ladder.take();
}

std::vector<KESTRO_KEY*> read_zpk_file(const std::string& file, const std::string& password, bool update,
                                       std::ostream* messages, uint32_t default_iterations) {
  // These checks run before any lock is taken or any byte is read.
  KESTRO_CHECK_MSG(ZAV_COMMON::match_extension(file, {".zpk"}), "ZPK file %s must have \".zpk\" extension",
                   file.c_str());
  KESTRO_CHECK_MSG(FIO_FILE_SYSTEM::exists(file.c_str()), "ZPK file %s does not exists", file.c_str());
  KESTRO_CHECK_MSG(!password.empty(), "%s", "Password of ZPK must be specified");
  KESTRO_CHECK_MSG(password.size() >= MIN_PASSWORD,
                   "ZPK password size must be at least 13 characters, but found %d characters",
                   static_cast<int>(password.size()));
  // Only an updater locks: a reader sees the old or the new file, never a mix,
  // because the new one arrives by rename.
  std::unique_ptr<FOLDER_LOCK> lock;
  // The lock is held until this function returns or throws, covering the read, the counter step
  // and the write.
  if (update) lock.reset(new FOLDER_LOCK(file));
  BYTE* data = nullptr;
  DWORD size = 0;
  const bool read = ZAV_COMMON::zav_open_input_bin_file(file, data, size);
  // Owns the file bytes for the rest of the call; read_zpk_image edits them in place when
  // updating.
  const KESTRO_UNTRACKED_BUFFER image(data, size, true);
  KESTRO_CHECK_MSG(read && data != nullptr && (size == ZPK_SIZE || size == ZPK_SIZE_WITH_CHALLENGE),
                   "ZPK file size must be %d or %d Bytes, but found %d Bytes", static_cast<int>(ZPK_SIZE),
                   static_cast<int>(ZPK_SIZE_WITH_CHALLENGE), static_cast<int>(size));
  KESTRO_OWNED_KEYS ladder;
  // The records move into a local owner until the write below has succeeded.
  ladder.list = read_zpk_image(file, image.get(), size, password, update, messages, default_iterations);
  if (update) {
    // Written whole or not at all: a failure leaves the old file, and the
    // caller does not use a ladder whose counter was not stored. A file that
    // cannot be written (a full disk, a read-only file system) is refused as
    // that file, not as a fault of the program.
    std::string error;
    // Writes back the image that read_zpk_image stepped, while the folder lock is still held.
    if (!rux_write_whole_file(file, image.get(), size, &error))
      refuse_bad_input(file, [&] {
        KESTRO_ERROR("Fail to write ZPK file %s: %s", file.c_str(), rux_error_reason(error, file).c_str());
      });
  }
  return ladder.take();
}
