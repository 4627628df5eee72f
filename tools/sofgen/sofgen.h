// sofgen: makes complete design images of the synthetic device set for tests
// and for the command kestro_sofgen. An image is an editable SOFGEN_IMAGE;
// to_bytes encodes it through the design-image stand-in's own encoder, then
// applies the fault knobs. It also makes the firmware of the device set:
// CMF images, firmware images and the official firmware archives. Every
// function that returns a text returns "" on success or an error text, and
// none throws.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "rux_types.h"
#include "zav_options.h"

enum SOFGEN_FILL : DWORD { SOFGEN_FILL_PATTERN = 0, SOFGEN_FILL_ZERO = 1 };

struct SOFGEN_SECTION {
  DWORD id = 0;
  std::string data_name;
  DWORD row = 0, col = 0;
  std::vector<BYTE> data;   // its size is the section size
  bool has_payload = true;  // false: the type is declared, the section left out
};

struct SOFGEN_SECTOR {
  std::string cnt_name, tile_type;
  DWORD x = 0, y = 0;
  bool has_data = true;
  std::vector<SOFGEN_SECTION> sections;
};

struct SOFGEN_VSECTION {
  std::string name;
  DWORD type = 0, subtype = 0;
  std::vector<BYTE> data;
};

struct SOFGEN_BOOTLOADER {
  DWORD address = 0;
  std::vector<BYTE> data;
};

struct SOFGEN_RECORD {
  WORD ptag = 0;
  std::vector<BYTE> data;
};

// Damage that tests ask for; the encoder itself never makes it.
struct SOFGEN_FAULTS {
  bool omit_header_extension = false;
  bool garbage_header_extension = false;  // ptag 54 holds 0xFF 0xFF 0xFF 0xFF, which do not parse
  int header_sector_count_delta = 0;      // written sector_records = true count + delta
  bool drop_device_name_record = false;   // no ptag 2
  bool flip_crc = false;                  // low CRC byte XOR 0xFF
};

class SOFGEN_IMAGE {
 public:
  std::string kind = ".sof";  // ".sof", ".pmsf" or ".dmsf"
  WORD version = 0;
  std::string device_name, creator, text3, text4, comment;
  DWORD pofid = 0, legacy_prog_mode = 0, jtag_user_code = 0;
  std::vector<BYTE> design_hash;
  DWORD swizzler = 1;
  std::vector<SOFGEN_SECTOR> sectors;
  std::optional<PB::OPTIONS> options;          // vsection "OPTIONS" (1, 10) when set
  std::optional<PB::OPTIONS> pr_options;       // vsection "PR_OPTIONS" (1, 11) when set
  std::optional<PB::HANDOFF_HPS> handoff;      // vsection "HANDOFF" (1, 10) when set
  std::vector<SOFGEN_VSECTION> vsections;      // after the three above, in this order
  std::vector<SOFGEN_BOOTLOADER> bootloaders;  // non-empty: one ptag-62 record
  std::vector<SOFGEN_RECORD> extra_records;    // after ptag 62
  SOFGEN_FAULTS faults;

  SOFGEN_SECTOR* find_sector(const std::string& cnt, DWORD x, DWORD y);
  SOFGEN_SECTION* find_section(const std::string& cnt, const std::string& data_name, DWORD x, DWORD y);
  bool remove_sector(const std::string& cnt, DWORD x, DWORD y);
  std::string to_bytes(std::vector<BYTE>& out) const;  // "" or an error text
  std::string write(const std::string& path) const;    // "" or an error text
};

// The default image of a device (PCF or user string) or part (orderable,
// package or programming name), any case.
std::string sofgen_from_device(const std::string& device_or_part, const std::string& kind, SOFGEN_FILL fill,
                               SOFGEN_IMAGE& out);
