// Firmware of a run: where it comes from (sources and official zips), whether
// a CMF image suits the device, names of known firmware files, the updater
// device table, and the manifest of ".fw" images.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "kestro.h"
#include "kestro_common.h"
#include "rux_types.h"
#include "zav_common_zip.h"

// The file list of one official firmware kind, filled from its zip on first
// use. The list belongs to the owner of the map.
struct KESTRO_FW_FILES_MAP {
  std::string description;
  std::vector<ZAV_COMMON_ZIP_FILE*>* files;
};

// Source kind ("PROD", "TEST", "SECURE", "DEBUG") to its file list.
typedef std::map<std::string, KESTRO_FW_FILES_MAP> KESTRO_FW_FILES;

// Delivers the bytes of one firmware file: (source, firmware path, extension,
// size out, user data) to a tracked new[] buffer, or null with size 0.
typedef BYTE* (*KESTRO_GET_FIRMWARE_CALLBACK)(std::string source, std::string firmware_path, std::string extension,
                                              DWORD& size, void* user_data);

// MFST block, the last block of a ".fw" image: a zero word, the tag, the text
// length, the manifest text, zero fill to the end of the block. Written by
// write_out_mfest and read back by the firmware analysis.
constexpr uint32_t KESTRO_MFST_TAG_OFFSET = 4;
constexpr uint32_t KESTRO_MFST_TAG_SIZE = 4;
constexpr const char KESTRO_MFST_TAG[] = "MFST";
constexpr uint32_t KESTRO_MFST_LENGTH_OFFSET = 8;
constexpr uint32_t KESTRO_MFST_TEXT_OFFSET = 12;
static_assert(KESTRO_MFST_TAG_OFFSET + KESTRO_MFST_TAG_SIZE == KESTRO_MFST_LENGTH_OFFSET, "length follows the tag");
static_assert(KESTRO_MFST_TEXT_OFFSET == KESTRO_MFST_LENGTH_OFFSET + 4, "text follows the length");

enum KESTRO_FW_ALLOW { KESTRO_FW_EXPIRES = 0, KESTRO_ALLOWS_FW = 1, KESTRO_SKIPS_CHECK = 2 };

// One compatibility entry: the data-structure hashes it stands for.
struct KESTRO_FW_COMPATIBLE_INFO {
  KESTRO_FW_COMPATIBLE_INFO(const std::vector<QWORD>& hashes, KESTRO_FW_ALLOW allow, const std::string& note);
  std::vector<QWORD> hashes;
  std::string hash_text;
  KESTRO_FW_ALLOW allow;
  std::string note;
};

typedef std::vector<KESTRO_FW_COMPATIBLE_INFO> KESTRO_FW_COMPATIBLE_LIST;

// One row of the updater device table.
struct KESTRO_FW_UPDATER_INFO {
  std::string device;
  DWORD jtagid;
  DWORD jtagmask;
};

class KESTRO_COMMON_FIRMWARE {
 public:
  // --- sources and official zips
  static std::string get_cmf_firmware_source(std::string source, std::string device, std::string family, bool print);
  static std::string get_official_firmware_zip_path(std::string type, std::string device, std::string family);
  // The same look-up without the error: empty when no archive of the kind
  // exists (`last_tried`, may be null, receives the last path looked at).
  static std::string find_official_firmware_zip_path(std::string type, std::string device, std::string family,
                                                     std::string* last_tried);
  static KESTRO_FW_FILES_MAP* get_firmware_files(KESTRO_FW_FILES& files_map, std::string kind);
  static BYTE* get_zip_firmware(KESTRO_FW_FILES& files_map, std::string device, std::string family, std::string source,
                                std::string name, DWORD& size);
  static BYTE* get_firmware(KESTRO_FW_FILES& files_map, std::string keyword, std::string source,
                            std::string firmware_path, KESTRO_GET_FIRMWARE_CALLBACK caller_get_firmware, DWORD& size,
                            DWORD indent, void* user_data);

