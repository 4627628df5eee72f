// Firmware of a section: firmware images loaded from the firmware zips, the
// design image or a user ".fw" file, verified and compared with the run by
// their manifest; the manifest text of a firmware file being built; the SSM
// parameter tables as CNOC writes.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kestro_bitstream_analyzer.h"
#include "kestro_common.h"
#include "kestro_common_action.h"
#include "kestro_common_dev.h"
#include "kestro_common_expansion.h"
#include "kestro_common_firmware.h"
#include "kestro_family_var1.h"
#include "kestro_info.h"
#include "kestro_sof_reader.h"
#include "rux_mem.h"
#include "zav_common.h"
#include "zav_pof.h"

namespace {

// A firmware image is a whole number of 4 KB blocks.
constexpr DWORD FIRMWARE_BLOCK_SIZE = 4096;
// Parameter tables: the largest package a CNOC write carries, the delay
// behind a table's writes and the default wait for the SSM's interrupt.
constexpr DWORD PARAM_TABLE_MAX_PACKAGE = 4068;
constexpr DWORD PARAM_TABLE_DELAY_CYCLES = 200;
constexpr DWORD PARAM_TABLE_DEFAULT_WAIT = 1000;
constexpr DWORD PARAM_TABLE_MAX_PACKAGES = 0x00010000;
// IO tables: each package opens with a word holding its number, with this
// mark added, and the last package's word also carries LAST.
constexpr DWORD IO_PACKAGE_MARK = 0x01000000;
constexpr DWORD IO_PACKAGE_LAST = 0x00010000;
constexpr DWORD IO_ADDR_REG = 6;
constexpr DWORD SSM_ADDR_REG = 5;
// Devices whose base JTAG id comes from the firmware table, not the parts list.
const std::vector<std::string> FIRMWARE_TABLE_JTAG_DEVICES = {"tk6_4"};

// Only these exact texts switch an argument on.
bool argument_is_on(const KESTRO_CMD_ARG& args, const std::string& name) {
  // An unset argument counts as off; a set one is on only for exactly "ON", "1" or "true", so "on"
  // or "True" leave it off.
  if (!args.is_arg_set(name)) return false;
  const std::string value = args.get_arg_value(name);
  return value == "ON" || value == "1" || value == "true";
}

// The same texts in any letter case.
bool argument_is_on_any_case(const KESTRO_CMD_ARG& args, const std::string& name) {
  if (!args.is_arg_set(name)) return false;
  return ZAV_COMMON::compare_strings(args.get_arg_value(name), {"ON", "1", "true"}, false);
}

// The blocks of an analysed image until they are handed to the section;
// an internal error on the way releases them.
using FIRMWARE_BLOCKS = KESTRO_OWNED_BLOCK_LIST<KESTRO_BITSTREAM_BLOCK>;

// Deleter that hands an XML element back through ZAV_COMMON_XML_ELEMENT::release instead of
// delete. ELEMENT_PTR uses it so the top-level actions built below are released when they leave
// scope.
struct ELEMENT_RELEASE {
  void operator()(ZAV_COMMON_XML_ELEMENT* element) const { ZAV_COMMON_XML_ELEMENT::release(element); }
};
template <class T>
using ELEMENT_PTR = std::unique_ptr<T, ELEMENT_RELEASE>;

// The file name of a path without its last extension.
std::string base_name(const std::string& path) {
  const std::string name = ZAV_COMMON::get_filename(path);
  const std::string extension = ZAV_COMMON::get_extension(name);
  // Strips the last extension from the file name. For example, "dir/app.v2.fw" gives "app.v2", and
  // a name with no extension comes back whole.
  return name.substr(0, name.size() - extension.size());
}

// A JTAG id argument, always hexadecimal ("0x" optional).
DWORD hex_argument(const std::string& text) {
  std::string hex = text;
  // Text without the prefix is treated as hex anyway, so "1A2B" becomes "0x1A2B" and "0x1A2B" is
  // kept. compare clamps to the string's size, so texts shorter than two characters are also
  // prefixed.
  if (hex.compare(0, 2, "0x") != 0 && hex.compare(0, 2, "0X") != 0) hex = "0x" + hex;
  bool valid_jtag = false;
  const DWORD value = ZAV_COMMON::convert_string_to_dword(hex, true, &valid_jtag, nullptr, false);
  // Text that does not convert is an internal error rather than a silent id of 0.
  KESTRO_CHECK(valid_jtag);
  return value;
}

}  // namespace