// data/sofgen/default_options.txt with one tile sector per tile position.
std::string sofgen_default_options(const std::string& device_or_part, PB::OPTIONS& out);
// data/sofgen/default_pr_options.txt.
std::string sofgen_default_pr_options(PB::OPTIONS& out);
// A hand-off message holding the bytes, and an HPS part in the options.
std::string sofgen_set_hps(SOFGEN_IMAGE& image, const std::vector<BYTE>& handoff_binary);
// The meta description of the devices (PCFs or user strings of one family):
// the section layout of each default image, merged in ascending PCF order,
// without payloads, in deterministic wire form.
std::string sofgen_make_meta(const std::vector<std::string>& device_pcfs, std::vector<BYTE>& out);
// Writes the meta description of every device-database folder of the device
// set ("14nm/<folder>/sof_meta.pb", "10nm/<pcf>/sof_meta.pb") under `db_folder`.
std::string sofgen_write_metas(const std::string& db_folder);
// "" when every meta under `db_folder` equals its regeneration byte for
// byte; else one line per file that is missing or differs.
std::string sofgen_check_metas(const std::string& db_folder);
// Recomputes the terminator's CRC-16 after a test patched container bytes.
void sofgen_fix_crc(std::vector<BYTE>& container);

// ---- Firmware

// A CMF image: its descriptor block (magic, format, JTAG id and mask,
// checksums, CRC, digest), the signature block of that block, the section
// descriptor at 0x400 with the fields a run reads, and pattern blocks.
struct SOFGEN_CMF_IMAGE {
  DWORD format = 16;    // descriptor format word at 0x004
  DWORD hash_mode = 1;  // bits 0-1 of the hash word at 0x428
  DWORD cmf_type = 1;   // bits 2-5 of that word
  std::string name = "CMF";
  DWORD jtagid = 0x0345A0DD;
  DWORD jtagid_mask = 0x0FFFFFFF;
  DWORD cmf_version = 0x00170100;  // 0x420
  DWORD datastructure_hash = 0;    // 0x424
  DWORD build_number = 0;          // 0x42C
  DWORD firmware_file_hash = 0;    // 0x430
  DWORD blocks = 3;                // at least 2
};
std::vector<BYTE> sofgen_cmf_image(const SOFGEN_CMF_IMAGE& plan);
// Renews the checksums, CRC and digest of a CMF image's descriptor block and
// its signature block after a test changed the image.
void sofgen_seal_cmf(BYTE* image);

// A firmware image (".fw"): a FIXED action with the digest table of its
// data blocks, the data blocks, optionally an UPGRADE action with its data
// or a combined FIXED-and-UPGRADE block in front, and the MFST block of its
// manifest.
struct SOFGEN_FIRMWARE_IMAGE {
  enum LEAD { FIXED, COMBINED, UPGRADE };
  LEAD lead = FIXED;  // leading hashed blocks: 1, 2 or 3
  std::string name = "fw_main";
  DWORD firmware_id = 7;
  bool sha384 = false;
  std::vector<DWORD> data_routings = {0, 1};  // one data block per entry
  // Manifest lines; an empty text leaves the line out.
  std::string jtagid = "0x0345A0DD";
  std::string pcf_name = "tk5_test";
  std::string pause_points;
  std::string blocks_to_hash = "auto";  // "auto": the number of the lead
  std::string routing_text;             // replaces the derived "DataRouting=" value
};
// A FIXED action of `id` whose table lists the digests of `data`.
std::vector<BYTE> sofgen_fixed_action_block(DWORD id, const std::vector<std::vector<BYTE>>& data, bool sha384);
// The blocks before the MFST block.
std::vector<std::vector<BYTE>> sofgen_firmware_blocks(const SOFGEN_FIRMWARE_IMAGE& plan);
// The manifest text.
std::string sofgen_firmware_manifest(const SOFGEN_FIRMWARE_IMAGE& plan);
// The whole image: the blocks and the MFST block of the manifest.
std::string sofgen_firmware_image(const SOFGEN_FIRMWARE_IMAGE& plan, std::vector<BYTE>& out);

// The official firmware archives of the device set, "<family>.zip" per
// family (normal name): for every device of the family, under
// "<device PCF>/SHA_256/" and "<device PCF>/SHA_384/", its CMF image
// "main.cmf" and the PR firmware "lsm_pr.fw" of write-back runs. Written
// under `folder`, or checked there byte for byte ("" when equal, else one
// line per file that is missing or differs).
std::string sofgen_write_firmware_archives(const std::string& folder);
std::string sofgen_check_firmware_archives(const std::string& folder);
