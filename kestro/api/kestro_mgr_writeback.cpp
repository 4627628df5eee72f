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
#include "kestro_writeback_mgr.h"
#include "rux_fio.h"
#include "zav_common.h"
#include "zav_common_xml_voren_assembler_auto_export.h"

namespace {

// The message of one call: released on every way out through the write-back
// registry, which frees nothing for a caller's in-memory name (its owner
// keeps the message) and withdraws the name of any message it frees.
class MESSAGE_HOLD {
 public:
  MESSAGE_HOLD(PB::WRITEBACK* wb, std::string file) : m_wb(wb), m_file(std::move(file)) {}
  ~MESSAGE_HOLD() {
    try {
      release();
    } catch (...) {
    }
  }
  MESSAGE_HOLD(const MESSAGE_HOLD&) = delete;
  MESSAGE_HOLD& operator=(const MESSAGE_HOLD&) = delete;

  PB::WRITEBACK* get() const { return m_wb; }
  void release() {
    if (m_wb == nullptr) return;
    PB::WRITEBACK* wb = std::exchange(m_wb, nullptr);
    KESTRO_WRITEBACK_MGR::delete_writeback(wb, m_file);
  }

 private:
  PB::WRITEBACK* m_wb;
  std::string m_file;
};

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
  DESCRIPTION_HOLD root(new ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN());
  append_input_file(root.get(), writeback_file);
  append_settings(root.get());
  append(root.get(), new ZAV_COMMON_XML_VOREN_ASSEMBLER_DEVELOPER(), {{"optimize_bitstream_action", "ON"}});
  append_bitstream(root.get());
  return root.release();
}

void KESTRO_MGR::delete_asic_writeback(void*& writeback_mgr) {
  KESTRO_CHECK_MSG(writeback_mgr != NULL, "%s", "writeback_mgr != NULL");
  KESTRO_FAMILY_VAR1* voren = static_cast<KESTRO_FAMILY_VAR1*>(std::exchange(writeback_mgr, nullptr));
  // Withdrawn from the tracker and deleted through the virtual destructor,
  // which frees the argument record.
  KESTRO_RELEASE_OBJECT(voren);
}

std::string KESTRO_MGR::read_asic_writeback_device(const std::string& writeback_file) {
  MESSAGE_HOLD message(KESTRO_WRITEBACK_MGR::read_writeback(writeback_file), writeback_file);
  const std::string part_name = message.get()->device();
  KESTRO_CHECK_MSG(!part_name.empty(), "%s", "part_name.size()");
  message.release();
  return part_name;
}
