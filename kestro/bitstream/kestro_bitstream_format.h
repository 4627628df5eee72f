// The block model of a configuration bitstream and the algorithms that pack
// its action pieces into 4 KB blocks, chain its digests through hash blocks
// and tell the device in advance on which channel each block arrives.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestro_block_reader.h"
#include "kestro_common.h"
#include "kestro_owned.h"
#include "rux_types.h"

class RUX_WHOLE_FILE;
class RUX_WHOLE_FILE_SET;
// The data channel of a block (VOREN_TK_BLOCK_ROUTING: DC0, DC1, CPU, KEY)
// is the generator's own type; route tables store 0 to 3 in two bits.
#include "zav_voren.h"

class RUX_FOLDER;

// The data type in the low byte of a block type.
enum KESTRO_BITSTREAM_DATA_TYPE : uint32_t {
  KESTRO_BITSTREAM_CMF_DATA = 0,
  KESTRO_BITSTREAM_MAIN_DESCRIPTOR_DATA = 1,
  KESTRO_BITSTREAM_SIGNATURE_DESCRIPTOR_DATA = 2,
  KESTRO_BITSTREAM_FIXED_ACTION_DATA = 3,
  KESTRO_BITSTREAM_FIXED_DATA = 4,
  KESTRO_BITSTREAM_UPGRADE_ACTION_DATA = 5,
  KESTRO_BITSTREAM_UPGRADE_DATA = 6,
  KESTRO_BITSTREAM_KEYS_ACTION_DATA = 7,
  KESTRO_BITSTREAM_KEY_DATA = 8,
  KESTRO_BITSTREAM_KEY_CHALLENGE_ACTION_DATA = 9,
  KESTRO_BITSTREAM_KEY_CHALLENGE_DATA = 10,
  KESTRO_BITSTREAM_HASH_DATA = 11,
  KESTRO_BITSTREAM_ACTION_DATA = 12,
  KESTRO_BITSTREAM_CONFIG_DATA = 13,
  KESTRO_BITSTREAM_SETUP_DATA = 14,
  KESTRO_BITSTREAM_HPS_DATA = 15,
  KESTRO_BITSTREAM_CERT_DATA = 16,
  KESTRO_BITSTREAM_INVALID_DATA = 17
};

// Block type: routing << 16 | hashable << 8 | data type.
enum KESTRO_BISTREAM_BLOCK_TYPE : int32_t {
  KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK = 0x00004,
  KESTRO_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK = 0x0010A,
  KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK = 0x0010D,
  KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK = 0x0010E,
  KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK = 0x0010F,
  KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK = 0x10004,
  KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK = 0x1010D,
  KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK = 0x1010E,
  KESTRO_CPU_BISTREAM_CMF_BLOCK = 0x20000,
  KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK = 0x20001,
  KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK = 0x20002,
  KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK = 0x20004,
  KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK = 0x2000B,
  KESTRO_CPU_BISTREAM_CERT_BLOCK = 0x20010,
  // Only a marker of the encryption data information, never a block type.
  KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK = 0x20011,
  KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK = 0x20103,
  KESTRO_CPU_BISTREAM_UPGRADE_ACTION_BLOCK = 0x20105,
  KESTRO_CPU_BISTREAM_UPGRADE_DATA_BLOCK = 0x20106,
  KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK = 0x20107,
  KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK = 0x20109,
  KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK = 0x2010B,
  KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK = 0x2010C,
  KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK = 0x30108,
  KESTRO_INVALID_BITSTREAM_BLOCK = -1
};

// One block of a section. It does not own its buffers: copies share `data`
// and `hash_data`; the holder of the section releases each `data` once
// through the tracker, and a hashing run releases every `hash_data`.
struct KESTRO_BITSTREAM_BLOCK {
  KESTRO_BITSTREAM_BLOCK(KESTRO_BISTREAM_BLOCK_TYPE type, DWORD size, BYTE* data, bool pause_point, std::string name);
  // Owns a tracked, zero-filled copy of `size` bytes at `source`.
  KESTRO_BITSTREAM_BLOCK(KESTRO_BISTREAM_BLOCK_TYPE type, const BYTE* source, DWORD size);

