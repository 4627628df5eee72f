// Signing keys: raw public keys, copies, signing, verification, key
// comparison and the curve-table look-ups. PEM reading is in
// kestro_signing_key_pem.cpp; every OpenSSL call is in the crypto unit.
#include "kestro_signing_key.h"

#include <cstring>

#include "kestro_common.h"
#include "kestro_crypto.h"
#include "kestro_owned.h"
#include "zav_common.h"

namespace {
// Curve identifiers that the raw public-key constructor accepts in m_nid; any other nid is refused
// there before OpenSSL sees the coordinates.
constexpr uint32_t NID_PRIME256V1 = 415;
constexpr uint32_t NID_SECP384R1 = 715;
constexpr uint32_t NID_BRAINPOOLP384R1 = 931;

// Indent -1 prints at offset 0, any other at the info offset plus the indent.
uint32_t message_offset(uint32_t indent) {
  // An indent of 0xFFFFFFFF prints at column 0; any other value is added to the info offset, so an
  // info offset of 4 with indent 2 gives 6. Callers passing indent + 1 for detail lines turn
  // 0xFFFFFFFF into 0 by unsigned wrap, so the details print at the info offset itself.
  return indent == 0xFFFFFFFF ? 0 : KESTRO_SETTING_MGR::get_info_offset() + indent;
}
// Progress text is printed only when running as the standalone tool or when print level 0 is
// enabled.
bool verbose() { return KESTRO_SETTING_MGR::is_standalone_exe() || KESTRO_SETTING_MGR::is_print_enabled(0); }

// Copies the requested outputs of one table row.
void fill_outputs(const KESTRO_CURVE_INFO& row, std::string* name, uint32_t* nid, uint32_t* byte_size,
                  uint32_t* magic_num, uint32_t* hash_magic_num, std::vector<std::string>* families) {
  if (name != nullptr) *name = row.name;
  if (nid != nullptr) *nid = row.nid;
  if (byte_size != nullptr) *byte_size = row.byte_size;
  if (magic_num != nullptr) *magic_num = row.magic_num;
  if (hash_magic_num != nullptr) *hash_magic_num = row.hash_magic_num;
  // The list is cleared before filling, so a reused vector keeps nothing from an earlier curve.
  // Null slots in the row's family array are skipped, so only named families are returned.
  if (families != nullptr) {
    families->clear();
    for (const char* family : row.families)
      if (family != nullptr) families->push_back(family);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction, copies, release

KESTRO_SIGNING_KEY::KESTRO_SIGNING_KEY(const std::string& name, uint32_t nid) : m_filename(name), m_nid(nid) {}

// Starts from the members' default state and deep-copies, so the copy owns its own key object and
// coordinate buffer.
KESTRO_SIGNING_KEY::KESTRO_SIGNING_KEY(const KESTRO_SIGNING_KEY& other) { copy_from(other); }

KESTRO_SIGNING_KEY& KESTRO_SIGNING_KEY::operator=(const KESTRO_SIGNING_KEY& other) {
  // Without the self-check, release() would free this object's key and XY buffer, and copy_from
  // would then read the freed buffers it is copying from.
  if (this != &other) {
    release();
    copy_from(other);
  }
  return *this;
}

KESTRO_SIGNING_KEY::~KESTRO_SIGNING_KEY() { release(); }

// m_byte_size is copied before the XY buffer is sized, because the buffer length is derived from
// it (2 * m_byte_size).
void KESTRO_SIGNING_KEY::copy_from(const KESTRO_SIGNING_KEY& other) {
  m_filename = other.m_filename;
  m_nid = other.m_nid;
  m_byte_size = other.m_byte_size;
  m_magic_num = other.m_magic_num;
  m_hash_magic_num = other.m_hash_magic_num;
  m_families = other.m_families;
  m_is_private = other.m_is_private;
  if (other.m_ec_key_ptr != nullptr) {
    // The key object is duplicated rather than shared, so each instance frees only its own in
    // release().
    m_ec_key_ptr = kestro_crypto::duplicate_key(other.m_ec_key_ptr);
    KESTRO_CHECK_MSG(m_ec_key_ptr != nullptr, "%s", "m_ec_key_ptr != NULL");
  }
  if (other.m_xy != nullptr) {
    m_xy = new BYTE[2 * m_byte_size];
    std::memcpy(m_xy, other.m_xy, 2 * m_byte_size);
    // The copied coordinates are registered with the secret tracker under the same length, like
    // the buffer made in initialize_signing_key.
    KESTRO_TRACK_SECRET_ARRAY(m_xy, 2 * m_byte_size);
  }
}

void KESTRO_SIGNING_KEY::release() {
  kestro_crypto::free_key(m_ec_key_ptr);
  // Nulled after freeing, so a later release() (the destructor after an assignment) does not free
  // the key object a second time.
  m_ec_key_ptr = nullptr;
  // Wiped to zeros before it is freed; a refusal of the tracker must not
  // escape a destructor.
  kestro_release_owned_bytes(m_xy, 2 * m_byte_size, true);
  m_families.clear();
}

KESTRO_PUBLIC_SIGNING_KEY::KESTRO_PUBLIC_SIGNING_KEY(const std::string& pem_file, uint32_t indent)
    : KESTRO_SIGNING_KEY(pem_file, nullptr, false, indent) {}

KESTRO_PRIVATE_SIGNING_KEY::KESTRO_PRIVATE_SIGNING_KEY(const std::string& pem_file, const char* pass_phrase,
                                                       uint32_t indent)
    : KESTRO_SIGNING_KEY(pem_file, pass_phrase, true, indent) {}

// xy holds X then Y, each `size` bytes, so it is 2 * size bytes long. `size` is the coordinate
// length of the curve: 32 or 48.
KESTRO_PUBLIC_SIGNING_KEY::KESTRO_PUBLIC_SIGNING_KEY(const std::string& name, const BYTE* xy, uint32_t size,
                                                     uint32_t nid, bool print, uint32_t indent)
    : KESTRO_SIGNING_KEY(name, nid) {
  KESTRO_CHECK_MSG(m_nid == NID_PRIME256V1 || m_nid == NID_SECP384R1 || m_nid == NID_BRAINPOOLP384R1, "%s",
                   "m_nid == NID_X9_62_prime256v1 || m_nid == NID_secp384r1 || m_nid == NID_brainpoolP384r1");
  KESTRO_CHECK(size == 32 || size == 48);
  KESTRO_CHECK_MSG(xy != nullptr, "%s", "x != NULL && y != NULL");
  if (print && verbose()) {
    const uint32_t offset = message_offset(indent);
    const uint32_t detail = message_offset(indent + 1);
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, offset, "%s", "Generate key ...");
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, detail, "Curve : %s", kestro_crypto::nid_short_name(nid).c_str());
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, detail, "X     : %s",
                              kestro_crypto::big_number_hex(xy, size).c_str());
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, detail, "Y     : %s",
                              kestro_crypto::big_number_hex(xy + size, size).c_str());
  }
  // The key is built from the raw coordinates; a point the crypto unit rejects yields null and
  // fails the next check.
  m_ec_key_ptr = kestro_crypto::ec_public_key_from_xy(static_cast<int>(nid), xy, size);
  KESTRO_CHECK_MSG(m_ec_key_ptr != nullptr, "%s", "Invalid key");
  // This fills m_byte_size, the magic numbers, the families and m_xy from the curve table and the
  // key just built.
  initialize_signing_key();
  // The curve's own coordinate length must equal the caller's size. For example, a prime256v1 nid
  // with 48-byte coordinates fails here, since the table gives 32.
  KESTRO_CHECK_MSG(m_byte_size == size, "%s", "m_byte_size == size");
  // This round trip checks that the coordinates read back from the built key equal the caller's
  // bytes exactly.
  KESTRO_CHECK_MSG(std::memcmp(xy, m_xy, 2 * m_byte_size) == 0, "%s", "memcmp(data, m_xy, 2 * m_byte_size) == 0");
}