  // Release shares of the descriptor form "site=,type=,version=,build=": each
  // site's root is <root>/<site> below this folder. The default is the
  // environment value KESTRO_RELEASE_SHARE_ROOT (empty when unset: no share
  // is reachable). An empty text given here returns to that default.
  static void set_release_share_root(const std::string& folder);
  static std::string get_release_share_root();
  static const std::vector<std::string>& get_release_share_sites();

  // --- compatibility and names
  static void check_firmware_compatible(std::vector<KESTRO_MSG>* messages, DWORD hash, bool bypass, std::string device,
                                        std::string family);
  // The check over one given entry list; check_firmware_compatible hands it
  // the built-in list of the device or family.
  static void check_firmware_compatible_list(std::vector<KESTRO_MSG>* messages, DWORD hash, bool bypass,
                                             const std::string& device, const std::string& family,
                                             const KESTRO_FW_COMPATIBLE_LIST* list);
  static std::string get_firmware_from_hashname(std::string digest);

  // Keyword of the external hash list's encoding; default "QWERTYLOCK", or
  // the environment value KESTRO_HASH_LIST_KEYWORD. An empty text given
  // here returns to that default.
  static void set_hash_list_keyword(const std::string& keyword);
  static std::string get_hash_list_keyword();

  // --- updater device table
  static std::string get_device(std::string family, DWORD jtagid, DWORD mask, bool use_row_mask, bool allow_missing);
  static DWORD get_jtagid(std::string family, std::string device);

  // --- manifest
  static void write_out_mfest(std::string firmware_path, std::string mfest_string);
  static void hack_mfest_string(std::string& mfest_string, std::string field, DWORD value, BYTE action);

  // Built at load, read-only afterwards.
  static const std::map<std::string, KESTRO_FW_COMPATIBLE_LIST> M_KESTRO_FW_COMPATIBLE_MAP;
  static const std::map<std::string, std::string> M_KESTRO_FW_HASHNAME_MAP;
  static const std::map<std::string, std::vector<KESTRO_FW_UPDATER_INFO>> M_BITSTREAM_FIRMWARE_UPDATER_DATABASE;

 private:
  static bool check_external_datastructure_hash(std::vector<KESTRO_MSG>* messages, DWORD hash, std::string family);
  static const KESTRO_FW_COMPATIBLE_LIST* get_firmware_compatible_check_list(std::string device, std::string family);
};

// What the family assembler supplies to the firmware look-ups: the files map
// of the four official kinds and the callback that reads a firmware file out
// of the source's zip. The assembler owns one per run.
class KESTRO_FIRMWARE_CONTEXT {
 public:
  // hash_algorithm is the hash's enum name, "SHA_256" or "SHA_384"; args
  // (may be null) is the run's argument list, read for
  // "cmf_firmware_source".
  KESTRO_FIRMWARE_CONTEXT(const std::string& device_pcf, const std::string& family_pcf,
                          const std::string& hash_algorithm, const KESTRO_CMD_ARG* args);
  ~KESTRO_FIRMWARE_CONTEXT();
  KESTRO_FIRMWARE_CONTEXT(const KESTRO_FIRMWARE_CONTEXT&) = delete;
  KESTRO_FIRMWARE_CONTEXT& operator=(const KESTRO_FIRMWARE_CONTEXT&) = delete;

  KESTRO_FW_FILES& files_map() { return m_fw_files; }

  // The callback handed to get_firmware, with the context as user data.
  static BYTE* caller_get_firmware(std::string source, std::string firmware_path, std::string extension, DWORD& size,
                                   void* user_data);

 private:
  std::string m_device_pcf;
  std::string m_family_pcf;
  std::string m_hash_algorithm;
  const KESTRO_CMD_ARG* m_args;
  KESTRO_FW_FILES m_fw_files;
  std::vector<ZAV_COMMON_ZIP_FILE*> m_lists[4];
};
