// A helper for one job of the public interface: the fuse bytes and the fuse
// text file of a ".zsg" key chain's root key, and unsigned 8 KB certificates
// (a certificate descriptor block and a signature block without chains; the
// chain is added elsewhere). Internal to the library.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "rux_types.h"

class KESTRO_BITSTREAM_SIGNING {
 public:
  // `output` is the fuse text file or the certificate to write (empty: no
  // fuse text file); its folder is created. `passphrase_file` (may be empty)
  // is read as by set_passphrase.
  KESTRO_BITSTREAM_SIGNING(const std::string& output, const std::string& passphrase_file);
  // Wipes and frees the pass phrase.
  ~KESTRO_BITSTREAM_SIGNING();
  KESTRO_BITSTREAM_SIGNING(const KESTRO_BITSTREAM_SIGNING&) = delete;
  KESTRO_BITSTREAM_SIGNING& operator=(const KESTRO_BITSTREAM_SIGNING&) = delete;

  // Drops the pass phrase held, then reads a new one from the first line of
  // `passphrase_file` ("Pass phrase: " followed by it); none when the file
  // is missing or the line does not have that form.
  void set_passphrase(const std::string& passphrase_file);

  // The root-key digest of a ".zsg" key chain as fuse bytes (32 or 48, each
  // fuse word least significant byte first) in a new[] array that the
  // caller owns, and the fuse text file at the output path when there is
  // one. A file that is no key chain gives a null array and size 0.
  void get_zsg_fuse_info(const std::string& zsg_file, BYTE** fuse, DWORD* size);

  // Writes an unsigned certificate of kind `flag` to the output path:
  // 8-byte `uid`, 48-byte `challenge` (UNLOCKING and DEBUG only), one to
  // eight 32-byte `device_ids` (not DEBUG), the version bit, and the
  // engineering root-key digest for an ENGINEERING certificate of the first
  // family (`family` "" or that family).
  void gen_cert(const BYTE* uid, DWORD uid_size, DWORD flag, const BYTE* challenge,
                const std::vector<const BYTE*>& device_ids, DWORD device_id_size, bool version_flag,
                const std::string& family);

 private:
  friend class KESTRO_BITSTREAM_SIGNING_TEST_ACCESS;

  void release_passphrase();
  void write_fuse_file(const std::string& zsg_file, const std::string& fuse_string) const;

  std::string m_output;
  // Zero-terminated; wiped before it is freed. Nothing reads it yet: the
  // helper keeps it for signing work that is done outside this library.
  BYTE* m_passphrase = nullptr;
  DWORD m_passphrase_size = 0;
};
