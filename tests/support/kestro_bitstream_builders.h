// Builders of whole sections for the analyser and security tests: a main
// section (descriptor fields at their fixed places, blocks hashed and routed
// by the library's writer, section hash, size, CRC and signature digest).
// CMF images come from the design-image builder (sofgen_cmf_image). Digests
// come from EVP and the CRC from a bit loop of its own here, so a fault of
// the library's helpers shows as a mismatch.
#pragma once
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestro_bitstream_format.h"
#include "kestro_common.h"

namespace kestro_builders {

constexpr DWORD SHA_256 = 171;
constexpr DWORD SHA_384 = 172;
constexpr DWORD BLOCK = 4096;

// CRC-32, polynomial 0x04C11DB7, register from all ones, MSB first; the
// descriptor stores its complement.
inline uint32_t descriptor_crc(const BYTE* data, size_t size) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= uint32_t{data[i]} << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return ~crc;
}
// Stores the CRC of bytes 0 to 0xFFB of a descriptor block at 0xFFC.
inline void seal_block(BYTE* block) { put_dword(block + 0xFFC, descriptor_crc(block, 0xFFC)); }

inline std::vector<BYTE> sha(const BYTE* data, size_t size, unsigned bits) {
  const EVP_MD* md = bits == 256 ? EVP_sha256() : bits == 384 ? EVP_sha384() : EVP_sha512();
  std::vector<BYTE> out(EVP_MD_size(md));
  unsigned int length = 0;
  EVP_Digest(data, size, out.data(), &length, md, nullptr);
  return out;
}

inline DWORD byte_sum(const BYTE* data, size_t size) {
  DWORD sum = 0;
  for (size_t i = 0; i < size; ++i) sum += data[i];
  return sum;
}

// The signature descriptor behind `first`: its SHA-384, no chains, its CRC.
inline void seal_signature(const BYTE* first, BYTE* signature) {
  const std::vector<BYTE> d = sha(first, BLOCK, 384);
  std::memcpy(signature, d.data(), d.size());
  seal_block(signature);
}

// An action block of one comment action that fills it, bytes from `seed`.
inline std::vector<BYTE> comment_block(DWORD seed) {
  std::vector<BYTE> b(BLOCK);
  for (DWORD i = 8; i < BLOCK; ++i) b[i] = static_cast<BYTE>(seed * 131 + i * 7 + (i >> 8));
  put_dword(b.data(), 15);  // COMMENT_ACTION
  put_dword(b.data() + 4, BLOCK);
  return b;
}
// An action block whose sector-group action announces `count` configuration
// blocks, followed by a comment action that fills the block.
inline std::vector<BYTE> sector_group_block(DWORD count, DWORD seed) {
  std::vector<BYTE> b = comment_block(seed);
  const DWORD size = 48 + 4 * ((count + 31) / 32);
  std::memset(b.data(), 0, size);
  put_dword(b.data(), 23);  // SECTOR_GROUP_ACTION
  put_dword(b.data() + 4, size);
  put_dword(b.data() + 8, count);
  put_dword(b.data() + size, 15);
  put_dword(b.data() + size + 4, BLOCK - size);
  return b;
}
// A data block of bytes from `seed`.
inline std::vector<BYTE> data_block(DWORD seed) {
  std::vector<BYTE> b(BLOCK);
  for (DWORD i = 0; i < BLOCK; ++i) b[i] = static_cast<BYTE>(seed * 29 + i * 13 + (i >> 7));
  return b;
}

struct MAIN_SECTION {
  std::string name = "IO";
  bool sha384 = false;
  BYTE format = 1;  // descriptor format byte at 0x2B
  DWORD usercode = 0x12345678;
  DWORD checksum = 0x00C0FFEE;
  BYTE prog_code = 9;
  BYTE split_code = 1;
  bool skip_conf_done = false;
  bool section_hash = true;
  // A signature descriptor at block 1; without one the hash chain starts at
  // block 1.
  bool signature = true;
  // Blocks after the descriptors, in order, with their types.
  std::vector<std::pair<KESTRO_BISTREAM_BLOCK_TYPE, std::vector<BYTE>>> blocks;
};