// m_nid must already be set and m_ec_key_ptr built, because both the table look-up and the
// coordinate export depend on them.
void KESTRO_SIGNING_KEY::initialize_signing_key() {
  KESTRO_CHECK_MSG(m_ec_key_ptr != nullptr, "%s", "ec_key != NULL");
  get_curve_info_from_nid(m_nid, nullptr, &m_byte_size, &m_magic_num, &m_hash_magic_num, &m_families);
  // The buffer is value-initialized to zeros before the crypto unit writes the coordinates into
  // it.
  m_xy = new BYTE[2 * m_byte_size]();
  KESTRO_TRACK_SECRET_ARRAY(m_xy, 2 * m_byte_size);
  // Each failure status is mapped to its own error text; only OK leaves the function normally.
  switch (kestro_crypto::ec_public_xy(m_ec_key_ptr, m_xy, m_byte_size)) {
    case kestro_crypto::EC_XY_STATUS::OK:
      break;
    case kestro_crypto::EC_XY_STATUS::UNREADABLE:
      KESTRO_ERROR("%s", "EC_POINT_get_affine_coordinates_GFp(EC_KEY_get0_group(ec_key), pub, x, y, NULL)");
    case kestro_crypto::EC_XY_STATUS::X_TOO_LONG:
    case kestro_crypto::EC_XY_STATUS::Y_TOO_LONG:
      KESTRO_ERROR("%s", "temp <= m_byte_size");
    case kestro_crypto::EC_XY_STATUS::X_NOT_WRITTEN:
      KESTRO_ERROR("%s", "DWORD(BN_bn2bin(x, &m_xy[m_byte_size - temp])) == temp");
    case kestro_crypto::EC_XY_STATUS::Y_NOT_WRITTEN:
      KESTRO_ERROR("%s", "DWORD(BN_bn2bin(y, &m_xy[2 * m_byte_size - temp])) == temp");
  }
}

