// ECDSA signing keys on the curves of the curve table, and the reader of
// signature chains (".zsg" key chains and the chains inside signature
// blocks). Exported.
//
// A chain that reads without error is consistent, not trusted: every
// signature is verified with the key before it, but no root key is compared
// with a value burnt into a device, permission bits are only reported and
// cancel IDs are not checked. Compare the fuse string with the expected root
// key hash before taking a chain as signed by a trusted key.
#pragma once
#include <openssl/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestro_signature_chain_format.h"
#include "rux_types.h"

class KESTRO_SIGNING_KEY {
 public:
  // An empty key: name and NID only (the first step of the raw-key
  // constructor).
  KESTRO_SIGNING_KEY(const std::string& name, uint32_t nid);
  // Reads a PEM file: an EC private key, an encrypted PKCS#8 private key or
  // a public key. `pass_phrase` (may be null) opens an encrypted key; there
  // is never a prompt.
  KESTRO_SIGNING_KEY(const std::string& pem_file, const char* pass_phrase, bool private_expected, uint32_t indent);
  KESTRO_SIGNING_KEY(const KESTRO_SIGNING_KEY& other);
  KESTRO_SIGNING_KEY& operator=(const KESTRO_SIGNING_KEY& other);
  virtual ~KESTRO_SIGNING_KEY();

  // Hashes `data` (SHA-256, -384 or -512 by `sha_size` 32, 48, 64) and
  // verifies R||S of `rs_size` bytes; returns only when it holds.
  void verify(const BYTE* data, uint32_t size, uint32_t sha_size, const BYTE* rs, uint32_t rs_size,
              uint32_t indent) const;
  // Returns only when both keys agree in every curve field and in X||Y.
  void match_key(const KESTRO_SIGNING_KEY& other, uint32_t indent, std::string filename) const;

  std::string get_filename() const { return m_filename; }
  EVP_PKEY* get_ec_key() const;
  uint32_t get_nid() const { return m_nid; }
  uint32_t get_byte_size() const { return m_byte_size; }
  uint32_t get_magic_num() const { return m_magic_num; }
  uint32_t get_hash_magic_num() const { return m_hash_magic_num; }
  std::vector<std::string> get_families() const { return m_families; }
  const BYTE* get_x() const { return m_xy; }
  const BYTE* get_y() const { return m_xy + m_byte_size; }

  // Curve-table look-ups; a null output is skipped.
  static void get_curve_info_from_magic_num(uint32_t magic_num, std::string* name, uint32_t* nid, uint32_t* byte_size,
                                            uint32_t* hash_magic_num, std::vector<std::string>* families);
  static void get_curve_info_from_name(const std::string& name, uint32_t* nid, uint32_t* byte_size, uint32_t* magic_num,
                                       uint32_t* hash_magic_num, std::vector<std::string>* families);
  static void get_curve_info_from_nid(uint32_t nid, std::string* name, uint32_t* byte_size, uint32_t* magic_num,
                                      uint32_t* hash_magic_num, std::vector<std::string>* families);

 protected:
  // Fills the curve fields and X||Y from the key handle.
  void initialize_signing_key();

  std::string m_filename;
  EVP_PKEY* m_ec_key_ptr = nullptr;
  uint32_t m_nid = 0;
  uint32_t m_byte_size = 0;
  uint32_t m_magic_num = 0;
  uint32_t m_hash_magic_num = 0;
  std::vector<std::string> m_families;
  BYTE* m_xy = nullptr;
  bool m_is_private = false;

 private:
  // Line check of a PEM file; true when it holds a public key.
  static bool check_pem_file(const std::string& pem_file);
  void copy_from(const KESTRO_SIGNING_KEY& other);
  void release();
};

