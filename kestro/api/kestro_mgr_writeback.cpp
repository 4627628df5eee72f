// ASIC write-back runs: a write-back message (the state read back from a
// running device) stands in for the design image, and a fixed description
// built in memory turns it into the bitstream that writes the state back.
#include <memory>
#include <utility>

#include "kestro_common.h"
#include "kestro_common_dev.h"
#include "kestro_family_manager.h"
#include "kestro_family_var1.h"
#include "kestro_mgr.h"
#include "kestro_mgr_assembler.h"
#include "kestro_mgr_call.h"
#include "kestro_owned.h"
#include "kestro_writeback_mgr.h"
#include "rux_fio.h"
#include "zav_common.h"
#include "zav_common_xml_voren_assembler_auto_export.h"

namespace {

// Write-back file names by extension; the index of a name in memory.
const std::vector<std::string>& writeback_extensions() {
  static const std::vector<std::string> extensions = {".wbf", ".wbftxt", ".wbfptr"};
  return extensions;
}
constexpr uint32_t POINTER_EXTENSION_INDEX = 3;

// The argument record until the assembler owns it: released through the
// tracker on every other way out (a no-op when the bulk release of an
// internal error has freed it already).
KESTRO_OWNED_OBJECT<KESTRO_TUSKAR_ARG> new_argument() {
  KESTRO_TUSKAR_ARG* argument = new KESTRO_TUSKAR_ARG();
  KESTRO_TRACK_OBJECT(argument);
  return KESTRO_OWNED_OBJECT<KESTRO_TUSKAR_ARG>(argument);
}

// The assembler of a handle (off the tracker); deleted through its virtual
// destructor (which releases its record) unless handed to the caller.
typedef KESTRO_MGR_ASSEMBLER ASSEMBLER_HOLD;

// The items a call appends to a list: freed and taken off again unless the
// call succeeds, so that a failed call leaves the list as it found it.
class OUTPUT_HOLD {
 public:
  explicit OUTPUT_HOLD(std::vector<KESTRO_DATA>* list) : m_list(list), m_mark(list == nullptr ? 0 : list->size()) {}
  ~OUTPUT_HOLD() {
    if (m_list == nullptr || m_list->size() < m_mark) return;
    for (size_t i = m_mark; i < m_list->size(); ++i) delete[](*m_list)[i].data;
    m_list->resize(m_mark);
  }
  OUTPUT_HOLD(const OUTPUT_HOLD&) = delete;
  OUTPUT_HOLD& operator=(const OUTPUT_HOLD&) = delete;

  void keep() { m_list = nullptr; }

