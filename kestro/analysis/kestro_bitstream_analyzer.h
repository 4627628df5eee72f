// Reads a finished bitstream back and re-checks what assembly and signing
// wrote: the section walk, CMF images, main sections along their hash chain
// and routes, and the signature descriptors. The analyser object lives only
// inside one static call; its constructor runs the whole analysis.
//
// Signature chains are checked for consistency, not for trust: each chain's
// signatures are verified along the chain and against the first block, but
// no root key is compared with the device's fuses (except under the
// engineering root-key rule of certificates), permission bits are only
// reported and cancel IDs are not checked. "Analysis passed" does not mean
// "signed by a trusted key".
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestro_bitstream_format.h"
#include "kestro_common.h"

class KESTRO_BITSTREAM_ANALYZER {
 public:
  // In-memory bitstream: the blocks (hash blocks only when kept), the result
  // record with `valid` set and the hash kind (171 SHA-256, 172 SHA-384).
  static void analyze_bitstream(const BYTE* data, DWORD size, std::string family, DWORD thread_count,
                                std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, KESTRO_BITSTREAM_INFO& info,
                                DWORD& hash, bool keep_hash_blocks, bool quiet);
  // The same check (hash blocks kept, quiet) for a caller that only needs
  // the layout: each block has its type and size and no bytes (`data` null),
  // so none is copied.
  static void analyze_bitstream_layout(const BYTE* data, DWORD size, std::string family,
                                       std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, KESTRO_BITSTREAM_INFO& info);
  // What the analysis cannot see, over a bitstream it accepted (`data`,
  // `size`) and its layout (the blocks in file order, hash blocks kept):
  // the sections each main section counts behind it follow it, a CMF image
  // does not stand alone, and each main section's key select agrees with its
  // key blocks and AES fields, and its actions' AES flags with one another.
  // The first that fails is an internal error
  // (kestro_bitstream_analyzer_consistency.cpp).
  static void check_bitstream_consistency(const BYTE* data, DWORD size,
                                          const std::vector<KESTRO_BITSTREAM_BLOCK>& layout);
  // What is wrong with the first section of a bitstream file of `file_size`
  // bytes, from its first block alone (`head`, `head_bytes` of it): its
  // first word, its descriptor's CRC (not a main descriptor's in repair
  // mode) and a section size that passes the file's end; "" when the rest
  // is worth reading. The texts are the section walk's.
  static std::string first_section_refusal(const BYTE* head, size_t head_bytes, uint64_t file_size, bool repair);
  // A ".rbf", ".dat" or ".cmf" file; the file-type bits when asked.
  static void analyze_bitstream(std::string file, std::string family, DWORD thread_count,
                                std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, DWORD& hash, bool keep_hash_blocks,
                                bool quiet, BYTE* file_type = nullptr, KESTRO_CERT_INFO* cert_info = nullptr);
  // A lone CMF image.
  static void analyze_cmf(const BYTE* data, DWORD size, std::string family, KESTRO_CMF_INFO& info, bool quiet);
  // A lone certificate (kestro_bitstream_analyzer_cert.cpp).
  static void analyze_cert(const BYTE* data, DWORD size, std::string family, KESTRO_CERT_INFO& info, bool quiet);
  // The kind name of a certificate type flag; "" for a flag of no kind.
  static std::string get_cert_name(DWORD flag);
  // Locates and checks the ROM extension of a CMF image; `info.rom_ext`
  // points into `data` (kestro_bitstream_analyzer_rom_ext.cpp).
  static void analyze_rom_extension(const BYTE* data, DWORD size, KESTRO_ROM_EXT_INFO& info);
  // Checks the chain-entry header at `offset` of a 4096-byte signature block
  // for its place in a chain and claims its 8-byte granules in `tracking`
  // (true: unclaimed; one flag per granule of the block); moves `offset` to
  // the entry's data.
  static void get_signature_entry_info(const BYTE* data, DWORD& offset, DWORD& length, DWORD& data_length,
                                       DWORD& signature_length, DWORD& sha_length, std::vector<bool>& tracking,
                                       bool is_root_entry, bool is_final_entry, bool& multiroot);
  // A firmware image (".fw" bytes): its typed blocks and its manifest, or the
  // manifest alone.
  static void analyze_firmware(const unsigned char* data, unsigned long size, std::string family,
                               std::vector<KESTRO_BITSTREAM_BLOCK>& blocks, KESTRO_FIRMWARE_MFEST_INFO& mfest_info,
                               bool strict_mfest, bool quiet);
  static void analyze_firmware(const unsigned char* data, unsigned long size, std::string family,
                               KESTRO_FIRMWARE_MFEST_INFO& mfest_info, bool strict_mfest, bool quiet);
  // Dumps a file to ".dat" text (dump mode 0 full, 1 summary lines with
  // block numbers, other values summary lines without), or repairs it into
  // any other output and dumps the repaired file beside it.
  static void analyze_file(std::string input_file, std::string output_file, std::string family, DWORD thread_count,
                           bool repair, bool quiet, BYTE dump_mode);
  // "" when the bitstream file is sound, else the first failure's text.
  static std::string check_bitstream_integrity(std::string file, int unused);
  // The same over bytes already read.
  static std::string check_bitstream_integrity(const BYTE* data, DWORD size);
  // Refuses a block list out of order; the section kinds it holds (8
  // certificate, 1 CMF image, 2 main section).
  static BYTE check_bitstream_sequence(const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream);
  // The part name a bitstream was built for, or "" when it cannot tell.
  static std::string get_opn_info(const BYTE* data, DWORD size);

