// The builder's image: encoding through the design-image stand-in's encoder,
// the fault knobs, the option files and the HPS hand-off.
#include "sofgen.h"

#include <fcntl.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "pof_wire.pb.h"
#include "rux_gen.h"
#include "rux_whole_file.h"
#include "sofgen_internal.h"
#include "zav_common.h"
#include "zav_holv.h"
#include "zav_pof.h"

namespace {

// Record tag of the device-name record, the one the drop_device_name_record fault removes.
constexpr WORD PTAG_DEVICE_NAME = 2;
constexpr WORD PTAG_HEADER_EXTENSION = 54;
constexpr WORD PTAG_BOOTLOADER = 62;
// Cap on an options text file, 16 MiB; sofgen_read_file rejects a larger file by its size before
// reading it.
constexpr uint64_t MAX_OPTIONS_TEXT = 16ull << 20;

// Serialises the message deterministically and appends it as a vsection of the given name, type
// and subtype; returns "" or an error text naming the vsection.
std::string add_vsection(POF_SECTORS& sectors, const char* name, DWORD type, DWORD subtype,
                         const google::protobuf::MessageLite& message) {
  std::vector<BYTE> bytes;
  if (!sofgen_serialise(message, bytes)) return std::string("vsection ") + name + " does not serialise";
  sectors.add_vsection(POF_IVSECTION(name, type, subtype, std::move(bytes)));
  return "";
}

// Declares every section of a sector as a type, including sections with has_payload false, then
// copies bytes only for sections that carry a payload in sectors that have data. Section sizes
// must fit a DWORD, so a section over 4 GiB is refused before the sector is added.
std::string add_sectors(const SOFGEN_IMAGE& image, POF_SECTORS& sectors) {
  for (const SOFGEN_SECTOR& sector : image.sectors) {
    std::vector<POF_SECTION_TYPE> types;
    types.reserve(sector.sections.size());
    for (const SOFGEN_SECTION& section : sector.sections) {
      if (section.data.size() > UINT32_MAX) return "section of more than 4 GiB";
      types.emplace_back(section.id, section.data_name, section.row, section.col,
                         static_cast<DWORD>(section.data.size()));
    }
    const DWORD index =
        sectors.add_sector(sector.cnt_name, sector.tile_type, sector.x, sector.y, types, sector.has_data);
    // A sector without data keeps its declared section types but gets no section bodies.
    if (!sector.has_data) continue;
    POF_SECTOR* target = sectors.get_sector(index);
    for (const SOFGEN_SECTION& section : sector.sections) {
      if (!section.has_payload) continue;
      POF_SECTION* added = target->add_section(section.id);
      // A null result is reported as the section id appearing twice in one sector.
      if (added == nullptr)
        return sofgen_format("sector %s x%u y%u: section %u twice", sector.cnt_name.c_str(), sector.x, sector.y,
                             section.id);
      std::copy(section.data.begin(), section.data.end(), added->get_data());
    }
  }
  return "";
}

std::string add_bootloaders(const SOFGEN_IMAGE& image, POF_SECTORS& sectors) {
  // No boot loaders means no ptag-62 record at all, not an empty one.
  if (image.bootloaders.empty()) return "";
  std::vector<ZAV_KESTRO_BOOTLOADER> list;
  for (const SOFGEN_BOOTLOADER& loader : image.bootloaders) {
    if (loader.data.size() > UINT32_MAX) return "boot loader of more than 4 GiB";
    // The serialiser only reads the bytes; the list does not own them here.
    list.push_back({loader.address, static_cast<DWORD>(loader.data.size()), const_cast<BYTE*>(loader.data.data())});
  }
  // All loaders go into a single ptag-62 record, in the order of image.bootloaders.
  std::vector<BYTE> bytes;
  HOLV_DATA_SERVER::write_kestro_bootloader(list, bytes);
  sectors.add_extra_record({PTAG_BOOTLOADER, std::move(bytes)});
  return "";
}

// Everything of the image as a sectors object.
std::string build_sectors(const SOFGEN_IMAGE& image, POF_SECTORS& sectors) {
  sectors.set_device_name(image.device_name);
  sectors.set_creator(image.creator);
  sectors.set_text3(image.text3);
  sectors.set_text4(image.text4);
  sectors.set_comment(image.comment);
  sectors.set_pofid(image.pofid);
  sectors.set_legacy_prog_mode(image.legacy_prog_mode);
  sectors.set_jtag_user_code(image.jtag_user_code);
  sectors.set_design_hash(std::string(image.design_hash.begin(), image.design_hash.end()));
  sectors.set_swizzler_kind(image.swizzler);
  // Order of the container contents: the header fields, the sector records, then OPTIONS,
  // PR_OPTIONS and HANDOFF (each only when set), then the free vsections, then the boot-loader
  // record; the first error stops the chain.
  std::string error = add_sectors(image, sectors);
  if (!error.empty()) return error;
  if (image.options)
    error = add_vsection(sectors, "OPTIONS", POF_IVSECTION::T_OPTIONS, POF_IVSECTION::OPTIONS_GENERIC, *image.options);
  if (error.empty() && image.pr_options)
    error = add_vsection(sectors, "PR_OPTIONS", POF_IVSECTION::T_OPTIONS, POF_IVSECTION::OPTIONS_PARTIAL_RECONFIG,
                         *image.pr_options);
  if (error.empty() && image.handoff)
    error = add_vsection(sectors, "HANDOFF", POF_IVSECTION::T_OPTIONS, POF_IVSECTION::OPTIONS_GENERIC, *image.handoff);
  if (!error.empty()) return error;
  for (const SOFGEN_VSECTION& v : image.vsections)
    sectors.add_vsection(POF_IVSECTION(v.name, v.type, v.subtype, v.data));
  return add_bootloaders(image, sectors);
}

// First record with the tag, or records.end().
std::vector<POF_RECORD>::iterator find_record(std::vector<POF_RECORD>& records, WORD ptag) {
  return std::find_if(records.begin(), records.end(), [ptag](const POF_RECORD& r) { return r.ptag == ptag; });
}

// The header-extension record must exist even when no fault is asked, so an encoding that lacks it
// is reported. The knobs apply in a fixed order: the count delta first, then garbage overwrites
// the record (so it wins over the delta), then omission removes it.
std::string apply_faults(const SOFGEN_FAULTS& faults, std::vector<POF_RECORD>& records) {
  auto header = find_record(records, PTAG_HEADER_EXTENSION);
  if (header == records.end()) return "no header extension record";
  if (faults.header_sector_count_delta != 0) {
    POF_WIRE::HEADER_EXTENSION message;
    if (!message.ParseFromArray(header->data.data(), static_cast<int>(header->data.size())))
      return "header extension does not parse";
    // Worked count: 12 sector records with delta -3 give 9; delta -13 gives -1 and is refused.
    const int64_t count = static_cast<int64_t>(message.sector_records()) + faults.header_sector_count_delta;
    if (count < 0 || count > UINT32_MAX) return "header_sector_count_delta leaves the 32-bit range";
    message.set_sector_records(static_cast<uint32_t>(count));
    if (!sofgen_serialise(message, header->data)) return "header extension does not serialise";
  }
  if (faults.garbage_header_extension) header->data = {0xFF, 0xFF, 0xFF, 0xFF};
  if (faults.omit_header_extension) records.erase(header);
  if (faults.drop_device_name_record) {
    // Searched after any erase above, so the iterator is never a stale one.
    auto name = find_record(records, PTAG_DEVICE_NAME);
    if (name != records.end()) records.erase(name);
  }
  return "";
}

// Encodes in stages: the kind check, the sectors object, the encoder's records, the extra records,
// the faults, the container, then the CRC flip. out is swapped in only at the end, so on any error
// it keeps its old content.
std::string to_bytes_unchecked(const SOFGEN_IMAGE& image, std::vector<BYTE>& out) {
  DWORD kind = 0;
  if (!sofgen_container_kind(image.kind, kind)) return "Unknown image kind \"" + image.kind + "\"";
  POF_SECTORS sectors;
  std::string error = build_sectors(image, sectors);
  if (!error.empty()) return "Invalid image (" + error + ")";
  std::vector<POF_RECORD> records;
  if (!pof_encode_records(sectors, records, error)) return "Invalid image (" + error + ")";
  // Extra records join after the encoder, which refuses the ptags it writes
  // itself: tests use them for hand-made records the encoder would refuse.
  for (const SOFGEN_RECORD& r : image.extra_records) {
    // A ptag of 0, an empty body or a body over 4 GiB is refused.
    if (r.ptag == 0 || r.data.empty() || r.data.size() > UINT32_MAX)
      return sofgen_format("Invalid image (extra record with ptag %u and %zu bytes)", r.ptag, r.data.size());
    records.push_back({r.ptag, r.data});
  }
  // Faults run after the extra records, so a fault can also act on a record added here.
  error = apply_faults(image.faults, records);
  if (!error.empty()) return "Invalid fault knobs (" + error + ")";
  std::vector<BYTE> bytes;
  pof_encode_container(kind, image.version, records, bytes);
  // Done after encoding, so the container keeps a CRC that no longer matches its bytes.
  if (image.faults.flip_crc) bytes[bytes.size() - 2] ^= 0xFF;
  out.swap(bytes);
  return "";
}

// Collects the first error of the text parser with its line.
class FIRST_ERROR : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, google::protobuf::io::ColumnNumber column, const std::string& message) override {
    if (m_text.empty()) m_text = sofgen_format("line %d, column %d: %s", line + 1, column + 1, message.c_str());
  }
  const std::string& text() const { return m_text; }

 private:
  std::string m_text;
};