  // Stores the type and derives data_type, routing and hashable from it.
  void set_type(KESTRO_BISTREAM_BLOCK_TYPE type);

  KESTRO_BISTREAM_BLOCK_TYPE type;
  DWORD size;
  BYTE* data;
  bool pause_point;
  DWORD data_type;
  VOREN_TK_BLOCK_ROUTING routing;
  std::string name;
  bool hashable;
  BYTE* hash_data;
  bool sha384;
};

// Named lists of block types, answered by one table with a row per block
// type (kestro_bitstream_format_block.cpp).
enum class KESTRO_BLOCK_TYPE_SET {
  // A packed firmware file may hold it.
  FIRMWARE_FILE,
  // A packed bitstream section may hold it.
  BITSTREAM_SECTION,
  // A section may hold it when its encryption state is read (an action
  // block that announces groups is checked on its own).
  ENCRYPTION_SECTION,
  // Encryption and decryption move it on unchanged.
  PASSED_THROUGH,
  // A hash block; only the hashing makes one.
  HASH,
  // A key block (keys action, key challenge action and data, key data);
  // only the encryption makes one.
  KEY,
  // Repacking keeps it as one whole block.
  FULL_SIZE_DATA,
  COUNT
};
// True when `type` is on the list `set`; no list holds a value that is no
// block type.
bool kestro_block_type_has(KESTRO_BISTREAM_BLOCK_TYPE type, KESTRO_BLOCK_TYPE_SET set);

// Blocks whose `data` buffers the list owns until they are handed on.
using KESTRO_OWNED_BLOCKS = KESTRO_OWNED_BLOCK_LIST<KESTRO_BITSTREAM_BLOCK>;

// One entry of a section's encryption data information.
struct KESTRO_ENCRYPTION_DATA_INFO {
  KESTRO_ENCRYPTION_DATA_INFO(KESTRO_BISTREAM_BLOCK_TYPE type, DWORD size);
  KESTRO_BISTREAM_BLOCK_TYPE type;
  DWORD size;
};

// One-byte codes of the encryption data information (a copy per unit).
static const std::map<KESTRO_BISTREAM_BLOCK_TYPE, BYTE> M_KESTRO_ENCRYPTION_ENUM_TO_BYTE_MAP = {
    {KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK, 0}, {KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 1},
    {KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, 2}, {KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK, 3},
    {KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK, 4},  {KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK, 5}};

// Names of the data-type codes of a sector-group action.
extern const std::map<DWORD, std::string> M_KESTRO_SECTOR_GROUP_DATA_TYPE_MAP;

// One action of an action block that announces data for the decompressors,
// with the offsets (from the action's first byte) of its 16-byte AES slots.
struct KESTRO_BITSTREAM_AES_INFO {
  DWORD data_type;
  bool aes;
  DWORD block_count;
  BYTE* pointer;
  std::vector<DWORD> offset;
  DWORD action_code;
};

// First words of a CMF image and of a section descriptor.
constexpr DWORD KESTRO_CMF_MAGIC = 0x62294895;
constexpr DWORD KESTRO_DESCRIPTOR_MAGIC = 0x97566593;

// Main descriptor: the section's name (four characters, zero-padded), the
// 16-bit field holding the place of the QSPI flash table, and the most bytes
// that table takes.
constexpr DWORD KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_OFFSET = 0x0C;
constexpr DWORD KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_SIZE = 4;
constexpr DWORD KESTRO_MAIN_DESCRIPTOR_QSPI_TABLE_FIELD = 160;
constexpr DWORD KESTRO_QSPI_TABLE_MAX_SIZE = 208;

// Main descriptor: the word of the first routes, then room for the first
// hash block's digest (SHA-384 at most), written by the assembler and read
// back by the analyser.
constexpr DWORD KESTRO_MAIN_DESCRIPTOR_ROUTES_OFFSET = 0xBC;
constexpr DWORD KESTRO_MAIN_DESCRIPTOR_FIRST_HASH_OFFSET = 0xC0;
constexpr DWORD KESTRO_MAIN_DESCRIPTOR_FIRST_HASH_SIZE = 48;
static_assert(KESTRO_MAIN_DESCRIPTOR_ROUTES_OFFSET + 4 == KESTRO_MAIN_DESCRIPTOR_FIRST_HASH_OFFSET,
              "the first hash follows the routes word");