  // Block buffers are owned once; a copy would release them twice.
  KESTRO_BITSTREAM_ANALYZER(const KESTRO_BITSTREAM_ANALYZER&) = delete;
  KESTRO_BITSTREAM_ANALYZER& operator=(const KESTRO_BITSTREAM_ANALYZER&) = delete;
  ~KESTRO_BITSTREAM_ANALYZER() = default;

  // Main-descriptor codes to the shared option values.
  static const std::map<DWORD, DWORD> M_KESTRO_HPS_DAP_SPLIT_MODE_MAP;
  static const std::map<DWORD, DWORD> M_KESTRO_PROG_MODE_MAP;
  // Names of the descriptor formats, by code position.
  static const std::vector<std::string> SUPPORT_DESCRIPTOR_FORMAT_NAMES;

 private:
  friend class KESTRO_BITSTREAM_ANALYZER_TEST_ACCESS;

  // File-type bits of an analysis.
  static constexpr BYTE FILE_TYPE_CMF = 1;
  static constexpr BYTE FILE_TYPE_MAIN = 2;
  static constexpr BYTE FILE_TYPE_FIRMWARE = 4;
  static constexpr BYTE FILE_TYPE_CERT = 8;
  // First words of a CMF image and of a section descriptor.
  static constexpr DWORD CMF_MAGIC = KESTRO_CMF_MAGIC;
  static constexpr DWORD DESCRIPTOR_MAGIC = KESTRO_DESCRIPTOR_MAGIC;

  // The caller's stand-alone switch, put back however the analysis ends: a
  // constructor that throws runs no destructor of its own, only its members'.
  class STANDALONE_SWITCH {
   public:
    STANDALONE_SWITCH() = default;
    STANDALONE_SWITCH(const STANDALONE_SWITCH&) = delete;
    STANDALONE_SWITCH& operator=(const STANDALONE_SWITCH&) = delete;
    ~STANDALONE_SWITCH();
    void save(bool quiet);
    bool saved() const { return m_saved; }

   private:
    bool m_armed = false;
    bool m_saved = false;
  };

  KESTRO_BITSTREAM_ANALYZER(const BYTE* data, DWORD size, std::string family, DWORD thread_count,
                            bool analyze_as_bitstream, bool repair, bool strict_mfest, bool quiet,
                            bool keep_bytes = true);
  // With `folder`, the bytes are read from the file `name` in it (`file`
  // names it in sentences).
  KESTRO_BITSTREAM_ANALYZER(std::string file, std::string family, DWORD thread_count, bool repair, bool strict_mfest,
                            bool quiet, const RUX_FOLDER* folder = nullptr, const std::string& name = "");
  // analyze_file, with the input read from the file `read_name` in `folder`
  // when that is given, and the output a file of `files` (may be null),
  // staged beside it.
  static void analyze_file_in(std::string input_file, std::string output_file, std::string family, DWORD thread_count,
                              bool repair, bool quiet, BYTE dump_mode, const std::shared_ptr<const RUX_FOLDER>& folder,
                              const std::string& read_name, RUX_WHOLE_FILE_SET* files);

  void check_family();
  // A block of the list: it owns a copy of the `size` bytes at `source`, or
  // has none when the analysis keeps no bytes.
  KESTRO_BITSTREAM_BLOCK listed_block(KESTRO_BISTREAM_BLOCK_TYPE type, const BYTE* source, DWORD size) const;
  void get_bitstream(std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, bool keep_hash_blocks);
  void get_bitstream_info(KESTRO_BITSTREAM_INFO& info) const;
  void get_cmf_info(KESTRO_CMF_INFO& info) const { info.copy_from(&m_cmf_info); }
  void get_cert_info(KESTRO_CERT_INFO& info) const { info.copy_from(&m_cert_info); }
  BYTE get_file_type() const { return m_file_type; }
  DWORD get_hash() const { return m_hash; }
  static DWORD checksum_data(const BYTE* data, DWORD length);
  bool is_first_family() const;

  // Section walk and descriptor checks (kestro_bitstream_analyzer_walk.cpp).
  void analyze_bitstream(const BYTE* data, uint64_t size, DWORD thread_count);
  void get_descriptor_info(const BYTE* descriptor, DWORD& version, DWORD& size, DWORD& cmf_version, std::string& name,
                           std::string& cmf_type);
  void check_descriptor_format(DWORD code, bool cmf);
  void check_cmf_descriptor_format(DWORD format) { check_descriptor_format(format, true); }
  void check_main_descriptor_format(BYTE format) { check_descriptor_format(format, false); }
  void retrieve_bitstream_info(const BYTE* main_descriptor);