 private:
  std::vector<KESTRO_DATA>* m_list;
  size_t m_mark;
};

// Checks of a write-back file name and the output, before anything is read.
void check_writeback_inputs(const std::string& writeback_file, const std::string& output_rbf,
                            const std::vector<KESTRO_DATA>* returned_data) {
  KESTRO_CHECK_MSG(!writeback_file.empty(), "%s", "writeback_file.size()");
  const uint32_t extension_index = ZAV_COMMON::match_extension_index(writeback_file, writeback_extensions());
  KESTRO_CHECK_MSG(extension_index != 0, "%s", "extension_index");
  KESTRO_CHECK_MSG(returned_data != NULL || (!output_rbf.empty() && ZAV_COMMON::match_extension(output_rbf, {".rbf"})),
                   "%s",
                   "returned_data != NULL || (!output_rbf.empty() && ZAV_COMMON::match_extension(output_rbf, { "
                   "\".rbf\" }) != 0)");
  // A name in memory names no file.
  if (extension_index != POINTER_EXTENSION_INDEX) {
    refuse_bad_input(writeback_file, [&] {
      KESTRO_CHECK_MSG(FIO_FILE_SYSTEM::exists(writeback_file.c_str()), "%s does not exist", writeback_file.c_str());
    });
  }
}

// The device a message belongs to.
struct WRITEBACK_DEVICE {
  std::string device_pcf;
  std::string family_pcf;
};

// The file a message came from, for its refusals; a message in memory has
// none.
std::string message_source(const std::string& writeback_file) {
  const uint32_t extension_index = ZAV_COMMON::match_extension_index(writeback_file, writeback_extensions());
  return extension_index == POINTER_EXTENSION_INDEX ? std::string() : writeback_file;
}

// A message without a device is refused as the message's fault.
WRITEBACK_DEVICE get_writeback_device(const PB::WRITEBACK& wb, const std::string& writeback_file) {
  return refuse_bad_input(message_source(writeback_file), [&] {
    const std::string device = wb.device();
    KESTRO_CHECK_MSG(!device.empty(), "%s", "device.size()");
    WRITEBACK_DEVICE result;
    KESTRO_COMMON_DEV::get_device_pcfs(device, result.device_pcf, result.family_pcf);
    return result;
  });
}

// The device of a first run's message, which must belong to a family of
// write-back runs.
WRITEBACK_DEVICE get_supported_writeback_device(const PB::WRITEBACK& wb, const std::string& writeback_file) {
  const WRITEBACK_DEVICE device = get_writeback_device(wb, writeback_file);
  refuse_bad_input(message_source(writeback_file), [&] {
    // A part the parts list does not know has no family: as unsupported as
    // one of another base flow.
    KESTRO_CHECK_MSG(!device.family_pcf.empty() && KESTRO_COMMON_DEV::family_is_tuskar_base_flow(device.family_pcf),
                     "Family %s is not supported", device.family_pcf.c_str());
  });
  return device;
}

// The assembler of a first run, owning its argument record.
ASSEMBLER_HOLD create_writeback_assembler(const WRITEBACK_DEVICE& device, const std::string& message_name,
                                          const std::string& output_rbf) {
  KESTRO_OWNED_OBJECT<KESTRO_TUSKAR_ARG> argument = new_argument();
  argument.get()->device_pcf = device.device_pcf;
  argument.get()->family_pcf = device.family_pcf;
  // The run never reads this description; its presence marks a family that
  // supports write-back runs.
  argument.get()->xml = stl_sprintf("%s/xml/%s_family_asic_writeback.xml",
                                    ZAV_COMMON::zav_get_common_programmer().c_str(), device.family_pcf.c_str());
  argument.get()->output = output_rbf;
  argument.get()->default_value_replacement = stl_sprintf("KESTRO_XML_DESIGN_FILE=%s", message_name.c_str());
  argument.get()->customized_xml = 0;
  KESTRO_CHECK_MSG(FIO_FILE_SYSTEM::exists(argument.get()->xml.c_str()), "%s does not exist",
                   argument.get()->xml.c_str());
  ASSEMBLER_HOLD assembler =
      kestro_mgr_create_assembler(device.device_pcf, device.family_pcf, argument.get(), true, true);
  // The assembler owns the record from here on.
  argument.take();
  return assembler;
}

// The one item of a byte variant's run, taken out of the local list.
KESTRO_DATA take_single_item(std::vector<KESTRO_DATA>& returned_data) {
  KESTRO_CHECK_MSG(returned_data.size() == 1, "%s", "returned_data.size() == 1");
  KESTRO_DATA item = returned_data[0];
  returned_data.clear();
  return item;
}

// Holds a description tree until it is handed on; released on every other
// way out.
struct DESCRIPTION_RELEASE {
  void operator()(ZAV_COMMON_XML_ELEMENT* element) const { ZAV_COMMON_XML_ELEMENT::release(element); }
};
typedef std::unique_ptr<ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN, DESCRIPTION_RELEASE> DESCRIPTION_HOLD;

// Appends a new child and returns it; from then on the parent owns it.
template <class T>
T* append(ZAV_COMMON_XML_ELEMENT* parent, T* child) {
  parent->add_child(child);
  return child;
}

// One element of the description with its attributes, in the order given.
typedef std::initializer_list<std::pair<const char*, const char*>> ATTRIBUTES;

template <class T>
T* append(ZAV_COMMON_XML_ELEMENT* parent, T* child, ATTRIBUTES attributes) {
  append(parent, child);
  for (const auto& attribute : attributes) child->write_attribute_string(attribute.first, attribute.second);
  return child;
}

// The inputs: the message and the six labelled images taken from it.
void append_input_file(ZAV_COMMON_XML_ELEMENT* root, const std::string& writeback_file) {
  auto* input_file = append(root, new ZAV_COMMON_XML_VOREN_ASSEMBLER_INPUT_FILE());
  append(input_file, new ZAV_COMMON_XML_VOREN_ASSEMBLER_WRITEBACK_FILE())->write_string(writeback_file);
  static const std::pair<const char*, const char*> OPERATIONS[] = {
      {"regscan", "@regscan=writeback:regscan"},
      {"lutram", "@cram=writeback:cram"},
      {"lutram_clear", "@cram=writeback:cram_clear"},
      {"r_nram", "@cram=writeback:region_mask_lutram"},
      {"m20k", "@cram=writeback:eram"},
      {"m20k_mask", "@cram=writeback:region_mask_eram"},
  };
  for (const auto& operation : OPERATIONS) {
    auto* element =
        append(input_file, new ZAV_COMMON_XML_VOREN_ASSEMBLER_SOF_OPERATION(), {{"label", operation.first}});
    element->write_string(operation.second);
  }
}

void append_settings(ZAV_COMMON_XML_ELEMENT* root) {
  append(root, new ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS(),
         {{"compression", "ON"},
          {"two_d_compression", "ON"},
          {"gzip_store_mode", "OFF"},
          {"bitstream_format", "SDM"},
          {"group_descriptor", "ON"},
          {"hash", "SHA_256"},
          {"dump_golden", "OFF"},
          {"interleave", "ON"},
          {"enable_s4", "OFF"},
          {"dummy_s4", "OFF"},
          {"swizzle_sof", "BA_ON"},
          {"sdm_feature", "AUTO"}});
}

// One CRAM data element of the ASIC section.
void append_cram(ZAV_COMMON_XML_ELEMENT* section, const char* sof_label, const char* pr_mode, const char* opcode,
                 const char* two_d_compression) {
  append(section, new ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA(ZAV_COMMON_XML_ENUM_CRAM),
         {{"sof_label", sof_label},
          {"pr_mode", pr_mode},
          {"bitline_opcode", opcode},
          {"two_d_compression", two_d_compression},
          {"enable_s4", "OFF"}});
}

// The bitstream: a CMF section kept out of the output and one ASIC section
// that writes registers, LUTRAM and M20K contents. The region mask is set
// before the LUTRAM is cleared and written, and cleared again at the end.
void append_bitstream(ZAV_COMMON_XML_ELEMENT* root) {
  auto* bitstream = append(root, new ZAV_COMMON_XML_VOREN_ASSEMBLER_BITSTREAM());
  append(bitstream, new ZAV_COMMON_XML_VOREN_ASSEMBLER_CMF_SECTION(),
         {{"source", "PROD"}, {"filepath", "main"}, {"include_in_bitstream", "OFF"}});
  auto* section =
      append(bitstream, new ZAV_COMMON_XML_VOREN_ASSEMBLER_MAIN_SECTION(ZAV_COMMON_XML_ENUM_ASIC_MAIN_SECTION));
  append(section, new ZAV_COMMON_XML_VOREN_ASSEMBLER_MAIN_DESCRIPTOR());
  append(section, new ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA(ZAV_COMMON_XML_ENUM_REGSCAN), {{"sof_label", "regscan"}});
  append(section, new ZAV_COMMON_XML_VOREN_ASSEMBLER_NEW_CNT_MCAST_FILTER());
  append(section, new ZAV_COMMON_XML_VOREN_ASSEMBLER_PR_FIRMWARE(),
         {{"mcast_filter_index", "1"}, {"mode", "LOAD_ALL_IF_ANY_ACTIVE"}, {"source", "PROD"}, {"filepath", "lsm_pr"}});
  append_cram(section, "r_nram", "SPARSE", "LUT2_OR", "OFF");
  append_cram(section, "lutram_clear", "DENSE", "LUT2_ANDINVA", "CRAM_ONLY_ON");
  append_cram(section, "lutram", "DENSE", "LUT2_OR", "CRAM_ONLY_ON");
  append(section, new ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA(ZAV_COMMON_XML_ENUM_ERAM),
         {{"sof_label", "m20k"}, {"mask_label", "m20k_mask"}, {"two_d_compression", "OFF"}, {"interleave", "OFF"}});
  append_cram(section, "r_nram", "SPARSE", "LUT2_ANDINVA", "OFF");
}

}  // namespace

ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* KESTRO_MGR::build_asic_writeback_xml(const std::string& writeback_file) {
  const KESTRO_MGR_CALL call;
  DESCRIPTION_HOLD root(new ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN());
  append_input_file(root.get(), writeback_file);
  append_settings(root.get());
  append(root.get(), new ZAV_COMMON_XML_VOREN_ASSEMBLER_DEVELOPER(), {{"optimize_bitstream_action", "ON"}});
  append_bitstream(root.get());
  return root.release();
}

