// Fuse bytes and fuse text files of ".zsg" key chains, pass-phrase files and
// unsigned certificates. Certificates and fuse text files are written whole
// or not at all.
#include "kestro_bitstream_signing.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kestro_bitstream_analyzer.h"
#include "kestro_common.h"
#include "kestro_engineering_root_key.h"
#include "kestro_family_traits.h"
#include "kestro_info.h"
#include "kestro_owned.h"
#include "kestro_signing_key.h"
#include "rux_fio.h"
#include "rux_whole_file.h"
#include "zav_common.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// Pass-phrase files: the pass phrase follows this on the first line.
constexpr char PASSPHRASE_PREFIX[] = "Pass phrase: ";
constexpr size_t PASSPHRASE_PREFIX_SIZE = sizeof(PASSPHRASE_PREFIX) - 1;
static_assert(PASSPHRASE_PREFIX_SIZE == 13, "the prefix ends in a blank");
// Shorter pass phrases still work but are weak.
constexpr size_t SHORT_PASSPHRASE = 4;

// Fuse strings hold 8 (SHA-256) or 12 (SHA-384) words of 8 hex digits.
constexpr size_t FUSE_WORD_DIGITS = 8;

// Certificate layout: a descriptor block and a signature block.
constexpr uint32_t CERT_SIZE = 2 * _4K_SIZE_;
constexpr uint32_t SECTION_MAGIC = 0x97566593;
constexpr uint32_t VERSION_BIT = 0x80000000;
constexpr char SECTION_NAME[4] = {'C', 'E', 'R', 'T'};
constexpr size_t MAGIC_OFFSET = 0x000;
constexpr size_t VERSION_OFFSET = 0x004;
constexpr size_t SIZE_OFFSET = 0x008;
constexpr size_t NAME_OFFSET = 0x00C;
constexpr size_t CMF_VERSION_OFFSET = 0x020;
constexpr size_t FLAG_OFFSET = 0x024;
constexpr size_t DEVICE_ID_COUNT_OFFSET = 0x028;
constexpr size_t UID_OFFSET = 0x040;
constexpr uint32_t UID_SIZE = 8;
constexpr size_t ENGINEERING_HASH_OFFSET = 0x080;
constexpr size_t CHALLENGE_OFFSET = 0x0D0;
constexpr size_t CHALLENGE_SIZE = 48;
constexpr size_t DEVICE_ID_OFFSET = 0x100;
constexpr uint32_t DEVICE_ID_SIZE = 32;
constexpr size_t MAX_DEVICE_IDS = 8;
constexpr size_t SIGNATURE_BLOCK_OFFSET = _4K_SIZE_;
constexpr size_t DIGEST_SIZE = 48;
static_assert(ENGINEERING_HASH_OFFSET + 4 * KESTRO_ENGINEERING_ROOT_KEY_HASH_WORDS <= CHALLENGE_OFFSET,
              "the digest stays in its 64-byte area");
static_assert(CHALLENGE_OFFSET + CHALLENGE_SIZE <= DEVICE_ID_OFFSET, "the challenge ends before the IDs");
static_assert(DEVICE_ID_OFFSET + MAX_DEVICE_IDS * DEVICE_ID_SIZE <= KESTRO_DESCRIPTOR_CRC_OFFSET,
              "eight IDs fit the descriptor block");

// The header of a fuse text file; the path of the ".zsg" file follows the
// "# ZSG input: " line and the fuse string the "Fuse: " line.
constexpr char FUSE_FILE_HEAD[] =
    "#################################################\n"
    "#\n"
    "# This is ZSG root key\n"
    "#\n"
    "# ZSG input: ";
