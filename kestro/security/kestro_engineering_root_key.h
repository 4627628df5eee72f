// The engineering root-key digest of the first family: the 48-byte digest
// that an ENGINEERING certificate for that family carries at 0x080 (twelve
// words, little-endian), and that the certificate database expects there,
// followed by 16 zero bytes. Certificate writer and database take it from
// here only.
//
// SYNTHETIC VALUE. No device key stands behind it: it is the SHA-384 digest
// of X||Y of the public P-384 test key of RFC 6979 (appendix A.2.6), whose
// private key is published. It stays a placeholder until the real root
// key's digest is supplied; nothing signed with that test key is trusted.
#pragma once
#include <cstdint>

// Number of 32-bit words of the digest.
constexpr uint32_t KESTRO_ENGINEERING_ROOT_KEY_HASH_WORDS = 12;
// SHA-384 of X||Y of the RFC 6979 P-384 key, read as little-endian words:
// the fuse words of a chain whose root is that key.
constexpr uint32_t KESTRO_ENGINEERING_ROOT_KEY_HASH[KESTRO_ENGINEERING_ROOT_KEY_HASH_WORDS] = {
    0xF2134179, 0x6B79DD9E, 0xDEAADF85, 0xE37B705D, 0x83133745, 0x85C4BAE7,
    0xCBDB2ED6, 0x1FBA77D3, 0x95A1F0DD, 0x18ADF94B, 0x0DAD9297, 0x039E2987};