// Reads the file, parses it as protobuf text format into a temporary and swaps it into out only on
// success, so out is unchanged on any error.
std::string read_options_text(const std::string& path, PB::OPTIONS& out) {
  std::vector<BYTE> bytes;
  std::string error = sofgen_read_file(path, MAX_OPTIONS_TEXT, bytes);
  if (!error.empty()) return error;
  google::protobuf::io::ArrayInputStream input(bytes.data(), static_cast<int>(bytes.size()));
  google::protobuf::TextFormat::Parser parser;
  FIRST_ERROR errors;
  parser.RecordErrorsTo(&errors);
  PB::OPTIONS message;
  if (!parser.Parse(&input, &message))
    return "Options file " + path + " does not parse: " + (errors.text().empty() ? "unknown error" : errors.text());
  out.Swap(&message);
  return "";
}

}  // namespace

bool sofgen_serialise(const google::protobuf::MessageLite& message, std::vector<BYTE>& out) {
  // ByteSizeLong also caches the sizes that SerializeWithCachedSizes then relies on, so it must
  // run first.
  const size_t size = message.ByteSizeLong();
  out.assign(size, 0);
  // An empty message has no bytes to write; out is left empty.
  if (size == 0) return true;
  google::protobuf::io::ArrayOutputStream array(out.data(), static_cast<int>(size));
  google::protobuf::io::CodedOutputStream coded(&array);
  // Deterministic output keeps map fields in a fixed order, so a regenerated file can be compared
  // byte for byte with a shipped one.
  coded.SetSerializationDeterministic(true);
  message.SerializeWithCachedSizes(&coded);
  // Success needs both no stream error and exactly the predicted number of bytes.
  return !coded.HadError() && static_cast<size_t>(coded.ByteCount()) == size;
}

