// The encryption engine's whole-bitstream flow: base key, analysis, section
// split, the status check that decides what happens to a section, the ratio
// rule, and the re-hashing of every section.
#include "kestro_bitstream_encryption.h"

#include <openssl/crypto.h>

#include "kestro_bitstream_analyzer.h"
#include "kestro_common_dev.h"
#include "kestro_common_encryption.h"
#include "kestro_crypto.h"
#include "kestro_encryption_key_file.h"
#include "kestro_family_traits.h"
#include "rux_fio.h"
#include "zav_common.h"
#include "zav_common_ini.h"

namespace {
// Base key of all key derivations of a run: a SHA-512 digest or 64 random
// bytes.
constexpr DWORD BASE_KEY_SIZE = 64;
// PBKDF2 iterations of a key-ladder password unless integer setting 2 says
// otherwise.
constexpr uint32_t ZPK_PBKDF2_ITERATIONS = 2000000;
// Operations a caller may ask for; any other value follows the bitstream.
constexpr BYTE ENCRYPT_ONLY = 1;
constexpr BYTE DECRYPT_ONLY = 2;
// Status of the bitstream.
constexpr BYTE STATUS_ENCRYPTED = 1;
// A zero in m_bitstream_encryption means no section has set the status yet: the first section sets
// it, and every later section must agree with it.
constexpr BYTE STATUS_PLAIN = 2;

// Main-descriptor fields the engine reads and the re-sealing writes.
constexpr uint64_t SECTION_SIZE_OFFSET = 0x08;
// Byte offsets of these fields within the 4096-byte main descriptor block.
constexpr uint64_t SECTION_HASH_OFFSET = 0x3C;
constexpr uint64_t UPDATE_RATIO_OFFSET = 0x114;
constexpr uint64_t CNOC_SCRAMBLING_OFFSET = 0x11C;
constexpr uint64_t KEY_SELECT_OFFSET = 0xFF0;
// A key select with this bit set says the section key is stored in plain.
constexpr DWORD KEY_SELECT_PLAIN_KEY = 0x80000000;

// Hashing and routing of a section, as the analyser's repair does it.
constexpr DWORD FIRST_HASH_INSERTION_INDEX = 2;
constexpr DWORD ROUTES_COUNT_TO_SKIP = 15;
constexpr DWORD MAX_ROUTE_PER_BLOCK = 192;
constexpr DWORD MAX_SDM_ROUTE_STORE_COUNT = 240;
constexpr DWORD ROUTE_ALIGNMENT = 16;

// The key selects the engine writes read back: exactly the plain-key bit,
// or a low byte of 1, 2, 3 or 5 (the assembler's option value 2 gives 3).
bool valid_key_select(DWORD key_select) {
  // Apart from the exact plain-key value, only the low byte is tested: 0x00000102 has low byte 2
  // and passes, 0x80000001 has low byte 1 and passes, 0x00000004 fails.
  if (key_select == KEY_SELECT_PLAIN_KEY) return true;
  const DWORD low = key_select & 0xFF;
  return low == 1 || low == 2 || low == 3 || low == 5;
}

bool valid_cnoc_scrambling(DWORD value) {
  // Zero, the powers of two from 1 to 64, or all ones.
  switch (value) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 32:
    case 64:
    case 0xFFFFFFFF:
      return true;
    default:
      return false;
  }
}

// The section name: the 4 bytes at byte 12 of its main descriptor, cut at
// the first NUL.
std::string read_section_name(const KESTRO_BLOCK_READER& descriptor) {
  const BYTE* name = descriptor.bytes(KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_OFFSET,
                                      KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_SIZE, "section name");
  // The name may fill all 4 bytes with no NUL, so the scan stops at the field size: bytes 'A',
  // 'B', 0, 'C' give "AB".
  size_t length = 0;
  while (length < KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_SIZE && name[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(name), length);
}

// Moves a block's buffer from an owning list to another list.
void hand_on(KESTRO_BITSTREAM_BLOCK& block, std::vector<KESTRO_BITSTREAM_BLOCK>& to) {
  // The record is copied and the source's data pointer cleared, so the owning list it came from
  // releases nothing for it and the destination holds the only pointer.
  to.push_back(block);
  block.data = nullptr;
}
}  // namespace

