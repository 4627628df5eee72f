// EC keys and ECDSA through the OpenSSL 3 EVP interface: no EC_KEY, no
// arithmetic of our own.
#ifndef OPENSSL_API_COMPAT
#define OPENSSL_API_COMPAT 30000
#endif
#ifndef OPENSSL_NO_DEPRECATED
#define OPENSSL_NO_DEPRECATED
#endif

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/pem.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "kestro_crypto.h"

namespace kestro_crypto {
namespace {

// Deleters for std::unique_ptr, so each OpenSSL object is released by its own free function on
// every return path.
struct PKEY_FREE {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PKEY_CTX_FREE {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BN_FREE {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct BIO_FREE {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct SIG_FREE {
  void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
// A template, so one deleter serves both the char text from BN_bn2hex and the unsigned char DER
// from i2d_ECDSA_SIG.
struct OPENSSL_BYTES_FREE {
  template <class T>
  void operator()(T* bytes) const {
    OPENSSL_free(bytes);
  }
};
using PKEY_PTR = std::unique_ptr<EVP_PKEY, PKEY_FREE>;
using PKEY_CTX_PTR = std::unique_ptr<EVP_PKEY_CTX, PKEY_CTX_FREE>;
using BN_PTR = std::unique_ptr<BIGNUM, BN_FREE>;

// Hands the caller's pass phrase to OpenSSL; without one the read fails
// instead of falling back to OpenSSL's terminal prompt.
int pass_phrase_callback(char* buffer, int size, int /*rwflag*/, void* user) {
  // Returning -1 makes OpenSSL fail the read; read_pem_public_key always passes a null user, so
  // this branch answers it.
  if (user == nullptr || buffer == nullptr || size <= 0) return -1;
  const char* pass_phrase = static_cast<const char*>(user);
  const size_t length = std::strlen(pass_phrase);
  // Only a length above size is refused; a phrase of exactly size bytes fills the buffer with no
  // terminator, since OpenSSL uses the returned length.
  if (length > static_cast<size_t>(size)) return -1;
  std::memcpy(buffer, pass_phrase, length);
  return static_cast<int>(length);
}

// SM2 keys count as EC keys here, for only_ec and ec_key_nid alike.
bool is_ec_key(const EVP_PKEY* key) { return EVP_PKEY_is_a(key, "EC") == 1 || EVP_PKEY_is_a(key, "SM2") == 1; }

// A key read from PEM text, kept only when it is an EC key.
EVP_PKEY* only_ec(EVP_PKEY* key) {
  // A key of any other type is freed here, so the caller sees null both for text without a key and
  // for a key of the wrong type.
  if (key != nullptr && !is_ec_key(key)) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

std::unique_ptr<BIO, BIO_FREE> memory_bio(const uint8_t* text, size_t size) {
  // BIO_new_mem_buf takes an int length, hence the INT_MAX bound. The BIO reads the caller's text
  // in place, so the text must outlive it, which it does within each reader.
  if (text == nullptr || size > INT_MAX) return nullptr;
  return std::unique_ptr<BIO, BIO_FREE>(BIO_new_mem_buf(text, static_cast<int>(size)));
}

enum class PUT { OK, TOO_LONG, NOT_WRITTEN };

// Writes `bn` big-endian right-aligned into `size` bytes: too long when it
// does not fit, not written when the write itself fails.
PUT put_padded(const BIGNUM* bn, uint8_t* out, uint32_t size) {
  // For example, a 33-byte number into 32 bytes is TOO_LONG, while a 31-byte number is written
  // with one leading zero byte.
  if (static_cast<uint32_t>(BN_num_bytes(bn)) > size) return PUT::TOO_LONG;
  return BN_bn2binpad(bn, out, static_cast<int>(size)) == static_cast<int>(size) ? PUT::OK : PUT::NOT_WRITTEN;
}

template <class STATUS>
STATUS put_pair(const BIGNUM* first, const BIGNUM* second, uint8_t* out, uint32_t size, STATUS first_long,
                STATUS first_unwritten, STATUS second_long, STATUS second_unwritten, STATUS ok) {
  // The first number fills out[0, size) and the second fills out[size, 2*size). The first failure
  // stops the write and is reported as the caller's enum value for that part.
  PUT put = put_padded(first, out, size);
  if (put != PUT::OK) return put == PUT::TOO_LONG ? first_long : first_unwritten;
  put = put_padded(second, out + size, size);
  if (put != PUT::OK) return put == PUT::TOO_LONG ? second_long : second_unwritten;
  return ok;
}

}  // namespace

// EVP_PKEY_free does nothing on null, so null may be passed.
void free_key(EVP_PKEY* key) { EVP_PKEY_free(key); }

EVP_PKEY* duplicate_key(const EVP_PKEY* key) {
  // The const_cast only meets the signature of EVP_PKEY_dup.
  return key == nullptr ? nullptr : EVP_PKEY_dup(const_cast<EVP_PKEY*>(key));
}

std::string nid_short_name(int nid) {
  const char* name = OBJ_nid2sn(nid);
  // A NID that OpenSSL does not know also yields "UNDEF".
  return name != nullptr ? name : "UNDEF";
}

int ec_key_nid(const EVP_PKEY* key) {
  if (key == nullptr || !is_ec_key(key)) return 0;
  // A group name that does not fit in these 80 bytes makes the read fail, and the result is 0.
  char group[80] = {0};
  size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group), &length) != 1) return 0;
  // Short names are tried first; NIST names such as "P-256" fall to EC_curve_nist2nid, which
  // returns NID_undef (0) for anything it does not know.
  int nid = OBJ_sn2nid(group);
  if (nid == NID_undef) nid = EC_curve_nist2nid(group);
  return nid;
}

EVP_PKEY* ec_public_key_from_xy(int nid, const uint8_t* xy, uint32_t size) {
  const char* group = OBJ_nid2sn(nid);
  // The NID's short name serves as the group name; an unknown NID gives null and no key.
  if (group == nullptr || xy == nullptr || size == 0) return nullptr;
  // The uncompressed point encoding: 04 || X || Y.
  std::vector<unsigned char> point(1 + 2 * size_t{size});
  point[0] = POINT_CONVERSION_UNCOMPRESSED;
  std::memcpy(point.data() + 1, xy, 2 * size_t{size});
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
                         OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
                         OSSL_PARAM_END};
  PKEY_CTX_PTR ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1)
    return nullptr;
  PKEY_PTR key(raw);
  PKEY_CTX_PTR check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  // The explicit public check refuses a point that OpenSSL finds invalid; key's owner then frees
  // the imported key on return.
  if (check == nullptr || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  // Ownership passes to the caller, who frees the key with free_key.
  return key.release();
}

EC_XY_STATUS ec_public_xy(const EVP_PKEY* key, uint8_t* xy, uint32_t size) {
  BIGNUM* x_raw = nullptr;
  BIGNUM* y_raw = nullptr;
  // Both reads run before any check, so whatever either one returned is owned by x and y below and
  // freed on every path.
  const int x_read = key == nullptr ? 0 : EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x_raw);
  const int y_read = key == nullptr ? 0 : EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y_raw);
  BN_PTR x(x_raw), y(y_raw);
  if (x_read != 1 || y_read != 1 || x == nullptr || y == nullptr) return EC_XY_STATUS::UNREADABLE;
  // Zeroed first, so after a TOO_LONG or NOT_WRITTEN result the unwritten part reads as zeros.
  std::memset(xy, 0, 2 * size_t{size});
  return put_pair(x.get(), y.get(), xy, size, EC_XY_STATUS::X_TOO_LONG, EC_XY_STATUS::X_NOT_WRITTEN,
                  EC_XY_STATUS::Y_TOO_LONG, EC_XY_STATUS::Y_NOT_WRITTEN, EC_XY_STATUS::OK);
}

std::string big_number_hex(const uint8_t* bytes, uint32_t size) {
  // Sizes over INT_MAX are refused because BN_bin2bn takes an int length.
  if (size > INT_MAX) return std::string();
  BN_PTR bn(BN_bin2bn(bytes, static_cast<int>(size), nullptr));
  if (bn == nullptr) return std::string();
  std::unique_ptr<char, OPENSSL_BYTES_FREE> text(BN_bn2hex(bn.get()));
  // BN_bn2hex allocates with OpenSSL's allocator; the owner frees that text after it is copied
  // into the std::string.
  return text != nullptr ? std::string(text.get()) : std::string();
}

EVP_PKEY* read_pem_public_key(const uint8_t* text, size_t size) {
  auto bio = memory_bio(text, size);
  if (bio == nullptr) return nullptr;
  // The callback still stands in for OpenSSL's terminal prompt, and with a null user it refuses.
  return only_ec(PEM_read_bio_PUBKEY(bio.get(), nullptr, pass_phrase_callback, nullptr));
}

EVP_PKEY* read_pem_private_key(const uint8_t* text, size_t size, const char* pass_phrase) {
  auto bio = memory_bio(text, size);
  if (bio == nullptr) return nullptr;
  // The const_cast is for the void* user argument; the callback only reads the phrase.
  return only_ec(PEM_read_bio_PrivateKey(bio.get(), nullptr, pass_phrase_callback, const_cast<char*>(pass_phrase)));
}

ECDSA_SIGN_STATUS ecdsa_sign(EVP_PKEY* key, const uint8_t* digest, size_t digest_size, uint8_t* rs, uint32_t size) {
  // A null key gives a null context, and so NO_SIGNATURE.
  PKEY_CTX_PTR ctx(key == nullptr ? nullptr : EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  size_t der_size = 0;
  if (ctx == nullptr || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &der_size, digest, digest_size) != 1)
    return ECDSA_SIGN_STATUS::NO_SIGNATURE;
  std::vector<unsigned char> der(der_size);
  if (EVP_PKEY_sign(ctx.get(), der.data(), &der_size, digest, digest_size) != 1) return ECDSA_SIGN_STATUS::NO_SIGNATURE;
  // A separate context from the same key verifies the fresh signature before any of it reaches the
  // caller.
  PKEY_CTX_PTR check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (check == nullptr || EVP_PKEY_verify_init(check.get()) != 1 ||
      EVP_PKEY_verify(check.get(), der.data(), der_size, digest, digest_size) != 1)
    return ECDSA_SIGN_STATUS::SELF_CHECK_FAILED;
  const unsigned char* cursor = der.data();
  // Parses exactly the der_size bytes that were written; d2i advances cursor and leaves der itself
  // untouched.
  std::unique_ptr<ECDSA_SIG, SIG_FREE> sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der_size)));
  if (sig == nullptr) return ECDSA_SIGN_STATUS::NO_SIGNATURE;
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // r and s stay owned by sig and are read before sig goes out of scope.
  ECDSA_SIG_get0(sig.get(), &r, &s);
  // rs must hold 2 * size bytes; zeroing it first means a part that fails shows zeros, not stale
  // bytes.
  std::memset(rs, 0, 2 * size_t{size});
  return put_pair(r, s, rs, size, ECDSA_SIGN_STATUS::R_TOO_LONG, ECDSA_SIGN_STATUS::R_NOT_WRITTEN,
                  ECDSA_SIGN_STATUS::S_TOO_LONG, ECDSA_SIGN_STATUS::S_NOT_WRITTEN, ECDSA_SIGN_STATUS::OK);
}