std::string sofgen_format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  // The first vsnprintf consumes its list to measure the text, so the second call needs the
  // untouched original.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // A negative count from a formatting error yields an empty text.
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // size + 1 lets vsnprintf write its terminating zero into the string's own terminator slot.
  if (n > 0) std::vsnprintf(&text[0], text.size() + 1, fmt, args);
  va_end(args);
  return text;
}

std::string sofgen_data_dir() {
  const char* dir = std::getenv("KESTRO_SOFGEN_DATA_DIR");
  // An unset or empty variable falls back to the built-in folder.
  return dir != nullptr && *dir != '\0' ? dir : KESTRO_SOFGEN_DEFAULT_DATA_DIR;
}

// Maps ".sof", ".pmsf" and ".dmsf" to container kinds 0, 2 and 3; any other text returns false and
// leaves out unchanged.
bool sofgen_container_kind(const std::string& kind, DWORD& out) {
  if (kind == ".sof")
    out = 0;
  else if (kind == ".pmsf")
    out = 2;
  else if (kind == ".dmsf")
    out = 3;
  else
    return false;
  return true;
}

std::string sofgen_read_file(const std::string& path, uint64_t limit, std::vector<BYTE>& out) {
  // The limit is held against the file's size before anything is read.
  uint64_t too_large = 0;
  BYTE* data = nullptr;
  DWORD size = 0;
  const bool read =
      ZAV_COMMON::zav_open_input_bin_file(path, data, size, 0, [&](uint64_t file_size, const BYTE*, size_t) {
        // Records the size of a file over the limit, and returns false for it, so the size check
        // is reported before the read result is looked at.
        if (file_size > limit) too_large = file_size;
        return too_large == 0;
      });
  // Takes the buffer the reader returned so it is released with delete[] on every return path.
  std::unique_ptr<BYTE[]> owned(data);
  if (too_large != 0)
    return sofgen_format("%s has %llu bytes, more than %llu", path.c_str(), static_cast<unsigned long long>(too_large),
                         static_cast<unsigned long long>(limit));
  // On a failed read the path is probed again to say why.
  if (!read) return "Cannot read " + gen_shown_words(path) + ": " + sofgen_unreadable(path);
  out.assign(data, data + size);
  return "";
}

std::string sofgen_unreadable(const std::string& path) {
  // O_NONBLOCK keeps the probe from waiting when the path is a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  struct stat status {};
  const bool known = ::fstat(fd, &status) == 0;
  ::close(fd);
  // Only a successful fstat on something other than a regular file gives the node kind; otherwise
  // a generic text is used.
  if (known && !S_ISREG(status.st_mode))
    return std::string("it is a ") + rux_node_kind(status.st_mode) + ", not a regular file";
  return "it could not be read whole";
}

