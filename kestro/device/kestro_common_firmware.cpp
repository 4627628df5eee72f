/*
 * Resolves where a run's firmware comes from and reads single firmware files out of zip archives.
 * A source text is taken as a zip path, then as one of the official kinds resolved under the
 * programmer folders, and otherwise as a four-field release share descriptor resolved under a root
 * from set_release_share_root or the environment. get_firmware checks the keyword and source and
 * calls back into the caller; KESTRO_FIRMWARE_CONTEXT::caller_get_firmware builds the entry name
 * and calls get_zip_firmware. An official kind's archive is read whole on its first request into
 * the context's list for that kind, while a customer zip is read one entry per call. Every
 * returned buffer is a tracked copy with one trailing zero byte.
 */
#include "kestro_common_firmware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kestro_info.h"
#include "rux_fio.h"
#include "zav_common.h"

namespace {

MEM_INITIALIZER g_mem_initializer("KESTRO");

// Office sites whose release shares a descriptor may name. The codes are our
// own; each site's share is the folder <release share root>/<code>.
const std::vector<std::string> RELEASE_SHARE_SITES = {"nhv", "sbr", "etl", "wmr", "ctr"};
// Accepted type= values; only "romb" uses the "current.windows" folder when build=current.
const std::vector<std::string> RELEASE_TYPES = {"tavironkit", "rombkit", "romb"};
const std::vector<std::string> OFFICIAL_KINDS = {"PROD", "TEST", "SECURE", "DEBUG"};
const std::vector<std::string> FIRMWARE_KEYWORDS = {"CMF", "Firmware"};
const std::vector<std::string> ZIP_EXTENSION = {".zip"};
// Ends with '/', so a zip file name is appended straight after it in release_share_zip.
const char* const FIRMWARE_BELOW_BUILD = "windows64/taviron/common/devinfo/programmer/firmware/";

// Tells an explicitly set root apart from the environment default; setting an empty folder clears
// it.
bool g_share_root_set = false;
std::string g_share_root;

// A piece that becomes part of a path must stay one folder or file name.
void check_path_piece(const char* what, const std::string& piece) {
  KESTRO_CHECK_MSG(KESTRO_COMMON::is_safe_path_piece(piece), "Firmware %s \"%s\" must not contain '/', '\\' or \"..\"",
                   what, piece.c_str());
}

// "<prefix><value>" with a non-empty value, else false.
bool cut_prefix(const std::string& piece, const std::string& prefix, std::string& value) {
  // The piece must be longer than the prefix, so a bare "site=" fails; "build=current" yields
  // "current".
  if (piece.size() <= prefix.size() || piece.compare(0, prefix.size(), prefix) != 0) return false;
  value = piece.substr(prefix.size());
  return true;
}

// The zip that a release descriptor names, or empty when the source is no
// descriptor.
std::string release_share_zip(const std::string& source, const std::string& device, const std::string& family) {
  // Only exactly four comma-separated pieces in the fixed order site, type, version, build count
  // as a descriptor.
  std::vector<std::string> pieces = ZAV_COMMON::split_string(source, ",", false, true, 0xFFFFFFFF, {}, "", true);
  std::string site, type, version, build;
  if (pieces.size() != 4 || !cut_prefix(pieces[0], "site=", site) || !cut_prefix(pieces[1], "type=", type) ||
      !cut_prefix(pieces[2], "version=", version) || !cut_prefix(pieces[3], "build=", build)) {
    // Empty means "not a descriptor", and get_cmf_firmware_source then returns empty as well.
    return std::string();
  }
  // Past this point the text is a descriptor, so an unknown site or type fails the check instead
  // of returning empty.
  KESTRO_CHECK(ZAV_COMMON::compare_strings(site, RELEASE_SHARE_SITES, true));
  KESTRO_CHECK(ZAV_COMMON::compare_strings(type, RELEASE_TYPES, true));
  // Every value that becomes a folder or file name is checked to be one path component.
  check_path_piece("version", version);
  check_path_piece("build", build);
  check_path_piece("family", family);
  check_path_piece("device", device);
  std::string root = KESTRO_COMMON_FIRMWARE::get_release_share_root();
  KESTRO_CHECK_MSG(!root.empty(), "No release share root is set for site %s", site.c_str());
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  root += "/" + site;

  std::string folder;
  // Example: root "/r" with site=nhv,type=romb,version=5.1,build=current gives
  // "/r/nhv/romb/5.1/current.windows/" plus the firmware folder; other types use
  // "current.windows64.release", and a named build uses its own folder.
  if (build == "current" && type == "romb") {
    folder =
        stl_sprintf("%s/%s/%s/current.windows/%s", root.c_str(), type.c_str(), version.c_str(), FIRMWARE_BELOW_BUILD);
  } else if (build == "current") {
    folder = stl_sprintf("%s/%s/%s/current.windows64.release/%s", root.c_str(), type.c_str(), version.c_str(),
                         FIRMWARE_BELOW_BUILD);
  } else {
    folder =
        stl_sprintf("%s/%s/%s/%s/%s", root.c_str(), type.c_str(), version.c_str(), build.c_str(), FIRMWARE_BELOW_BUILD);
  }
  // The device-specific zip "<family>_<device>.zip" is preferred only when it exists; the family
  // zip is returned without any existence check.
  if (!device.empty()) {
    std::string zip = stl_sprintf("%s%s.zip", folder.c_str(), (family + "_" + device).c_str());
    if (FIO_FILE_SYSTEM::exists(zip.c_str())) return zip;
  }
  return stl_sprintf("%s%s.zip", folder.c_str(), family.c_str());
}

// A tracked copy of `size` bytes with one zero byte after them.
BYTE* tracked_copy(const BYTE* data, DWORD size) {
  // The limit is checked before the length is computed; the length is formed in 64 bits so adding
  // one byte cannot wrap a DWORD.
  KESTRO_CHECK_MSG(size <= ZAV_COMMON_ZIP::MAX_ENTRY_SIZE, "Firmware file of %u bytes is above the limit of %u bytes",
                   size, ZAV_COMMON_ZIP::MAX_ENTRY_SIZE);
  const uint64_t length = static_cast<uint64_t>(size) + 1;
  BYTE* buffer = new BYTE[static_cast<size_t>(length)];
  KESTRO_TRACK_ARRAY(buffer);
  memcpy(buffer, data, size);
  // The extra byte is zero; callers receive the size without it.
  buffer[size] = 0;
  return buffer;
}

// The first file of the list named exactly `name`, copied; null when absent.
BYTE* search_files(const std::vector<ZAV_COMMON_ZIP_FILE*>& files, const std::string& name, DWORD& size) {
  for (const ZAV_COMMON_ZIP_FILE* file : files) {
    // Null entries are skipped; with duplicate names the first entry wins.
    if (file == nullptr || file->name != name) continue;
    // A matching entry with no bytes fails the check rather than returning null.
    KESTRO_CHECK(file->size != 0 && file->data != NULL);
    BYTE* buffer = tracked_copy(file->data, file->size);
    size = file->size;
    return buffer;
  }
  // Null leaves size untouched; get_zip_firmware has already set it to 0.
  return nullptr;
}

std::string environment_text(const char* name) {
  const char* value = getenv(name);
  // An unset variable yields an empty text.
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Sources

std::string KESTRO_COMMON_FIRMWARE::get_cmf_firmware_source(std::string source, std::string device, std::string family,
                                                            bool print) {
  std::string result;
  // An empty source resolves to nothing and prints nothing.
  if (source.empty()) return result;
  // The zip test comes first, so a name like "PROD.zip" is a customer zip, not an official kind.
  if (ZAV_COMMON::match_extension(source, ZIP_EXTENSION)) {
    result = source;
  } else if (ZAV_COMMON::compare_strings(source, OFFICIAL_KINDS, false)) {
    result = get_official_firmware_zip_path(source, device, family);
  } else {
    result = release_share_zip(source, device, family);
  }
  // Printed only when a path was resolved.
  if (!result.empty() && print) KESTRO_INFO::print_stdout("CMF Firmware source: " + result);
  return result;
}

std::string KESTRO_COMMON_FIRMWARE::get_official_firmware_zip_path(std::string type, std::string device,
                                                                   std::string family) {
  std::string last_tried;
  // On failure last_tried holds the family-only path, the last candidate tried.
  std::string path = find_official_firmware_zip_path(type, device, family, &last_tried);
  // A missing archive is a missing input, not a fault of the program.
  if (path.empty())
    refuse_bad_input(last_tried, [&] { KESTRO_ERROR("Firmware zip %s does not exist", last_tried.c_str()); });
  return path;
}

std::string KESTRO_COMMON_FIRMWARE::find_official_firmware_zip_path(std::string type, std::string device,
                                                                    std::string family, std::string* last_tried) {
  // Family and device are lowercased for the file names; the kind text itself is not changed.
  stl_tolower(family);
  stl_tolower(device);
  check_path_piece("family", family);
  check_path_piece("device", device);
  std::vector<std::string> candidates;
  // Candidates are tried in order: device-specific, then family. Example: family "Abc", device
  // "X1", kind TEST gives ".../firmware/abc_x1_test.zip", then "abc_test.zip".
  if (!device.empty()) candidates.push_back(family + "_" + device);
  candidates.push_back(family);
  std::string path;
  for (const std::string& candidate : candidates) {
    if (ZAV_COMMON::compare_string(type, "PROD", false)) {
      path = ZAV_COMMON::zav_get_common_programmer() + "firmware/" + candidate + ".zip";
    } else if (ZAV_COMMON::compare_string(type, "TEST", false)) {
      path = ZAV_COMMON::zav_get_unshipped_programmer(true) + "firmware/" + candidate + "_test.zip";
    } else if (ZAV_COMMON::compare_string(type, "SECURE", false)) {
      path = ZAV_COMMON::zav_get_unshipped_programmer(true) + "firmware/" + candidate + "_secure_test.zip";
    } else if (ZAV_COMMON::compare_string(type, "DEBUG", false)) {
      path = ZAV_COMMON::zav_get_unshipped_programmer(true) + "firmware/" + candidate + "_production_debug.zip";
    } else {
      // An unknown kind raises the error on the first candidate.
      KESTRO_ERROR("Unsupported official firware zip type");
    }
    if (FIO_FILE_SYSTEM::exists(path.c_str())) return path;
  }
  // path still holds the last candidate built in the loop.
  if (last_tried != nullptr) *last_tried = path;
  return std::string();
}

KESTRO_FW_FILES_MAP* KESTRO_COMMON_FIRMWARE::get_firmware_files(KESTRO_FW_FILES& files_map, std::string kind) {
  auto i = files_map.find(kind);
  // Exact key look-up; a zip path or descriptor is not a key and gives null.
  return i == files_map.end() ? nullptr : &i->second;
}

BYTE* KESTRO_COMMON_FIRMWARE::get_zip_firmware(KESTRO_FW_FILES& files_map, std::string device, std::string family,
                                               std::string source, std::string name, DWORD& size) {
  KESTRO_CHECK(name.size() > 0);
  size = 0;
  KESTRO_FW_FILES_MAP* fw_files = get_firmware_files(files_map, source);
  // A kind present in the map must carry a list pointer.
  KESTRO_CHECK(fw_files == NULL || fw_files->files != NULL);
  // A present kind with an empty list means no file of that kind has been requested yet.
  if (fw_files != NULL && fw_files->files->empty()) {
    // First file of this kind: the whole official archive is read once and
    // kept for the later requests.
    std::string path = get_official_firmware_zip_path(source, device, family);
    KESTRO_CHECK(FIO_FILE_SYSTEM::exists(path.c_str()));
    // get_files fills the shared list; both a read error and an archive with no files are reported
    // through refuse_bad_input.
    std::string error = ZAV_COMMON_ZIP::get_files(path, *fw_files->files);
    refuse_bad_input(path, [&] {
      KESTRO_CHECK_MSG(error.empty(), "%s", error.c_str());
      KESTRO_CHECK_MSG(!fw_files->files->empty(), "Firmware zip %s holds no files", path.c_str());
    });
    // Later requests for the same kind find the list filled and go straight to the search at the
    // end.
    return search_files(*fw_files->files, name, size);
  }
  // Needs at least one character before ".zip"; official kinds never reach here because a kind
  // with a filled list skips this branch by failing the test.
  if (source.size() >= 5 && source.compare(source.size() - 4, 4, ".zip") == 0) {
    // A customer zip: only this one file is read and nothing is kept.
    ZAV_COMMON_ZIP_FILE file;
    file.name = name;
    std::string error = ZAV_COMMON_ZIP::get_file(source, file);
    // The zip's plain new[] copy, freed however this ends.
    const std::unique_ptr<BYTE[]> unzipped(file.data);
    // A read that reports success but yields no bytes is turned into an error.
    if (error.empty() && (file.size == 0 || file.data == nullptr)) {
      error = stl_sprintf("Firmware %s in zip %s is empty", name.c_str(), source.c_str());
    }
    if (!error.empty()) refuse_bad_input(source, [&] { KESTRO_ERROR("%s", error.c_str()); });
    // The caller gets a tracked copy; the zip's own buffer is released by unzipped.
    BYTE* buffer = tracked_copy(file.data, file.size);
    size = file.size;
    return buffer;
  }
  // Any other source must be an official kind already loaded; a descriptor or unknown text fails
  // this check.
  KESTRO_CHECK(fw_files != NULL && fw_files->files->size() > 0);
  return search_files(*fw_files->files, name, size);
}

BYTE* KESTRO_COMMON_FIRMWARE::get_firmware(KESTRO_FW_FILES& files_map, std::string keyword, std::string source,
                                           std::string firmware_path, KESTRO_GET_FIRMWARE_CALLBACK caller_get_firmware,
                                           DWORD& size, DWORD indent, void* user_data) {
  // The keyword must be "CMF" or "Firmware"; it selects the file extension below.
  KESTRO_CHECK(ZAV_COMMON::compare_strings(keyword, FIRMWARE_KEYWORDS, false));
  KESTRO_CHECK(caller_get_firmware != NULL);
  size = 0;
  // An indent of 0xFFFFFFFF prints at column 0; any other value is shifted by the settings' info
  // offset.
  const DWORD print_indent = indent == 0xFFFFFFFF ? 0 : indent + KESTRO_SETTING_MGR::get_info_offset();
  KESTRO_FW_FILES_MAP* fw_files = get_firmware_files(files_map, source);
  // For an official kind the message uses its description, such as "Production".
  if (fw_files != nullptr) {
    if (KESTRO_SETTING_MGR::is_standalone_exe()) {
      ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, print_indent, "%s %s ZIP: %s", fw_files->description.c_str(),
                                keyword.c_str(), firmware_path.c_str());
    }
  } else if (ZAV_COMMON::match_extension(source, ZIP_EXTENSION)) {
    if (KESTRO_SETTING_MGR::is_standalone_exe()) {
      ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, print_indent, "Customized %s ZIP (%s): %s", keyword.c_str(),
                                source.c_str(), firmware_path.c_str());
    }
  } else {
    // A source that is neither a loaded kind's key nor a zip path gives null with size 0, and the
    // callback is not called.
    return nullptr;
  }
  // Example: "CMF" gives ".cmf"; every other accepted keyword gives ".fw".
  std::string extension = keyword == "CMF" ? ".cmf" : ".fw";
  return caller_get_firmware(source, firmware_path, extension, size, user_data);
}

