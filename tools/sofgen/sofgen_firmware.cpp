// Firmware of the synthetic device set: CMF images, firmware images (".fw")
// with their manifest block, and the official firmware archive of each
// family that the firmware look-ups read. Digests come from EVP and the CRC
// from a bit loop of its own here, so that a fault of the library's helpers
// shows as a mismatch in the tests that check images built here.
#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "kestro_common.h"
#include "kestro_common_dev.h"
#include "kestro_common_firmware.h"
#include "kestro_family_traits.h"
#include "rux_whole_file.h"
#include "sofgen.h"
#include "sofgen_internal.h"
#include "standin_device_set.h"
#include "zav_common.h"

namespace {

constexpr DWORD BLOCK = 4096;
constexpr DWORD CMF_MAGIC = 0x62294895;
constexpr DWORD DESCRIPTOR_MAGIC = 0x97566593;
// CMF descriptor block: the two checksums, the CRC and the digest, which
// covers the block up to it.
constexpr DWORD CMF_FORMAT_OFFSET = 0x004;
constexpr DWORD CMF_FIRST_CHECKSUM_OFFSET = 0x07C;
constexpr DWORD CMF_JTAGID_OFFSET = 0x180;
constexpr DWORD CMF_JTAGID_MASK_OFFSET = 0x184;
constexpr DWORD CMF_CRC_OFFSET = 0x3B4;
constexpr DWORD CMF_SECOND_CHECKSUM_OFFSET = 0x3B8;
constexpr DWORD CMF_DIGEST_OFFSET = 0x3C0;
// The section descriptor inside the first block, and the fields of it that
// a run reads.
constexpr DWORD CMF_SECTION_OFFSET = 0x400;
constexpr DWORD CMF_VERSION_OFFSET = CMF_SECTION_OFFSET + 0x20;
constexpr DWORD CMF_DATASTRUCTURE_HASH_OFFSET = CMF_SECTION_OFFSET + 0x24;
constexpr DWORD CMF_HASH_WORD_OFFSET = CMF_SECTION_OFFSET + 0x28;
constexpr DWORD CMF_BUILD_NUMBER_OFFSET = CMF_SECTION_OFFSET + 0x2C;
constexpr DWORD CMF_FIRMWARE_FILE_HASH_OFFSET = CMF_SECTION_OFFSET + 0x30;
static_assert(CMF_FIRMWARE_FILE_HASH_OFFSET + 4 <= BLOCK, "the CMF fields lie in the first block");
// The signature block behind a descriptor: its digest, then its CRC.
constexpr DWORD SIGNATURE_CRC_OFFSET = 0xFFC;

// Firmware image actions.
constexpr DWORD UPGRADE_ACTION_CODE = 16;
constexpr DWORD FIXED_ACTION_CODE = 17;
constexpr DWORD UPGRADE_ACTION_MAGIC = 0x6DABF6E8;
constexpr DWORD FIXED_ACTION_HEADER = 24;
// MFST block: four zero bytes, "MFST", the text length, the text.
constexpr DWORD MFST_HEADER = 12;

// The builder's own copy of the devices whose SDM runs the lite feature set
// by default; their main descriptors, and so their CMF images, have the
// lite descriptor format.
const char* const LITE_SDM_DEVICES[] = {"tk5", "tk_minichip", "tk_miniminichip"};

// The hash kinds of an archive's folders and the hash mode of their images.
struct HASH_KIND {
  const char* folder;
  DWORD cmf_hash_mode;
  bool sha384;
};
const HASH_KIND HASH_KINDS[] = {{"SHA_256", 0, false}, {"SHA_384", 1, true}};

const char ARCHIVE_COMMENT[] =
    "Synthetic official firmware of the stand-in device set, made by kestro_sofgen firmware; not real firmware.";
// Every entry has this time, 1980-01-01 00:00 in MS-DOS form, so that equal
// content gives equal archives.
constexpr zip_uint16_t ENTRY_DOS_TIME = 0;
constexpr zip_uint16_t ENTRY_DOS_DATE = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint32_t ENTRY_UNIX_MODE = 0100644;
constexpr uint64_t MAX_ARCHIVE = 16ull << 20;

// CRC-32, polynomial 0x04C11DB7, register from all ones, MSB first; the
// descriptor stores its complement.
DWORD descriptor_crc(const BYTE* data, size_t size) {
  DWORD crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= DWORD{data[i]} << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return ~crc;
}

std::vector<BYTE> digest(const BYTE* data, size_t size, unsigned bits) {
  const EVP_MD* md = bits == 256 ? EVP_sha256() : bits == 384 ? EVP_sha384() : EVP_sha512();
  std::vector<BYTE> out(EVP_MD_size(md));
  unsigned int length = 0;
  EVP_Digest(data, size, out.data(), &length, md, nullptr);
  return out;
}

DWORD byte_sum(const BYTE* data, size_t size) {
  DWORD sum = 0;
  for (size_t i = 0; i < size; ++i) sum += data[i];
  return sum;
}

// The signature block behind `first`: the SHA-384 of `first`, its CRC.
void seal_signature(const BYTE* first, BYTE* signature) {
  const std::vector<BYTE> d = digest(first, BLOCK, 384);
  std::memcpy(signature, d.data(), d.size());
  put_dword(signature + SIGNATURE_CRC_OFFSET, descriptor_crc(signature, SIGNATURE_CRC_OFFSET));
}

// A data block of bytes from `seed`.
std::vector<BYTE> data_block(DWORD seed) {
  std::vector<BYTE> b(BLOCK);
  for (DWORD i = 0; i < BLOCK; ++i) b[i] = static_cast<BYTE>(seed * 29 + i * 13 + (i >> 7));
  return b;
}

// An UPGRADE action of `size` bytes at `at` that announces `count` blocks.
void put_upgrade_action(BYTE* at, DWORD size, DWORD count) {
  put_dword(at, UPGRADE_ACTION_CODE);
  put_dword(at + 4, size);
  put_dword(at + 8, count);
  put_dword(at + 16, UPGRADE_ACTION_MAGIC);
}

size_t lead_blocks(SOFGEN_FIRMWARE_IMAGE::LEAD lead) {
  return lead == SOFGEN_FIRMWARE_IMAGE::FIXED ? 1 : lead == SOFGEN_FIRMWARE_IMAGE::COMBINED ? 2 : 3;
}

// ---- Official firmware archives

// The device's CMF descriptor format: the family's, lite devices 0.
bool cmf_format_of(const STANDIN_DEVICE& device, DWORD& format) {
  for (const char* lite : LITE_SDM_DEVICES)
    if (device.pcf == lite) {
      format = 0;
      return true;
    }
  const KESTRO_FAMILY_TRAITS* family = KESTRO_FAMILY_TRAITS::find(device.family_name);
  if (family == nullptr) return false;
  format = family->full_sdm_cmf_format;
  return true;
}

// The newest data-structure hash the library accepts for the device (its
// own list, else its family's), which passes the compatibility check without
// a message.
std::string newest_datastructure_hash(const STANDIN_DEVICE& device, DWORD& hash) {
  const auto& table = KESTRO_COMMON_FIRMWARE::M_KESTRO_FW_COMPATIBLE_MAP;
  auto list = table.find(device.pcf);
  if (list == table.end()) list = table.find(KESTRO_COMMON::normalize_family_name(device.family_name));
  if (list == table.end() || list->second.empty())
    return "Device " + device.pcf + " has no firmware compatibility list";
  for (QWORD h : list->second.back().hashes) {
    if (h <= 0xFFFFFFFFull) {
      hash = static_cast<DWORD>(h);
      return "";
    }
  }
  return "Device " + device.pcf + " has no 32-bit data-structure hash";
}

struct ARCHIVE_ENTRY {
  std::string name;
  std::vector<BYTE> data;
};

// The entries of one device: its CMF image "main.cmf" and the PR firmware
// "lsm_pr.fw" that write-back runs load, under each hash kind's folder.
std::string device_entries(const STANDIN_DEVICE& device, std::vector<ARCHIVE_ENTRY>& entries) {
  if (!KESTRO_COMMON::is_safe_path_piece(device.pcf)) return "Unsafe device PCF \"" + device.pcf + "\"";
  SOFGEN_CMF_IMAGE cmf;
  if (!cmf_format_of(device, cmf.format)) return "Device " + device.pcf + " has no CMF descriptor format";
  std::string error = newest_datastructure_hash(device, cmf.datastructure_hash);
  if (!error.empty()) return error;
  uint32_t id = 0, mask = 0, base_id = 0, base_mask = 0;
  KESTRO_COMMON_DEV::get_jtag_info("", device.pcf, id, mask, base_id, base_mask);
  cmf.jtagid = id;
  cmf.jtagid_mask = mask;
  // Invented build number and file hash, different per device.
  cmf.build_number = 0x5E000000 | device.enumeration;
  cmf.firmware_file_hash = 0xF11E0000 | device.enumeration;

  SOFGEN_FIRMWARE_IMAGE pr;
  pr.name = "lsm_pr";
  pr.firmware_id = 1;
  pr.pcf_name = device.pcf;
  // A run compares the manifest's id with its device's base id.
  pr.jtagid = sofgen_format("0x%08X", base_id);
  for (const HASH_KIND& kind : HASH_KINDS) {
    const std::string folder = device.pcf + "/" + kind.folder + "/";
    cmf.hash_mode = kind.cmf_hash_mode;
    entries.push_back({folder + "main.cmf", sofgen_cmf_image(cmf)});
    pr.sha384 = kind.sha384;
    ARCHIVE_ENTRY fw{folder + "lsm_pr.fw", {}};
    error = sofgen_firmware_image(pr, fw.data);
    if (!error.empty()) return device.pcf + ": " + error;
    entries.push_back(std::move(fw));
  }
  return "";
}

struct ZIP_SOURCE_FREE {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct ZIP_DISCARD {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

std::string zip_error_text(const char* what, zip_error_t* error) {
  const std::string text = std::string(what) + ": " + zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

// The archive of `entries` in memory: deflated at the highest level, fixed
// time and mode, in the order given.
std::string zip_bytes(const std::vector<ARCHIVE_ENTRY>& entries, std::vector<BYTE>& out) {
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, ZIP_SOURCE_FREE> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) return zip_error_text("Cannot make an archive buffer", &error);
  std::unique_ptr<zip_t, ZIP_DISCARD> archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
  if (!archive) return zip_error_text("Cannot open an archive buffer", &error);
  // The archive takes a reference; ours reads the bytes after the close.
  zip_source_keep(buffer.get());
  for (const ARCHIVE_ENTRY& entry : entries) {
    zip_source_t* source = zip_source_buffer(archive.get(), entry.data.data(), entry.data.size(), 0);
    const zip_int64_t index =
        source == nullptr ? -1 : zip_file_add(archive.get(), entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return "Cannot add " + entry.name + " to the archive: " + zip_strerror(archive.get());
    }
    const zip_uint64_t at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive.get(), at, ZIP_CM_DEFLATE, 9) != 0 ||
        zip_file_set_dostime(archive.get(), at, ENTRY_DOS_TIME, ENTRY_DOS_DATE, 0) != 0 ||
        zip_file_set_external_attributes(archive.get(), at, 0, ZIP_OPSYS_UNIX, ENTRY_UNIX_MODE << 16) != 0)
      return "Cannot set up " + entry.name + " in the archive: " + zip_strerror(archive.get());
  }
  if (zip_set_archive_comment(archive.get(), ARCHIVE_COMMENT, sizeof(ARCHIVE_COMMENT) - 1) != 0)
    return std::string("Cannot comment the archive: ") + zip_strerror(archive.get());
  if (zip_close(archive.get()) != 0) return std::string("Cannot close the archive: ") + zip_strerror(archive.get());
  archive.release();

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer.get(), &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0 || st.size > MAX_ARCHIVE)
    return "Cannot size the archive";
  std::vector<BYTE> bytes(static_cast<size_t>(st.size));
  if (zip_source_open(buffer.get()) != 0) return "Cannot read the archive back";
  const zip_int64_t read = zip_source_read(buffer.get(), bytes.data(), bytes.size());
  zip_source_close(buffer.get());
  if (read < 0 || static_cast<zip_uint64_t>(read) != st.size) return "Cannot read the archive back";
  out.swap(bytes);
  return "";
}