// Inverts the enum-to-byte map; emplace keeps the first enum for a byte that appears twice, which
// leaves the inverse smaller, and the constructor's size check catches exactly that.
const std::map<BYTE, KESTRO_BISTREAM_BLOCK_TYPE> KESTRO_BITSTREAM_ENCRYPTION::M_KESTRO_ENCRYPTION_BYTE_TO_ENUM_MAP =
    [] {
      std::map<BYTE, KESTRO_BISTREAM_BLOCK_TYPE> inverse;
      for (const auto& entry : M_KESTRO_ENCRYPTION_ENUM_TO_BYTE_MAP) inverse.emplace(entry.second, entry.first);
      return inverse;
    }();

// The secret test given to the owning block lists, so key data blocks are wiped before their
// buffers are released.
bool KESTRO_BITSTREAM_ENCRYPTION::holds_plain_keys(const KESTRO_BITSTREAM_BLOCK& block) {
  return block.type == KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK;
}

KESTRO_BITSTREAM_ENCRYPTION::KESTRO_BITSTREAM_ENCRYPTION(
    const BYTE* data, DWORD data_size, std::vector<KESTRO_BITSTREAM_BLOCK>& new_bitstream, std::string family,
    std::string key_spec, DWORD key_select, DWORD update_ratio, DWORD thread_count, DWORD cnoc_scrambling,
    BYTE operation, std::vector<KESTRO_ENCRYPTION_DATA_INFO>* encryption_data_info, const std::string& password)
    : KESTRO_BITSTREAM_ENCRYPTION(family, key_select, update_ratio, cnoc_scrambling) {
  // With a caller's list, encrypt_section_with_key consumes it one section marker at a time; null
  // makes each section read its own data information records.
  m_encryption_data_info = encryption_data_info;
  // The delegated constructor has finished, so a refusal here still runs the
  // destructor, which wipes the base key.
  process_bitstream(data, data_size, new_bitstream, key_spec, password, thread_count, operation);
}

KESTRO_BITSTREAM_ENCRYPTION::KESTRO_BITSTREAM_ENCRYPTION(std::string family, DWORD key_select, DWORD update_ratio,
                                                         DWORD cnoc_scrambling)
    : m_family(family), m_key_select(key_select), m_update_ratio(update_ratio), m_cnoc_scrambling(cnoc_scrambling) {
  KESTRO_CHECK_MSG(M_KESTRO_ENCRYPTION_BYTE_TO_ENUM_MAP.size() == M_KESTRO_ENCRYPTION_ENUM_TO_BYTE_MAP.size(), "%s",
                   "M_KESTRO_ENCRYPTION_BYTE_TO_ENUM_MAP.size() == M_KESTRO_ENCRYPTION_ENUM_TO_BYTE_MAP.size()");
  // INI integer settings 0 and 1, read once per engine.
  m_swizzle_format = static_cast<BYTE>(ZAV_COMMON_INI::get_integer(0));
  m_update_swizzle_format = static_cast<BYTE>(ZAV_COMMON_INI::get_integer(1));
}

KESTRO_BITSTREAM_ENCRYPTION::~KESTRO_BITSTREAM_ENCRYPTION() { release_base_key(); }

// The wipe covers BASE_KEY_SIZE bytes, the size of both a SHA-512 digest and the random key;
// clearing the fields afterwards makes a second call do nothing.
void KESTRO_BITSTREAM_ENCRYPTION::release_base_key() {
  if (m_base_key != nullptr) {
    OPENSSL_cleanse(m_base_key, BASE_KEY_SIZE);
    delete[] m_base_key;
  }
  m_base_key = nullptr;
  m_base_key_size = 0;
}