// ---------------------------------------------------------------------------
// Settings of this unit

void KESTRO_COMMON_FIRMWARE::set_release_share_root(const std::string& folder) {
  // An empty folder makes get_release_share_root fall back to the environment again.
  g_share_root_set = !folder.empty();
  g_share_root = folder;
}

std::string KESTRO_COMMON_FIRMWARE::get_release_share_root() {
  // The environment is read on each call, so a change to the variable is seen by later look-ups.
  return g_share_root_set ? g_share_root : environment_text("KESTRO_RELEASE_SHARE_ROOT");
}

const std::vector<std::string>& KESTRO_COMMON_FIRMWARE::get_release_share_sites() { return RELEASE_SHARE_SITES; }

// ---------------------------------------------------------------------------
// The assembler's side of the look-ups

namespace {

// Pairs an official kind key with the description shown in get_firmware's messages.
struct OfficialKind {
  const char* kind;
  const char* description;
};
// Entry i backs m_lists[i] in the constructor, so the order fixes which list holds which kind.
constexpr OfficialKind OFFICIAL_KIND_TABLE[4] = {
    {"PROD", "Production"}, {"TEST", "Test"}, {"SECURE", "Secure Test"}, {"DEBUG", "Production Debug"}};

}  // namespace

KESTRO_FIRMWARE_CONTEXT::KESTRO_FIRMWARE_CONTEXT(const std::string& device_pcf, const std::string& family_pcf,
                                                 const std::string& hash_algorithm, const KESTRO_CMD_ARG* args)
    : m_device_pcf(device_pcf), m_family_pcf(family_pcf), m_hash_algorithm(hash_algorithm), m_args(args) {
  // The algorithm name becomes the middle folder of every entry name built in caller_get_firmware.
  KESTRO_CHECK(hash_algorithm == "SHA_256" || hash_algorithm == "SHA_384");
  for (size_t i = 0; i < 4; ++i) {
    // Each map entry points into this object's m_lists; copying is deleted because copied pointers
    // would still name the source's lists.
    m_fw_files[OFFICIAL_KIND_TABLE[i].kind] = KESTRO_FW_FILES_MAP{OFFICIAL_KIND_TABLE[i].description, &m_lists[i]};
  }
}