// Loads a firmware image from an official or user zip, the design image
// (with one fall-back source) or a user ".fw" file, verifies it, checks its
// manifest against the run and appends its blocks to the current section.
// indent -2: information lines without indentation.
void KESTRO_FAMILY_VAR1::load_firmware(const std::string& source, const std::string& filepath,
                                       const std::string& source_if_fail, const std::string& filepath_if_fail,
                                       int indent) {
  KESTRO_CHECK(m_section_bitstream != NULL && m_fw_files_map != NULL);
  const std::string extension = ZAV_COMMON::get_extension(filepath);
  // An indent of -2 prints at column 0. Any other indent prints one step past the configured
  // offset; for example, offset 2 and indent 0 give column 3.
  const DWORD info_indent = indent == -2 ? 0 : KESTRO_SETTING_MGR::get_info_offset() + DWORD(indent + 1);
  std::string image_source = source;
  std::vector<BYTE> image;

  DWORD size = 0;
  // The zip look-up is tried first. Its callback receives this object as context and reaches
  // get_zip_firmware_file. On a hit the returned array is copied into image and released straight
  // away.
  BYTE* zip_data = KESTRO_COMMON_FIRMWARE::get_firmware(*m_fw_files_map, "Firmware", source, filepath,
                                                        firmware_locate_callback, size, DWORD(indent + 1), this);
  if (zip_data != NULL) {
    image.assign(zip_data, zip_data + size);
    KESTRO_RELEASE_ARRAY(zip_data);
    // A zip hit must come from a path with no extension and with no fall-back pair, since the
    // fall-back is only used when SOF look-up fails.
    KESTRO_CHECK_MSG(extension.empty() && source_if_fail.empty() && filepath_if_fail.empty(), "%s",
                     "extension == NULL && source_if_fail.empty() && firmware_path_if_fail.empty()");
  } else {
    // A miss must also leave size at 0.
    KESTRO_CHECK(size == 0);
    if (source == "SOF") {
      // With ignore_firmware_in_sof on, the SOF data is never read. The code then takes the
      // fall-back or error branch as if the SOF held no firmware.
      const bool skip_sof = argument_is_on_any_case(m_argument->cmd_args, "ignore_firmware_in_sof");
      KESTRO_CHECK_MSG(extension.empty() && m_input_file != NULL, "%s", "extension == NULL && m_input_file != NULL");
      KESTRO_INFO::print_absolute(info_indent, "Firmware SOF: " + filepath);
      KESTRO_CHECK_MSG(m_sof_reader != NULL, "%s", "Cannot locate RODIR SOF Reader");
      const KESTRO_SOF_VDATA* vdata = skip_sof ? NULL : m_sof_reader->get_vdata(filepath);
      if (vdata != NULL) {
        KESTRO_CHECK_MSG(
            vdata->type == POF_IVSECTION::TYPE::T_FIRMWARE && vdata->subtype == POF_IVSECTION::SUBTYPE::FIRMWARE_CODE,
            "%s",
            "vdata->type == POF_IVSECTION::TYPE::T_FIRMWARE && vdata->subtype == "
            "POF_IVSECTION::SUBTYPE::FIRMWARE_CODE");
        // A zero-size entry leaves image empty, which the whole-block check below turns into an
        // internal error.
        if (vdata->size > 0) {
          KESTRO_CHECK(vdata->data != NULL);
          image.assign(vdata->data, vdata->data + vdata->size);
        }
      } else if (!source_if_fail.empty() && !filepath_if_fail.empty()) {
        KESTRO_INFO::warning(stl_sprintf("Could not locate FW from SOF. Retry with source: %s, filepath:%s",
                                         source_if_fail.c_str(), filepath_if_fail.c_str()));
        // The retry passes empty fall-backs and may not itself be SOF, so it recurses at most
        // once. The return is needed because the recursive call already appended the blocks.
        KESTRO_CHECK_MSG(source_if_fail != "SOF", "%s", "source_if_fail != \"SOF\"");
        load_firmware(source_if_fail, filepath_if_fail, "", "", indent);
        return;
      } else if (source_if_fail.empty() && filepath_if_fail.empty()) {
        KESTRO_ERROR("%s", "Could not locate FW from SOF");
      } else {
        // Reached when only one of the fall-back source and path is set.
        KESTRO_ERROR("%s", "source_if_fail.empty() && firmware_path_if_fail.empty()");
      }
    } else {
      KESTRO_CHECK_MSG(source.empty() || source == "USER",
                       "XML source input: %s, path input: %s. It is determined that the source is not predetermined "
                       "firmware source or valid zip or failed to extract firmware from source, hence the source "
                       "should be empty string or \"USER\"",
                       source.c_str(), filepath.c_str());
      // Every source that is neither a zip hit nor SOF is reported as USER in messages and in the
      // SOF firmware list.
      image_source = "USER";
      KESTRO_CHECK_MSG(source_if_fail.empty() && filepath_if_fail.empty(), "%s",
                       "source_if_fail.empty() && firmware_path_if_fail.empty()");
      KESTRO_CHECK_MSG(extension == ".fw", "%s", "extension != NULL && strcmp(extension, \".fw\") == 0");
      KESTRO_INFO::print_absolute(info_indent, "User Firmware: " + filepath);
      BYTE* file_data = NULL;
      DWORD file_size = 0;
      const bool read = ZAV_COMMON::zav_open_input_bin_file(filepath, file_data, file_size);
      // The unique_ptr owns the file buffer from here on, so it is freed with delete[] when this
      // block ends. It only has to live until the copy into image.
      std::unique_ptr<BYTE[]> owned(file_data);
      KESTRO_CHECK_MSG(read && file_data != NULL && file_size != 0, "Fail to read firmware %s %p %d", filepath.c_str(),
                       static_cast<const void*>(file_data), int(file_size));
      image.assign(file_data, file_data + file_size);
    }
  }

  // Verification: whole blocks, a sound image, a manifest that suits the run.
  KESTRO_CHECK_MSG(!image.empty() && (image.size() % FIRMWARE_BLOCK_SIZE) == 0,
                   "Firmware source: %s, path: %s, size: %d", image_source.c_str(), filepath.c_str(),
                   int(image.size()));
  FIRMWARE_BLOCKS blocks;
  KESTRO_FIRMWARE_MFEST_INFO mfest_info;
  // The analyser fills both the block list and the manifest fields. An empty list afterwards means
  // the image failed verification.
  KESTRO_BITSTREAM_ANALYZER::analyze_firmware(image.data(), image.size(), m_argument->family_pcf, blocks.list,
                                              mfest_info, false, true);
  KESTRO_CHECK_MSG(!blocks.list.empty(), "Firmware source: %s, path %s - fail to verify", image_source.c_str(),
                   filepath.c_str());
  // The manifest name is expected to match the file's base name; for example, "/x/boot.fw" expects
  // "boot".
  check_firmware_mfest(mfest_info.name, mfest_info.pcf_name, mfest_info.jtagid, base_name(filepath));

  // Only runs with a SOF reader. It records an entry such as "boot.fw (USER)" with the image's
  // SHA-256 and widens the name column to fit the longest name.
  if (m_sof_reader != NULL) {
    KESTRO_SOF_DEVICE_INFO* device_info = m_sof_reader->get_device_info();
    KESTRO_CHECK(device_info != NULL);
    const std::string name = ZAV_COMMON::get_filename(filepath) + " (" + image_source + ")";
    device_info->firmware_list.emplace_back(
        name, KESTRO_COMMON::get_block_sha256_string(image.data(), DWORD(image.size()), true));
    device_info->firmware_name_width = std::max<uint32_t>(device_info->firmware_name_width, uint32_t(name.size()));
  }
  m_section_bitstream->insert(m_section_bitstream->end(), blocks.list.begin(), blocks.list.end());
  // Called after the section holds the block pointers, so the owned list no longer releases them
  // when it goes out of scope.
  blocks.take();
}