void KESTRO_BITSTREAM_ENCRYPTION::read_base_key() {
  // INI string setting 1 names the base key file; when it is unset or absent the base key is 64
  // random bytes instead.
  const std::string file = ZAV_COMMON_INI::get_string(1);
  if (!file.empty() && FIO_FILE_SYSTEM::exists(file.c_str())) {
    BYTE* content = nullptr;
    DWORD size = 0;
    const bool read = ZAV_COMMON::zav_open_input_bin_file(file, content, size);
    // The file's content is key material: wiped however this ends.
    kestro_crypto::KEY_BUFFER wiped(content, content == nullptr ? 0 : size, false);
    KESTRO_CHECK_MSG(read && content != nullptr && size > 0, "Fail to read INI defined base key file %s", file.c_str());
    // Any file of at least 64 bytes is reduced to the 64-byte SHA-512 digest of its whole content.
    KESTRO_CHECK_MSG(size >= BASE_KEY_SIZE,
                     "INI defined base key file %s must have binary content of at least 64 Bytes size, but found %d",
                     file.c_str(), static_cast<int>(size));
    m_base_key = ZAV_COMMON::get_block_sha512(content, size);
    KESTRO_CHECK_MSG(m_base_key != nullptr, "%s", "ZAV_COMMON::get_block_sha512(data, size) != NULL");
  } else {
    m_base_key = KESTRO_COMMON_ENCRYPTION::get_random_key(true, BASE_KEY_SIZE);
  }
  m_base_key_size = BASE_KEY_SIZE;
}

DWORD KESTRO_BITSTREAM_ENCRYPTION::update_mode_block_size() const {
  // Ratio 0 keeps plain 4096-byte blocks; otherwise the size comes from the library with twice the
  // ratio, so ratio 3 passes 6.
  if (m_update_ratio == 0) return _4K_SIZE_;
  unsigned long extra_key = 0;
  return static_cast<DWORD>(
      KESTRO_COMMON_ENCRYPTION::get_update_mode_decryption_size(_4K_SIZE_, 2 * m_update_ratio, 256, extra_key, true));
}

void KESTRO_BITSTREAM_ENCRYPTION::process_bitstream(const BYTE* data, DWORD data_size,
                                                    std::vector<KESTRO_BITSTREAM_BLOCK>& new_bitstream,
                                                    const std::string& key_spec, const std::string& password,
                                                    DWORD thread_count, BYTE operation) {
  // Preconditions: an empty output list and no base key yet, so an engine processes one bitstream
  // only.
  KESTRO_CHECK_MSG(data != NULL && data_size > 0, "%s", "data_input != NULL && data_input_size > 0");
  KESTRO_CHECK(new_bitstream.size() == 0);
  KESTRO_CHECK(m_base_key == NULL && m_base_key_size == 0);
  read_base_key();
  KESTRO_CHECK_MSG(KESTRO_COMMON_DEV::supported_family_base_flow(m_family, KESTRO_FAMILY_TRAITS::TUSKAR_BASE_FLOW),
                   "%s", "KESTRO_COMMON_DEV::supported_family_base_flow(m_family, \"tuskar\")");
  check_ratio(m_update_ratio, "UPDATE");
  KESTRO_CHECK(m_key_select <= 0xFFFF);
  // A caller's nonzero ratio sizes the key blocks now; an encrypted section later overwrites these
  // from its own descriptor in check_encryption_status.
  if (m_update_ratio != 0) {
    m_update_mode_size = update_mode_block_size();
    // One key per 32 bytes of a key block: 4096 gives 128.
    m_max_key_per_block = m_update_mode_size / 32;
  }

  KESTRO_OWNED_BLOCKS bitstream(holds_plain_keys);
  KESTRO_BITSTREAM_INFO info;
  DWORD hash = 0;
  // The analysis fills the owning list, so every block buffer is released, key data wiped first,
  // if a later check stops the run.
  KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(data, data_size, m_family, thread_count, bitstream.list, info, hash,
                                               false, true);
  KESTRO_CHECK_MSG(bitstream.list.size(), "%s", "bitstream.size()");
  // Only SHA-256 and SHA-384 bitstreams are handled.
  KESTRO_CHECK(hash == ZAV_COMMON_XML_ENUM_SHA_256 || hash == ZAV_COMMON_XML_ENUM_SHA_384);

  // Split into sections: a CMF image may only lead; each main descriptor
  // starts a section, its signature descriptor must follow it.
  KESTRO_OWNED_BLOCKS section(holds_plain_keys);
  bool is_section_main_descriptor = false;
  bool is_section_signature_descriptor = false;
  // True only while the first block is a CMF image; any CMF or main descriptor block clears it, so
  // a CMF block met later fails its check.
  bool is_cmf = bitstream.list.front().type == KESTRO_CPU_BISTREAM_CMF_BLOCK;
  for (size_t index = 0; index < bitstream.list.size(); ++index) {
    KESTRO_BITSTREAM_BLOCK& block = bitstream.list[index];
    const bool cmf = block.type == KESTRO_CPU_BISTREAM_CMF_BLOCK;
    // A CMF image of 12288 bytes passes (three blocks, above 8192); one of 8192 fails, as does any
    // other block that is not exactly 4096 bytes.
    KESTRO_CHECK_MSG(
        block.size == _4K_SIZE_ || (cmf && block.size > 2 * _4K_SIZE_ && (block.size % _4K_SIZE_) == 0),
        "Block %u of type %08X has %u bytes: blocks are 4096 bytes, a CMF image a multiple of 4096 above 8192",
        static_cast<unsigned>(index), static_cast<unsigned>(block.type), static_cast<unsigned>(block.size));
    if (kestro_block_type_has(block.type, KESTRO_BLOCK_TYPE_SET::HASH))
      KESTRO_ERROR("Block %u is a hash block: the analysis hands out none", static_cast<unsigned>(index));
    switch (block.type) {
      case KESTRO_CPU_BISTREAM_CMF_BLOCK:
        KESTRO_CHECK(is_cmf);
        hand_on(block, new_bitstream);
        is_cmf = false;
        break;
      case KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK:
        is_cmf = false;
        // Each main descriptor closes the section before it; at the first one the list is still
        // empty and nothing is processed.
        if (!section.list.empty())
          process_section(new_bitstream, section, hash, key_spec, password, thread_count, is_section_main_descriptor,
                          is_section_signature_descriptor, operation);
        KESTRO_CHECK(!is_section_main_descriptor && !is_section_signature_descriptor && section.list.empty());
        hand_on(block, section.list);
        is_section_main_descriptor = true;
        break;
      case KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK:
        KESTRO_CHECK(is_section_main_descriptor && !is_section_signature_descriptor);
        hand_on(block, section.list);
        is_section_signature_descriptor = true;
        break;
      default:
        // Any other block may only follow both descriptors of the current section.
        KESTRO_CHECK(is_section_main_descriptor && is_section_signature_descriptor);
        hand_on(block, section.list);
        break;
    }
  }
  // The last section is closed after the loop; process_section's check on the flags stops a
  // bitstream that never had a main descriptor.
  process_section(new_bitstream, section, hash, key_spec, password, thread_count, is_section_main_descriptor,
                  is_section_signature_descriptor, operation);
  KESTRO_CHECK(!is_section_main_descriptor && !is_section_signature_descriptor && section.list.empty());
}

