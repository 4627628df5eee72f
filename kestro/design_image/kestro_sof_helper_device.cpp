// Device information from a design image: the image is read through the
// design-image library into its sectors object, and its metadata, PCFs,
// family support, version check, part trait and design values go into the
// device information record.
#include <memory>

#include "kestro_common.h"
#include "kestro_common_dev.h"
#include "kestro_owned.h"
#include "kestro_sof_helper.h"
#include "mek_dev.h"
#include "rux_fio.h"
#include "rux_wep.h"
#include "zav_common.h"
#include "zav_pof.h"

namespace {

// The library's text for an image whose header extension it cannot read; the
// metadata reader still can, so it is not an error by itself.
const char HEADER_EXTENSION_ERROR[] = "Invalid header extension POF_IO_FACTORY::read_sof";

// Device-database trait of a part that is an AS ordering part.
constexpr DWORD PART_TRAIT_AS_OPN = 48;

// Names that no device query resolves (none of them is in the device set, the
// device database or the parts list), kept for images made before the
// official names existed. All nine are invented for the synthetic device set;
// the suggestions name its parts and devices.
struct HARDCODED_DEVICE {
  std::vector<std::string> names;
  const char* device_pcf;
  const char* suggestion;  // stand-alone warning after a match; null for none
};

const std::vector<HARDCODED_DEVICE>& hardcoded_devices() {
  static const std::vector<HARDCODED_DEVICE> table = {
      // a test chip
      {{"TKMC-SYN-PROTO"}, "tk_minichip", "KESTRO suggests you to use \"TK_MINICHIP\" instead"},
      // two base names and their packages
      {{"TK5-SYN-ES", "TK5-SYN-ESX", "TK5-SYN-ES-PKG", "TK5-SYN-ESX-PKG"},
       "tk5",
       "KESTRO suggests you to use \"TK5-SYN-A1\", \"TK5-SYN-S1\" or \"TK7-SYN-X1\" for the packages "
       "TK5-SYN-A1-PKG, TK5-SYN-S1-PKG and TK7-SYN-X1-PKG"},
      {{"TK5-SYN-ESR"},
       "tk5",
       "KESTRO suggests you to use \"TK5R-SYN-B1\", \"TK64-SYN-C1\" or \"TK64-SYN-M1\" for the packages "
       "TK5R-SYN-B1-PKG, TK64-SYN-C1-PKG and TK64-SYN-M1-PKG"},
      {{"TK5R-SYN-ES", "TK5R-SYN-ES-PKG"}, "tk5revb", nullptr},
      {{"TK4-SYN-ES"}, "tk4", "KESTRO suggests you to use \"TK4\" instead"},
  };
  return table;
}

void record_library_error(KESTRO_SOF_ERROR_INFO& error, const std::string& text) {
  // The first error counts; the library's text comes only while none is
  // recorded.
  if (!error.msg.empty()) return;
  error.type = ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_POF_ERROR;
  error.reason = "corrupted";
  error.msg = text;
}

void check_image_extension(const std::string& file) {
  const std::string extension = ZAV_COMMON::get_extension(file);
  KESTRO_CHECK_MSG(ZAV_COMMON::compare_string(extension, ".sof", false) ||
                       ZAV_COMMON::compare_string(extension, ".pmsf", false) ||
                       ZAV_COMMON::compare_string(extension, ".dmsf", false),
                   "%s",
                   "ZAV_COMMON::compare_string(extension, \".sof\") || ZAV_COMMON::compare_string(extension, "
                   "\".pmsf\") || ZAV_COMMON::compare_string(extension, \".dmsf\")");
}

// Where the image's bytes come from: a file opened anew for every read, or a
// memory transport that can be read again.
class IMAGE_SOURCE {
 public:
  IMAGE_SOURCE(const std::string& file, POF_TRANSPORT* memory) : m_file(file), m_memory(memory) {}

  // A transport over the image, valid until the next open or close.
  POF_TRANSPORT* open() {
    close();
    if (m_memory != nullptr) return m_memory;
    m_stream.track(new WEP_ZIFSTREAM());
    m_stream->open(m_file.c_str());
    m_transport.reset(pof_get_transport_factory()->create_transport(m_stream.get()));
    KESTRO_CHECK_MSG(m_transport != nullptr, "Cannot open SOF/PMSF/DMSF file %s", m_file.c_str());
    return m_transport.get();
  }
  // Releases the transport and then the stream.
  void close() {
    m_transport.reset();
    m_stream.release();
  }
  bool is_file() const { return m_memory == nullptr; }

