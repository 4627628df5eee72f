// Digests through OpenSSL EVP, random words and the MSB-first CRC-32.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "rux_msg.h"
#include "zav_common.h"

namespace {
struct MD_FREE {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct MD_CTX_FREE {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Digests are fetched once and each thread keeps one context: a fetch and a
// context per call cost a noticeable share of hashing a 4 KB block.
const EVP_MD* fetched(const char* name) {
  if (std::strcmp(name, "SHA256") == 0) {
    static const std::unique_ptr<EVP_MD, MD_FREE> md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    return md.get();
  }
  if (std::strcmp(name, "SHA384") == 0) {
    static const std::unique_ptr<EVP_MD, MD_FREE> md(EVP_MD_fetch(nullptr, "SHA384", nullptr));
    return md.get();
  }
  static const std::unique_ptr<EVP_MD, MD_FREE> md(EVP_MD_fetch(nullptr, "SHA512", nullptr));
  return md.get();
}

uint8_t* evp_digest(const EVP_MD* md, const uint8_t* data, uint64_t size) {
  if (md == nullptr || (data == nullptr && size > 0)) return nullptr;
  thread_local const std::unique_ptr<EVP_MD_CTX, MD_CTX_FREE> ctx(EVP_MD_CTX_new());
  // The digest the context was last set up with: set up again with none,
  // the context only restarts, without the shared reference counting that
  // makes parallel hashing threads wait on each other.
  thread_local const EVP_MD* ctx_md = nullptr;
  if (ctx == nullptr) return nullptr;
  unsigned int length = static_cast<unsigned int>(EVP_MD_get_size(md));
  uint8_t* out = new uint8_t[length];
  unsigned int written = 0;
  const bool restart = ctx_md == md;
  ctx_md = nullptr;
  if (EVP_DigestInit_ex2(ctx.get(), restart ? nullptr : md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data, static_cast<size_t>(size)) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, &written) != 1 || written != length) {
    delete[] out;
    return nullptr;
  }
  ctx_md = md;
  return out;
}
}  // namespace

uint8_t* ZAV_COMMON::get_block_sha(const uint8_t* data, uint64_t size, uint32_t length) {
  switch (length) {
    case 32:
      return get_block_sha256(data, size);
    case 48:
      return get_block_sha384(data, size);
    case 64:
      return get_block_sha512(data, size);
    default:
      return nullptr;
  }
}

uint8_t* ZAV_COMMON::get_block_sha256(const uint8_t* data, uint64_t size) {
  return evp_digest(fetched("SHA256"), data, size);
}
uint8_t* ZAV_COMMON::get_block_sha384(const uint8_t* data, uint64_t size) {
  return evp_digest(fetched("SHA384"), data, size);
}
uint8_t* ZAV_COMMON::get_block_sha512(const uint8_t* data, uint64_t size) {
  return evp_digest(fetched("SHA512"), data, size);
}

uint32_t ZAV_COMMON::get_random_dword() {
  uint8_t bytes[4] = {0, 0, 0, 0};
  if (RAND_bytes(bytes, sizeof(bytes)) != 1)
    MSG_INTERNAL_ERROR::report("Fail to call openssl RAND_bytes() to get cryptographically strong random data",
                               "KESTRO", "zav_common_digest", __LINE__);
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

uint32_t ZAV_COMMON::msb_calculate_crc32(const uint8_t* data, uint64_t bit_index, uint64_t bit_count, uint32_t initial,
                                         uint32_t polynomial, bool final_flag) {
  uint32_t crc = initial;
  uint64_t bit = bit_index;
  uint64_t end = bit_index + bit_count;
  // Whole bytes of the usual polynomial go through a table (built once,
  // thread-safe); anything else runs bit by bit.
  struct CRC_TABLE {
    uint32_t entry[256];
    CRC_TABLE() {
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
        entry[i] = c;
      }
    }
  };
  static const CRC_TABLE table;
  const bool use_table = polynomial == 0x04C11DB7u;
  while (bit < end && (bit % 8) != 0) {
    uint32_t in = (data[bit / 8] >> (7 - bit % 8)) & 1u;
    uint32_t top = (crc >> 31) ^ in;
    crc = (crc << 1) ^ (top ? polynomial : 0);
    ++bit;
  }
  while (use_table && end - bit >= 8) {
    crc = (crc << 8) ^ table.entry[((crc >> 24) ^ data[bit / 8]) & 0xFF];
    bit += 8;
  }
  while (bit < end) {
    uint32_t in = (data[bit / 8] >> (7 - bit % 8)) & 1u;
    uint32_t top = (crc >> 31) ^ in;
    crc = (crc << 1) ^ (top ? polynomial : 0);
    ++bit;
  }
  return final_flag ? crc : ~crc;
}

namespace {

// The design-image CRC-16 register steps right with the reflected polynomial.
constexpr uint32_t SOF_CRC16_POLYNOMIAL = 0x8408;

// entry[k][b]: the register change of byte b followed by k zero bytes, so
// eight bytes take eight look-ups instead of eight dependent steps.
struct SOF_CRC16_TABLES {
  WORD entry[8][256];
  SOF_CRC16_TABLES() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ SOF_CRC16_POLYNOMIAL : (c >> 1);
      entry[0][i] = static_cast<WORD>(c);
    }
    for (int k = 1; k < 8; ++k)
      for (uint32_t i = 0; i < 256; ++i)
        entry[k][i] = static_cast<WORD>((entry[k - 1][i] >> 8) ^ entry[0][entry[k - 1][i] & 0xFFu]);
  }
};