// Returns the pointer this object still owns; release() frees it, so a caller must not free it or
// keep it past this object's lifetime.
EVP_PKEY* KESTRO_SIGNING_KEY::get_ec_key() const {
  KESTRO_CHECK_MSG(m_ec_key_ptr != nullptr, "%s", "m_ec_key_ptr != NULL");
  return m_ec_key_ptr;
}

// ---------------------------------------------------------------------------
// Signing and verification

void KESTRO_PRIVATE_SIGNING_KEY::sign(const BYTE* digest, uint32_t size, BYTE* rs) const {
  KESTRO_CHECK_MSG(m_ec_key_ptr != nullptr, "%s", "ec_key != NULL");
  KESTRO_CHECK_MSG(digest != nullptr && size > 0 && rs != nullptr, "%s", "signature != NULL");
  // The crypto unit writes r and s into rs, each sized by m_byte_size. Every status other than OK
  // becomes the error text that names the failing step.
  switch (kestro_crypto::ecdsa_sign(m_ec_key_ptr, digest, size, rs, m_byte_size)) {
    case kestro_crypto::ECDSA_SIGN_STATUS::OK:
      return;
    case kestro_crypto::ECDSA_SIGN_STATUS::NO_SIGNATURE:
      KESTRO_ERROR("%s", "signature != NULL");
    case kestro_crypto::ECDSA_SIGN_STATUS::SELF_CHECK_FAILED:
      KESTRO_ERROR("%s", "ECDSA_do_verify(data, size, signature, ec_key)");
    case kestro_crypto::ECDSA_SIGN_STATUS::R_TOO_LONG:
    case kestro_crypto::ECDSA_SIGN_STATUS::S_TOO_LONG:
      KESTRO_ERROR("%s", "temp <= m_byte_size");
    case kestro_crypto::ECDSA_SIGN_STATUS::R_NOT_WRITTEN:
      KESTRO_ERROR("%s", "DWORD(BN_bn2bin(signature->r, &rs[m_byte_size - temp])) == temp");
    case kestro_crypto::ECDSA_SIGN_STATUS::S_NOT_WRITTEN:
      KESTRO_ERROR("%s", "DWORD(BN_bn2bin(signature->s, &rs[2 * m_byte_size - temp])) == temp");
  }
}

// `data` is the message, not a digest: it is hashed here with SHA-256, SHA-384 or SHA-512, chosen
// by sha_size (32, 48 or 64 bytes). rs must be r then s at the curve's coordinate length, so 96
// bytes on a 48-byte curve.
void KESTRO_SIGNING_KEY::verify(const BYTE* data, uint32_t size, uint32_t sha_size, const BYTE* rs, uint32_t rs_size,
                                uint32_t indent) const {
  KESTRO_CHECK_MSG(rs_size == 2 * m_byte_size, "%s", "rs_size == (2 * m_byte_size)");
  KESTRO_CHECK(sha_size == 32 || sha_size == 48 || sha_size == 64);
  if (KESTRO_SETTING_MGR::is_standalone_exe())
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, message_offset(indent), "Digest with sha%d", int(8 * sha_size));
  KESTRO_CHECK_MSG(m_ec_key_ptr != nullptr, "%s", "ec_key != NULL");
  // Null data is allowed only with size 0, which hashes the empty message.
  KESTRO_CHECK_MSG(rs != nullptr && (data != nullptr || size == 0), "%s", "sha != NULL && r != NULL && s != NULL");
  // The digest buffer is owned by this wrapper for the rest of the call, so it is freed on both
  // the success and the failure path.
  const KESTRO_UNTRACKED_BUFFER sha(ZAV_COMMON::get_block_sha(data, size, sha_size), sha_size);
  KESTRO_CHECK_MSG(sha.get() != nullptr, "%s", "sha != NULL && r != NULL && s != NULL");
  const bool verified = kestro_crypto::ecdsa_verify(m_ec_key_ptr, sha.get(), sha_size, rs, m_byte_size);
  KESTRO_CHECK_MSG(verified, "%s", "Failed to verify signature");
}