// Each family of the device set (normal name) with its devices in PCF order.
std::map<std::string, std::vector<const STANDIN_DEVICE*>> families_of_set() {
  std::map<std::string, std::vector<const STANDIN_DEVICE*>> families;
  for (const STANDIN_DEVICE& device : STANDIN_DEVICE_SET::get()->devices())
    families[KESTRO_COMMON::normalize_family_name(device.family_name)].push_back(&device);
  for (auto& family : families)
    std::sort(family.second.begin(), family.second.end(),
              [](const STANDIN_DEVICE* a, const STANDIN_DEVICE* b) { return a->pcf < b->pcf; });
  return families;
}

std::string make_archive(const std::vector<const STANDIN_DEVICE*>& devices, std::vector<BYTE>& out) {
  std::vector<ARCHIVE_ENTRY> entries;
  for (const STANDIN_DEVICE* device : devices) {
    std::string error = device_entries(*device, entries);
    if (!error.empty()) return error;
  }
  return zip_bytes(entries, out);
}

std::string archive_path(const std::string& folder, const std::string& family) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + family + ".zip";
}

// The archives of every family, written as one set: all of them or, on a
// failure or an interrupt, none, the earlier ones left as they were.
std::string write_archives(const std::string& folder) {
  RUX_WHOLE_FILE_SET files;
  for (const auto& family : families_of_set()) {
    if (!KESTRO_COMMON::is_safe_path_piece(family.first)) return "Unsafe family name \"" + family.first + "\"";
    std::vector<BYTE> bytes;
    const std::string error = make_archive(family.second, bytes);
    if (!error.empty()) return family.first + ": " + error;
    const std::pair<const void*, size_t> part(bytes.data(), bytes.size());
    if (!files.add(archive_path(folder, family.first), &part, 1)) return files.error();
  }
  return files.commit() ? "" : files.error();
}