// Hash block layout: a 16-byte header (action code, action size, digest
// count K, route count R), K digests, then the route table of two bits per
// route, least significant pair first.
constexpr DWORD KESTRO_HASH_BLOCK_CODE_OFFSET = 0;
constexpr DWORD KESTRO_HASH_BLOCK_SIZE_OFFSET = 4;
constexpr DWORD KESTRO_HASH_BLOCK_COUNT_OFFSET = 8;
constexpr DWORD KESTRO_HASH_BLOCK_ROUTE_COUNT_OFFSET = 12;
constexpr DWORD KESTRO_HASH_BLOCK_HEADER_SIZE = 16;
static_assert(KESTRO_HASH_BLOCK_ROUTE_COUNT_OFFSET + 4 == KESTRO_HASH_BLOCK_HEADER_SIZE, "header ends after R");
// Route table: two bits per route, four routes per byte, and the table is
// padded to whole 32-bit words of sixteen routes.
constexpr DWORD KESTRO_HASH_BLOCK_ROUTE_BITS = 2;
constexpr DWORD KESTRO_HASH_BLOCK_ROUTES_PER_BYTE = 8 / KESTRO_HASH_BLOCK_ROUTE_BITS;
constexpr DWORD KESTRO_HASH_BLOCK_ROUTES_PER_WORD = 4 * KESTRO_HASH_BLOCK_ROUTES_PER_BYTE;

// The four header words of a hash block.
struct KESTRO_HASH_BLOCK_HEADER {
  DWORD code;    // action code of HASHES_ACTION
  DWORD size;    // action size in bytes: header, digests and route table
  DWORD count;   // K, digests
  DWORD routes;  // R, routes
};

// Reads the header of a hash block; a block too short for it is refused.
inline KESTRO_HASH_BLOCK_HEADER kestro_read_hash_block_header(const KESTRO_BLOCK_READER& block) {
  return {block.dword(KESTRO_HASH_BLOCK_CODE_OFFSET, "hash block action code"),
          block.dword(KESTRO_HASH_BLOCK_SIZE_OFFSET, "hash block action size"),
          block.dword(KESTRO_HASH_BLOCK_COUNT_OFFSET, "hash block digest count"),
          block.dword(KESTRO_HASH_BLOCK_ROUTE_COUNT_OFFSET, "hash block route count")};
}
// Writes the header into the first KESTRO_HASH_BLOCK_HEADER_SIZE bytes.
inline void kestro_write_hash_block_header(BYTE* data, const KESTRO_HASH_BLOCK_HEADER& header) {
  put_dword(data + KESTRO_HASH_BLOCK_CODE_OFFSET, header.code);
  put_dword(data + KESTRO_HASH_BLOCK_SIZE_OFFSET, header.size);
  put_dword(data + KESTRO_HASH_BLOCK_COUNT_OFFSET, header.count);
  put_dword(data + KESTRO_HASH_BLOCK_ROUTE_COUNT_OFFSET, header.routes);
}
// Byte offset of digest slot `slot`; with slot = K, the route table's.
inline uint64_t kestro_hash_block_digest_offset(uint64_t slot, uint64_t digest_size) {
  return KESTRO_HASH_BLOCK_HEADER_SIZE + slot * digest_size;
}
// Bytes that the entries of `routes` routes occupy.
inline uint64_t kestro_hash_block_route_bytes(uint64_t routes) {
  return (routes + KESTRO_HASH_BLOCK_ROUTES_PER_BYTE - 1) / KESTRO_HASH_BLOCK_ROUTES_PER_BYTE;
}
// Bytes of the route table of `routes` routes, padded to whole words.
inline uint64_t kestro_hash_block_route_table_size(uint64_t routes) {
  return (routes + KESTRO_HASH_BLOCK_ROUTES_PER_WORD - 1) / KESTRO_HASH_BLOCK_ROUTES_PER_WORD * 4;
}
// Route `index` of a route table, least significant pair first.
inline DWORD kestro_hash_block_route(const BYTE* table, uint64_t index) {
  const uint32_t shift = KESTRO_HASH_BLOCK_ROUTE_BITS * (index % KESTRO_HASH_BLOCK_ROUTES_PER_BYTE);
  return (table[index / KESTRO_HASH_BLOCK_ROUTES_PER_BYTE] >> shift) & 0x3;
}
// Sets route `index` of a route table to the low two bits of `route`.
inline void kestro_set_hash_block_route(BYTE* table, uint64_t index, DWORD route) {
  const uint32_t shift = KESTRO_HASH_BLOCK_ROUTE_BITS * (index % KESTRO_HASH_BLOCK_ROUTES_PER_BYTE);
  BYTE& entry = table[index / KESTRO_HASH_BLOCK_ROUTES_PER_BYTE];
  entry = static_cast<BYTE>((entry & ~(0x3u << shift)) | ((route & 0x3u) << shift));
}

