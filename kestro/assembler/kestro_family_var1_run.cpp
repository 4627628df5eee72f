// One assembly run: the entry (generator factory, bitstream condition), the
// run proper (description, design images, set-up, sections, merge, addresses,
// output) and the partial re-run on another design file.
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "kestro_common.h"
#include "kestro_family_var1.h"
#include "kestro_family_var1_sections.h"
#include "kestro_info.h"
#include "kestro_sof_manager.h"
#include "zav_common.h"
#include "zav_common_xml_voren_assembler_auto_export.h"
#include "zav_voren.h"

namespace {

// The replacement that names the design file of a description.
const char* const DESIGN_FILE_REPLACEMENT = "KESTRO_XML_DESIGN_FILE=";

// A run without a DEVELOPER element uses these.
constexpr DWORD DEFAULT_ROUTE_BUFFER_COUNT = 240;
constexpr DWORD DEFAULT_PREROUTES = 15;

// The generator factory of one run.
struct FACTORY_RELEASE {
  void operator()(VOREN_IGEN_FACTORY* factory) const { delete factory; }
};

// The description tree of one run: the run deletes it on every way out.
struct DESCRIPTION_RELEASE {
  void operator()(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root) const { ZAV_COMMON_XML_ELEMENT::release(root); }
};
typedef std::unique_ptr<ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN, DESCRIPTION_RELEASE> DESCRIPTION;

// The two section lists of a run. The output step consumes them; what an
// error leaves in them is released here, last section first.
class SECTION_LISTS {
 public:
  SECTION_LISTS(KESTRO_TRACKER*& current_tracker, std::vector<KESTRO_BITSTREAM_BLOCK>*& current_blocks)
      : m_current_tracker(current_tracker), m_current_blocks(current_blocks) {}
  ~SECTION_LISTS() {
    if (bitstreams.empty() && trackers.empty()) return;
    // The current-section pointers may name a section released here.
    m_current_tracker = nullptr;
    m_current_blocks = nullptr;
    family_var1_sections::release_sections(bitstreams, trackers);
  }
  SECTION_LISTS(const SECTION_LISTS&) = delete;
  SECTION_LISTS& operator=(const SECTION_LISTS&) = delete;

  std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*> bitstreams;
  std::vector<KESTRO_TRACKER*> trackers;

 private:
  KESTRO_TRACKER*& m_current_tracker;
  std::vector<KESTRO_BITSTREAM_BLOCK>*& m_current_blocks;
};

}  // namespace

// One whole assembly: `out` null writes the argument record's output file;
// `description` null reads the argument record's xml, else the tree is
// consumed (deleted by the run); output_entire_data asks for one item
// holding the whole bitstream.
void KESTRO_FAMILY_VAR1::assemble(std::vector<KESTRO_DATA>* out, ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* description,
                                  bool output_entire_data) {
  // A tree handed in is the run's from here on, also when the run stops
  // before reading it.
  DESCRIPTION handed_in(description);
  KESTRO_INFO::print_relative(0, "Creating Quillarch using Programmer database ...");
  std::unique_ptr<VOREN_IGEN_FACTORY, FACTORY_RELEASE> factory(voren_get_factory());
  KESTRO_CHECK_MSG(factory != nullptr, "%s", "voren_get_factory() returns NULL");
  build_bitstream_condition();
  if (!KESTRO_SETTING_MGR::is_unit_test()) {
    std::error_code error;
    const std::string folder = std::filesystem::current_path(error).string();
    KESTRO_INFO::print_relative(0, stl_sprintf("Current directory: %s", folder.c_str()));
  }
  process_xml(factory.get(), out, handed_in.release(), output_entire_data);
}

ZAV_COMMON_XML_ELEMENT* KESTRO_FAMILY_VAR1::read_description(bool is_fw, const std::string& replacement) {
  const std::string schema = get_schema_path(is_fw);
  zav_common_xml_voren_assembler_register();
  return ZAV_COMMON_XML::parse_xml(0, m_argument->xml, schema, !m_argument->customized_xml,
                                   m_argument->if_continue_condition, m_argument->conditions, replacement);
}

