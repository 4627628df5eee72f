// Key-ladder files (".zpk"): a password-protected AES root key and
// key-derivation key with a 64-bit use counter, from which a key ladder is
// built (root key, one intermediate key per level, a section key at the
// bottom, each encrypted under its parent). Internal to the library.
//
// FORMAT WEAKNESS: the root key, the key-derivation key and the challenge are
// encrypted with ONE AES-CTR key stream (same password key, same IV), so
// ciphertext(root) XOR ciphertext(kdk) = root XOR kdk: whoever holds the root
// key and the file learns the key-derivation key without the password. Files
// are read as they are stored; the library writes no new ".zpk" files.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kestro_encryption_key.h"

// The ladder of the file's counter as read: n + 1 registered records (root
// level first, section level last) that the caller releases. With `update`
// the counter advances by the file's step (growing the file by one level on
// overuse) and the file is rewritten whole (temporary file renamed over it)
// while an exclusive lock on its folder is held, so that concurrent updaters
// take turns. Messages go to `messages` when given.
std::vector<KESTRO_KEY*> read_zpk_file(const std::string& file, const std::string& password, bool update,
                                       std::ostream* messages, uint32_t default_iterations);
// The same over a file image already read (`file` names it in messages). With
// `update` the image is changed in place; nothing is written.
std::vector<KESTRO_KEY*> read_zpk_image(const std::string& file, uint8_t* image, uint32_t size,
                                        const std::string& password, bool update, std::ostream* messages,
                                        uint32_t default_iterations);
// HMAC-SHA256 under the 32-byte key-derivation key of the 72-byte input:
// counter bits start to end-1, the label at 32, the level at 64, 256 at 68.
uint8_t* get_zpk_ladder_key(const uint8_t* key, uint64_t counter, uint32_t start, uint32_t end,
                            const std::string& data_label, uint32_t level, bool no_tracking);
// SHA-256 of salt (16) | IV (16) | root key (32) | key-derivation key (32).
uint8_t* get_zpk_challenge(const uint8_t* salt, const uint8_t* iv, const uint8_t* root_key, const uint8_t* kdk);
// The base-2 logarithm of the maximum key uses (a power of two, 4 to 256).
uint32_t get_key_use_bits(uint32_t max_key_use);