// Callback of the firmware look-up; the context is the assembler. The
// firmware bytes (tracked) or null.
BYTE* KESTRO_FAMILY_VAR1::firmware_locate_callback(std::string source, std::string path, std::string extension,
                                                   DWORD& size, void* voren) {
  KESTRO_CHECK_MSG(voren != NULL, "%s", "voren != NULL");
  // The context must be the assembler passed as this to get_firmware.
  return static_cast<KESTRO_FAMILY_VAR1*>(voren)->get_zip_firmware_file(source, path, extension, size);
}

// Writes the manifest of the firmware file being built into text and returns that same string. It
// has a bracketed name line, FirmwareId and optional JTAGID/PCFNAME lines, then DataRouting,
// DataCount, PausePoints and BlocksToHash lines, with the last three conditional except
// BlocksToHash.
std::string& KESTRO_FAMILY_VAR1::create_mfest_text(std::string& text) {
  KESTRO_CHECK(m_section_bitstream != NULL);
  if (m_fixed_action_count == 0) {
    KESTRO_INFO::warning("Fixed action is not specified, use 0 as firmware ID");
  } else if (m_fixed_action_count > 1) {
    // Both cases only warn; the text always uses whatever m_firmware_id holds.
    KESTRO_INFO::warning("Multiple fixed actions are not specified, use last action firmware ID as final value");
  }
  // The firmware's name is the output's file name without its ".fw".
  const std::string temp = ZAV_COMMON::get_filename(m_argument->output);
  KESTRO_CHECK(temp.size() > 3);
  // The last three characters are dropped without checking that they are ".fw". Because size must
  // be above 3, "out/app.fw" gives the name "app" and never an empty name.
  const std::string name = temp.substr(0, temp.size() - 3);

  // Uses the exact-text test, so "on" does not disable the JTAGID line.
  if (argument_is_on(m_argument->cmd_args, "fw_no_jtagid")) {
    KESTRO_INFO::warning("Disable JTAGID in firmware");
    text = stl_sprintf("[%s]\nFirmwareId=%d\n", name.c_str(), int(m_firmware_id));
  } else {
    uint32_t id = 0;
    uint32_t mask = 0;
    uint32_t jtagid = 0;
    uint32_t base_mask = 0;
    KESTRO_COMMON_DEV::get_jtag_info("", m_argument->device_pcf, id, mask, jtagid, base_mask);
    // The parts-list id is replaced by the jtagid argument when that is given.
    if (m_argument->cmd_args.is_arg_set("jtagid")) {
      bool valid_jtag = false;
      jtagid = ZAV_COMMON::convert_string_to_dword(m_argument->cmd_args.get_arg_value("jtagid"), true, &valid_jtag,
                                                   nullptr, false);
      KESTRO_CHECK(valid_jtag);
    }
    // For devices in the firmware table, the table id replaces even an explicit jtagid argument,
    // because this step runs last.
    if (ZAV_COMMON::compare_strings(m_argument->device_pcf, FIRMWARE_TABLE_JTAG_DEVICES, true)) {
      jtagid = KESTRO_COMMON_FIRMWARE::get_jtagid(m_argument->family_pcf, m_argument->device_pcf);
    }
    text = stl_sprintf("[%s]\nFirmwareId=%d\nJTAGID=0x%08X\nPCFNAME=%s\n", name.c_str(), int(m_firmware_id), jtagid,
                       m_argument->device_pcf.c_str());
  }

  text += "DataRouting=";
  for (size_t i = 0; i < m_section_bitstream->size(); ++i) {
    if (i > 0) text += " ";
    // Lists the routing of every block already in the section, space separated, for example
    // "DataRouting=0 0 3".
    text += std::to_string(static_cast<uint32_t>(m_section_bitstream->at(i).routing));
  }
  text += "\n";
  if (!m_hex_firmware_sizes.empty()) {
    text += stl_sprintf("DataCount=%d", int(m_hex_firmware_sizes.front()));
    // Sizes are comma separated after the first, for example "DataCount=4096, 8192".
    for (size_t i = 1; i < m_hex_firmware_sizes.size(); ++i) text += stl_sprintf(", %d", int(m_hex_firmware_sizes[i]));
    text += "\n";
  }
  if (m_firmware_pause_point) {
    // The pause point is the byte offset of the section's current end. For example, 5 blocks give
    // 5 × 4096 = 20480. The check keeps it within int range for %d.
    const uint64_t pause_at = uint64_t{m_section_bitstream->size()} * FIRMWARE_BLOCK_SIZE;
    KESTRO_CHECK(pause_at <= 0x7FFFFFFF);
    text = stl_sprintf("%sPausePoints=%d\n", text.c_str(), int(pause_at));
  }
  text = stl_sprintf("%sBlocksToHash=1\n", text.c_str());
  return text;
}

