// Builders of what the encryption engine reads: action blocks whose
// sector-group, set-up and HPS actions reserve AES slots as the block model's
// action analysis finds them (with the zero tail the IVs need), their DC0/DC1
// data blocks, and the encryption data information records (comment actions
// of marker, record index, entries and CRC). Whole sections go through the
// section builder of kestro_bitstream_builders.h. Also the standard AES-256-CTR
// check: a key reversed end for end and the IV byte-reversed, as the engine's
// default key transform and counter order use them; and the remaking of a
// made bitstream's section from its edited blocks, sealed again, for
// bitstreams whose every digest holds but whose blocks break a rule.
#pragma once
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kestro_bitstream_analyzer.h"
#include "kestro_bitstream_builders.h"
#include "kestro_bitstream_format.h"
#include "kestro_common.h"

namespace kestro_encryption_builders {
using kestro_builders::BLOCK;

constexpr DWORD SECTOR_GROUP_ACTION = 23;
constexpr DWORD SETUP_DECOMP_ACTION = 21;
constexpr DWORD HPS_DOWNLOAD_ACTION = 43;
constexpr DWORD COMMENT_ACTION = 15;
constexpr DWORD KEYS_ACTION = 2;
constexpr DWORD KEY_CHALLENGE_ACTION = 32;

// A sector-group action announcing `count` blocks, with a template (and so an
// AES slot) for DC0 and/or DC1: slots at 60 and 96 with both, the channel map
// (one bit per block) closing the action.
inline std::vector<BYTE> sector_group_action(DWORD count, bool dc0, bool dc1) {
  std::vector<BYTE> a(24);
  auto group = [&a](bool templates) {
    const size_t at = a.size();
    a.resize(at + 12 + (templates ? 24 : 0));
    put_dword(&a[at + 4], templates ? 1 : 0);  // one template, no threads
  };
  group(dc0);
  group(dc1);
  a.resize(a.size() + 4 * ((count + 31) / 32));
  put_dword(&a[0], SECTOR_GROUP_ACTION);
  put_dword(&a[4], DWORD(a.size()));
  put_dword(&a[8], count);
  return a;
}
// A set-up decompression action of `count` blocks on channel `dc` (its slot
// at 24).
inline std::vector<BYTE> setup_action(DWORD count, DWORD dc) {
  std::vector<BYTE> a(24);
  put_dword(&a[0], SETUP_DECOMP_ACTION);
  put_dword(&a[4], 24);
  put_dword(&a[8], count);
  put_dword(&a[12], dc);
  return a;
}
// An HPS download action of `count` blocks with `addresses` 8-byte address
// records behind its slot.
inline std::vector<BYTE> hps_action(DWORD count, DWORD addresses) {
  std::vector<BYTE> a(24 + 8 * addresses);
  put_dword(&a[0], HPS_DOWNLOAD_ACTION);
  put_dword(&a[4], DWORD(a.size()));
  put_dword(&a[8], count);
  put_dword(&a[16], addresses);
  for (DWORD i = 0; i < 8 * addresses; ++i) a[24 + i] = BYTE(0xA0 + i);
  return a;
}
// A comment action of `size` bytes.
inline std::vector<BYTE> comment_action(DWORD size, DWORD seed) {
  std::vector<BYTE> a(size);
  for (DWORD i = 8; i < size; ++i) a[i] = BYTE(seed * 17 + i);
  put_dword(&a[0], COMMENT_ACTION);
  put_dword(&a[4], size);
  return a;
}
// An action block of the actions in order, zero behind them.
inline std::vector<BYTE> action_block(const std::vector<std::vector<BYTE>>& actions) {
  std::vector<BYTE> b(BLOCK);
  size_t at = 0;
  for (const auto& a : actions) {
    std::copy(a.begin(), a.end(), b.begin() + at);
    at += a.size();
  }
  return b;
}

// An encryption data information record: the marker, the record index, the
// entries (code | size << 8) and the CRC-32 register over bytes 0 to 4091.
inline std::vector<BYTE> data_info_record(DWORD index, const std::vector<DWORD>& entries) {
  std::vector<BYTE> b(BLOCK);
  put_dword(&b[0], COMMENT_ACTION);
  put_dword(&b[4], BLOCK);
  std::memcpy(&b[8], KESTRO_ENCRYPTION_DATA_INFO_NAME, 64);
  put_dword(&b[72], index);
  for (size_t i = 0; i < entries.size(); ++i) put_dword(&b[76 + 4 * i], entries[i]);
  put_dword(&b[4092], ~kestro_builders::descriptor_crc(b.data(), 4092));
  return b;
}
inline DWORD data_info_entry(BYTE code, DWORD size) { return code | (size << 8); }

// A section plan: descriptors, then the given blocks.
struct SECTION_PLAN {
  kestro_builders::MAIN_SECTION plan;
  void add(KESTRO_BISTREAM_BLOCK_TYPE type, std::vector<BYTE> bytes) { plan.blocks.push_back({type, bytes}); }
  void action(const std::vector<std::vector<BYTE>>& actions) {
    add(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, action_block(actions));
  }
  // `count` data blocks of the type, their bytes from `seed` on.
  void data(KESTRO_BISTREAM_BLOCK_TYPE type, DWORD count, DWORD seed) {
    for (DWORD i = 0; i < count; ++i) add(type, kestro_builders::data_block(seed + i));
  }
};

// Standard AES-256-CTR of `data` under `key` reversed end for end, counting
// from `iv` byte-reversed.
inline std::vector<BYTE> reversed_ctr(const BYTE* key, const BYTE* iv, const BYTE* data, size_t size) {
  BYTE k[32], v[16];
  for (int i = 0; i < 32; ++i) k[i] = key[31 - i];
  for (int i = 0; i < 16; ++i) v[i] = iv[15 - i];
  std::vector<BYTE> out(size);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int length = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, k, v);
  EVP_EncryptUpdate(ctx, out.data(), &length, data, int(size));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// A section's blocks in order, each with its type.
using TYPED_BLOCKS = std::vector<std::pair<KESTRO_BISTREAM_BLOCK_TYPE, std::vector<BYTE>>>;

// `bitstream` (one the analyser takes, of `family`) with its main section
// `index` (0 the first) made again from its blocks, hash blocks left out,
// after `edit`: hashed and routed by the library's writer with the
// bitstream's hash kind, then its size, section hash, CRC and signature
// digest renewed, as the engine seals a section it changed.
inline std::vector<BYTE> with_section_remade(const std::vector<BYTE>& bitstream, const std::string& family,
                                             size_t index, const std::function<void(TYPED_BLOCKS&)>& edit) {
  struct OWNED {
    std::vector<KESTRO_BITSTREAM_BLOCK> list;
    ~OWNED() {
      for (KESTRO_BITSTREAM_BLOCK& b : list) KESTRO_RELEASE_ARRAY(b.data);
    }
  };
  OWNED analysed;
  KESTRO_BITSTREAM_INFO info;
  DWORD hash = 0;
  KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(bitstream.data(), DWORD(bitstream.size()), family, 1, analysed.list,
                                               info, hash, false, true);
  TYPED_BLOCKS blocks;
  size_t mains = 0;
  for (const KESTRO_BITSTREAM_BLOCK& b : analysed.list) {
    if (b.type == KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) ++mains;
    if (mains == index + 1) blocks.push_back({b.type, {b.data, b.data + b.size}});
  }
  edit(blocks);

  OWNED section;
  for (const auto& b : blocks)
    section.list.push_back(KESTRO_BITSTREAM_BLOCK(b.first, b.second.data(), DWORD(b.second.size())));
  const bool signature =
      section.list.size() > 1 && section.list[1].type == KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK;
  const DWORD first = signature ? 2 : 1;
  if (section.list.size() > first) kestro_builders::hash_and_route(section.list, hash, first);
  std::vector<BYTE> remade;
  for (const KESTRO_BITSTREAM_BLOCK& b : section.list) remade.insert(remade.end(), b.data, b.data + b.size);
  put_dword(&remade[8], DWORD(remade.size()));
  kestro_builders::reseal_main(remade.data(), signature);

  // The old section's place: sections follow one another by the sizes
  // their descriptors give (a CMF image keeps its own at 0x408).
  size_t at = 0, size = 0;
  for (size_t seen = 0;; at += size) {
    const bool cmf = get_dword(&bitstream.at(at)) == KESTRO_CMF_MAGIC;
    size = get_dword(&bitstream.at(at + (cmf ? 0x408 : 8)));
    if (!cmf && seen++ == index) break;
  }
  std::vector<BYTE> out(bitstream.begin(), bitstream.begin() + at);
  out.insert(out.end(), remade.begin(), remade.end());
  out.insert(out.end(), bitstream.begin() + at + size, bitstream.end());
  return out;
}

// The section's blocks with the AES-present flag of its `n`-th (from 0)
// sector-group, set-up or HPS-download action cleared and that action's AES
// slots taken out, as in an action that was never encrypted; what follows
// in its action block moves up, and the block ends in zeros.
inline void clear_aes_flag(TYPED_BLOCKS& section, size_t n) {
  for (auto& b : section) {
    if (b.first != KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) continue;
    std::vector<BYTE>& block = b.second;
    const KESTRO_BITSTREAM_BLOCK view(b.first, DWORD(block.size()), block.data(), false, "");
    std::vector<KESTRO_BITSTREAM_AES_INFO> entries;
    KESTRO_BITSTREAM_FORMAT::analyze_aes_info(view, false, &entries);
    if (n >= entries.size()) {
      n -= entries.size();
      continue;
    }
    const KESTRO_BITSTREAM_AES_INFO& entry = entries[n];
    if (!entry.aes) throw std::runtime_error("the action's AES flag is not set");
    const size_t action = size_t(entry.pointer - block.data());
    std::vector<DWORD> slots = entry.offset;
    std::sort(slots.rbegin(), slots.rend());
    DWORD size = get_dword(&block[action + 4]);
    for (const DWORD slot : slots) {
      if (slot == 0) continue;  // a decompressor group without templates has none
      block.erase(block.begin() + action + slot, block.begin() + action + slot + 16);
      size -= 16;
    }
    put_dword(&block[action + 4], size);
    put_dword(&block[action + 20], 0);
    block.resize(BLOCK);
    return;
  }
  throw std::runtime_error("the section has fewer AES entries");
}

}  // namespace kestro_encryption_builders