// `filename` is taken by value so it can default to the other key's file name for the messages; an
// empty result is refused.
void KESTRO_SIGNING_KEY::match_key(const KESTRO_SIGNING_KEY& other, uint32_t indent, std::string filename) const {
  if (KESTRO_SETTING_MGR::is_standalone_exe())
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, message_offset(indent), "%s", "Match two keys");
  if (filename.empty()) filename = other.get_filename();
  KESTRO_CHECK_MSG(!filename.empty(), "%s", "filename.size()");
  const char* mine = m_filename.c_str();
  const char* theirs = filename.c_str();
  // Fields are compared from coarse to fine (curve, coordinate length, magic numbers, XY), so the
  // first mismatch found is the one reported.
  KESTRO_CHECK_MSG(m_nid == other.m_nid, "File %s with curve %s does not match with file %s with curve %s", mine,
                   kestro_crypto::nid_short_name(int(m_nid)).c_str(), theirs,
                   kestro_crypto::nid_short_name(int(other.m_nid)).c_str());
  KESTRO_CHECK_MSG(m_byte_size == other.m_byte_size,
                   "File %s with byte size %d does not match with file %s with curve %d", mine, int(m_byte_size),
                   theirs, int(other.m_byte_size));
  KESTRO_CHECK_MSG(m_magic_num == other.m_magic_num,
                   "File %s with magic num 0x%08X does not match with file %s with magic num 0x%08X", mine, m_magic_num,
                   theirs, other.m_magic_num);
  KESTRO_CHECK_MSG(m_hash_magic_num == other.m_hash_magic_num,
                   "File %s with hash magic num 0x%08X does not match with file %s with hash magic num 0x%08X", mine,
                   m_hash_magic_num, theirs, other.m_hash_magic_num);
  // Two keys whose XY buffers are both missing count as different, even if all other fields are
  // equal.
  const bool same_xy = m_xy != nullptr && other.m_xy != nullptr && std::memcmp(m_xy, other.m_xy, 2 * m_byte_size) == 0;
  KESTRO_CHECK_MSG(same_xy, "File %s XY does not match with file %s XY", mine, theirs);
}

// ---------------------------------------------------------------------------
// Curve table

void KESTRO_SIGNING_KEY::get_curve_info_from_magic_num(uint32_t magic_num, std::string* name, uint32_t* nid,
                                                       uint32_t* byte_size, uint32_t* hash_magic_num,
                                                       std::vector<std::string>* families) {
  // The magic-number look-up is delegated to the chain module; an unknown magic number is an error
  // rather than an empty result.
  const KESTRO_CURVE_INFO* row = kestro_chain::find_curve_by_magic(magic_num);
  KESTRO_CHECK_MSG(row != nullptr, "Curve magic number 0x%08X is not supported", magic_num);
  // magic_num is the input here, so its output slot is passed as null and is not written back.
  fill_outputs(*row, name, nid, byte_size, nullptr, hash_magic_num, families);
}

void KESTRO_SIGNING_KEY::get_curve_info_from_name(const std::string& name, uint32_t* nid, uint32_t* byte_size,
                                                  uint32_t* magic_num, uint32_t* hash_magic_num,
                                                  std::vector<std::string>* families) {
  // This is a linear scan with an exact, case-sensitive match on the table name. The first
  // matching row wins.
  for (const KESTRO_CURVE_INFO& row : KESTRO_CURVE_TABLE) {
    if (name == row.name) {
      fill_outputs(row, nullptr, nid, byte_size, magic_num, hash_magic_num, families);
      return;
    }
  }
  KESTRO_ERROR("Curve %s is not supported", name.c_str());
}

void KESTRO_SIGNING_KEY::get_curve_info_from_nid(uint32_t nid, std::string* name, uint32_t* byte_size,
                                                 uint32_t* magic_num, uint32_t* hash_magic_num,
                                                 std::vector<std::string>* families) {
  // This is a linear scan by nid; the first row with that nid supplies the outputs. An unknown nid
  // reports both its number and OpenSSL's short name.
  for (const KESTRO_CURVE_INFO& row : KESTRO_CURVE_TABLE) {
    if (row.nid == nid) {
      fill_outputs(row, name, nullptr, byte_size, magic_num, hash_magic_num, families);
      return;
    }
  }
  KESTRO_ERROR("Curve NID %d (%s) is not supported", int(nid), kestro_crypto::nid_short_name(int(nid)).c_str());
}
