/*
 * Reads whole files, or only their names, out of a zip archive through libzip, and refuses
 * oversized or over-compressed content from the archive's directory before anything is inflated.
 * get_files and get_file_names open the archive with open_archive and run check_archive_bounds
 * over every entry. They then walk the entries in index order, skipping names that end in '/'.
 * get_files reads each entry through read_entry, which runs stat_entry again on the entry it
 * opens. get_file goes straight to one named entry, so only the per-entry checks of stat_entry
 * apply to it. The two archive bounds live in process-wide atomics that check_archive_bounds reads
 * once per call.
 */
#include "zav_common_zip.h"

#include <zip.h>

#include <atomic>
#include <cinttypes>
#include <memory>

#include "rux_mem.h"

namespace {

// zip_discard closes the archive without writing anything back, which matches an archive opened
// with ZIP_RDONLY.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// Opens the archive read-only; the reason of a failure goes to `error`.
Archive open_archive(const std::string& path, std::string& error) {
  int code = 0;
  // On failure libzip returns null and puts its error code in `code`; callers test the empty
  // Archive this function then returns.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) {
    zip_error_t reason;
    zip_error_init_with_code(&reason, code);
    error = stl_sprintf("Cannot open zip file %s (%s)", path.c_str(), zip_error_strerror(&reason));
    zip_error_fini(&reason);
  }
  return Archive(archive);
}

// Folder entries are marked by a trailing slash; an empty name counts as a file.
bool is_folder_entry(const char* name) {
  std::string text(name);
  return !text.empty() && text.back() == '/';
}

// Atomic so that a setter on one thread and a reader on another each see a whole value; both start
// at the header defaults.
std::atomic<uint64_t> g_max_archive_bytes{ZAV_COMMON_ZIP::DEFAULT_MAX_ARCHIVE_BYTES};
std::atomic<uint64_t> g_max_archive_entries{ZAV_COMMON_ZIP::DEFAULT_MAX_ARCHIVE_ENTRIES};

// The directory record of entry `index`, with its size checked against the
// entry bound; an empty text when it may be read.
std::string stat_entry(zip_t* archive, zip_uint64_t index, const std::string& path, zip_stat_t& st) {
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0 ||
      (st.valid & ZIP_STAT_NAME) == 0) {
    return stl_sprintf("Cannot read the directory entry %" PRIu64 " of zip file %s", static_cast<uint64_t>(index),
                       path.c_str());
  }
  // Checked before read_entry casts the size to DWORD, so the cast keeps every byte count.
  if (st.size > ZAV_COMMON_ZIP::MAX_ENTRY_SIZE) {
    return stl_sprintf("Zip entry %s of %s has %" PRIu64 " bytes, more than the limit of %u bytes", st.name,
                       path.c_str(), static_cast<uint64_t>(st.size), ZAV_COMMON_ZIP::MAX_ENTRY_SIZE);
  }
  // More than ratio x stored, written so that nothing can wrap.
  const uint64_t stored = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? static_cast<uint64_t>(st.comp_size) : 0;
  // Example with ratio 200: an entry of 2,000,001 bytes is refused when stored <= (2,000,000)/200
  // = 10,000, that is, when it inflates to more than 200 times its stored size. Dividing avoids
  // multiplying stored by the ratio. A missing compressed size counts as 0, which refuses any
  // entry above the floor.
  if (st.size > ZAV_COMMON_ZIP::COMPRESSION_RATIO_FLOOR &&
      stored <= (st.size - 1) / ZAV_COMMON_ZIP::MAX_COMPRESSION_RATIO) {
    return stl_sprintf(
        "Zip entry %s of %s inflates from %" PRIu64 " to %" PRIu64 " bytes, more than %u times its stored size",
        st.name, path.c_str(), stored, static_cast<uint64_t>(st.size), ZAV_COMMON_ZIP::MAX_COMPRESSION_RATIO);
  }
  return std::string();
}

// The whole archive against the archive bounds, from its directory alone.
std::string check_archive_bounds(zip_t* archive, const std::string& path) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  const uint64_t max_entries = ZAV_COMMON_ZIP::get_max_archive_entries();
  // A negative count is libzip's failure signal and gets the same refusal. The count includes
  // folder entries, while the byte sum below skips them.
  if (count < 0 || static_cast<uint64_t>(count) > max_entries) {
    return stl_sprintf("Zip file %s has %" PRId64 " entries, more than the limit of %" PRIu64 " entries", path.c_str(),
                       static_cast<int64_t>(count), max_entries);
  }
  const uint64_t max_bytes = ZAV_COMMON_ZIP::get_max_archive_bytes();
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    // A null name is not skipped; it goes on to stat_entry.
    if (name != nullptr && is_folder_entry(name)) continue;
    zip_stat_t st;
    std::string error = stat_entry(archive, static_cast<zip_uint64_t>(i), path, st);
    if (!error.empty()) return error;
    // Compared before adding, so the sum cannot wrap.
    if (st.size > max_bytes - total) {
      return stl_sprintf("Zip file %s holds more than the limit of %" PRIu64 " bytes (entry %s reaches %" PRIu64
                         " bytes)",
                         path.c_str(), max_bytes, st.name, total + static_cast<uint64_t>(st.size));
    }
    total += st.size;
  }
  return std::string();
}