// Hashes and routes a main section's blocks (its descriptors first, the
// hash chain from block `first` on) with the library's writer.
inline void hash_and_route(std::vector<KESTRO_BITSTREAM_BLOCK>& section, DWORD hash, DWORD first) {
  auto routes = KESTRO_BITSTREAM_FORMAT::hash_and_route_data(section, hash, 2, first, 15, 4096, 192, 240, 16, false);
  KESTRO_BITSTREAM_FORMAT::insert_main_descriptor_hash_and_route(section, hash, routes, 0, first, 192, 188);
}

// The section as bytes, hashed and routed by the library's writer.
inline std::vector<BYTE> build(const MAIN_SECTION& plan) {
  std::vector<KESTRO_BITSTREAM_BLOCK> section;
  auto add = [&](KESTRO_BISTREAM_BLOCK_TYPE type, const std::vector<BYTE>& bytes) {
    section.push_back(KESTRO_BITSTREAM_BLOCK(type, bytes.data(), DWORD(bytes.size())));
  };
  std::vector<BYTE> descriptor(BLOCK), signature(BLOCK);
  add(KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, descriptor);
  if (plan.signature) add(KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK, signature);
  for (const auto& b : plan.blocks) add(b.first, b.second);
  const DWORD hash = plan.sha384 ? SHA_384 : SHA_256;
  const DWORD first = plan.signature ? 2 : 1;
  if (!plan.blocks.empty()) hash_and_route(section, hash, first);
  BYTE* d = section[0].data;
  put_dword(d, 0x97566593);
  put_dword(d + 0x04, 1);
  put_dword(d + 0x08, DWORD(section.size() * BLOCK));
  std::memcpy(d + 0x0C, plan.name.data(), std::min<size_t>(4, plan.name.size()));
  put_dword(d + 0x28, plan.sha384 ? 1 : 0);
  d[0x2B] = plan.format;
  put_dword(d + 0x74, plan.skip_conf_done ? 1 : 0);
  put_dword(d + 0x78, plan.checksum);
  put_dword(d + 0x90, plan.usercode);
  d[0x99] = plan.split_code;
  d[0x9B] = plan.prog_code;
  std::vector<BYTE> bytes;
  for (const KESTRO_BITSTREAM_BLOCK& b : section) bytes.insert(bytes.end(), b.data, b.data + b.size);
  for (KESTRO_BITSTREAM_BLOCK& b : section) KESTRO_RELEASE_ARRAY(b.data);
  if (plan.section_hash && bytes.size() > first * BLOCK) {
    const std::vector<BYTE> s = sha(bytes.data() + first * BLOCK, bytes.size() - first * BLOCK, 256);
    std::memcpy(bytes.data() + 0x3C, s.data(), 4);
  }
  seal_block(bytes.data());
  if (plan.signature) seal_signature(bytes.data(), bytes.data() + BLOCK);
  return bytes;
}

// Renews the CRC, the section hash (when it is not 0) and the signature
// digest (when it has a signature descriptor) of the main section at
// `section` after a change.
inline void reseal_main(BYTE* section, bool signature = true) {
  const DWORD size = get_dword(section + 8);
  const DWORD first = signature ? 2 : 1;
  if (get_dword(section + 0x3C) != 0 && size > first * BLOCK) {
    const std::vector<BYTE> s = sha(section + first * BLOCK, size - first * BLOCK, 256);
    std::memcpy(section + 0x3C, s.data(), 4);
  }
  seal_block(section);
  if (signature) seal_signature(section, section + BLOCK);
}

// A SHA-384 main section named `name` of `blocks` comment blocks after its
// two descriptors, its part-number field (0x70) holding `part`.
inline std::vector<BYTE> comment_section(const std::string& name, DWORD blocks, QWORD part) {
  MAIN_SECTION plan;
  plan.name = name;
  plan.sha384 = true;
  for (DWORD i = 0; i < blocks; ++i)
    plan.blocks.push_back({KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, comment_block(i)});
  std::vector<BYTE> bytes = build(plan);
  put_qword(&bytes[0x70], part);
  reseal_main(bytes.data());
  return bytes;
}

// Sections one after another.
inline std::vector<BYTE> join(std::initializer_list<std::vector<BYTE>> parts) {
  std::vector<BYTE> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace kestro_builders