constexpr char FUSE_FILE_BODY[] =
    "\n"
    "#\n"
    "#     Format (data is in hexadecimal character):\n"
    "#\n"
    "#        <Word #0> <Word #1> <Word #2> <Word #3> <Word #3> ... <Word #n-2> <Word #n-1>\n"
    "#\n"
    "#        Each word is 32bits or 4Bytes with following order\n"
    "#\n"
    "#           word = <Byte #3><Byte #2><Byte #1><Byte #0>\n"
    "#\n"
    "#           Example word = 12345678\n"
    "#                   Byte #0 is 0x78\n"
    "#                   Byte #1 is 0x56\n"
    "#                   Byte #2 is 0x34\n"
    "#                   Byte #3 is 0x12\n"
    "#\n"
    "#################################################\n"
    "\n"
    "Fuse: ";

// Writes `data` whole to `path`, leaving an older file as it was on any
// failure. A file that cannot be created or written (a full disk, no inode
// left, a read-only file system, a file-size limit) is refused as that
// file with the system's reason, not as a fault of the program. A file of
// key bytes (`key`) is its owner's alone, whatever file it replaces.
void write_output_file(const std::string& path, const void* data, size_t size, bool key = false) {
  RUX_WHOLE_FILE file;
  if (!file.open(path, false, key ? 0600 : 0666, key ? RUX_FILE_MODE::EXACT : RUX_FILE_MODE::KEEP_REPLACED,
                 RUX_MISSING_FOLDERS::MAKE))
    refuse_bad_input(path, [&] {
      KESTRO_ERROR("Fail to open %s for writing: %s", path.c_str(), rux_error_reason(file.error(), path).c_str());
    });
  const bool written = file.write(data, size) && file.commit();
  if (!written)
    refuse_bad_input(path, [&] {
      KESTRO_ERROR("Fail to write %s: %s", path.c_str(), rux_error_reason(file.error(), path).c_str());
    });
}

// A certificate names no family or a family with an engineering root key,
// in any spelling of its name.
bool is_engineering_family(const std::string& family) {
  const KESTRO_FAMILY_TRAITS* traits = KESTRO_FAMILY_TRAITS::find(family);
  return traits != nullptr && traits->engineering_root_key;
}
bool is_no_family(const std::string& family) { return KESTRO_COMMON::normalize_family_name(family).empty(); }

// The descriptor-block CRC at 0xFFC of the 4096-byte block at `block`.
void seal_block(BYTE* block) {
  put_dword(block + KESTRO_DESCRIPTOR_CRC_OFFSET,
            KESTRO_COMMON::get_descriptor_crc(block, KESTRO_DESCRIPTOR_CRC_OFFSET));
}
}  // namespace

KESTRO_BITSTREAM_SIGNING::KESTRO_BITSTREAM_SIGNING(const std::string& output, const std::string& passphrase_file)
    : m_output(output) {
  // OpenSSL 3 initialises itself on first use. The output's missing
  // folders are made when it is written.
  set_passphrase(passphrase_file);
}

// Never throws: the release an owner does on the way out.
KESTRO_BITSTREAM_SIGNING::~KESTRO_BITSTREAM_SIGNING() {
  kestro_release_owned_bytes(m_passphrase, m_passphrase_size, true);
}

void KESTRO_BITSTREAM_SIGNING::release_passphrase() {
  if (m_passphrase == nullptr) return;
  KESTRO_RELEASE_SECRET_ARRAY(m_passphrase, m_passphrase_size);
  m_passphrase_size = 0;
}