KESTRO_FIRMWARE_CONTEXT::~KESTRO_FIRMWARE_CONTEXT() {
  // Frees the files loaded into each kind's list by get_zip_firmware.
  for (auto& list : m_lists) ZAV_COMMON_ZIP::delete_files(list);
}

BYTE* KESTRO_FIRMWARE_CONTEXT::caller_get_firmware(std::string source, std::string firmware_path, std::string extension,
                                                   DWORD& size, void* user_data) {
  // user_data must be the context passed as get_firmware's user data.
  KESTRO_CHECK(user_data != NULL);
  KESTRO_FIRMWARE_CONTEXT* context = static_cast<KESTRO_FIRMWARE_CONTEXT*>(user_data);
  KESTRO_CHECK(firmware_path.size() > 0);
  if (context->m_args != nullptr) {
    // Every non-empty "cmf_firmware_source" argument overrides the source, so the last one wins.
    for (const KESTRO_CMD_ARG_PAIR& arg : context->m_args->args) {
      if (arg.name != "cmf_firmware_source" || arg.value.empty()) continue;
      source = arg.value;
      if (KESTRO_SETTING_MGR::is_standalone_exe()) {
        add_message(nullptr, 1, 0, "Overwrite CMF/Firmware source: %s", source.c_str());
      }
    }
  }
  // Example: device_pcf "dev", SHA_256, firmware_path "a/b", extension ".fw" gives the entry
  // "dev/SHA_256/a/b.fw".
  std::string name = stl_sprintf("%s/%s/%s%s", context->m_device_pcf.c_str(), context->m_hash_algorithm.c_str(),
                                 firmware_path.c_str(), extension.c_str());
  // The device and family handed on are the context's pcf names, used to find the official zip on
  // first load.
  return KESTRO_COMMON_FIRMWARE::get_zip_firmware(context->m_fw_files, context->m_device_pcf, context->m_family_pcf,
                                                  source, name, size);
}
