// Test-only builder of signature chains: keys that OpenSSL generates in the
// test, root entries (one root key or several), public-key entries signed by
// the key before them and final entries signed over block 0. Everything is
// made at run time; no private key is stored anywhere, apart from test keys
// whose private key is public on purpose (made from their known scalar).
#pragma once
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_signature_chain_format.h"
#include "rux_types.h"

namespace kestro_chain_builder {
using BYTES = std::vector<BYTE>;

inline BYTES digest(const BYTE* data, size_t size, uint32_t digest_size) {
  const EVP_MD* md = digest_size == 32 ? EVP_sha256() : digest_size == 48 ? EVP_sha384() : EVP_sha512();
  BYTES out(EVP_MD_get_size(md));
  unsigned int length = 0;
  EVP_Digest(data, size, out.data(), &length, md, nullptr);
  return out;
}

// An EC key pair generated for one test.
class TEST_KEY {
 public:
  explicit TEST_KEY(const char* curve) : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve), EVP_PKEY_free) {
    init(curve);
  }
  // The key of a known private scalar (big-endian hexadecimal) on `curve`.
  TEST_KEY(const char* curve, const char* private_hex) : m_key(from_private(curve, private_hex), EVP_PKEY_free) {
    init(curve);
  }
  void init(const char* curve) {
    if (m_key == nullptr) throw std::runtime_error(std::string("no key on ") + curve);
    char group[64] = {0};
    size_t length = 0;
    EVP_PKEY_get_utf8_string_param(m_key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group), &length);
    m_curve = group;
    m_n = static_cast<uint32_t>((EVP_PKEY_get_bits(m_key.get()) + 7) / 8);
    const KESTRO_CURVE_INFO* row = nullptr;
    for (const KESTRO_CURVE_INFO& r : KESTRO_CURVE_TABLE)
      if (m_curve == r.name) row = &r;
    m_magic = row != nullptr ? row->magic_num : 0;
    m_nid = row != nullptr ? row->nid : 0;
    m_hash_magic = row != nullptr ? row->hash_magic_num : kestro_chain::SHA256_MAGIC;
  }
  uint32_t n() const { return m_n; }
  uint32_t magic() const { return m_magic; }
  uint32_t nid() const { return m_nid; }
  uint32_t hash_magic() const { return m_hash_magic; }
  EVP_PKEY* key() const { return m_key.get(); }

  // X||Y, n bytes each, big-endian.
  BYTES xy() const {
    BYTES out(2 * m_n);
    for (int i = 0; i < 2; ++i) {
      BIGNUM* bn = nullptr;
      EVP_PKEY_get_bn_param(m_key.get(), i == 0 ? OSSL_PKEY_PARAM_EC_PUB_X : OSSL_PKEY_PARAM_EC_PUB_Y, &bn);
      BN_bn2binpad(bn, out.data() + i * m_n, static_cast<int>(m_n));
      BN_free(bn);
    }
    return out;
  }
  // R||S over the digest of `data`, n bytes each.
  BYTES sign(const BYTE* data, size_t size, uint32_t digest_size) const {
    const BYTES d = digest(data, size, digest_size);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(m_key.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    size_t der_size = 0;
    EVP_PKEY_sign_init(ctx.get());
    EVP_PKEY_sign(ctx.get(), nullptr, &der_size, d.data(), d.size());
    BYTES der(der_size);
    EVP_PKEY_sign(ctx.get(), der.data(), &der_size, d.data(), d.size());
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_size));
    BYTES rs(2 * m_n);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs.data(), static_cast<int>(m_n));
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs.data() + m_n, static_cast<int>(m_n));
    ECDSA_SIG_free(sig);
    return rs;
  }
  // PEM texts: the public key, the traditional EC private key, and the
  // encrypted PKCS#8 form under `pass_phrase`.
  std::string public_pem() const {
    return pem([&](BIO* b) { return PEM_write_bio_PUBKEY(b, m_key.get()); });
  }
  std::string ec_private_pem() const {
    return pem([&](BIO* b) {
      return PEM_write_bio_PrivateKey_traditional(b, m_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
  }
  std::string encrypted_pem(const char* pass_phrase) const {
    return pem([&](BIO* b) {
      return PEM_write_bio_PKCS8PrivateKey(b, m_key.get(), EVP_aes_256_cbc(), pass_phrase,
                                           static_cast<int>(std::strlen(pass_phrase)), nullptr, nullptr);
    });
  }

 private:
  static EVP_PKEY* from_private(const char* curve, const char* private_hex) {
    BIGNUM* d = nullptr;
    BN_hex2bn(&d, private_hex);
    EC_GROUP* group = EC_GROUP_new_by_curve_name(OBJ_txt2nid(curve));
    EC_POINT* q = EC_POINT_new(group);
    EC_POINT_mul(group, q, d, nullptr, nullptr, nullptr);
    unsigned char public_key[2 * 66 + 1];
    const size_t public_size =
        EC_POINT_point2oct(group, q, POINT_CONVERSION_UNCOMPRESSED, public_key, sizeof(public_key), nullptr);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, curve, 0);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, d);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, public_key, public_size);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(context) != 1 || EVP_PKEY_fromdata(context, &key, EVP_PKEY_KEYPAIR, params) != 1)
      key = nullptr;
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    EC_POINT_free(q);
    EC_GROUP_free(group);
    BN_clear_free(d);
    return key;
  }
  template <class F>
  static std::string pem(F write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* text = nullptr;
    const long size = BIO_get_mem_data(bio, &text);
    std::string out(text, static_cast<size_t>(size));
    BIO_free(bio);
    return out;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
  std::string m_curve;
  uint32_t m_n = 0;
  uint32_t m_magic = 0;
  uint32_t m_nid = 0;
  uint32_t m_hash_magic = 0;
};