std::string sofgen_compare_shipped(const std::string& path, uint64_t limit, const std::vector<BYTE>& expected) {
  std::vector<BYTE> shipped;
  const std::string error = sofgen_read_file(path, limit, shipped);
  if (!error.empty()) return error;
  // "" when the file read has exactly the expected bytes.
  return shipped == expected ? "" : path + " differs from its regeneration";
}

std::string sofgen_read_options_file(const std::string& path, PB::OPTIONS& out) {
  try {
    return read_options_text(path, out);
  } catch (const std::bad_alloc&) {
    return "Out of memory";
  }
}

// First sector matching CNT name and position, or null.
SOFGEN_SECTOR* SOFGEN_IMAGE::find_sector(const std::string& cnt, DWORD x, DWORD y) {
  for (SOFGEN_SECTOR& sector : sectors) {
    if (sector.cnt_name == cnt && sector.x == x && sector.y == y) return &sector;
  }
  return nullptr;
}

// First section of that sector with the data name, or null when either is missing.
SOFGEN_SECTION* SOFGEN_IMAGE::find_section(const std::string& cnt, const std::string& data_name, DWORD x, DWORD y) {
  SOFGEN_SECTOR* sector = find_sector(cnt, x, y);
  if (sector == nullptr) return nullptr;
  for (SOFGEN_SECTION& section : sector->sections) {
    if (section.data_name == data_name) return &section;
  }
  return nullptr;
}

// Removes only the first matching sector; false when none matches.
bool SOFGEN_IMAGE::remove_sector(const std::string& cnt, DWORD x, DWORD y) {
  auto it = std::find_if(sectors.begin(), sectors.end(), [&](const SOFGEN_SECTOR& sector) {
    return sector.cnt_name == cnt && sector.x == x && sector.y == y;
  });
  if (it == sectors.end()) return false;
  sectors.erase(it);
  return true;
}

// Every exception becomes a text: out of memory, or the exception's message wrapped as an invalid
// image.
std::string SOFGEN_IMAGE::to_bytes(std::vector<BYTE>& out) const {
  try {
    return to_bytes_unchecked(*this, out);
  } catch (const std::bad_alloc&) {
    return "Out of memory";
  } catch (const std::exception& e) {
    return std::string("Invalid image (") + e.what() + ")";
  }
}

std::string SOFGEN_IMAGE::write(const std::string& path) const {
  try {
    std::vector<BYTE> bytes;
    std::string error = to_bytes(bytes);
    if (!error.empty()) return error;
    // Written with mode 0666 before the umask, creating missing parent folders.
    if (!rux_write_whole_file(path, bytes.data(), bytes.size(), &error, 0666, RUX_FILE_MODE::KEEP_REPLACED,
                              RUX_MISSING_FOLDERS::MAKE))
      return error;
    return "";
  } catch (const std::bad_alloc&) {
    return "Out of memory";
  }
}

std::string sofgen_default_pr_options(PB::OPTIONS& out) {
  try {
    return sofgen_read_options_file(sofgen_data_dir() + "/default_pr_options.txt", out);
  } catch (const std::bad_alloc&) {
    return "Out of memory";
  }
}

std::string sofgen_set_hps(SOFGEN_IMAGE& image, const std::vector<BYTE>& handoff_binary) {
  try {
    PB::HANDOFF_HPS handoff;
    handoff.mutable_device()->set_handoff_binary(handoff_binary.data(), handoff_binary.size());
    // Creates the options when absent and otherwise keeps their existing content, only setting the
    // HPS part.
    if (!image.options) image.options.emplace();
    PB::OPTIONS_HPS* hps = image.options->mutable_device()->mutable_hps();
    hps->set_hps_present(true);
    hps->set_hps_ddr_present(false);
    hps->set_config_order(PB::OPTIONS_HPS_CONFIG_ORDER_HPS_FIRST);
    hps->set_hps_dap_split_mode(PB::OPTIONS_HPS_HPS_DAP_DISABLED);
    // Replaces any earlier hand-off message.
    image.handoff = std::move(handoff);
    return "";
  } catch (const std::bad_alloc&) {
    return "Out of memory";
  }
}

void sofgen_fix_crc(std::vector<BYTE>& container) {
  // A container shorter than the CRC has nothing to fix.
  if (container.size() < 2) return;
  const size_t at = container.size() - 2;
  // The CRC covers every byte before the last two and is stored low byte first: a CRC of 0x1234
  // writes 0x34 then 0x12.
  const WORD crc = pof_crc16(container.data(), at, 0xFFFF, true);
  container[at] = static_cast<BYTE>(crc);
  container[at + 1] = static_cast<BYTE>(crc >> 8);
}