void KESTRO_BITSTREAM_ENCRYPTION::process_section(std::vector<KESTRO_BITSTREAM_BLOCK>& new_bitstream,
                                                  KESTRO_OWNED_BLOCKS& section, DWORD hash, const std::string& key_spec,
                                                  const std::string& password, DWORD thread_count,
                                                  bool& is_section_main_descriptor,
                                                  bool& is_section_signature_descriptor, BYTE operation) {
  KESTRO_CHECK_MSG(is_section_main_descriptor && is_section_signature_descriptor, "%s",
                   "section_main_descriptor && section_signature_descriptor");
  KESTRO_CHECK(section.list.size() >= 2);
  int32_t section_key_count = 0;
  // Sets the bitstream status, m_section_name and the section's key count from its descriptor and
  // action blocks.
  check_encryption_status(section.list, section_key_count, operation);
  if (m_bitstream_encryption == STATUS_ENCRYPTED) {
    // An encrypted section must report a key count of zero from its action blocks.
    KESTRO_CHECK(section_key_count == 0);
    add_message(nullptr, 0, 2, "Decrypt section %s", m_section_name.c_str());
    KESTRO_OWNED_KEYS keys;
    get_section_key(section, keys, key_spec, password);
    // Decrypts only when exactly one key was found for the section; otherwise the section passes
    // on unchanged.
    if (keys.list.size() == 1) {
      decrypt_section(section, hash, keys);
    } else {
      add_message(nullptr, 0, 2, "Skip section %s as the key is not specified", m_section_name.c_str());
    }
    // decrypt_section must have emptied the list; a skipped section passes only when
    // get_section_key found no key at all.
    KESTRO_CHECK_MSG(keys.list.empty(), "%s", "keys.size() == 0");
  } else if (m_bitstream_encryption == STATUS_PLAIN) {
    // A plain section with no key spec is passed on unchanged, though it is still re-hashed below.
    if (key_spec.empty()) {
      add_message(nullptr, 0, 2, "Skip section %s as the key is not specified", m_section_name.c_str());
    } else {
      add_message(nullptr, 0, 2, "Encrypt section %s (%d)", m_section_name.c_str(), section_key_count);
      encrypt_section_with_key(section, hash, key_spec, password, section_key_count);
    }
  } else {
    KESTRO_ERROR("%s", "Abnormal bitstream encryption status");
  }
  // Runs on every branch, after the section's bytes are final and before its blocks move to the
  // output.
  rehash_section(section.list, hash, thread_count);
  for (KESTRO_BITSTREAM_BLOCK& block : section.list) hand_on(block, new_bitstream);
  section.list.clear();
  is_section_main_descriptor = false;
  is_section_signature_descriptor = false;
  // The running count is the key index that a named key spec derives each section's root key with.
  ++m_section_count;
}