// Loads an SSM parameter table and turns it into CNOC write actions at (x, y). If the SOF has no
// such table, it only warns and adds nothing. Otherwise the table comes from the SOF entry or, for
// USER, from a ".dat" file converted to RBF.
void KESTRO_FAMILY_VAR1::create_param_table_data(DWORD x, DWORD y, const std::string& source,
                                                 const std::string& filepath, DWORD interrupt_wait_time,
                                                 DWORD package_size, ZAV_COMMON_XML_ENUM type) {
  KESTRO_CHECK(type == ZAV_COMMON_XML_ENUM_IO || type == ZAV_COMMON_XML_ENUM_UIB || type == ZAV_COMMON_XML_ENUM_DIB);
  KESTRO_CHECK(!source.empty());
  if (source == "SOF") {
    KESTRO_INFO::print_relative(
        1, stl_sprintf("%sSSM Param Table SOF: %s", ZAV_COMMON_XML::get_enum_name(type).c_str(), filepath.c_str()));
    KESTRO_CHECK_MSG(m_sof_reader != NULL, "%s", "Cannot locate RODIR SOF Reader");
    const KESTRO_SOF_VDATA* vdata = m_sof_reader->get_vdata(filepath);
    if (vdata == NULL) {
      KESTRO_INFO::warning(
          stl_sprintf("Could not locate IOSSM Param Table %s from SOF. KESTRO skips that for now, you "
                      "should regenerate your SOF.",
                      filepath.c_str()));
      return;
    }
    // Parameter tables must be FIRMWARE_DATA entries, whereas load_firmware requires
    // FIRMWARE_CODE.
    KESTRO_CHECK_MSG(
        vdata->type == POF_IVSECTION::TYPE::T_FIRMWARE && vdata->subtype == POF_IVSECTION::SUBTYPE::FIRMWARE_DATA, "%s",
        "vdata->type == POF_IVSECTION::TYPE::T_FIRMWARE && vdata->subtype == POF_IVSECTION::SUBTYPE::FIRMWARE_DATA");
    create_param_table_action(x, y, vdata->size, vdata->data, interrupt_wait_time, package_size, type);
    return;
  }
  // Any source other than SOF has to be USER.
  KESTRO_CHECK(source.empty() || source == "USER");
  DWORD size = 0;
  std::unique_ptr<BYTE[]> data(ZAV_COMMON::convert_dat_to_rbf(filepath, size));
  // A failed conversion passes size 0 with a null pointer, which the action's own check turns into
  // an internal error.
  create_param_table_action(x, y, data != nullptr ? size : 0, data.get(), interrupt_wait_time, package_size, type);
}