void KESTRO_FAMILY_VAR1::process_xml(VOREN_IGEN_FACTORY* factory, std::vector<KESTRO_DATA>* out,
                                     ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root, bool output_entire_data) {
  DESCRIPTION description(root);
  release_sof_manager();
  // A main reader that the manager owned went with it.
  if (!m_has_sof_reader) m_sof_reader = nullptr;
  // What the sections of a run accumulate starts empty with each run: a
  // re-run must not hand the encryption engine the entries of the earlier
  // run's sections.
  m_encryption_data_info.clear();
  m_encryption_data_info_pointer = nullptr;
  m_encryption_data_info_index = 0;
  m_encryption_data_info_block = 0;
  m_fixed_action_count = 0;
  m_firmware_id = 0;
  m_firmware_pause_point = false;

  const std::string extension = out != nullptr ? std::string(".rbf") : ZAV_COMMON::get_extension(m_argument->output);
  const bool is_fw = extension == ".fw";

  if (!description) {
    KESTRO_INFO::print_relative(0, stl_sprintf("Read XML %s ... ", m_argument->xml.c_str()));
    ZAV_COMMON_XML_ELEMENT* read = read_description(is_fw, m_argument->default_value_replacement);
    KESTRO_CHECK_MSG(read != NULL, "%s", "ZAV_COMMON_XML::parse_xml() returns NULL");
    auto* voren = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN*>(read);
    if (voren == nullptr) {
      ZAV_COMMON_XML_ELEMENT::release(read);
      KESTRO_ERROR("The root element of %s is not voren", m_argument->xml.c_str());
    }
    description.reset(voren);
  }

  check_element_counts(description.get(), is_fw, extension);
  setup_design_inputs(description.get());
  // A design-image error ends the run here: nothing is built or written, and
  // the error waits for copy_sof_device_info.
  if (!m_sof_pmsf_error.msg.empty()) return;

  if (factory != nullptr) {
    resolve_sdm_feature(description->settings.empty() ? nullptr : description->settings[0]);
    KESTRO_CHECK(m_sdm_feature == ZAV_COMMON_XML_ENUM_LITE || m_sdm_feature == ZAV_COMMON_XML_ENUM_FULL);
    setup_die_info(description.get(), is_fw);
    setup_generator(factory, m_argument->rif != 0);
  }

  SECTION_LISTS sections(m_tracker, m_section_bitstream);
  create_sections(description.get(), sections.bitstreams, sections.trackers, is_fw);

  const ZAV_COMMON_XML_VOREN_ASSEMBLER_DEVELOPER* developer =
      description->developer.empty() ? nullptr : description->developer[0];
  const DWORD route_buffer_count =
      developer != nullptr ? DWORD(developer->attribute.route_buffer_count) : DEFAULT_ROUTE_BUFFER_COUNT;
  const DWORD preroutes = developer != nullptr ? DWORD(developer->attribute.preroutes) : DEFAULT_PREROUTES;
  // Without a DEVELOPER element actions stay as they are; the element's own
  // default optimises.
  const bool optimize_bitstream_action =
      developer != nullptr && developer->attribute.optimize_bitstream_action == ZAV_XML_BOOL_TRUE;

  merge_sections(sections.bitstreams, sections.trackers, optimize_bitstream_action, preroutes, route_buffer_count,
                 is_fw);
  std::vector<DWORD> addresses = assign_section_addresses(sections.bitstreams, sections.trackers, is_fw);
  output_sections(description.get(), sections.bitstreams, sections.trackers, is_fw, addresses, out, output_entire_data);

  // Output images of the design-image manager are written only now that the
  // bitstream is out.
  if (m_sof_manager != nullptr) m_sof_manager->release_infos();
  if (!m_has_sof_reader) m_sof_reader = nullptr;
}

// Runs again on another design file (the value of the replacement
// "KESTRO_XML_DESIGN_FILE"), reusing the generator; without `out` the
// output goes to output_file.
void KESTRO_FAMILY_VAR1::run_with_design_file(const std::string& input_file, const std::string& output_file,
                                              std::vector<KESTRO_DATA>* out, ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root,
                                              bool output_entire_data) {
  DESCRIPTION description(root);
  KESTRO_CHECK(input_file.size());
  if (out == nullptr) {
    KESTRO_CHECK(output_file.size());
    m_argument->output = output_file;
  }
  std::string& replacement = m_argument->default_value_replacement;
  KESTRO_CHECK_MSG(replacement.find(DESIGN_FILE_REPLACEMENT) == 0, "%s",
                   "m_argument->default_value_replacement.find(\"KESTRO_XML_DESIGN_FILE=\") == 0");
  const size_t start = std::string(DESIGN_FILE_REPLACEMENT).size();
  const size_t end = replacement.find('|', start);
  const size_t file_size = (end == std::string::npos ? replacement.size() : end) - start;
  KESTRO_CHECK(file_size > 0);
  replacement.replace(start, file_size, input_file);
  process_xml(nullptr, out, description.release(), output_entire_data);
}
