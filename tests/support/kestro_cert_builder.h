// Certificates for tests: written by the library's certificate writer and
// read back, resealed after a change, and signed with a chain from the
// chain builder.
#pragma once
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestro_bitstream_builders.h"
#include "kestro_bitstream_signing.h"

namespace kestro_cert_builder {
using BYTES = std::vector<BYTE>;

constexpr DWORD CERT_SIZE = 8192;
constexpr BYTE UID[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// A 32-byte device ID of bytes from `seed`.
inline BYTES device_id(BYTE seed) {
  BYTES id(32);
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<BYTE>(seed + 3 * i);
  return id;
}
// A 48-byte challenge.
inline BYTES challenge() {
  BYTES c(48);
  for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<BYTE>(0xC0 + i);
  return c;
}

struct CERT_PLAN {
  DWORD flag = 0x100;
  std::string family = "tuskar";
  std::vector<BYTES> ids = {device_id(0x10), device_id(0x20)};
  bool with_challenge = false;
  bool version_flag = false;
};

inline BYTES read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return BYTES(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the certificate to `path` with the library's writer and reads it
// back.
inline BYTES gen_cert(const std::string& path, const CERT_PLAN& plan) {
  std::vector<const BYTE*> ids;
  for (const BYTES& id : plan.ids) ids.push_back(id.data());
  const BYTES c = challenge();
  KESTRO_BITSTREAM_SIGNING signing(path, "");
  signing.gen_cert(UID, 8, plan.flag, plan.with_challenge ? c.data() : nullptr, ids,
                   plan.ids.empty() ? 32 : DWORD(plan.ids[0].size()), plan.version_flag, plan.family);
  return read_file(path);
}

// Renews the descriptor block's CRC, the digest in the signature block and
// the signature block's CRC after a change.
inline void reseal(BYTE* cert) {
  kestro_builders::seal_block(cert);
  kestro_builders::seal_signature(cert, cert + 4096);
}

// Puts a single-root chain of `entries` entries into slot 0 of the
// four-slot chain table at `offset` and renews the signature block's CRC.
inline void place_chain(BYTE* cert, const BYTES& chain, DWORD entries, DWORD offset = 0x100) {
  BYTE* signature = cert + 4096;
  put_dword(signature + 0x40, entries);
  put_dword(signature + 0x44, offset);
  std::memcpy(signature + offset, chain.data(), chain.size());
  kestro_builders::seal_block(signature);
}
}  // namespace kestro_cert_builder
