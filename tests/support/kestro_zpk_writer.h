// Test-only writer of key-ladder files (".zpk"): salt, IV, root key and
// key-derivation key of the test's choice; the password key is
// PBKDF2-HMAC-SHA256 over the salt; the root key, the key-derivation key and
// (176-byte files) the challenge SHA-256(salt | IV | root | kdk) are each
// encrypted on their own with the standard AES-256-CTR under the password key
// reversed and the stored IV reversed, each restarting at that IV. The format
// reuses one key stream for the three fields, so the library has no writer.
#pragma once
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_encryption_builders.h"

namespace kestro_zpk_writer {

struct ZPK {
  std::string password = "correct horse battery";
  uint32_t iterations = 2;
  uint32_t max_key_uses = 4;
  uint32_t intermediate_keys = 2;
  uint32_t step = 1;
  uint64_t counter = 0;
  bool challenge = true;
  std::vector<BYTE> salt = std::vector<BYTE>(16, 0x5A);
  std::vector<BYTE> iv = std::vector<BYTE>(16, 0x3C);
  std::vector<BYTE> root = std::vector<BYTE>(32, 0x22);
  std::vector<BYTE> kdk = std::vector<BYTE>(32, 0x11);
};

inline std::vector<BYTE> image(const ZPK& z) {
  const uint32_t size = z.challenge ? 176 : 144;
  std::vector<BYTE> out(size);
  put_dword(&out[0], 0x367336E4);
  put_dword(&out[4], size);
  put_dword(&out[8], 24);
  put_dword(&out[12], 96);
  put_dword(&out[16], size - 144);
  put_dword(&out[24], 0x08602139);
  put_dword(&out[28], z.max_key_uses);
  put_dword(&out[32], z.intermediate_keys);
  put_dword(&out[36], z.step);
  put_qword(&out[40], z.counter);
  std::copy(z.salt.begin(), z.salt.end(), out.begin() + 48);
  std::copy(z.iv.begin(), z.iv.end(), out.begin() + 64);
  BYTE password_key[32];
  PKCS5_PBKDF2_HMAC(z.password.data(), int(z.password.size()), z.salt.data(), 16, int(z.iterations), EVP_sha256(), 32,
                    password_key);
  auto put_field = [&](const std::vector<BYTE>& plain, size_t at) {
    const std::vector<BYTE> c =
        kestro_encryption_builders::reversed_ctr(password_key, z.iv.data(), plain.data(), plain.size());
    std::copy(c.begin(), c.end(), out.begin() + at);
  };
  put_field(z.root, 80);
  put_field(z.kdk, 112);
  if (z.challenge) {
    std::vector<BYTE> joined(z.salt);
    joined.insert(joined.end(), z.iv.begin(), z.iv.end());
    joined.insert(joined.end(), z.root.begin(), z.root.end());
    joined.insert(joined.end(), z.kdk.begin(), z.kdk.end());
    std::vector<BYTE> digest(32);
    SHA256(joined.data(), joined.size(), digest.data());
    put_field(digest, 144);
  }
  return out;
}

inline void write(const std::string& path, const std::vector<BYTE>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace kestro_zpk_writer