// Reads entry `index` whole. The stored size is checked against the bound
// before anything is allocated, and the byte count read must equal it.
std::string read_entry(zip_t* archive, zip_uint64_t index, const std::string& path, ZAV_COMMON_ZIP_FILE& file) {
  zip_stat_t st;
  std::string error = stat_entry(archive, index, path, st);
  if (!error.empty()) return error;
  file.name = st.name;
  const DWORD size = static_cast<DWORD>(st.size);
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) {
    return stl_sprintf("Cannot open zip entry %s of %s (%s)", st.name, path.c_str(), zip_strerror(archive));
  }
  // An empty entry keeps data null, as the header promises, instead of a zero-length new[].
  std::unique_ptr<BYTE[]> data(size > 0 ? new BYTE[size] : nullptr);
  uint64_t done = 0;
  while (done < size) {
    zip_int64_t got = zip_fread(entry.get(), data.get() + done, size - done);
    // A short or failed read ends the loop; the check below turns a short count into a failure.
    if (got <= 0) break;
    done += static_cast<uint64_t>(got);
  }
  // One more read must find the end: it also makes the reader check the CRC.
  BYTE extra = 0;
  zip_int64_t tail = done == size ? zip_fread(entry.get(), &extra, 1) : -1;
  if (done != size || tail != 0) {
    return stl_sprintf("Failed to read zip entry %s of %s (%s)", st.name, path.c_str(), zip_file_strerror(entry.get()));
  }
  file.size = size;
  // The buffer passes to `file` only here; on any earlier return the unique_ptr frees it.
  file.data = data.release();
  return std::string();
}

}  // namespace

std::string ZAV_COMMON_ZIP::get_files(const std::string& path, std::vector<ZAV_COMMON_ZIP_FILE*>& files) {
  std::string error;
  Archive archive = open_archive(path, error);
  if (!archive) return error;
  error = check_archive_bounds(archive.get(), path);
  if (!error.empty()) return error;
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  // Records collect in a local list so that a failure part way leaves `files` untouched while the
  // records already read are freed.
  std::vector<ZAV_COMMON_ZIP_FILE*> read;
  for (zip_int64_t i = 0; i < count && error.empty(); ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (name != nullptr && is_folder_entry(name)) continue;
    // The unique_ptr frees the record when read_entry fails.
    std::unique_ptr<ZAV_COMMON_ZIP_FILE> file(new ZAV_COMMON_ZIP_FILE());
    error = read_entry(archive.get(), static_cast<zip_uint64_t>(i), path, *file);
    if (error.empty()) read.push_back(file.release());
  }
  if (!error.empty()) {
    delete_files(read);
    return error;
  }
  files.insert(files.end(), read.begin(), read.end());
  return std::string();
}

std::string ZAV_COMMON_ZIP::get_file_names(const std::string& path, std::vector<std::string>& names) {
  std::string error;
  Archive archive = open_archive(path, error);
  if (!archive) return error;
  error = check_archive_bounds(archive.get(), path);
  if (!error.empty()) return error;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<std::string> found;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    // Unlike in check_archive_bounds, an unreadable name here fails the whole listing.
    if (name == nullptr) {
      return stl_sprintf("Cannot read the directory entry %" PRIu64 " of zip file %s", static_cast<uint64_t>(i),
                         path.c_str());
    }
    if (!is_folder_entry(name)) found.push_back(name);
  }
  names.insert(names.end(), found.begin(), found.end());
  return std::string();
}

std::string ZAV_COMMON_ZIP::get_file(const std::string& path, ZAV_COMMON_ZIP_FILE& file) {
  // Cleared first so that every failure return leaves size 0 and data null.
  file.size = 0;
  file.data = nullptr;
  std::string error;
  Archive archive = open_archive(path, error);
  if (!archive) return error;
  // ZIP_FL_ENC_RAW compares the name bytes unconverted, and without a case-folding flag the match
  // is exact.
  zip_int64_t index = zip_name_locate(archive.get(), file.name.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return stl_sprintf("Zip file %s has no file %s", path.c_str(), file.name.c_str());
  ZAV_COMMON_ZIP_FILE read;
  error = read_entry(archive.get(), static_cast<zip_uint64_t>(index), path, read);
  if (!error.empty()) {
    // read_entry hands over its buffer only on success, so read.data is null here.
    delete[] read.data;
    return error;
  }
  file.size = read.size;
  file.data = read.data;
  return std::string();
}

// Null entries are skipped; each buffer came from new[], so it is released with delete[] before
// its record is deleted.
void ZAV_COMMON_ZIP::delete_files(std::vector<ZAV_COMMON_ZIP_FILE*>& files) {
  for (ZAV_COMMON_ZIP_FILE* file : files) {
    if (file == nullptr) continue;
    delete[] file->data;
    delete file;
  }
  files.clear();
}

uint64_t ZAV_COMMON_ZIP::get_max_archive_bytes() { return g_max_archive_bytes.load(); }

uint64_t ZAV_COMMON_ZIP::get_max_archive_entries() { return g_max_archive_entries.load(); }

void ZAV_COMMON_ZIP::set_max_archive_bytes(uint64_t bytes) {
  // A bound of 0 would refuse every archive holding a nonempty file, so 0 restores the default
  // instead.
  g_max_archive_bytes.store(bytes == 0 ? DEFAULT_MAX_ARCHIVE_BYTES : bytes);
}

void ZAV_COMMON_ZIP::set_max_archive_entries(uint64_t entries) {
  g_max_archive_entries.store(entries == 0 ? DEFAULT_MAX_ARCHIVE_ENTRIES : entries);
}
