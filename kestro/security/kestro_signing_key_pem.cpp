// Signing keys from PEM files: the line check of the key blocks, then the
// key itself, parsed from the file's bytes. A private key's text is wiped
// from every buffer that held it before the buffer is freed.

#include <cstring>

#include "kestro_common.h"
#include "kestro_crypto.h"
#include "kestro_key_text.h"
#include "kestro_owned.h"
#include "kestro_signing_key.h"
#include "rux_fio.h"
#include "zav_common.h"

namespace {

constexpr uint32_t NID_PRIME256V1 = 415;
constexpr uint32_t NID_SECP384R1 = 715;
constexpr uint32_t NID_BRAINPOOLP384R1 = 931;

// The three kinds of key block and their marker lines.
enum KEY_KIND { EC_PRIVATE = 0, ENCRYPTED_PRIVATE = 1, PUBLIC = 2, KIND_COUNT = 3 };
struct KIND_MARKERS {
  const char* begin;
  const char* end;
  const char* detected;  // the text naming a kind already seen
};
const KIND_MARKERS MARKERS[KIND_COUNT] = {
    {"-----BEGIN EC PRIVATE KEY-----", "-----END EC PRIVATE KEY-----", "EC Private Key is already detected"},
    {"-----BEGIN ENCRYPTED PRIVATE KEY-----", "-----END ENCRYPTED PRIVATE KEY-----",
     "Encrypted Private Key is already detected"},
    {"-----BEGIN PUBLIC KEY-----", "-----END PUBLIC KEY-----", "Public Key is already detected"},
};
// State of a kind: not seen, begin line seen, end line seen.
enum STATE { NOT_SEEN = 0, BEGUN = 1, ENDED = 2 };

// The lines of a file that may hold a private key, wiped however the check
// ends.
struct WIPED_LINES {
  std::vector<std::string> lines;
  WIPED_LINES() = default;
  WIPED_LINES(const WIPED_LINES&) = delete;
  WIPED_LINES& operator=(const WIPED_LINES&) = delete;
  ~WIPED_LINES() { kestro_key_text::wipe_texts(lines); }
};

std::string quoted(const char* line) { return std::string("\"") + line + "\""; }

[[noreturn]] void refuse(const std::string& pem, const std::string& reason) {
  KESTRO_ERROR("Basic checking on %s failed. %s", pem.c_str(), reason.c_str());
}

// The two kinds other than `kind`, in the order their states are checked.
void other_kinds(int kind, int& first, int& second) {
  first = kind == EC_PRIVATE ? ENCRYPTED_PRIVATE : EC_PRIVATE;
  second = kind == PUBLIC ? ENCRYPTED_PRIVATE : PUBLIC;
}

// One marker line of `kind` moves its state on, or refuses the file.
void check_marker(const std::string& pem, STATE states[KIND_COUNT], int kind, bool begin) {
  int first = 0;
  int second = 0;
  other_kinds(kind, first, second);
  const KIND_MARKERS& markers = MARKERS[kind];
  if (begin && states[kind] != NOT_SEEN) refuse(pem, "Keyword " + quoted(markers.begin) + " is detected twice");
  for (int other : {first, second})
    if (states[other] != NOT_SEEN) refuse(pem, MARKERS[other].detected);
  if (begin) {
    states[kind] = BEGUN;
    return;
  }
  if (states[kind] == NOT_SEEN)
    refuse(pem, "Keyword " + quoted(markers.begin) + " is not detected before keyword " + quoted(markers.end));
  if (states[kind] == ENDED) refuse(pem, "Keyword " + quoted(markers.end) + " is detected twice");
  states[kind] = ENDED;
}

uint32_t message_offset(uint32_t indent) {
  return indent == 0xFFFFFFFF ? 0 : KESTRO_SETTING_MGR::get_info_offset() + indent;
}

}  // namespace

bool KESTRO_SIGNING_KEY::check_pem_file(const std::string& pem_file) {
  const std::string& pem = pem_file;
  KESTRO_CHECK(FIO_FILE_SYSTEM::exists(pem.c_str()));
  WIPED_LINES text;
  KESTRO_CHECK_MSG(ZAV_COMMON::zav_open_input_file(pem, text.lines, 0, false, true), "%s",
                   "ZAV_COMMON::zav_open_input_file(pem, lines, 0, false, true)");
  STATE states[KIND_COUNT] = {NOT_SEEN, NOT_SEEN, NOT_SEEN};
  for (const std::string& line : text.lines) {
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
      if (line == MARKERS[kind].begin) check_marker(pem, states, kind, true);
      if (line == MARKERS[kind].end) check_marker(pem, states, kind, false);
    }
  }
  int ended = 0;
  int seen = 0;
  for (STATE state : states) {
    ended += state == ENDED ? 1 : 0;
    seen += state != NOT_SEEN ? 1 : 0;
  }
  if (ended != 1 || seen != 1) refuse(pem, "Problem in detected EC Private, Encrypted Private, or Public Key");
  return states[PUBLIC] == ENDED;
}

KESTRO_SIGNING_KEY::KESTRO_SIGNING_KEY(const std::string& pem_file, const char* pass_phrase, bool private_expected,
                                       uint32_t indent)
    // Delegated, so that a refusal in the body runs the destructor, which
    // frees the key handle and the coordinates.
    : KESTRO_SIGNING_KEY(pem_file, 0) {
  m_is_private = private_expected;
  if (KESTRO_SETTING_MGR::is_standalone_exe())
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, message_offset(indent), "Read PEM file: %s", pem_file.c_str());
  const bool is_public = check_pem_file(pem_file);
  // The file is read whole and parsed from memory; its bytes may be a
  // private key and are wiped after the parse.
  BYTE* bytes = nullptr;
  DWORD size = 0;
  const bool read = ZAV_COMMON::zav_open_input_bin_file(pem_file, bytes, size);
  const KESTRO_UNTRACKED_BUFFER file(bytes, size, true);
  KESTRO_CHECK_MSG(read && file.get() != nullptr, "Fail to read %s", pem_file.c_str());
  EVP_PKEY* key = nullptr;
  if (is_public) {
    KESTRO_CHECK_MSG(!private_expected, "Expect PEM file %s to be private key, but found public key", pem_file.c_str());
    key = kestro_crypto::read_pem_public_key(file.get(), size);
    KESTRO_CHECK_MSG(key != nullptr, "Fail to read Public Key from PEM file %s", pem_file.c_str());
  } else {
    key = kestro_crypto::read_pem_private_key(file.get(), size, pass_phrase);
    KESTRO_CHECK_MSG(key != nullptr, "Fail to read EC Key from PEM file %s", pem_file.c_str());
  }
  m_ec_key_ptr = key;
  m_nid = static_cast<uint32_t>(kestro_crypto::ec_key_nid(m_ec_key_ptr));
  KESTRO_CHECK_MSG(m_nid == NID_PRIME256V1 || m_nid == NID_SECP384R1 || m_nid == NID_BRAINPOOLP384R1,
                   "KESTRO expects the ECDSA curve type to be either prime256v1, secp384r1, brainpoolP384r1 or sm2 "
                   "but the generated key is %s from PEM file %s",
                   kestro_crypto::nid_short_name(int(m_nid)).c_str(), pem_file.c_str());
  initialize_signing_key();
}
