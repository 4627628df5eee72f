// zav_common zip reading: whole files out of a zip archive, for the firmware
// look-ups of the library.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "rux_types.h"

// One file of an archive. `data` is a new[] buffer of `size` bytes (null when
// the file is empty); whoever holds the record releases it with delete[] or
// through ZAV_COMMON_ZIP::delete_files.
struct ZAV_COMMON_ZIP_FILE {
  std::string name;
  DWORD size = 0;
  BYTE* data = nullptr;
};

class ZAV_COMMON_ZIP {
 public:
  // Firmware files are a few megabytes; an entry above this is refused
  // rather than read into memory.
  static constexpr DWORD MAX_ENTRY_SIZE = 256u * 1024u * 1024u;
  // Firmware is code, tables and signed data: even with runs of padding it
  // inflates to a small multiple of its stored size, while deflate reaches
  // about 1030 to 1 on a run of one byte. An entry above the floor that
  // inflates to more than this many times its stored size is refused from
  // the directory; smaller entries cost little whatever their ratio.
  static constexpr uint32_t MAX_COMPRESSION_RATIO = 200;
  static constexpr uint64_t COMPRESSION_RATIO_FLOOR = uint64_t{1} << 20;
  // What get_files may take from one archive: many entries each under the
  // entry bound must not read until memory runs out. Both are checked from
  // the archive's directory before any entry is read.
  static constexpr uint64_t DEFAULT_MAX_ARCHIVE_BYTES = uint64_t{1} << 30;
  static constexpr uint64_t DEFAULT_MAX_ARCHIVE_ENTRIES = 65536;
  // The bounds in force; a setter given 0 restores the default.
  static uint64_t get_max_archive_bytes();
  static uint64_t get_max_archive_entries();
  static void set_max_archive_bytes(uint64_t bytes);
  static void set_max_archive_entries(uint64_t entries);

  // Reads every file of the archive (folder entries are skipped) into new
  // records appended to `files`, in archive order. Returns an empty text on
  // success, else the reason; on failure nothing is appended. An archive
  // above the archive bounds (counting every directory entry, and the
  // declared sizes of the files) is refused before anything is read.
  static std::string get_files(const std::string& path, std::vector<ZAV_COMMON_ZIP_FILE*>& files);

  // The stand-in's own: the names of the files of the archive (folder
  // entries skipped), in archive order, from its directory alone: nothing is
  // inflated. The directory passes the same checks as for get_files. Returns
  // an empty text on success, else the reason; on failure nothing is
  // appended.
  static std::string get_file_names(const std::string& path, std::vector<std::string>& names);

  // Reads the file named `file.name` (exact, letter case counts) into
  // `file.size` and `file.data`. Returns an empty text on success, else the
  // reason (a missing entry is a failure) with size 0 and data null.
  static std::string get_file(const std::string& path, ZAV_COMMON_ZIP_FILE& file);

  // Releases every record of the list and its data, and empties the list.
  static void delete_files(std::vector<ZAV_COMMON_ZIP_FILE*>& files);
};