 private:
  const std::string& m_file;
  POF_TRANSPORT* m_memory;
  KESTRO_OWNED_OBJECT<WEP_ZIFSTREAM> m_stream;
  std::unique_ptr<POF_TRANSPORT> m_transport;
};

// The five texts and two values of the image's metadata.
template <class METADATA>
void take_metadata(const METADATA& source, KESTRO_SOF_DEVICE_INFO& info) {
  KESTRO_SOF_METADATA_INFO& metadata = info.metadata_info;
  metadata.device_name = source.get_device_name();
  stl_toupper(metadata.device_name);
  KESTRO_CHECK_MSG(metadata.device_name.size(), "%s", "info.metadata_info.device_name.size()");
  metadata.creator = source.get_creator();
  metadata.pof_string1 = source.get_text3();
  metadata.pof_string2 = source.get_text4();
  metadata.comment = source.get_comment();
  info.value_info.set_dword("pofid", source.get_pofid(), true);
  info.value_info.set_dword("legacy_prog_mode", source.get_legacy_prog_mode(), true);
}

// Metadata from the library's metadata reader, for images whose header
// extension read_sof could not take.
void read_legacy_metadata(IMAGE_SOURCE& source, const std::string& file, KESTRO_SOF_DEVICE_INFO& info) {
  if (source.is_file()) {
    KESTRO_CHECK_MSG(FIO_FILE_SYSTEM::exists(file.c_str()), "%s", "FIO_FILE_SYSTEM::exists(input_file.c_str())");
  }
  check_image_extension(file);
  POF_TRANSPORT* transport = source.open();
  POF_IIO_FACTORY* io = pof_get_io_factory();
  std::unique_ptr<POF_METADATA> metadata(io->new_metadata());
  KESTRO_CHECK(metadata != NULL);
  io->read_metadata(transport, metadata.get());
  const std::string error = io->get_last_error();
  if (!error.empty())
    record_library_error(info.error_info, error);
  else
    take_metadata(*metadata, info);
  metadata.reset();
  source.close();
}

void read_metadata_from(IMAGE_SOURCE& source, POF_SECTORS* sectors, KESTRO_SOF_DEVICE_INFO& info,
                        const std::string& file, const std::string& device_pcf_override) {
  KESTRO_CHECK(info.error_info.msg.empty());
  KESTRO_CHECK(sectors != NULL);
  if (!sectors->get_device_name().empty())
    take_metadata(*sectors, info);
  else
    read_legacy_metadata(source, file, info);

  KESTRO_SOF_BASIC_INFO& basic = info.basic_info;
  if (info.error_info.msg.empty()) {
    KESTRO_SOF_HELPER::set_device_pcfs(info.metadata_info.device_name, basic, device_pcf_override);
    if (!basic.family_pcf.empty()) basic.support_kestro = KESTRO_COMMON_DEV::supported_family(basic.family_pcf, {});
    if (basic.support_kestro)
      KESTRO_SOF_HELPER::check_version_compatibility(info.metadata_info.creator, file, basic.family_pcf,
                                                     info.error_info);
  }
  if (info.error_info.msg.empty() && basic.support_kestro) {
    const DEV_PART_ENUM part = dstr_get_dev_part_enum_by_string(info.metadata_info.device_name);
    if (part != DEV_PART_INVALID && part != DEV_PART_GENERIC && part < DEV_PART_MAX) {
      DEV_PART_MANAGER manager;
      info.value_info.set_bool("is_as_opn", manager.test_part_trait_of(part, PART_TRAIT_AS_OPN), true);
    }
  }
}

POF_SECTORS* read_device_info_from(IMAGE_SOURCE& source, const std::string& file, KESTRO_SOF_DEVICE_INFO& info,
                                   const std::string& device_pcf_override, uint32_t error_mode, uint32_t support_mode) {
  // Work on a copy so that a refusal part way leaves the caller's record as
  // it was; the finished record is handed over before a recorded error or an
  // unsupported device ends the run.
  KESTRO_SOF_DEVICE_INFO work = info;
  POF_IIO_FACTORY* io = pof_get_io_factory();
  std::unique_ptr<POF_SECTORS> sectors(io->new_sectors());
  KESTRO_CHECK(sectors != NULL);
  // The reader never writes the image again: records it does not interpret
  // are stepped over, not held.
  sectors->set_keep_extra_records(false);
  io->read_sof(source.open(), sectors.get());
  std::string error = io->get_last_error();
  if (sectors->get_device_name().empty() && error == HEADER_EXTENSION_ERROR) error.clear();
  if (!error.empty()) record_library_error(work.error_info, error);
  source.close();

  if (work.error_info.msg.empty()) read_metadata_from(source, sectors.get(), work, file, device_pcf_override);
  info = std::move(work);

  const bool has_error = !info.error_info.msg.empty();
  if ((!has_error || error_mode == 0) && !info.basic_info.support_kestro && support_mode == 1) {
    sectors.reset();
    KESTRO_ERROR("Device %s from SOF %s is not supported by KESTRO", info.metadata_info.device_name.c_str(),
                 file.c_str());
  }
  if (has_error && error_mode == 1) {
    sectors.reset();
    KESTRO_ERROR("File %s is %s - %s", file.c_str(), info.error_info.reason.c_str(), info.error_info.msg.c_str());
  }
  return sectors.release();
}

}  // namespace