  // CMF images (kestro_bitstream_analyzer_cmf.cpp).
  void analyze_cmf_bitstream(const BYTE* data, uint64_t size);
  void verify_cmf_bitstream(const BYTE* data);

  // Certificates (kestro_bitstream_analyzer_cert.cpp).
  void analyze_cert_bitstream(const BYTE* data, uint64_t size);

  // Main sections (kestro_bitstream_analyzer_main.cpp).
  void analyze_main_section(const BYTE* data, uint64_t size, DWORD thread_count);
  // The same, the blocks' digests hashed ahead (kestro_bitstream_analyzer_digests.cpp).
  void check_main_section(const BYTE* data, uint64_t size, DWORD thread_count);
  // False when block 1 of the main section is its first hash block (its
  // digest is the one the main descriptor holds at 0xC0): the description
  // left the signature descriptor out.
  static bool has_signature_descriptor(const BYTE* data, uint64_t size);
  // The main descriptor of a section whose hash chain (and section hash)
  // starts at block `first_hashed`.
  const BYTE* verify_main_descriptor(const BYTE* data, bool data_follow, bool& sha384, std::vector<DWORD>& routings,
                                     uint64_t section_size, uint64_t first_hashed);
  void verify_hash_block(const BYTE* block, std::vector<const BYTE*>& hashes, std::vector<DWORD>& routings,
                         bool sha384);
  void verify_hash(DWORD kind, const BYTE* data, const BYTE* hash_data, DWORD check, DWORD size, bool repairable);
  void verify_hash(bool sha384, const BYTE* data, std::vector<const BYTE*>& hashes, DWORD check, DWORD size,
                   bool repairable);
  static void check_zero_blocks(DWORD firmware, DWORD upgrade, DWORD key, DWORD key_challenge, size_t dc01,
                                DWORD check);

  // The digests of a main section's blocks behind its two descriptor
  // blocks, hashed on a second thread while the calling thread checks the
  // section hash; verify_hash takes a block's digest from there when it has
  // one (kestro_bitstream_analyzer_digests.cpp).
  class AHEAD_DIGESTS;
  // The `length`-byte digest of the `size` bytes at `data` as hashed ahead;
  // null when they were not.
  const BYTE* ahead_digest(const BYTE* data, DWORD size, DWORD length);

  // Signature descriptors (kestro_bitstream_analyzer_signature.cpp).
  DWORD verify_signature(const std::string& name, const BYTE* data, bool repairable, bool check_root_key_hash);
  static std::string get_chain_permission_info(DWORD permission);

  // Firmware images (kestro_bitstream_analyzer_firmware.cpp).
  void analyze_firmware(const BYTE* data, uint64_t size, bool strict_mfest);
  void retrieve_firmware_info(const BYTE* data, uint64_t size);
  std::string get_mfest_string(const BYTE* block);
  void retrieve_mfest_info();
  void verify_firmware(const BYTE* data, std::vector<const BYTE*>& firmware_hashes, bool sha384, DWORD indent);
  void verify_fixed_firmware(const KESTRO_BITSTREAM_BLOCK* blocks, DWORD block_count, DWORD firmware_id, BYTE& sha384,
                             bool compare_id);
  void verify_fixed_upgrade(const KESTRO_BITSTREAM_BLOCK& block, DWORD firmware_id);
  void verify_signed_upgrade(const KESTRO_BITSTREAM_BLOCK& block);
  void get_mfest_info(KESTRO_FIRMWARE_MFEST_INFO& info) const { info.copy_from(&m_mfest_info); }

  // Rebuilds the hash blocks of a section whose hash chain starts at block
  // `first_hashed` (kestro_bitstream_analyzer_repair.cpp).
  void repair_section(std::vector<KESTRO_BITSTREAM_BLOCK>& section, DWORD thread_count, DWORD first_hashed);

  std::string m_family;
  DWORD m_hash = 0;
  STANDALONE_SWITCH m_standalone_exe;
  bool m_repair = false;
  bool m_repair_needed = false;
  bool m_keep_bytes = true;
  BYTE m_file_type = 0;
  std::string m_descriptor_format;
  KESTRO_OWNED_BLOCKS m_bitstream;
  KESTRO_CMF_INFO m_cmf_info;
  KESTRO_CERT_INFO m_cert_info;
  KESTRO_FIRMWARE_MFEST_INFO m_mfest_info;
  // The MFST block of a firmware image as read, so that a repaired image
  // ends with it again.
  std::vector<BYTE> m_mfest_block;
  KESTRO_BITSTREAM_INFO m_bitstream_info;
  // The digests of the main section being checked, while they are hashed.
  AHEAD_DIGESTS* m_ahead = nullptr;
};