void* KESTRO_MGR::get_asic_writeback_and_run(const std::string& writeback_file, const std::string& output_rbf,
                                             std::vector<KESTRO_DATA>* returned_data) {
  const KESTRO_MGR_CALL call;
  check_writeback_inputs(writeback_file, output_rbf, returned_data);
  KESTRO_WRITEBACK_HOLD message(KESTRO_WRITEBACK_MGR::read_writeback(writeback_file), writeback_file);
  const WRITEBACK_DEVICE device = get_supported_writeback_device(*message.get(), writeback_file);
  // The run reaches the message only through the registry, under this name.
  const std::string message_name = KESTRO_WRITEBACK_MGR::get_pointer_file_name(message.get());

  OUTPUT_HOLD output(returned_data);
  ASSEMBLER_HOLD assembler = create_writeback_assembler(device, message_name, output_rbf);
  assembler->assemble(returned_data, build_asic_writeback_xml(message_name), returned_data != nullptr);
  assembler->set_sof_reader(nullptr);
  message.release();
  output.keep();
  return assembler.release();
}

void* KESTRO_MGR::get_asic_writeback_and_run(const uint8_t* data, uint32_t size, bool is_text, uint8_t*& rbf,
                                             uint32_t& rbf_size) {
  const KESTRO_MGR_CALL call;
  KESTRO_CHECK_MSG(rbf == NULL, "%s", "rbf == NULL");
  // Registered for this call only: the name dies with the message.
  KESTRO_WRITEBACK_HOLD message(KESTRO_WRITEBACK_MGR::parse_writeback(size, data, is_text), "");
  const std::string message_name = KESTRO_WRITEBACK_MGR::get_pointer_file_name(message.get());
  std::vector<KESTRO_DATA> returned_data;
  OUTPUT_HOLD output(&returned_data);
  ASSEMBLER_HOLD assembler(
      static_cast<KESTRO_FAMILY_VAR1*>(get_asic_writeback_and_run(message_name, "", &returned_data)));
  message.release();
  const KESTRO_DATA item = take_single_item(returned_data);
  rbf = item.data;
  rbf_size = item.size;
  return assembler.release();
}