bool ecdsa_verify(EVP_PKEY* key, const uint8_t* digest, size_t digest_size, const uint8_t* rs, uint32_t size) {
  // BN_bin2bn takes int lengths, hence the bound; rs holds 2 * size bytes, R first.
  if (key == nullptr || size > INT_MAX) return false;
  std::unique_ptr<ECDSA_SIG, SIG_FREE> sig(ECDSA_SIG_new());
  BN_PTR r(BN_bin2bn(rs, static_cast<int>(size), nullptr));
  BN_PTR s(BN_bin2bn(rs + size, static_cast<int>(size), nullptr));
  // ECDSA_SIG_set0 takes R and S only when it succeeds, so the owners keep them until then.
  if (sig == nullptr || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return false;
  // The signature owns R and S now.
  r.release();
  s.release();
  unsigned char* der = nullptr;
  // With der null, i2d_ECDSA_SIG allocates the DER itself and returns its length, or a value of
  // zero or below on failure.
  const int der_size = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_size <= 0) return false;
  std::unique_ptr<unsigned char, OPENSSL_BYTES_FREE> der_owner(der);
  PKEY_CTX_PTR ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  // The digest is verified as given, without hashing it again, the same way ecdsa_sign signs it.
  return ctx != nullptr && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(der_size), digest, digest_size) == 1;
}

}  // namespace kestro_crypto
