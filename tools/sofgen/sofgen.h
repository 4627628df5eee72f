// sofgen: makes complete design images of the synthetic device set for tests
// and for the command kestro_sofgen. An image is an editable SOFGEN_IMAGE;
// to_bytes encodes it through the design-image stand-in's own encoder, then
// applies the fault knobs. Every function returns "" on success or an error
// text, and none throws.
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