POF_SECTORS* KESTRO_SOF_HELPER::read_device_info(const std::string& file, KESTRO_SOF_DEVICE_INFO& info,
                                                 const std::string& device_pcf_override, uint32_t error_mode,
                                                 uint32_t support_mode) {
  KESTRO_CHECK(info.error_info.msg.empty());
  KESTRO_CHECK_MSG(FIO_FILE_SYSTEM::exists(file.c_str()), "%s", "FIO_FILE_SYSTEM::exists(file.c_str())");
  check_image_extension(file);
  IMAGE_SOURCE source(file, nullptr);
  return read_device_info_from(source, file, info, device_pcf_override, error_mode, support_mode);
}

POF_SECTORS* KESTRO_SOF_HELPER::read_device_info(const std::string& file, POF_TRANSPORT* transport,
                                                 KESTRO_SOF_DEVICE_INFO& info, const std::string& device_pcf_override,
                                                 uint32_t error_mode, uint32_t support_mode) {
  KESTRO_CHECK(info.error_info.msg.empty());
  KESTRO_CHECK(transport != NULL);
  check_image_extension(file);
  IMAGE_SOURCE source(file, transport);
  return read_device_info_from(source, file, info, device_pcf_override, error_mode, support_mode);
}

void KESTRO_SOF_HELPER::read_metadata(POF_SECTORS* sectors, KESTRO_SOF_DEVICE_INFO& info, const std::string& file,
                                      const std::string& device_pcf_override) {
  KESTRO_SOF_DEVICE_INFO work = info;
  IMAGE_SOURCE source(file, nullptr);
  read_metadata_from(source, sectors, work, file, device_pcf_override);
  info = std::move(work);
}

void KESTRO_SOF_HELPER::set_device_pcfs(const std::string& device_name, KESTRO_SOF_BASIC_INFO& info,
                                        const std::string& device_pcf_override) {
  KESTRO_CHECK(device_name.size() > 0);
  // The device queries try the grammar, the device database and the parts
  // list; the table below only sees names that all of them leave unresolved.
  KESTRO_COMMON_DEV::get_device_pcfs(device_name, info.device_pcf, info.family_pcf);
  apply_hardcoded_device(device_name, info, device_pcf_override);
}

void KESTRO_SOF_HELPER::apply_hardcoded_device(const std::string& device_name, KESTRO_SOF_BASIC_INFO& info,
                                               const std::string& device_pcf_override) {
  KESTRO_CHECK(!device_name.empty());
  if (!info.device_pcf.empty()) {
    KESTRO_CHECK(!info.family_pcf.empty());
    return;
  }
  KESTRO_CHECK(info.family_pcf.empty());
  // Every message of the hard-coded table is a stand-alone warning.
  add_message(nullptr, 1, 0,
              "%s is not an official supported device in Taviron. KESTRO allows that for now if it is in hardcoded "
              "database, but you should start changing your SOF using the correct device name",
              device_name.c_str());
  for (const HARDCODED_DEVICE& group : hardcoded_devices()) {
    if (!ZAV_COMMON::compare_strings(device_name, group.names, false)) continue;
    info.device_pcf = group.device_pcf;
    info.family_pcf = "tuskar";
    if (group.suggestion != nullptr) add_message(nullptr, 1, 0, "%s", group.suggestion);
    add_message(nullptr, 1, 0, "Hardcode the device and family PCFs to be %s and %s", info.device_pcf.c_str(),
                info.family_pcf.c_str());
    return;
  }
  add_message(nullptr, 1, 0, "%s", "Device is not in the hardcode database");
  if (device_pcf_override.empty()) return;
  std::string device_pcf = device_pcf_override;
  stl_tolower(device_pcf);
  const std::string family_pcf = KESTRO_COMMON_DEV::get_pcf_family_pcf(device_pcf, true);
  info.device_pcf = device_pcf;
  info.family_pcf = family_pcf;
  add_message(nullptr, 1, 0, "Auto hardcode device %s PCFs to be %s (device) and %s (family)", device_name.c_str(),
              info.device_pcf.c_str(), info.family_pcf.c_str());
}

void KESTRO_SOF_HELPER::read_design_values(POF_SECTORS* sectors, KESTRO_SOF_DEVICE_INFO& info) {
  KESTRO_CHECK(sectors != NULL);
  const std::string& design_hash = sectors->get_design_hash();
  // A hash is kept as 32 bytes, a 16-byte one zero-padded.
  std::vector<uint8_t> padded;
  if (!design_hash.empty()) {
    KESTRO_CHECK(design_hash.size() == 16 || design_hash.size() == 32);
    padded.assign(design_hash.begin(), design_hash.end());
    padded.resize(32, 0);
  }
  info.value_info.set_dword("crc", sectors->get_crc().get_value(), true);
  info.value_info.set_dword("jtag_user_code", sectors->get_jtag_user_code(), true);
  if (!padded.empty()) info.value_info.set_bytes("design_hash", std::move(padded), true);
}