const SOF_CRC16_TABLES& sof_crc16_tables() {
  static const SOF_CRC16_TABLES tables;  // built once (thread-safe)
  return tables;
}

// A linear map of the 16-bit register: column i is the image of bit i.
struct CRC16_OPERATOR {
  WORD column[16];
  WORD apply(WORD value) const {
    WORD result = 0;
    for (int i = 0; value != 0; ++i, value = static_cast<WORD>(value >> 1))
      if (value & 1u) result = static_cast<WORD>(result ^ column[i]);
    return result;
  }
};

// zero_bytes[k] moves the register over 2^k zero bytes; built by squaring
// the one-zero-byte map.
struct SOF_CRC16_ZEROS {
  CRC16_OPERATOR zero_bytes[64];
  SOF_CRC16_ZEROS() {
    for (int i = 0; i < 16; ++i) {
      uint32_t c = uint32_t{1} << i;
      for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ SOF_CRC16_POLYNOMIAL : (c >> 1);
      zero_bytes[0].column[i] = static_cast<WORD>(c);
    }
    for (int k = 1; k < 64; ++k)
      for (int i = 0; i < 16; ++i) zero_bytes[k].column[i] = zero_bytes[k - 1].apply(zero_bytes[k - 1].column[i]);
  }
};

}  // namespace

WORD ZAV_COMMON::calculate_sof_crc16(const BYTE* data, DWORD count, WORD init, bool final, const WORD*) {
  const SOF_CRC16_TABLES& table = sof_crc16_tables();
  uint32_t crc = init;
  DWORD i = 0;
  for (; count - i >= 8; i += 8) {
    const BYTE* at = data + i;
    crc ^= uint32_t{at[0]} | (uint32_t{at[1]} << 8);
    crc = table.entry[7][crc & 0xFFu] ^ table.entry[6][crc >> 8] ^ table.entry[5][at[2]] ^ table.entry[4][at[3]] ^
          table.entry[3][at[4]] ^ table.entry[2][at[5]] ^ table.entry[1][at[6]] ^ table.entry[0][at[7]];
  }
  for (; i < count; ++i) crc = (crc >> 8) ^ table.entry[0][(crc ^ data[i]) & 0xFFu];
  return static_cast<WORD>(final ? crc ^ 0xFFFFu : crc);
}

WORD ZAV_COMMON::combine_sof_crc16(WORD first, WORD second, uint64_t second_count) {
  static const SOF_CRC16_ZEROS zeros;
  // The register is affine in the bytes: running on from `first` over the
  // second piece equals `first` moved over as many zero bytes, plus the
  // piece's own register from 0.
  WORD moved = first;
  for (int k = 0; second_count != 0 && moved != 0; ++k, second_count >>= 1)
    if (second_count & 1u) moved = zeros.zero_bytes[k].apply(moved);
  return static_cast<WORD>(moved ^ second);
}