std::string check_archives(const std::string& folder) {
  std::string differences;
  for (const auto& family : families_of_set()) {
    std::vector<BYTE> expected;
    std::string error = make_archive(family.second, expected);
    if (!error.empty()) return family.first + ": " + error;
    const std::string path = archive_path(folder, family.first);
    error = sofgen_compare_shipped(path, MAX_ARCHIVE, expected);
    if (!error.empty()) differences += (differences.empty() ? "" : "\n") + error;
  }
  return differences;
}

}  // namespace

// ---- CMF images

void sofgen_seal_cmf(BYTE* image) {
  // In the order the checks depend on each other: first checksum, CRC,
  // second checksum, digest.
  put_dword(image + CMF_FIRST_CHECKSUM_OFFSET, byte_sum(image, CMF_FIRST_CHECKSUM_OFFSET));
  put_dword(image + CMF_CRC_OFFSET, descriptor_crc(image, CMF_CRC_OFFSET));
  put_dword(image + CMF_SECOND_CHECKSUM_OFFSET, byte_sum(image, CMF_SECOND_CHECKSUM_OFFSET));
  // Format 0 has a SHA-384 digest, the later formats a SHA-512 one.
  const std::vector<BYTE> h = digest(image, CMF_DIGEST_OFFSET, get_dword(image + CMF_FORMAT_OFFSET) == 0 ? 384 : 512);
  std::memcpy(image + CMF_DIGEST_OFFSET, h.data(), h.size());
  seal_signature(image, image + BLOCK);
}