class KESTRO_PUBLIC_SIGNING_KEY : public KESTRO_SIGNING_KEY {
 public:
  KESTRO_PUBLIC_SIGNING_KEY(const std::string& pem_file, uint32_t indent);
  // A public key from X||Y, `size` bytes each, on curve `nid`.
  KESTRO_PUBLIC_SIGNING_KEY(const std::string& name, const BYTE* xy, uint32_t size, uint32_t nid, bool print,
                            uint32_t indent);
  KESTRO_PUBLIC_SIGNING_KEY(const KESTRO_PUBLIC_SIGNING_KEY& other) = default;
  KESTRO_PUBLIC_SIGNING_KEY& operator=(const KESTRO_PUBLIC_SIGNING_KEY& other) = default;
  ~KESTRO_PUBLIC_SIGNING_KEY() override = default;
};

class KESTRO_PRIVATE_SIGNING_KEY : public KESTRO_SIGNING_KEY {
 public:
  KESTRO_PRIVATE_SIGNING_KEY(const std::string& pem_file, const char* pass_phrase, uint32_t indent);
  KESTRO_PRIVATE_SIGNING_KEY(const KESTRO_PRIVATE_SIGNING_KEY& other) = default;
  KESTRO_PRIVATE_SIGNING_KEY& operator=(const KESTRO_PRIVATE_SIGNING_KEY& other) = default;
  ~KESTRO_PRIVATE_SIGNING_KEY() override = default;

  // Signs a digest the caller computed: R then S, n bytes each, into `rs`.
  void sign(const BYTE* digest, uint32_t size, BYTE* rs) const;
};

// What a chain proved: the root key's fuse string, the permission word
// ANDed along the chain, the cancel IDs met and the entry count.
struct KESTRO_ZSG_INFO {
  uint32_t permission = 0xFFFFFFFF;
  uint32_t curve_magic_num = 0;
  uint32_t curve_size = 0;
  uint32_t nid = 0;
  uint32_t root_public_key_hash = 0;
  uint32_t root_hash_select = 0;
  uint32_t public_key_selection = 0;
  std::string public_key_hash;
  std::string cancel_id_string;
  bool multiroot = false;
  uint32_t entries = 0;
  std::vector<uint32_t> cancel_ids;
  std::vector<uint32_t> multiroot_addresses;
};

// What the root entry's magic fixes: the key tag and the curve tags listed
// for root keys.
struct KESTRO_ZSG_ROOT_PARAM {
  uint32_t public_key_magic_num = 0;
  std::vector<uint32_t> curve_magic_nums;
};

// One signature chain, parsed and verified completely by its constructor
// (see the note at the top: consistency, not trust).
class KESTRO_ZSG_READER {
 public:
  // A chain in memory; `block0` is what a final entry signs (may be null
  // when the chain has none).
  KESTRO_ZSG_READER(const BYTE* data, uint32_t size, const BYTE* block0, bool print, uint32_t indent);
  // A ".zsg" key chain. A file that cannot be read, or whose size is not a
  // multiple of 8 from 8 to 3744, leaves the reader empty without an error.
  KESTRO_ZSG_READER(const std::string& zsg_file, bool print, uint32_t indent);
  ~KESTRO_ZSG_READER();
  KESTRO_ZSG_READER(const KESTRO_ZSG_READER&) = delete;
  KESTRO_ZSG_READER& operator=(const KESTRO_ZSG_READER&) = delete;

  const KESTRO_ZSG_INFO* get_info() const { return &m_info; }
  // True when no leaf key is left: the chain ended with a final entry (or
  // was never parsed).
  bool check_zsg() const { return m_key == nullptr; }
  // True when a ".zsg" file was parsed and left its leaf key.
  bool has_leaf_key() const { return m_key != nullptr && m_data != nullptr && m_size > 0; }
  // Length of the chain at `data` from its entry headers: `entries` entries,
  // or up to the final entry with -1.
  static uint32_t get_chain_size(const BYTE* data, uint32_t size, int32_t entries);

 private:
  friend class KESTRO_ZSG_READER_TEST_ACCESS;

  void parse(const BYTE* data, uint32_t size, bool print, uint32_t indent, const BYTE* block0);

  std::string m_name;
  KESTRO_PUBLIC_SIGNING_KEY* m_key = nullptr;
  BYTE* m_data = nullptr;
  uint32_t m_size = 0;
  KESTRO_ZSG_INFO m_info;
  KESTRO_ZSG_ROOT_PARAM m_param;
};