// Splits data into CNOC send packages. IO tables send, after each package, a delay of
// PARAM_TABLE_DELAY_CYCLES cycles and an interrupt wait. UIB and DIB tables send them only after
// the last package.
void KESTRO_FAMILY_VAR1::create_param_table_action(DWORD x, DWORD y, DWORD data_size, const BYTE* data,
                                                   DWORD interrupt_wait_time, DWORD package_size,
                                                   ZAV_COMMON_XML_ENUM type) {
  KESTRO_CHECK(type == ZAV_COMMON_XML_ENUM_IO || type == ZAV_COMMON_XML_ENUM_UIB || type == ZAV_COMMON_XML_ENUM_DIB);
  // The data is read in 4-byte words, so its size must be a non-zero multiple of 4.
  KESTRO_CHECK(data_size != 0 && ((data_size % 4) == 0) && data != NULL);
  KESTRO_CHECK_MSG(package_size != 0 && ((package_size % 4) == 0) && package_size <= PARAM_TABLE_MAX_PACKAGE, "%s",
                   "package_size != 0 && ((package_size % 4) == 0) && package_size <= 4068");
  KESTRO_CHECK(m_section_bitstream != NULL && m_database != NULL && m_generator != NULL);
  const bool is_io = type == ZAV_COMMON_XML_ENUM_IO;
  // An IO package gives its first word to the package number: a package of
  // one word would carry no data and never end the table.
  KESTRO_CHECK_MSG(!is_io || package_size > 4, "IO parameter table package_size %u leaves no room for data",
                   package_size);
  const DWORD payload = is_io ? package_size - 4 : package_size;
  // Rounds up. For example, IO with package_size 64 carries 60 data bytes per package, so 200
  // bytes need 4 packages (60, 60, 60, 20). SSM with package_size 64 also needs 4 packages (64,
  // 64, 64, 8).
  const DWORD package_count = data_size / payload + ((data_size % payload) != 0 ? 1 : 0);
  // Refused before any write, so no half-written table is left behind.
  KESTRO_CHECK_MSG(package_count - 1 < PARAM_TABLE_MAX_PACKAGES, "%s", "cnoc_index < 0x00010000");
  const bool test_side = m_generator->get_mgr_param()->tk_cnoc_test_mode != 0;
  // A wait time of 0 means the default of 1000.
  const DWORD wait_time = interrupt_wait_time != 0 ? interrupt_wait_time : PARAM_TABLE_DEFAULT_WAIT;

  auto append_delay_and_wait = [&]() {
    ELEMENT_PTR<ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_DELAY_ACTION> delay(
        new ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_DELAY_ACTION);
    auto* cycles = new ZAV_COMMON_XML_VOREN_ASSEMBLER_DELAY_CYCLES;
    cycles->write_value(PARAM_TABLE_DELAY_CYCLES);
    delay->add_child(cycles);
    KESTRO_COMMON_ACTION::create_cnoc_delay_action(delay.get(), *m_section_bitstream);
    ELEMENT_PTR<ZAV_COMMON_XML_VOREN_ASSEMBLER_INTERRUPT_WAIT_ACTION> wait(
        new ZAV_COMMON_XML_VOREN_ASSEMBLER_INTERRUPT_WAIT_ACTION);
    wait->write_attribute_value("max_wait_time", wait_time);
    KESTRO_COMMON_ACTION::create_interrupt_wait_action(wait.get(), *m_section_bitstream);
  };

  DWORD offset = 0;
  for (DWORD cnoc_index = 0; cnoc_index < package_count; ++cnoc_index) {
    const bool last = cnoc_index + 1 == package_count;
    // Every package is full except possibly the last, which takes the remainder.
    const DWORD bytes = std::min(payload, data_size - offset);
    ELEMENT_PTR<ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION> send(
        new ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION);
    send->write_attribute_enum("type", type);
    auto* header = new ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMAND_HEADER;
    send->add_child(header);
    KESTRO_COMMON_EXPANSION::set_address(header, header->attribute.xy_address, x, y);
    header->write_attribute_enum("message", ZAV_COMMON_XML_ENUM_UNICAST);
    // The interrupt-raising format is used exactly on the packages that are followed by an
    // interrupt wait: every IO package, and only the last UIB or DIB package.
    header->write_attribute_enum("format", is_io || last ? ZAV_COMMON_XML_ENUM_WRINCINT : ZAV_COMMON_XML_ENUM_WRINC);
    header->write_attribute_value("addr_reg", is_io ? IO_ADDR_REG : SSM_ADDR_REG);
    // IO packages all write at address 0 and are told apart by their number word. SSM packages
    // write at their byte offset; for example, package 2 with package_size 64 writes at 128. This
    // equals the data offset because the SSM payload is the whole package.
    header->write_attribute_value("address", is_io ? 0 : cnoc_index * package_size);
    auto add_word = [&](DWORD word) {
      auto* ipc_data = new ZAV_COMMON_XML_VOREN_ASSEMBLER_IPC_DATA;
      ipc_data->write_value(word);
      send->add_child(ipc_data);
    };
    // For example, with 4 packages, package 2 starts with 0x01000002 and the last one, package 3,
    // with 0x01010003.
    if (is_io) add_word(cnoc_index + IO_PACKAGE_MARK + (last ? IO_PACKAGE_LAST : 0));
    // Both payload and data_size are multiples of 4, so every word read stays inside data.
    for (DWORD i = 0; i < bytes; i += 4) add_word(get_dword(data + offset + i));
    // The action is expanded into section blocks at this point. The XML element itself is released
    // at the end of each iteration.
    KESTRO_COMMON_ACTION::create_cnoc_send_action(send.get(), *m_section_bitstream, m_database, type, m_one_cnoc_mode,
                                                  test_side);
    offset += bytes;
    if (is_io || last) append_delay_and_wait();
  }
}