void KESTRO_BITSTREAM_ENCRYPTION::encrypt_section_with_key(KESTRO_OWNED_BLOCKS& section, DWORD hash,
                                                           const std::string& key_spec, const std::string& password,
                                                           int32_t& section_key_count) {
  // Under key rolling the real data-group sizes come from the caller's list
  // (one section marker per section) or from the section's own records.
  std::vector<KESTRO_ENCRYPTION_DATA_INFO> local_encryption_data_info;
  // Points m_encryption_data_info at the local list for this call and sets it back to null on
  // every way out, so the member never outlives the local vector.
  struct RESTORE_INFO {
    std::vector<KESTRO_ENCRYPTION_DATA_INFO>*& info;
    bool local = false;
    ~RESTORE_INFO() {
      if (local) info = nullptr;
    }
  } restore{m_encryption_data_info};
  if (m_update_ratio != 0) {
    if (m_encryption_data_info != nullptr) {
      KESTRO_CHECK_MSG(m_encryption_data_info->size(), "%s", "m_encryption_data_info->size()");
      const KESTRO_ENCRYPTION_DATA_INFO& marker = m_encryption_data_info->front();
      // The caller's list must begin with a size-0 new-section marker; erasing it leaves this
      // section's entries at the front.
      KESTRO_CHECK_MSG(marker.type == KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK && marker.size == 0, "%s",
                       "(*m_encryption_data_info)[0].type == KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK && "
                       "(*m_encryption_data_info)[0].size == 0");
      m_encryption_data_info->erase(m_encryption_data_info->begin());
    } else {
      get_encryption_data_info(section.list, local_encryption_data_info);
      KESTRO_CHECK_MSG(local_encryption_data_info.size(), "%s",
                       "The bitstream is missing important information to support update mode");
      m_encryption_data_info = &local_encryption_data_info;
      restore.local = true;
    }
  }

  KESTRO_OWNED_KEY root_key;
  KESTRO_OWNED_KEYS zpk_keys;
  // A key ladder file gives 3 to 21 keys; the root key is then derived from the base key and
  // section name, just as with RANDOM.
  if (ZAV_COMMON::match_extension(key_spec, {".zpk"})) {
    // The ladder advances the file's counter and rewrites the file.
    zpk_keys.list = read_zpk_file(key_spec, password, true, nullptr, ZPK_PBKDF2_ITERATIONS);
    KESTRO_CHECK_MSG(zpk_keys.list.size() >= 3 && zpk_keys.list.size() <= 21, "%s",
                     "zpk_keys.size() >= 3 && zpk_keys.size() <= 21");
    root_key.ref() = KESTRO_COMMON_ENCRYPTION::get_kestro_key("SECTION", m_section_name, 0xFFFFFFFF, "", "", 256,
                                                              m_base_key, m_base_key_size);
  } else if (ZAV_COMMON::compare_string(key_spec, "RANDOM", false)) {
    root_key.ref() = KESTRO_COMMON_ENCRYPTION::get_kestro_key("SECTION", m_section_name, 0xFFFFFFFF, "", "", 256,
                                                              m_base_key, m_base_key_size);
  } else {
    // Any other key spec names the key itself, derived for this section under the running section
    // count.
    root_key.ref() = KESTRO_COMMON_ENCRYPTION::get_kestro_key(key_spec, m_section_name, m_section_count);
  }
  KESTRO_CHECK_MSG(root_key.get() != NULL && root_key.get()->key != NULL, "%s",
                   "root_key != NULL && root_key->key != NULL");
  // encrypt_section takes the root key through its reference and counts section_key_count down;
  // the check after it needs both at null and zero.
  encrypt_section(section, hash, root_key.ref(), section_key_count, zpk_keys.list);
  KESTRO_CHECK_MSG(root_key.get() == NULL && section_key_count == 0, "%s",
                   "root_key == NULL && section_key_count == 0");
  // A section that read its own records must have used every entry.
  if (restore.local)
    KESTRO_CHECK_MSG(local_encryption_data_info.size() == 0, "%s", "local_encryption_data_info.size() == 0");
}