std::vector<BYTE> sofgen_cmf_image(const SOFGEN_CMF_IMAGE& plan) {
  std::vector<BYTE> bytes(size_t(std::max<DWORD>(plan.blocks, 2)) * BLOCK);
  for (size_t i = 2 * BLOCK; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 17 + (i >> 9));
  BYTE* d = bytes.data();
  put_dword(d, CMF_MAGIC);
  put_dword(d + CMF_FORMAT_OFFSET, plan.format);
  for (DWORD i = 0x10; i < CMF_FIRST_CHECKSUM_OFFSET; ++i) d[i] = static_cast<BYTE>(i);
  put_dword(d + CMF_JTAGID_OFFSET, plan.jtagid);
  put_dword(d + CMF_JTAGID_MASK_OFFSET, plan.jtagid_mask);
  BYTE* s = d + CMF_SECTION_OFFSET;
  put_dword(s, DESCRIPTOR_MAGIC);
  put_dword(s + 4, 1);
  put_dword(s + 8, DWORD(bytes.size()));
  std::memcpy(s + 0x0C, plan.name.data(), std::min<size_t>(4, plan.name.size()));
  put_dword(d + CMF_VERSION_OFFSET, plan.cmf_version);
  put_dword(d + CMF_DATASTRUCTURE_HASH_OFFSET, plan.datastructure_hash);
  put_dword(d + CMF_HASH_WORD_OFFSET, plan.hash_mode | (plan.cmf_type << 2));
  put_dword(d + CMF_BUILD_NUMBER_OFFSET, plan.build_number);
  put_dword(d + CMF_FIRMWARE_FILE_HASH_OFFSET, plan.firmware_file_hash);
  sofgen_seal_cmf(d);
  return bytes;
}

// ---- Firmware images