// One hash kind of a section: its XML enum code, digest size and name. Every
// writer and checker of digests looks the kind up here.
struct KESTRO_BITSTREAM_HASH_KIND {
  DWORD xml_enum;
  DWORD digest_size;
  bool sha384;
  const char* name;
};

// Results of reading a finished bitstream back (filled by the analyser in
// kestro/analysis; copy_from is defined in kestro_bitstream_format_records.cpp).

// What the main sections of a bitstream say about the design.
struct KESTRO_BITSTREAM_INFO {
  std::string opn;     // part number; filled by the public interface, not the analyser
  std::string family;  // likewise
  uint32_t usercode = 0;
  uint32_t checksum = 0;
  uint32_t prog_mode = 0;  // shared option value, 0xFFFFFFFF for an unknown code
  uint32_t hps_dap_split_mode = 0;
  bool skip_conf_done_check = false;
  bool valid = false;
};

// What a certificate says about itself.
struct KESTRO_CERT_INFO {
  bool signed_ = false;  // `signed` is not a usable C++ name
  bool engineering = false;
  uint32_t cmf_version = 0;
  std::string uid;
  std::string name;
  uint32_t flag = 0;
  std::vector<std::string> device_identities;  // at most 8
  void copy_from(const KESTRO_CERT_INFO* info);
};

// What a CMF image says about the firmware's device.
struct KESTRO_CMF_INFO {
  uint32_t cmf_version = 0;
  uint32_t jtagid = 0;
  uint32_t jtagid_mask = 0;
  bool sha384 = false;
  void copy_from(const KESTRO_CMF_INFO* info);
};

// Where the boot loader and the ROM extension lie in a CMF image.
struct KESTRO_ROM_EXT_INFO {
  uint32_t ssbl_offset = 0;
  uint32_t ssbl_length = 0;
  uint32_t rom_ext_offset = 0;
  const uint8_t* rom_ext = nullptr;  // into the caller's CMF image, not owned
  uint32_t rom_ext_length = 0;
  uint32_t rom_ext_header_word = 0;
};

// The manifest of a firmware image.
struct KESTRO_FIRMWARE_MFEST_INFO {
  std::string name;
  uint32_t firmware_id = 0;
  std::string pcf_name;
  uint32_t jtagid = 0;
  uint8_t sha384 = 0;  // 0 SHA-256, 1 SHA-384, 2 no digests
  std::vector<uint32_t> routings;
  std::vector<uint32_t> pause_points;
  uint32_t blocks_to_hash = 0;
  std::string mfest_string;
  void copy_from(const KESTRO_FIRMWARE_MFEST_INFO* info);
};

// The digest workers of one section (defined where sections are hashed).
class KESTRO_HASHING_WORKERS;

class KESTRO_BITSTREAM_FORMAT {
 public:
  // The kind of an XML enum hash code, or null when it names neither.
  static const KESTRO_BITSTREAM_HASH_KIND* get_hash_kind(DWORD hash);
  // The kind whose digest is SHA-384 (true) or SHA-256 (false).
  static const KESTRO_BITSTREAM_HASH_KIND& get_hash_kind(bool sha384);