void KESTRO_BITSTREAM_ENCRYPTION::rehash_section(std::vector<KESTRO_BITSTREAM_BLOCK>& section, DWORD hash,
                                                 DWORD thread_count) {
  KESTRO_CHECK(section.size() >= 2);
  // A section of only its two descriptors has no data blocks to hash or route, but still gets its
  // section hash and size.
  if (section.size() > 2) {
    std::vector<VOREN_TK_BLOCK_ROUTING> routes = KESTRO_BITSTREAM_FORMAT::hash_and_route_data(
        section, hash, thread_count, FIRST_HASH_INSERTION_INDEX, ROUTES_COUNT_TO_SKIP, _4K_SIZE_, MAX_ROUTE_PER_BLOCK,
        MAX_SDM_ROUTE_STORE_COUNT, ROUTE_ALIGNMENT, false);
    KESTRO_BITSTREAM_FORMAT::insert_main_descriptor_hash_and_route(section, hash, routes, 0, FIRST_HASH_INSERTION_INDEX,
                                                                   KESTRO_MAIN_DESCRIPTOR_FIRST_HASH_OFFSET,
                                                                   KESTRO_MAIN_DESCRIPTOR_ROUTES_OFFSET);
  }
  BYTE* descriptor = section[0].data;
  put_dword(descriptor + SECTION_HASH_OFFSET,
            KESTRO_BITSTREAM_FORMAT::get_section_hash(section, FIRST_HASH_INSERTION_INDEX));
  // The size counts 4096 bytes per block: 3 blocks give 12288.
  const uint64_t section_size = uint64_t{section.size()} * _4K_SIZE_;
  KESTRO_CHECK_MSG(section_size <= 0xFFFFFFFFull, "Section %s of %llu bytes does not fit its 32-bit size field",
                   m_section_name.c_str(), static_cast<unsigned long long>(section_size));
  BYTE size_field[4];
  put_dword(size_field, static_cast<DWORD>(section_size));
  // The size field is written through the CRC update so the descriptor's CRC follows the new
  // value.
  KESTRO_COMMON::update_block_with_crc(descriptor, {static_cast<uint32_t>(SECTION_SIZE_OFFSET)}, {4}, {size_field});
  // The signature descriptor is updated last, once the main descriptor's hash and size fields are
  // final.
  KESTRO_COMMON::update_signature_block(section[0].data, section[1].data, 0, {});
}