std::vector<BYTE> sofgen_fixed_action_block(DWORD id, const std::vector<std::vector<BYTE>>& data, bool sha384) {
  std::vector<BYTE> b(BLOCK);
  const DWORD entry = sha384 ? 48 : 32;
  put_dword(b.data(), FIXED_ACTION_CODE);
  put_dword(b.data() + 4, DWORD(FIXED_ACTION_HEADER + data.size() * entry));
  put_dword(b.data() + 8, id);
  put_dword(b.data() + 12, DWORD(data.size()));
  for (size_t k = 0; k < data.size(); ++k)
    std::memcpy(b.data() + FIXED_ACTION_HEADER + k * entry, digest(data[k].data(), BLOCK, sha384 ? 384 : 256).data(),
                entry);
  return b;
}

std::vector<std::vector<BYTE>> sofgen_firmware_blocks(const SOFGEN_FIRMWARE_IMAGE& plan) {
  std::vector<std::vector<BYTE>> data;
  for (size_t k = 0; k < plan.data_routings.size(); ++k) data.push_back(data_block(DWORD(100 + k)));
  std::vector<std::vector<BYTE>> blocks;
  if (plan.lead == SOFGEN_FIRMWARE_IMAGE::COMBINED) {
    std::vector<BYTE> b(BLOCK);
    put_dword(b.data(), FIXED_ACTION_CODE);
    put_dword(b.data() + 4, FIXED_ACTION_HEADER);
    put_dword(b.data() + 8, plan.firmware_id);
    put_upgrade_action(b.data() + FIXED_ACTION_HEADER, 32, 0);
    blocks.push_back(b);
  } else if (plan.lead == SOFGEN_FIRMWARE_IMAGE::UPGRADE) {
    std::vector<BYTE> b(BLOCK);
    put_upgrade_action(b.data(), 64, 1);
    blocks.push_back(b);
    blocks.push_back(data_block(99));
  }
  blocks.push_back(sofgen_fixed_action_block(plan.firmware_id, data, plan.sha384));
  blocks.insert(blocks.end(), data.begin(), data.end());
  return blocks;
}

std::string sofgen_firmware_manifest(const SOFGEN_FIRMWARE_IMAGE& plan) {
  const size_t lead = lead_blocks(plan.lead);
  std::string routes;
  for (size_t k = 0; k < lead; ++k) routes += "2 ";
  for (DWORD r : plan.data_routings) routes += std::to_string(r) + " ";
  routes.pop_back();
  std::string text = "[" + plan.name + "]\nFirmwareId=" + std::to_string(plan.firmware_id) + "\n";
  if (!plan.jtagid.empty()) text += "JTAGID=" + plan.jtagid + "\n";
  if (!plan.pcf_name.empty()) text += "PCFNAME=" + plan.pcf_name + "\n";
  text += "DataRouting=" + (plan.routing_text.empty() ? routes : plan.routing_text) + "\n";
  if (!plan.pause_points.empty()) text += "PausePoints=" + plan.pause_points + "\n";
  if (plan.blocks_to_hash == "auto")
    text += "BlocksToHash=" + std::to_string(lead) + "\n";
  else if (!plan.blocks_to_hash.empty())
    text += "BlocksToHash=" + plan.blocks_to_hash + "\n";
  return text;
}

std::string sofgen_firmware_image(const SOFGEN_FIRMWARE_IMAGE& plan, std::vector<BYTE>& out) {
  const std::string manifest = sofgen_firmware_manifest(plan);
  if (manifest.size() > BLOCK - MFST_HEADER)
    return sofgen_format("Manifest of %zu bytes does not fit its block", manifest.size());
  std::vector<BYTE> bytes;
  for (const std::vector<BYTE>& block : sofgen_firmware_blocks(plan))
    bytes.insert(bytes.end(), block.begin(), block.end());
  std::vector<BYTE> mfst(BLOCK);
  std::memcpy(mfst.data() + 4, "MFST", 4);
  put_dword(mfst.data() + 8, DWORD(manifest.size()));
  std::memcpy(mfst.data() + MFST_HEADER, manifest.data(), manifest.size());
  bytes.insert(bytes.end(), mfst.begin(), mfst.end());
  out.swap(bytes);
  return "";
}

// ---- Official firmware archives

std::string sofgen_write_firmware_archives(const std::string& folder) {
  return sofgen_guarded([&] { return write_archives(folder); });
}

std::string sofgen_check_firmware_archives(const std::string& folder) {
  return sofgen_guarded([&] { return check_archives(folder); });
}