  // Inserts and fills the hash blocks of a section and returns the routes
  // the main descriptor carries. `hash` is the XML enum code of SHA_256 or
  // SHA_384. On failure the section is left as it was given.
  static std::vector<VOREN_TK_BLOCK_ROUTING> hash_and_route_data(
      std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, DWORD hash, DWORD thread_count, DWORD FIRST_HASH_INSERTION_INDEX,
      DWORD ROUTES_COUNT_TO_SKIP, DWORD BLOCK_SIZE, DWORD MAX_ROUTE_PER_BLOCK, DWORD MAX_SDM_ROUTE_STORE_COUNT,
      DWORD ROUTE_ALIGNEMENT, bool test);

  // Writes the first hash block's digest and the first routes into the main
  // descriptor.
  static void insert_main_descriptor_hash_and_route(std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, DWORD hash,
                                                    std::vector<VOREN_TK_BLOCK_ROUTING> routes,
                                                    DWORD main_descriptor_index, DWORD hash_block_index,
                                                    DWORD hash_offset, DWORD route_offset);

  // First word of the SHA-256 over the blocks from `index` on; 0 when there
  // are none.
  static DWORD get_section_hash(const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, DWORD index);

  // Firmware sections: merges the actions that IF actions cover, reorders
  // the pieces so the CPU actions need as few blocks as possible, and writes
  // the FIXED action's digest table for the blocks as packing will lay them
  // out. `indent` is added to the info offset (0xFFFFFFFF: indent 0). Test
  // mode works on 64-byte blocks with 8-byte table entries.
  static void finalize_firmware(std::vector<KESTRO_BITSTREAM_BLOCK>& firmware, DWORD indent, DWORD hash, bool test);
  // Packs a finalised firmware section into exactly the blocks its table
  // describes.
  static void firmware_resize_and_repack_data(std::vector<KESTRO_BITSTREAM_BLOCK>& firmware, DWORD BLOCK_SIZE);

  // The type of a CPU block read back from a bitstream, from its first
  // action, with what it announces for the blocks behind it. The digest
  // pointers point into `data`.
  static KESTRO_BISTREAM_BLOCK_TYPE retrieve_next_block_info(const BYTE* data, DWORD BLOCK_SIZE,
                                                             std::vector<const BYTE*>& firmware_hash_pointers,
                                                             DWORD HASH_BYTE, DWORD& firmware_blocks,
                                                             DWORD& upgrade_blocks, DWORD& key_blocks,
                                                             DWORD& key_challenge_blocks,
                                                             std::vector<KESTRO_BITSTREAM_AES_INFO>& aes_info);

  // Reorders the bits of one sector's data (`size` bits) in place after the
  // pattern of its sector type; `direction` false undoes it.
  static void apply_swizzle_data(BYTE** data, DWORD size, bool direction, DWORD data_index, std::string type_name,
                                 std::string family, std::string device);
  // Exchanges two bits, both below `max_bit`.
  static void swizzle_data(BYTE* data, uint64_t bit0, uint64_t bit1, uint64_t max_bit);
  // Copies `count` bits upward from `src` to `dest`, one at a time.
  static void copy_data(BYTE* data, uint64_t src, uint64_t dest, uint64_t count, uint64_t max_bit);

  // Writes the payloads of the blocks, in order, to an ".rbf" file: a new
  // file in place of the old one, or appended to it.
  static void write_rbf(std::string file_name, const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream,
                        bool append = false);
  // The same new file as a file of `files`, staged there and renamed into
  // place with the set's other files by its commit; the staged file, for a
  // read-back by its temporary name in its folder.
  static const RUX_WHOLE_FILE& stage_rbf(std::string file_name, const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream,
                                         RUX_WHOLE_FILE_SET& files);

  // Bytes that the missing AES slots would add to the actions of an action
  // block; lists the sector-group, set-up and HPS actions when asked.
  static DWORD analyze_aes_info(const KESTRO_BITSTREAM_BLOCK& block, bool bitmap,
                                std::vector<KESTRO_BITSTREAM_AES_INFO>* aes_info);

  // Packs action pieces into full action blocks, leaving room for AES slots.
  static void bitstream_resize_and_repack_data(std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, bool keep_open,
                                               DWORD BLOCK_SIZE, bool no_reserve);