void KESTRO_BITSTREAM_ENCRYPTION::check_encryption_status(const std::vector<KESTRO_BITSTREAM_BLOCK>& section,
                                                          int32_t& section_key_count, BYTE operation) {
  KESTRO_CHECK(section.size() >= 2 && section[0].type == KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK);
  // The status is 0, encrypted or plain.
  KESTRO_CHECK(m_bitstream_encryption <= STATUS_PLAIN);
  // Per-section state is reset before the descriptor is read.
  section_key_count = 0;
  const KESTRO_BLOCK_READER descriptor(section[0].data, section[0].size);
  m_section_name = read_section_name(descriptor);
  m_key_block_count = 0;
  m_dc0_key_count = 0;
  m_dc1_key_count = 0;
  const char* name = m_section_name.c_str();

  const DWORD key_select = descriptor.dword(KEY_SELECT_OFFSET, "AES root key select");
  // A key select of zero marks a section that was never encrypted.
  if (key_select == 0) {
    add_message(nullptr, 0, 1, "Section %s had not been encrypted", name);
  } else {
    KESTRO_CHECK_MSG(valid_key_select(key_select), "Invalid AES root key select: 0x%08X", key_select);
    add_message(nullptr, 0, 1, "Section %s had been encrypted (0x%08X)", name, key_select);
  }

  SECTION_AES_FLAGS aes_flags;
  std::vector<KESTRO_BITSTREAM_AES_INFO> aes_info;
  bool has_key_blocks = false;
  for (const KESTRO_BITSTREAM_BLOCK& block : section) {
    if (block.type == KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) {
      // Cleared for each block, so each block's AES entries are added to the section flags once.
      aes_info.clear();
      const DWORD iv_count = KESTRO_BITSTREAM_FORMAT::analyze_aes_info(block, false, &aes_info);
      KESTRO_CHECK((iv_count % 16) == 0);
      // Each key takes 16 bytes of IV: an IV count of 48 adds 3 keys.
      section_key_count += static_cast<int32_t>(iv_count / 16);
      aes_flags.add(aes_info);
      continue;
    }
    // Every other block must belong to the set allowed in an encryption section.
    KESTRO_CHECK_MSG(kestro_block_type_has(block.type, KESTRO_BLOCK_TYPE_SET::ENCRYPTION_SECTION),
                     "Block type %08X is not allowed in section %s: expected main descriptor, signature descriptor, "
                     "CPU fixed action, CPU fixed data, upgrade action, upgrade data, keys action, key challenge "
                     "action, DC0 fixed data, DC0 key challenge data, DC0/DC1 config data, DC0/DC1 setup data, DC0 "
                     "HPS data, DC1 fixed data or key data",
                     static_cast<unsigned>(block.type), name);
    if (kestro_block_type_has(block.type, KESTRO_BLOCK_TYPE_SET::KEY)) has_key_blocks = true;
  }

  // The first AES entry decides the state; a section with none follows its key select.
  const BYTE own = section_encrypted(aes_flags, key_select) ? STATUS_ENCRYPTED : STATUS_PLAIN;
  if (m_bitstream_encryption == 0)
    m_bitstream_encryption = own;
  else
    check_status_between_sections(m_bitstream_encryption == STATUS_ENCRYPTED, m_section_name, own == STATUS_ENCRYPTED);
  // Checked for every section against the common status, which is settled by now.
  if (operation == ENCRYPT_ONLY)
    KESTRO_CHECK_MSG(m_bitstream_encryption == STATUS_PLAIN, "%s",
                     "Bitstream had been encrypted, double-encryption is not supported");
  if (operation == DECRYPT_ONLY)
    KESTRO_CHECK_MSG(m_bitstream_encryption == STATUS_ENCRYPTED, "%s",
                     "Bitstream had not been encrypted, decryption is not supported");
  // From here the bitstream's status is this section's own state.
  check_section_alignment(m_section_name, aes_flags, key_select);
  const DWORD update_ratio = descriptor.dword(UPDATE_RATIO_OFFSET, "UPDATE ratio");
  const DWORD cnoc_scrambling = descriptor.dword(CNOC_SCRAMBLING_OFFSET, "CNOC scrambling value");
  check_section_fields(m_section_name, key_select, update_ratio, cnoc_scrambling, has_key_blocks);
  // A plain section keeps the engine's settings; an encrypted one replaces the ratio and CNOC
  // value with its descriptor's and sizes the key blocks for that ratio.
  if (key_select == 0) return;
  m_update_ratio = update_ratio;
  m_cnoc_scrambling = cnoc_scrambling;
  m_update_mode_size = update_mode_block_size();
  m_max_key_per_block = m_update_mode_size / 32;
  add_message(nullptr, 0, 2, "UPDATE mode: %d", static_cast<int>(m_update_ratio));
}

// The flags persist over all action blocks of a section, so mixed is set when any later entry, in
// any block, differs from the very first.
void KESTRO_BITSTREAM_ENCRYPTION::SECTION_AES_FLAGS::add(const std::vector<KESTRO_BITSTREAM_AES_INFO>& entries) {
  for (const KESTRO_BITSTREAM_AES_INFO& entry : entries) {
    if (!any) {
      any = true;
      first = entry.aes;
    } else if (entry.aes != first) {
      mixed = true;
    }
  }
}

