#include "zav_common_zip.h"

#include <zip.h>

#include <cinttypes>
#include <memory>

#include "rux_mem.h"

namespace {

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
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) {
    zip_error_t reason;
    zip_error_init_with_code(&reason, code);
    error = stl_sprintf("Cannot open zip file %s (%s)", path.c_str(), zip_error_strerror(&reason));
    zip_error_fini(&reason);
  }
  return Archive(archive);
}

bool is_folder_entry(const char* name) {
  std::string text(name);
  return !text.empty() && text.back() == '/';
}

// Reads entry `index` whole. The stored size is checked against the bound
// before anything is allocated, and the byte count read must equal it.
std::string read_entry(zip_t* archive, zip_uint64_t index, const std::string& path, ZAV_COMMON_ZIP_FILE& file) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0 ||
      (st.valid & ZIP_STAT_NAME) == 0) {
    return stl_sprintf("Cannot read the directory entry %" PRIu64 " of zip file %s", static_cast<uint64_t>(index),
                       path.c_str());
  }
  file.name = st.name;
  if (st.size > ZAV_COMMON_ZIP::MAX_ENTRY_SIZE) {
    return stl_sprintf("Zip entry %s of %s has %" PRIu64 " bytes, more than the limit of %u bytes", st.name,
                       path.c_str(), static_cast<uint64_t>(st.size), ZAV_COMMON_ZIP::MAX_ENTRY_SIZE);
  }
  const DWORD size = static_cast<DWORD>(st.size);
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) {
    return stl_sprintf("Cannot open zip entry %s of %s (%s)", st.name, path.c_str(), zip_strerror(archive));
  }
  std::unique_ptr<BYTE[]> data(size > 0 ? new BYTE[size] : nullptr);
  uint64_t done = 0;
  while (done < size) {
    zip_int64_t got = zip_fread(entry.get(), data.get() + done, size - done);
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
  file.data = data.release();
  return std::string();
}

}  // namespace

std::string ZAV_COMMON_ZIP::get_files(const std::string& path, std::vector<ZAV_COMMON_ZIP_FILE*>& files) {
  std::string error;
  Archive archive = open_archive(path, error);
  if (!archive) return error;
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<ZAV_COMMON_ZIP_FILE*> read;
  for (zip_int64_t i = 0; i < count && error.empty(); ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (name != nullptr && is_folder_entry(name)) continue;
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

std::string ZAV_COMMON_ZIP::get_file(const std::string& path, ZAV_COMMON_ZIP_FILE& file) {
  file.size = 0;
  file.data = nullptr;
  std::string error;
  Archive archive = open_archive(path, error);
  if (!archive) return error;
  zip_int64_t index = zip_name_locate(archive.get(), file.name.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return stl_sprintf("Zip file %s has no file %s", path.c_str(), file.name.c_str());
  ZAV_COMMON_ZIP_FILE read;
  error = read_entry(archive.get(), static_cast<zip_uint64_t>(index), path, read);
  if (!error.empty()) {
    delete[] read.data;
    return error;
  }
  file.size = read.size;
  file.data = read.data;
  return std::string();
}

void ZAV_COMMON_ZIP::delete_files(std::vector<ZAV_COMMON_ZIP_FILE*>& files) {
  for (ZAV_COMMON_ZIP_FILE* file : files) {
    if (file == nullptr) continue;
    delete[] file->data;
    delete file;
  }
  files.clear();
}