void KESTRO_MGR::asic_writeback_partial_run(void*& writeback_mgr, const std::string& writeback_file,
                                            const std::string& output_rbf, std::vector<KESTRO_DATA>* returned_data) {
  const KESTRO_MGR_CALL call;
  KESTRO_CHECK_MSG(writeback_mgr != NULL, "%s", "writeback_mgr != NULL");
  check_writeback_inputs(writeback_file, output_rbf, returned_data);
  KESTRO_WRITEBACK_HOLD message(KESTRO_WRITEBACK_MGR::read_writeback(writeback_file), writeback_file);
  const WRITEBACK_DEVICE device = get_writeback_device(*message.get(), writeback_file);
  KESTRO_FAMILY_VAR1* voren = static_cast<KESTRO_FAMILY_VAR1*>(writeback_mgr);
  KESTRO_CHECK_MSG(voren != NULL, "%s", "voren != NULL");
  const std::string message_name = KESTRO_WRITEBACK_MGR::get_pointer_file_name(message.get());

  OUTPUT_HOLD output(returned_data);
  if (ZAV_COMMON::compare_string(device.device_pcf, voren->get_argument()->device_pcf, false)) {
    // Same device: the generator of the first run is reused.
    voren->run_with_design_file(message_name, output_rbf, returned_data, build_asic_writeback_xml(message_name),
                                returned_data != nullptr);
  } else {
    // Another device needs its own assembler; the caller's variable holds
    // null until the new one exists.
    delete_asic_writeback(writeback_mgr);
    writeback_mgr = get_asic_writeback_and_run(message_name, output_rbf, returned_data);
  }
  message.release();
  output.keep();
}

uint8_t* KESTRO_MGR::asic_writeback_partial_run(void*& writeback_mgr, const uint8_t* data, uint32_t size, bool is_text,
                                                uint32_t& rbf_size) {
  const KESTRO_MGR_CALL call;
  KESTRO_WRITEBACK_HOLD message(KESTRO_WRITEBACK_MGR::parse_writeback(size, data, is_text), "");
  const std::string message_name = KESTRO_WRITEBACK_MGR::get_pointer_file_name(message.get());
  std::vector<KESTRO_DATA> returned_data;
  OUTPUT_HOLD output(&returned_data);
  asic_writeback_partial_run(writeback_mgr, message_name, "", &returned_data);
  message.release();
  const KESTRO_DATA item = take_single_item(returned_data);
  rbf_size = item.size;
  return item.data;
}

void KESTRO_MGR::delete_asic_writeback(void*& writeback_mgr) {
  const KESTRO_MGR_CALL call;
  KESTRO_CHECK_MSG(writeback_mgr != NULL, "%s", "writeback_mgr != NULL");
  // The handle's assembler was withdrawn from the tracker when it was made;
  // its virtual destructor frees the argument record.
  delete static_cast<KESTRO_FAMILY_VAR1*>(std::exchange(writeback_mgr, nullptr));
}

std::string KESTRO_MGR::read_asic_writeback_device(const std::string& writeback_file) {
  const KESTRO_MGR_CALL call;
  KESTRO_WRITEBACK_HOLD message(KESTRO_WRITEBACK_MGR::read_writeback(writeback_file), writeback_file);
  const std::string part_name = message.get()->device();
  refuse_bad_input(message_source(writeback_file),
                   [&] { KESTRO_CHECK_MSG(!part_name.empty(), "%s", "part_name.size()"); });
  message.release();
  return part_name;
}
