// Key material for fuses and unsigned certificates: thin wrappers of the
// signing helper and the key-ladder reader, so a host never reaches the
// security layer itself.
#include <cstring>
#include <stdexcept>

#include "kestro_bitstream_analyzer.h"
#include "kestro_bitstream_signing.h"
#include "kestro_common.h"
#include "kestro_common_encryption.h"
#include "kestro_mgr.h"
#include "kestro_mgr_call.h"
#include "zav_common.h"

namespace {
// Root keys of ".zpk" files are AES-256 keys.
constexpr uint32_t ZPK_ROOT_KEY_SIZE = 32;

}  // namespace

uint8_t* KESTRO_MGR::get_zsg_fuse_info(const std::string& zsg_file, uint32_t& size) {
  const KESTRO_MGR_CALL call;
  KESTRO_CHECK(ZAV_COMMON::match_extension(zsg_file, {".zsg"}));
  BYTE* fuse = nullptr;
  size = 0;
  try {
    // A file that is no key chain of public keys (unreadable, broken, or a
    // signed chain ending with a final entry) has no fuse bytes.
    const KESTRO_ASSERTION_OFF errors;
    // No output path: no fuse text file is written.
    KESTRO_BITSTREAM_SIGNING signing("", "");
    signing.get_zsg_fuse_info(zsg_file, &fuse, &size);
  } catch (const std::runtime_error&) {
    delete[] fuse;
    size = 0;
    return nullptr;
  }
  if (fuse != nullptr && size != 32 && size != 48) {
    delete[] fuse;
    KESTRO_ERROR("%s", "fuse == NULL || (fuse != NULL && (size == 32 || size == 48))");
  }
  if (fuse == nullptr) size = 0;
  return fuse;
}

uint8_t* KESTRO_MGR::get_zpk_fuse_info(const std::string& zpk_file, const std::string& password, uint32_t& size) {
  const KESTRO_MGR_CALL call;
  size = 0;
  // Only ".zpk" files: the key reader would take any other text as a key
  // description of its own.
  if (!ZAV_COMMON::match_extension(zpk_file, {".zpk"})) return nullptr;
  uint8_t* key = nullptr;
  try {
    const KESTRO_ASSERTION_OFF errors;
    key = KESTRO_COMMON_ENCRYPTION::get_key_for_decryption(zpk_file, password, 0);
  } catch (const std::runtime_error&) {
    return nullptr;
  }
  if (key == nullptr) return nullptr;
  // The reader's buffer is tracked; the caller gets a plain new[] copy that
  // it releases with delete[].
  uint8_t* root_key = new uint8_t[ZPK_ROOT_KEY_SIZE];
  std::memcpy(root_key, key, ZPK_ROOT_KEY_SIZE);
  KESTRO_RELEASE_SECRET_ARRAY(key, ZPK_ROOT_KEY_SIZE);
  size = ZPK_ROOT_KEY_SIZE;
  return root_key;
}

void KESTRO_MGR::gen_cert(const std::string& cert_file, const uint8_t* uid, uint32_t uid_size, uint32_t flag,
                          const uint8_t* challenge, std::vector<const uint8_t*> device_ids, uint32_t device_id_size,
                          const std::string& family, bool version_flag) {
  const KESTRO_MGR_CALL call;
  KESTRO_BITSTREAM_SIGNING signing(cert_file, "");
  signing.gen_cert(uid, uid_size, flag, challenge, device_ids, device_id_size, version_flag, family);
}

void KESTRO_MGR::get_cert_info(const uint8_t* data, uint32_t size, const std::string& family, KESTRO_CERT_INFO& info) {
  const KESTRO_MGR_CALL call;
  KESTRO_BITSTREAM_ANALYZER::analyze_cert(data, size, family, info, true);
}

std::string KESTRO_MGR::get_cert_kind_name(uint32_t flag) {
  const KESTRO_MGR_CALL call;
  return KESTRO_BITSTREAM_ANALYZER::get_cert_name(flag);
}