inline void put(BYTES& b, uint32_t word) {
  b.resize(b.size() + 4);
  put_dword(b.data() + b.size() - 4, word);
}
inline void append(BYTES& b, const BYTES& more) { b.insert(b.end(), more.begin(), more.end()); }

// One public-key structure: tag, X and Y size (0 in multi-root chains), curve
// tag, permission, cancel ID, X||Y.
inline BYTES key_structure(const TEST_KEY& key, bool multiroot, uint32_t permission, uint32_t cancel_id) {
  BYTES b;
  put(b, multiroot ? kestro_chain::MULTI_ROOT_KEY_MAGIC : kestro_chain::SINGLE_ROOT_KEY_MAGIC);
  put(b, multiroot ? 0 : key.n());
  put(b, multiroot ? 0 : key.n());
  put(b, key.magic());
  put(b, permission);
  put(b, cancel_id);
  append(b, key.xy());
  return b;
}

// One entry: header, data, signature.
inline BYTES entry(uint32_t magic, const BYTES& data, const BYTES& signature, uint32_t reserve = 0) {
  BYTES b;
  put(b, magic);
  put(b, static_cast<uint32_t>(24 + data.size() + signature.size()));
  put(b, static_cast<uint32_t>(data.size()));
  put(b, static_cast<uint32_t>(signature.size()));
  put(b, 0);
  put(b, reserve);
  append(b, data);
  append(b, signature);
  return b;
}

// A chain built entry by entry; each signature is made with the key of the
// entry before it, over the curve's digest unless `hash_magic` says another.
class CHAIN {
 public:
  // A single root key.
  CHAIN& root(const TEST_KEY& key, uint32_t hash_select = 0) {
    m_multiroot = false;
    const BYTES structure = key_structure(key, false, 0xFFFFFFFF, 0xFFFFFFFF);
    const BYTES xy = key.xy();
    const BYTES d = digest(xy.data(), xy.size(), key.magic() == kestro_chain::PRIME256V1_MAGIC ? 32 : 48);
    BYTES data;
    put(data, get_dword(d.data()));
    put(data, 0);
    append(data, structure);
    append(bytes, entry(kestro_chain::SINGLE_ROOT_ENTRY_MAGIC, data, {}, hash_select));
    m_last = &key;
    return *this;
  }
  // A single root key given only by its X||Y on the curve of `curve_magic`;
  // nothing can follow it, as no private key is known.
  CHAIN& root_xy(const BYTES& xy, uint32_t curve_magic) {
    m_multiroot = false;
    const uint32_t n = static_cast<uint32_t>(xy.size() / 2);
    BYTES structure;
    for (uint32_t word : {kestro_chain::SINGLE_ROOT_KEY_MAGIC, n, n, curve_magic, 0xFFFFFFFFu, 0xFFFFFFFFu})
      put(structure, word);
    append(structure, xy);
    const BYTES d = digest(xy.data(), xy.size(), curve_magic == kestro_chain::PRIME256V1_MAGIC ? 32 : 48);
    BYTES data;
    put(data, get_dword(d.data()));
    put(data, 0);
    append(data, structure);
    append(bytes, entry(kestro_chain::SINGLE_ROOT_ENTRY_MAGIC, data, {}));
    return *this;
  }
  // Several root keys; `selection` is the byte offset of the chosen one in
  // the root-key area (0xFFFFFFFF: the first), `selected` that key.
  CHAIN& multi_root(const std::vector<const TEST_KEY*>& keys, uint32_t selection, const TEST_KEY& selected,
                    uint32_t cancel_id = 0xFFFFFFFF) {
    m_multiroot = true;
    BYTES area;
    for (const TEST_KEY* key : keys) append(area, key_structure(*key, true, 0xFFFFFFFF, cancel_id));
    const BYTES d = digest(area.data(), area.size(), 48);
    BYTES data;
    put(data, get_dword(d.data()));
    put(data, selection);
    append(data, area);
    append(bytes, entry(kestro_chain::MULTI_ROOT_ENTRY_MAGIC, data, {}));
    m_last = &selected;
    return *this;
  }
  // The next key, signed by the key before it.
  CHAIN& public_key(const TEST_KEY& key, uint32_t permission = 0xFFFFFFFF, uint32_t cancel_id = 0xFFFFFFFF,
                    uint32_t hash_magic = 0) {
    const BYTES data = key_structure(key, m_multiroot, permission, cancel_id);
    append(bytes, entry(kestro_chain::PUBLIC_KEY_ENTRY_MAGIC, data, signature(data.data(), data.size(), hash_magic)));
    m_last = &key;
    return *this;
  }
  // The final entry: the last key's signature over block 0.
  CHAIN& final_entry(const BYTE* block0, uint32_t hash_magic = 0) {
    append(bytes, entry(kestro_chain::FINAL_ENTRY_MAGIC, {}, signature(block0, 4096, hash_magic)));
    return *this;
  }
  BYTES bytes;

 private:
  BYTES signature(const BYTE* data, size_t size, uint32_t hash_magic) const {
    if (hash_magic == 0) hash_magic = m_last->hash_magic();
    const uint32_t digest_size = kestro_chain::find_hash_kind(hash_magic)->digest_size;
    BYTES b;
    put(b, kestro_chain::SIGNATURE_MAGIC);
    put(b, m_multiroot ? 0 : m_last->n());
    put(b, m_multiroot ? 0 : m_last->n());
    put(b, hash_magic);
    append(b, m_last->sign(data, size, digest_size));
    return b;
  }
  const TEST_KEY* m_last = nullptr;
  bool m_multiroot = false;
};

}  // namespace kestro_chain_builder