void KESTRO_BITSTREAM_SIGNING::set_passphrase(const std::string& passphrase_file) {
  release_passphrase();
  if (passphrase_file.empty() || !FIO_FILE_SYSTEM::exists(passphrase_file.c_str())) return;
  // The line and the stream's buffer hold the pass phrase: both are wiped
  // however this ends. The line has room for any sensible first line, so it
  // is not moved (and a copy left behind) as it grows.
  std::string line;
  std::vector<char> stream_buffer(_4K_SIZE_);
  struct WIPE {
    std::string& text;
    std::vector<char>& buffer;
    ~WIPE() {
      if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
      OPENSSL_cleanse(buffer.data(), buffer.size());
    }
  } wipe{line, stream_buffer};
  line.reserve(_4K_SIZE_);
  {
    morvex_ifstream file;
    file.rdbuf()->pubsetbuf(stream_buffer.data(), static_cast<std::streamsize>(stream_buffer.size()));
    file.open(passphrase_file.c_str(), std::ios_base::in, 0);
    if (file.good()) std::getline(file, line);
  }
  if (line.size() <= PASSPHRASE_PREFIX_SIZE || line.compare(0, PASSPHRASE_PREFIX_SIZE, PASSPHRASE_PREFIX) != 0) return;
  const size_t length = line.size() - PASSPHRASE_PREFIX_SIZE;
  if (KESTRO_SETTING_MGR::is_standalone_exe() && length < SHORT_PASSPHRASE) {
    KESTRO_INFO::warning("PEM pass phrase length is less than 4 characters, which might cause problem");
  }
  KESTRO_CHECK_MSG(length < UINT32_MAX, "%s", "pass phrase length");
  const DWORD size = static_cast<DWORD>(length + 1);
  BYTE* buffer = new BYTE[size]();
  KESTRO_TRACK_SECRET_ARRAY(buffer, size);
  std::memcpy(buffer, line.data() + PASSPHRASE_PREFIX_SIZE, length);
  m_passphrase = buffer;
  m_passphrase_size = size;
}

void KESTRO_BITSTREAM_SIGNING::get_zsg_fuse_info(const std::string& zsg_file, BYTE** fuse, DWORD* size) {
  if (KESTRO_SETTING_MGR::is_standalone_exe())
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, KESTRO_SETTING_MGR::get_info_offset(), "%s", "");
  const KESTRO_ZSG_READER reader(zsg_file, true, 1);
  if (!reader.has_leaf_key()) {
    if (fuse != nullptr) {
      *fuse = nullptr;
      KESTRO_CHECK_MSG(size != NULL, "%s", "size");
      *size = 0;
    }
    return;
  }
  const std::string fuse_string = reader.get_info()->public_key_hash;
  KESTRO_CHECK_MSG(!fuse_string.empty(), "%s", "!fuse_info.empty()");
  KESTRO_CHECK_MSG(fuse != NULL || size == NULL, "%s", "size == NULL");
  if (fuse != nullptr) {
    KESTRO_CHECK_MSG(size != NULL, "%s", "size != NULL");
    KESTRO_CHECK_MSG(*fuse == NULL, "%s", "(* fuse) == NULL");
    *size = 0;
    const std::vector<std::string> words =
        ZAV_COMMON::split_string(fuse_string, " ", false, false, 0xFFFFFFFFu, {}, "", true);
    KESTRO_CHECK_MSG(words.size() == 8 || words.size() == 12, "%s",
                     "fuse_strings.size() == 8 || fuse_strings.size() == 12");
    // Handed to the caller only when every word was read.
    std::unique_ptr<BYTE[]> bytes(new BYTE[4 * words.size()]());
    DWORD filled = 0;
    for (const std::string& word : words) {
      KESTRO_CHECK_MSG(word.size() == FUSE_WORD_DIGITS, "%s", "fuse_string.size() == 8");
      bool valid = false;
      const DWORD value = ZAV_COMMON::convert_string_to_dword("0x" + word, true, &valid, nullptr, false);
      KESTRO_CHECK_MSG(valid, "Fuse word %s is not a hexadecimal number", word.c_str());
      put_dword(bytes.get() + filled, value);
      filled += 4;
    }
    *fuse = bytes.release();
    *size = filled;
  }
  if (!m_output.empty()) write_fuse_file(zsg_file, fuse_string);
}

void KESTRO_BITSTREAM_SIGNING::write_fuse_file(const std::string& zsg_file, const std::string& fuse_string) const {
  std::string text = FUSE_FILE_HEAD;
  text += zsg_file;
  text += FUSE_FILE_BODY;
  text += fuse_string;
  write_output_file(m_output, text.data(), text.size(), true);
}