// Appends the section's first encryption-data-information record as an
// action block and remembers the block count after it.
void KESTRO_FAMILY_VAR1::add_encryption_info_block() {
  KESTRO_CHECK(m_section_bitstream != NULL);
  add_encryption_data_info_name(0);
  // add_encryption_data_info_name(0) is expected to have set the record pointer, and later entries
  // depend on it.
  KESTRO_CHECK(m_encryption_data_info_pointer != NULL);
  // The block owns the record; later entries are still written into it, and
  // continuation records go in right behind it.
  add_bitstream(_4K_SIZE_, m_encryption_data_info_pointer, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, false, "");
  // The count taken here includes the record's own block, so it is the index just past that block.
  m_encryption_data_info_block = DWORD(m_section_bitstream->size());
}

// Compares a loaded firmware's manifest with the run: a name mismatch
// warns, a PCF or base JTAG id mismatch is an internal error.
void KESTRO_FAMILY_VAR1::check_firmware_mfest(const std::string& manifest_name, const std::string& manifest_pcf,
                                              DWORD manifest_jtagid, const std::string& file_base_name) {
  // The names must match exactly; a mismatch only warns.
  if (file_base_name != manifest_name) {
    KESTRO_INFO::warning(
        stl_sprintf("Expect mfest file name is %s, but found %s", file_base_name.c_str(), manifest_name.c_str()));
  }
  const KESTRO_CMD_ARG& args = m_argument->cmd_args;
  // An empty manifest PCF skips the check. When manifest_pcf_name is given, it replaces the
  // manifest's PCF as the value compared with the device PCF.
  if (!manifest_pcf.empty()) {
    const std::string pcf =
        args.is_arg_set("manifest_pcf_name") ? args.get_arg_value("manifest_pcf_name") : manifest_pcf;
    KESTRO_CHECK_MSG(ZAV_COMMON::compare_string(m_argument->device_pcf, pcf, false),
                     "RBF PCF %s mismatch with firmware MFEST file PCF %s", m_argument->device_pcf.c_str(),
                     pcf.c_str());
  }
  // A zero manifest id skips the check. The expected id comes from base_jtagid (always hex) if
  // given, else the firmware table for listed devices, else the parts list. Unlike
  // create_mfest_text, here the argument wins over the table.
  if (manifest_jtagid != 0) {
    uint32_t jtagid = 0;
    if (args.is_arg_set("base_jtagid")) {
      jtagid = hex_argument(args.get_arg_value("base_jtagid"));
    } else if (ZAV_COMMON::compare_strings(m_argument->device_pcf, FIRMWARE_TABLE_JTAG_DEVICES, true)) {
      jtagid = KESTRO_COMMON_FIRMWARE::get_jtagid(m_argument->family_pcf, m_argument->device_pcf);
    } else {
      uint32_t id = 0;
      uint32_t mask = 0;
      uint32_t base_mask = 0;
      KESTRO_COMMON_DEV::get_jtag_info("", m_argument->device_pcf, id, mask, jtagid, base_mask);
    }
    KESTRO_CHECK_MSG(jtagid == manifest_jtagid,
                     "RBF base JTAGID 0x%08X mismatch with firmware MFEST file JTAGID 0x%08X", jtagid, manifest_jtagid);
  }
}
