// What a 4 KB block of a bitstream is, from its own bytes: the flash-block
// patches of the host (cmf-count, cmf-pointers, cmf-sig-hash, io-flash)
// check the kind of every block they are given before they change one, and
// that a main descriptor and the signature block given with it belong
// together.
#pragma once
#include <cstdint>
#include <string>

namespace kestro_host {

enum class BLOCK_KIND {
  // The first block of a CMF image: the CMF image's first word.
  CMF_DESCRIPTOR,
  // The first block of a main section: the section descriptor's first word.
  MAIN_DESCRIPTOR,
  // The block behind a descriptor: no descriptor's first word, and the CRC
  // of its bytes in its last word; or, while its digest is blank (the first
  // 48 bytes zero, the CRC not yet renewed), a chain table at 0x40 whose
  // eight words (chain entry counts and offsets) all lie below 0xF00.
  SIGNATURE_BLOCK,
  // Only zero bytes: what a signature block holds before it is first
  // filled, and no descriptor.
  ZEROS,
  // None of these.
  UNKNOWN
};

// The kind of the 4096 bytes at `block`.
BLOCK_KIND block_kind(const uint8_t* block);

// What the block holds, in words to follow "it holds": "a CMF descriptor
// (...)", "the main descriptor of the IO section", "a signature block", ...
std::string block_kind_words(const uint8_t* block);

// True when the signature block `signature` may stand behind the main
// descriptor `descriptor` (4096 bytes each): its digest (its first 48
// bytes) is blank, or is the SHA-384 digest of the descriptor's 4096 bytes,
// which every run leaves there.
bool signature_block_signs(const uint8_t* signature, const uint8_t* descriptor);

// True when `block` is the first hash block of the section of the main
// descriptor `descriptor` (4096 bytes each): its SHA-256 or SHA-384 digest
// is the one the descriptor holds. In a section without a signature
// descriptor it is the block behind the main descriptor.
bool is_first_hash_block(const uint8_t* block, const uint8_t* descriptor);

}  // namespace kestro_host