void KESTRO_BITSTREAM_SIGNING::gen_cert(const BYTE* uid, DWORD uid_size, DWORD flag, const BYTE* challenge,
                                        const std::vector<const BYTE*>& device_ids, DWORD device_id_size,
                                        bool version_flag, const std::string& family) {
  KESTRO_CHECK_MSG(uid != NULL && uid_size == UID_SIZE, "%s", "uid != NULL && uid_size == 8");
  const bool engineering_family = is_engineering_family(family);
  KESTRO_CHECK_MSG(is_no_family(family) || engineering_family, "%s", "family == \"\" || family == \"tuskar\"");
  const std::string cert_name = KESTRO_BITSTREAM_ANALYZER::get_cert_name(flag);
  KESTRO_CHECK_MSG(!cert_name.empty(), "Flag 0x%08X is not supported by CERT", flag);
  const bool debug = cert_name == "DEBUG";
  KESTRO_CHECK_MSG(
      debug || (device_ids.size() > 0 && device_ids.size() <= MAX_DEVICE_IDS && device_id_size == DEVICE_ID_SIZE), "%s",
      "ZAV_COMMON::compare_strings(cert_name, {\"DEBUG\"}) != 0 || (device_ids.size() > 0 && "
      "device_ids.size() <= 8 && device_id_size == 32)");
  const bool has_challenge = debug || cert_name == "UNLOCKING";
  KESTRO_CHECK_MSG(!has_challenge || challenge != NULL, "%s", "Unlocking CERT must have challenge data");
  if (!debug) {
    for (const BYTE* device_id : device_ids) KESTRO_CHECK_MSG(device_id != NULL, "%s", "device_ids[i] != NULL");
  }

  KESTRO_BYTE cert(CERT_SIZE, 0, true);
  BYTE* block = cert.data;
  put_dword(block + MAGIC_OFFSET, SECTION_MAGIC);
  put_dword(block + VERSION_OFFSET, version_flag ? VERSION_BIT : 0);
  put_dword(block + SIZE_OFFSET, CERT_SIZE);
  std::memcpy(block + NAME_OFFSET, SECTION_NAME, sizeof(SECTION_NAME));
  put_dword(block + CMF_VERSION_OFFSET, 0);
  put_dword(block + FLAG_OFFSET, flag);
  if (!debug) put_dword(block + DEVICE_ID_COUNT_OFFSET, static_cast<DWORD>(device_ids.size()));
  std::memcpy(block + UID_OFFSET, uid, UID_SIZE);
  if (cert_name == "ENGINEERING" && engineering_family) {
    for (uint32_t w = 0; w < KESTRO_ENGINEERING_ROOT_KEY_HASH_WORDS; ++w)
      put_dword(block + ENGINEERING_HASH_OFFSET + 4 * w, KESTRO_ENGINEERING_ROOT_KEY_HASH[w]);
  }
  if (has_challenge) std::memcpy(block + CHALLENGE_OFFSET, challenge, CHALLENGE_SIZE);
  if (!debug) {
    for (size_t i = 0; i < device_ids.size(); ++i)
      std::memcpy(block + DEVICE_ID_OFFSET + i * DEVICE_ID_SIZE, device_ids[i], DEVICE_ID_SIZE);
  }
  seal_block(block);
  // The signature block: the descriptor block's digest and no chain.
  BYTE* signature = block + SIGNATURE_BLOCK_OFFSET;
  const std::unique_ptr<BYTE[]> digest(ZAV_COMMON::get_block_sha384(block, _4K_SIZE_));
  KESTRO_CHECK(digest != nullptr);
  std::memcpy(signature, digest.get(), DIGEST_SIZE);
  seal_block(signature);

  write_output_file(m_output, block, CERT_SIZE);
}