  // Writes one block of a section as ".dat" text (a CMF section or a
  // certificate 4 KB by 4 KB), titled "Block #<counter> (<kind>) - Routing:
  // <channel>" and commented by the decoder of its kind; advances the
  // counter by one per 4 KB. `hash_byte_size` is 32 or 48. The namer and its
  // context (both may be null) go to the action-block comments.
  static void debug_bitstream(FILE* output, const KESTRO_BITSTREAM_BLOCK& block, unsigned long& block_index,
                              unsigned long hash_byte_size, std::string family, KESTRO_CNOC_NAME_CALLBACK callback,
                              void* context);

 private:
  static void hash_data_update_route(std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, DWORD HASH_BYTE,
                                     DWORD ROUTES_COUNT_TO_SKIP, DWORD MAX_ROUTE_PER_BLOCK,
                                     DWORD MAX_SDM_ROUTE_STORE_COUNT, DWORD ROUTE_ALIGNEMENT, bool test);
  static void hash_data_update_hash(std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, DWORD hash, DWORD thread_count,
                                    DWORD HASH_COUNT_PER_BLOCK, bool several_hash_blocks, bool test,
                                    KESTRO_HASHING_WORKERS* workers = nullptr);
  static void multithread_hash_calculation(std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, DWORD hash,
                                           DWORD thread_count);
  static DWORD get_hashasble_count(const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, DWORD index);
  static bool make_sure_all_previous_cpu_is_marked(const std::vector<bool>& flags, DWORD n);

  // Steps of the firmware finalisation and packing.
  static void check_fixed_action_in_firmware(const std::vector<KESTRO_BITSTREAM_BLOCK>& firmware, DWORD BLOCK_SIZE,
                                             bool test);
  static void manager_if_blocks(std::vector<KESTRO_BITSTREAM_BLOCK>& firmware, DWORD BLOCK_SIZE);
  static DWORD get_firmware_track(const std::vector<KESTRO_BITSTREAM_BLOCK>& firmware, DWORD BLOCK_SIZE, bool test);
  static DWORD static_optimize_firmware(std::vector<KESTRO_BITSTREAM_BLOCK>& firmware, DWORD BLOCK_SIZE, bool test);
  static DWORD copy_first_two_firmware_track(const std::vector<KESTRO_BITSTREAM_BLOCK>& source,
                                             std::vector<bool>& taken, std::vector<KESTRO_BITSTREAM_BLOCK>& firmware);
  static bool dynamic_optimize_firmware(std::vector<KESTRO_BITSTREAM_BLOCK>& firmware, DWORD BLOCK_SIZE,
                                        DWORD HASH_BYTE);
  static DWORD copy_first_bitstream_track(const std::vector<KESTRO_BITSTREAM_BLOCK>& source, std::vector<bool>& taken,
                                          std::vector<KESTRO_BITSTREAM_BLOCK>& firmware, DWORD reserved,
                                          DWORD BLOCK_SIZE, DWORD& fill);
  static DWORD calculate_firmware_4k_block(const std::vector<KESTRO_BITSTREAM_BLOCK>& firmware, DWORD extra,
                                           DWORD BLOCK_SIZE);
  static void firmware_update_fixed_action(std::vector<KESTRO_BITSTREAM_BLOCK>& firmware, DWORD hash, DWORD indent,
                                           DWORD BLOCK_SIZE, DWORD HASH_BYTE, bool test);
  static void firmware_update_fixed_action(const BYTE* block, BYTE* slot, DWORD hash, bool test, DWORD block_index);
  // The 32768 per-bit names of a main descriptor of the family, from the
  // family's option-bit list; the caller owns the tracked array.
  static std::string* get_pcf_main_descriptor(std::string family);
  // Comments of a signature descriptor behind the descriptor `descriptor_name`
  // ("Main Descriptor", "CMF", "CERT"); checks every chain on the way.
  static std::string* debug_signature_bitstream(const BYTE* data, std::string descriptor_name, std::string family);
};

// The worker of a hashing thread: stores the digest of one block (argument:
// the block). Returns 0.
int hash_block_thread_callback(void* block);