bool KESTRO_BITSTREAM_ENCRYPTION::section_encrypted(const SECTION_AES_FLAGS& flags, DWORD key_select) {
  return flags.any ? flags.first : key_select != 0;
}

void KESTRO_BITSTREAM_ENCRYPTION::check_section_alignment(const std::string& section, const SECTION_AES_FLAGS& flags,
                                                          DWORD key_select) {
  // The state is the first entry's flag, so an entry that disagrees with it
  // differs from the first.
  KESTRO_CHECK_MSG(!flags.mixed,
                   "Within section %s, the sector group, setup decompression and/or hps download have mix encryption",
                   section.c_str());
  // The key select must be nonzero exactly when the section is encrypted; with no AES entries the
  // state comes from the key select itself and this always holds.
  KESTRO_CHECK_MSG((key_select == 0) != section_encrypted(flags, key_select),
                   "Within section %s, the sector group, setup decompression and/or hps download does not align "
                   "with sector main descriptor",
                   section.c_str());
}

void KESTRO_BITSTREAM_ENCRYPTION::check_section_fields(const std::string& section, DWORD key_select, DWORD update_ratio,
                                                       DWORD cnoc_scrambling, bool key_blocks) {
  // A plain section must carry no ratio, no CNOC value and no key or key challenge block.
  if (key_select == 0) {
    KESTRO_CHECK_MSG(update_ratio == 0, "Bitstream is not encrypted, but there is UPDATE ratio of %d",
                     static_cast<int>(update_ratio));
    KESTRO_CHECK_MSG(cnoc_scrambling == 0, "Bitstream is not encrypted, but there is CNOC scrambling ratio of %d",
                     static_cast<int>(cnoc_scrambling));
    KESTRO_CHECK_MSG(!key_blocks, "Within an unencrypted section %s, found either KEY or KEY challenge related block",
                     section.c_str());
    return;
  }
  check_cnoc_scrambling(cnoc_scrambling, section);
  check_ratio(update_ratio, "UPDATE");
}

void KESTRO_BITSTREAM_ENCRYPTION::check_status_between_sections(bool previous_encrypted, const std::string& section,
                                                                bool encrypted) {
  // The flags select "" or "not " so the message reads correctly for either mismatch.
  KESTRO_CHECK_MSG(previous_encrypted == encrypted,
                   "Conflict encryption status between sections. Previous section(s) has %sbeen encrypted, current "
                   "section %s has %sbeen encrypted",
                   previous_encrypted ? "" : "not ", section.c_str(), encrypted ? "" : "not ");
}

void KESTRO_BITSTREAM_ENCRYPTION::check_root_key_select(DWORD key_select) {
  const DWORD low = key_select & ~KEY_SELECT_PLAIN_KEY;
  // Without the plain-key bit the rest must be 1 to 0xFFFF, with it 0 to 0xFFFF: 0x80000000
  // passes, 0 and 0x00010000 fail.
  KESTRO_CHECK_MSG(((key_select & KEY_SELECT_PLAIN_KEY) == 0 ? (low >= 1 && low <= 0xFFFF) : (low <= 0xFFFF)),
                   "Invalid AES root key select: 0x%08X", key_select);
}

void KESTRO_BITSTREAM_ENCRYPTION::check_cnoc_scrambling(DWORD value, const std::string& section) {
  KESTRO_CHECK_MSG(valid_cnoc_scrambling(value),
                   "CNOC scrambling value 0x%08X of section %s is not one of 0, 1, 2, 4, 8, 16, 32, 64 or 0xFFFFFFFF",
                   value, section.c_str());
}

void KESTRO_BITSTREAM_ENCRYPTION::check_ratio(DWORD ratio, const std::string& name) {
  // Examples: 7 passes since 7 & 8 is 0, 0 passes, 5 fails since 5 & 6 is 4.
  KESTRO_CHECK_MSG(ratio <= 255, "Encryption key %s ratio must be in range 0 - 255 (inclusive), but found %d",
                   name.c_str(), static_cast<int>(ratio));
  // 2^k - 1: no 0 bit below the highest 1 bit.
  KESTRO_CHECK_MSG((ratio & (ratio + 1)) == 0, "Encryption key %s ratio must be ((power of 2) - 1), but found %d",
                   name.c_str(), static_cast<int>(ratio));
}
