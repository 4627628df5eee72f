// The end of a run: the sections merged into 4 KB blocks, hashed and routed,
// given their start offsets, their descriptors filled, and handed out.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kestro_bitstream_format.h"
#include "kestro_common.h"
#include "kestro_common_dev.h"
#include "kestro_common_firmware.h"
#include "kestro_family_var1.h"
#include "kestro_family_var1_messages.h"
#include "kestro_family_var1_sections.h"
#include "kestro_info.h"
#include "zav_common.h"
#include "zav_common_xml_export.h"

namespace {

using family_var1_sections::release_section;
using family_var1_sections::release_sections;

using family_var1_messages::INFO_INDENT;

void check_section_lists(const std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams,
                         const std::vector<KESTRO_TRACKER*>& trackers) {
  KESTRO_CHECK_MSG(trackers.size() > 0 && trackers.size() == bitstreams.size(), "%s",
                   "trackers.size() > 0 && trackers.size() == bitstreams.size()");
}

bool is_cmf_section(const KESTRO_TRACKER* tracker) { return tracker->bitstream_type_name == "CMF"; }

// The block kinds a packed firmware file may hold.
bool is_firmware_block_type(KESTRO_BISTREAM_BLOCK_TYPE type) {
  return kestro_block_type_has(type, KESTRO_BLOCK_TYPE_SET::FIRMWARE_FILE);
}

// The block kinds a packed bitstream section may hold.
bool is_bitstream_block_type(KESTRO_BISTREAM_BLOCK_TYPE type) {
  return kestro_block_type_has(type, KESTRO_BLOCK_TYPE_SET::BITSTREAM_SECTION);
}

const char FIRMWARE_BLOCK_TYPE_TEXT[] =
    "bitstream.type == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK || bitstream.type == "
    "KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK || bitstream.type == KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK || "
    "bitstream.type == KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK || bitstream.type == KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK";
const char BITSTREAM_BLOCK_TYPE_TEXT[] =
    "bitstream.type == KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK || bitstream.type == "
    "KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK || bitstream.type == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK || "
    "bitstream.type == KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK || bitstream.type == "
    "KESTRO_CPU_BISTREAM_UPGRADE_ACTION_BLOCK || bitstream.type == KESTRO_CPU_BISTREAM_UPGRADE_DATA_BLOCK || "
    "bitstream.type == KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK || bitstream.type == "
    "KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK || bitstream.type == KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK || "
    "bitstream.type == KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK || bitstream.type == "
    "KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK || bitstream.type == KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK || "
    "bitstream.type == KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK || bitstream.type == KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK "
    "|| bitstream.type == KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK || bitstream.type == "
    "KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK";

// The CMF image's count of the sections that follow it, and the CRC of the
// image's second 4 KB block that covers it.
constexpr DWORD CMF_SECTION_COUNT_OFFSET = 0x1F00;
constexpr DWORD CMF_DESCRIPTOR_OFFSET = _4K_SIZE_;
constexpr DWORD CMF_DESCRIPTOR_CRC_OFFSET = 0x1FFC;
static_assert(CMF_DESCRIPTOR_CRC_OFFSET + 4 == 2 * _4K_SIZE_, "the CRC ends the second 4 KB block");
static_assert(CMF_SECTION_COUNT_OFFSET + 4 <= CMF_DESCRIPTOR_CRC_OFFSET, "the count lies under the CRC");

// Where the merge writes a section's first hash digest and its first routes
// in the main descriptor, and the layout of its hash blocks.
constexpr DWORD MAIN_DESCRIPTOR_HASH_OFFSET = 192;
constexpr DWORD MAIN_DESCRIPTOR_ROUTE_OFFSET = 188;
constexpr DWORD MAX_ROUTE_PER_BLOCK = 192;
constexpr DWORD ROUTE_ALIGNMENT = 16;

// Makes one section the assembler's current one for the steps that read it
// there (the main descriptor, the debug dump, the manifest): no section is
// current again afterwards, also after an error.
class CURRENT_SECTION {
 public:
  CURRENT_SECTION(std::vector<KESTRO_BITSTREAM_BLOCK>*& section_slot, KESTRO_TRACKER*& tracker_slot,
                  std::vector<KESTRO_BITSTREAM_BLOCK>* section, KESTRO_TRACKER* tracker)
      : m_section_slot(section_slot), m_tracker_slot(tracker_slot) {
    m_section_slot = section;
    m_tracker_slot = tracker;
  }
  ~CURRENT_SECTION() {
    m_section_slot = nullptr;
    m_tracker_slot = nullptr;
  }
  CURRENT_SECTION(const CURRENT_SECTION&) = delete;
  CURRENT_SECTION& operator=(const CURRENT_SECTION&) = delete;

 private:
  std::vector<KESTRO_BITSTREAM_BLOCK>*& m_section_slot;
  KESTRO_TRACKER*& m_tracker_slot;
};

// Releases the items from `first` on and removes them from the list.
void release_items(std::vector<KESTRO_DATA>* out, size_t first) {
  if (out == nullptr) return;
  for (size_t i = first; i < out->size(); ++i) delete[](*out)[i].data;
  if (first < out->size()) out->resize(first);
}

// All blocks of all sections as one item of kind 1.
KESTRO_DATA join_all_blocks(const std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams) {
  uint64_t total = 0;
  for (const std::vector<KESTRO_BITSTREAM_BLOCK>* bitstream : bitstreams) {
    for (const KESTRO_BITSTREAM_BLOCK& block : *bitstream) {
      KESTRO_CHECK(block.size);
      KESTRO_CHECK(block.data != NULL);
      total += block.size;
    }
  }
  // An item carries a 32-bit size.
  KESTRO_CHECK_MSG(total > 0 && total <= 0xFFFFFFFFull, "The bitstream of %llu bytes does not fit one item",
                   static_cast<unsigned long long>(total));
  std::unique_ptr<BYTE[]> data(new BYTE[total]());
  uint64_t at = 0;
  for (const std::vector<KESTRO_BITSTREAM_BLOCK>* bitstream : bitstreams) {
    for (const KESTRO_BITSTREAM_BLOCK& block : *bitstream) {
      std::memcpy(data.get() + at, block.data, block.size);
      at += block.size;
    }
  }
  return KESTRO_DATA{static_cast<uint32_t>(total), data.release(), KESTRO_DATA_TYPE_NEXT};
}

}  // namespace

// Repacks every section other than CMF into 4 KB blocks and, outside a
// firmware run, hashes and routes it. The lists are parallel and stay the
// caller's.
void KESTRO_FAMILY_VAR1::merge_sections(std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams,
                                        std::vector<KESTRO_TRACKER*>& trackers, bool optimize_bitstream_action,
                                        DWORD preroutes, DWORD route_buffer_count, bool is_fw) {
  KESTRO_CHECK(m_argument != NULL);
  check_section_lists(bitstreams, trackers);
  KESTRO_INFO::print_relative(0, "Merging section(s) ...");
  for (size_t i = 0; i < bitstreams.size(); ++i) {
    KESTRO_CHECK(bitstreams[i] != NULL && trackers[i] != NULL);
    std::vector<KESTRO_BITSTREAM_BLOCK>& section = *bitstreams[i];
    KESTRO_TRACKER& tracker = *trackers[i];
    KESTRO_INFO::print_relative(1, stl_sprintf("Section %s", tracker.bitstream_type_name.c_str()));
    // The CMF image is final as loaded.
    if (is_cmf_section(&tracker)) continue;
    KESTRO_CHECK_MSG(section.size(), "%s", "m_section_bitstream is empty");

    const size_t pieces = section.size();
    repack_section(section, tracker, optimize_bitstream_action, is_fw);
    KESTRO_INFO::print_relative(
        2, stl_sprintf("Packing %d block(s) to become %d 4K-Block(s)", int(pieces), int(section.size())));
    // Firmware is neither hashed nor routed.
    if (is_fw) continue;

    // The descriptors stay outside the hash chain, which starts in the main
    // descriptor.
    DWORD first_hashed = tracker.found_main_descriptor ? tracker.main_descriptor_index + 1 : 0;
    if (tracker.found_signature_descriptor) ++first_hashed;
    const DWORD hash_mode = tracker.hash;
    if (hash_mode == ZAV_COMMON_XML_ENUM_OFF || hash_mode == ZAV_COMMON_XML_ENUM_SHA_NONE) {
      KESTRO_INFO::warning(
          "Data is not hashed/routed (Hash Block is not inserted) because the option had been disabled");
      continue;
    }
    if (first_hashed >= section.size()) {
      KESTRO_INFO::warning("No data to be hashed/routed");
      continue;
    }
    const size_t packed = section.size();
    std::vector<VOREN_TK_BLOCK_ROUTING> routes = KESTRO_BITSTREAM_FORMAT::hash_and_route_data(
        section, hash_mode, m_argument->thread_count, first_hashed, preroutes, _4K_SIZE_, MAX_ROUTE_PER_BLOCK,
        route_buffer_count, ROUTE_ALIGNMENT, false);
    KESTRO_BITSTREAM_FORMAT::insert_main_descriptor_hash_and_route(
        section, hash_mode, routes, tracker.main_descriptor_index, first_hashed, MAIN_DESCRIPTOR_HASH_OFFSET,
        MAIN_DESCRIPTOR_ROUTE_OFFSET);
    KESTRO_INFO::print_relative(2, stl_sprintf("Hashing and routing %d 4K-Block(s) to become %d 4K-Block(s)",
                                               int(packed), int(section.size())));
  }
}

// Packs the section into 4 KB blocks, checks every block's size and type
// and records in its tracker where its main descriptor is.
void KESTRO_FAMILY_VAR1::repack_section(std::vector<KESTRO_BITSTREAM_BLOCK>& section, KESTRO_TRACKER& tracker,
                                        bool optimize_bitstream_action, bool is_fw) {
  if (is_fw) {
    KESTRO_BITSTREAM_FORMAT::firmware_resize_and_repack_data(section, _4K_SIZE_);
  } else {
    KESTRO_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(section, optimize_bitstream_action, _4K_SIZE_, false);
  }
  // The main descriptor's place is known only once the pieces are packed.
  tracker.found_main_descriptor = false;
  tracker.main_descriptor_index = 0;
  for (size_t i = 0; i < section.size(); ++i) {
    const KESTRO_BITSTREAM_BLOCK& bitstream = section[i];
    KESTRO_CHECK_MSG(bitstream.size == _4K_SIZE_, "%s", "bitstream.size == _4K_SIZE_");
    if (is_fw) {
      KESTRO_CHECK_MSG(is_firmware_block_type(bitstream.type), "%s", FIRMWARE_BLOCK_TYPE_TEXT);
      continue;
    }
    KESTRO_CHECK_MSG(is_bitstream_block_type(bitstream.type), "%s", BITSTREAM_BLOCK_TYPE_TEXT);
    if (bitstream.type == KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) {
      KESTRO_CHECK_MSG(!tracker.found_main_descriptor, "%s", "!m_tracker->found_main_descriptor");
      tracker.found_main_descriptor = true;
      tracker.main_descriptor_index = DWORD(i);
    }
  }
}

std::vector<DWORD> KESTRO_FAMILY_VAR1::assign_section_addresses(
    std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams, std::vector<KESTRO_TRACKER*>& trackers, bool is_fw) {
  check_section_lists(bitstreams, trackers);
  std::vector<DWORD> addresses;
  if (is_fw) return addresses;
  uint64_t address = 0;
  for (size_t i = 0; i < bitstreams.size(); ++i) {
    KESTRO_CHECK(bitstreams[i] != NULL && trackers[i] != NULL);
    const std::vector<KESTRO_BITSTREAM_BLOCK>& section = *bitstreams[i];
    if (address != 0) {
      // The descriptors hold 32-bit offsets.
      KESTRO_CHECK_MSG(address <= 0xFFFFFFFFull, "Section %s would start at 0x%llX, past the 32-bit address range",
                       trackers[i]->bitstream_type_name.c_str(), static_cast<unsigned long long>(address));
      addresses.push_back(static_cast<DWORD>(address));
    }
    if (is_cmf_section(trackers[i])) {
      KESTRO_CHECK_MSG(section.size() == 1, "%s", "m_section_bitstream->size() == 1");
      address += section.front().size;
      KESTRO_CHECK_MSG(address > (2 * _4K_SIZE_) && ((address % _4K_SIZE_) == 0), "%s",
                       "address > (2 * _4K_SIZE_) && ((address % _4K_SIZE_) == 0)");
    } else {
      KESTRO_CHECK_MSG(section.size(), "%s", "m_section_bitstream->size()");
      address += uint64_t{section.size()} * _4K_SIZE_;
    }
  }
  return addresses;
}

void KESTRO_FAMILY_VAR1::update_cmf_section(std::vector<KESTRO_BITSTREAM_BLOCK>& section,
                                            std::vector<DWORD> addresses) {
  KESTRO_INFO::print_relative(0, "Updating CMF section");
  KESTRO_CHECK_MSG(section.size() == 1, "%s", "m_section_bitstream->size() == 1");
  KESTRO_BITSTREAM_BLOCK& image = section.front();
  KESTRO_CHECK_MSG(image.data != NULL && image.size >= 2 * _4K_SIZE_,
                   "The CMF image of %u bytes has no second 4K block to update", image.size);
  // Only the count goes in; the loader finds the sections by walking them.
  put_dword(image.data + CMF_SECTION_COUNT_OFFSET, static_cast<DWORD>(addresses.size()));
  put_dword(image.data + CMF_DESCRIPTOR_CRC_OFFSET,
            KESTRO_COMMON::get_descriptor_crc(image.data + CMF_DESCRIPTOR_OFFSET,
                                              CMF_DESCRIPTOR_CRC_OFFSET - CMF_DESCRIPTOR_OFFSET));
}

// Appends one item per block of the section; each item takes its block's
// new[] array (withdrawn from the tracker), which the caller frees, and the
// block is left without data.
void KESTRO_FAMILY_VAR1::output_section_data(std::vector<KESTRO_BITSTREAM_BLOCK>& section,
                                             const KESTRO_TRACKER& tracker, std::vector<KESTRO_DATA>* out) {
  KESTRO_CHECK(out != NULL);
  // Every check comes before the first item, so that a refusal leaves the
  // caller's list as it was.
  std::vector<uint32_t> types;
  for (size_t i = 0; i < section.size(); ++i) {
    const KESTRO_BITSTREAM_BLOCK& block = section[i];
    KESTRO_CHECK_MSG(block.size > 0, "%s", "data_size > 0");
    KESTRO_CHECK(block.data != NULL);
    types.push_back(
        KESTRO_COMMON_DEV::convert_section_name_to_rodir_data_type_map(tracker.bitstream_type_name, DWORD(i)));
  }
  out->reserve(out->size() + types.size());
  // The section goes once it is out, so each item takes its block's array
  // instead of a copy; the block is left without data.
  for (size_t i = 0; i < section.size(); ++i) {
    KESTRO_BITSTREAM_BLOCK& block = section[i];
    KESTRO_SETTING_MGR::withdraw_mem_ptr(block.data);
    out->push_back(KESTRO_DATA{block.size, block.data, types[i]});
    block.data = nullptr;
  }
}

namespace {

// What the output step holds until it completes: the items it appended, the
// blocks of the ".rbf" (written whole at the end) and the sections. A failure
// releases all of them.
class OUTPUT_HOLDINGS {
 public:
  OUTPUT_HOLDINGS(std::vector<KESTRO_DATA>* out, std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams,
                  std::vector<KESTRO_TRACKER*>& trackers, std::vector<DWORD>& addresses)
      : m_out(out),
        m_first_item(out != nullptr ? out->size() : 0),
        m_bitstreams(bitstreams),
        m_trackers(trackers),
        m_addresses(addresses) {}
  OUTPUT_HOLDINGS(const OUTPUT_HOLDINGS&) = delete;
  OUTPUT_HOLDINGS& operator=(const OUTPUT_HOLDINGS&) = delete;
  ~OUTPUT_HOLDINGS() {
    if (m_done) return;
    m_addresses.clear();
    rbf_blocks.release();
    // The error that is unwinding goes on to the caller: a release the
    // tracker refuses here must not end the process instead.
    try {
      release_items(m_out, m_first_item);
      release_sections(m_bitstreams, m_trackers);
    } catch (...) {  // never-throw release
    }
  }
  void complete() {
    m_addresses.clear();
    m_done = true;
  }

  KESTRO_OWNED_BLOCK_LIST<KESTRO_BITSTREAM_BLOCK> rbf_blocks;

 private:
  std::vector<KESTRO_DATA>* m_out;
  size_t m_first_item;
  std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& m_bitstreams;
  std::vector<KESTRO_TRACKER*>& m_trackers;
  std::vector<DWORD>& m_addresses;
  bool m_done = false;
};

}  // namespace

void KESTRO_FAMILY_VAR1::update_section_descriptors(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root,
                                                    std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams,
                                                    std::vector<KESTRO_TRACKER*>& trackers,
                                                    const std::vector<DWORD>& addresses) {
  // Each section learns the start offsets of the sections behind it.
  std::vector<DWORD> following = addresses;
  for (size_t i = 0; i < bitstreams.size(); ++i) {
    KESTRO_TRACKER* tracker = trackers[i];
    KESTRO_INFO::print_relative(0, stl_sprintf("Update %s section", tracker->bitstream_type_name.c_str()));
    INFO_INDENT indent;
    if (is_cmf_section(tracker)) {
      KESTRO_CHECK_MSG(!following.empty(), "%s", "addresses.size()");
      update_cmf_section(*bitstreams[i], following);
    } else {
      // The main descriptor's steps read the section as the current one.
      const CURRENT_SECTION current(m_section_bitstream, m_tracker, bitstreams[i], tracker);
      update_main_descriptor(tracker->hash, following, root->sblock_info);
    }
    if (!following.empty()) following.erase(following.begin());
  }
}

std::string KESTRO_FAMILY_VAR1::hand_out_front_section(std::vector<KESTRO_BITSTREAM_BLOCK>& section,
                                                       KESTRO_TRACKER& tracker,
                                                       ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root, bool is_fw,
                                                       bool append, std::vector<KESTRO_DATA>* out, bool entire_data,
                                                       KESTRO_OWNED_BLOCK_LIST<KESTRO_BITSTREAM_BLOCK>& rbf_blocks) {
  std::unique_ptr<INFO_INDENT> indent;
  if (!entire_data) {
    KESTRO_INFO::print_relative(0, stl_sprintf("Output %s section", tracker.bitstream_type_name.c_str()));
    indent.reset(new INFO_INDENT);
    KESTRO_INFO::print_relative(0, stl_sprintf("Writing %d data block(s) ...", int(section.size())));
  }
  std::string manifest;
  {
    // The debug dump and the manifest read the section as the current one.
    const CURRENT_SECTION current(m_section_bitstream, m_tracker, &section, &tracker);
    if (m_argument->debug_bitstream)
      write_debug_bitstream(tracker.hash == ZAV_COMMON_XML_ENUM_SHA_256 ? 32 : 48, append);
    if (!root->fw_file.empty()) {
      KESTRO_CHECK(is_fw);
      std::string text;
      manifest = create_mfest_text(text);
    } else {
      KESTRO_CHECK(!is_fw);
    }
  }
  // The blocks' data moves to the caller's items or to the file's list,
  // after the debug bitstream and the manifest have read it.
  if (out != nullptr && !entire_data) output_section_data(section, tracker, out);
  if (out == nullptr) {
    for (KESTRO_BITSTREAM_BLOCK& block : section) rbf_blocks.adopt(block);
  }
  return manifest;
}

// Fills the CMF section and every main descriptor, encrypts, and hands the
// blocks out: into `out` (one item per block, or one item for everything
// with output_entire_data) or, when `out` is null, as the ".rbf" file of
// the argument's output, written whole. Writes the debug dump, the
// firmware manifest and the final description when asked. Takes the
// sections over: both lists and `addresses` are empty on return, also on
// failure, when the items this call appended to `out` are released and
// removed again.
void KESTRO_FAMILY_VAR1::output_sections(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root,
                                         std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams,
                                         std::vector<KESTRO_TRACKER*>& trackers, bool is_fw,
                                         std::vector<DWORD>& addresses, std::vector<KESTRO_DATA>* out,
                                         bool output_entire_data) {
  OUTPUT_HOLDINGS holdings(out, bitstreams, trackers, addresses);
  KESTRO_CHECK(m_argument != NULL);
  KESTRO_CHECK(root != NULL);
  check_section_lists(bitstreams, trackers);
  for (const std::vector<KESTRO_BITSTREAM_BLOCK>* bitstream : bitstreams) KESTRO_CHECK(bitstream != NULL);
  for (const KESTRO_TRACKER* tracker : trackers) KESTRO_CHECK(tracker != NULL);

  update_section_descriptors(root, bitstreams, trackers, addresses);
  encrypt_sections(root, bitstreams, is_fw);
  // The engine hands back as many sections as it was given.
  check_section_lists(bitstreams, trackers);

  const bool entire_data = output_entire_data && out != nullptr;
  if (entire_data) {
    KESTRO_INFO::print_relative(0, "Output entire data");
    const KESTRO_DATA item = join_all_blocks(bitstreams);
    std::unique_ptr<BYTE[]> owner(item.data);
    out->push_back(item);
    owner.release();
  }

  std::vector<std::string> manifests;
  for (size_t i = 0; !bitstreams.empty(); ++i) {
    std::string manifest = hand_out_front_section(*bitstreams.front(), *trackers.front(), root, is_fw, i > 0, out,
                                                  entire_data, holdings.rbf_blocks);
    if (!root->fw_file.empty()) manifests.push_back(manifest);
    release_section(bitstreams.front(), trackers.front());
    bitstreams.erase(bitstreams.begin());
    trackers.erase(trackers.begin());
  }

  if (out == nullptr) {
    KESTRO_BITSTREAM_FORMAT::write_rbf(m_argument->output, holdings.rbf_blocks.list, false);
    holdings.rbf_blocks.release();
  }
  // The manifest block goes onto the finished firmware file.
  for (const std::string& text : manifests) KESTRO_COMMON_FIRMWARE::write_out_mfest(m_argument->output, text);

  write_final_xml(root, true);
  holdings.complete();
}

void KESTRO_FAMILY_VAR1::write_final_xml(const ZAV_COMMON_XML_ELEMENT* root, bool verbose) {
  KESTRO_CHECK(m_argument != NULL);
  if (!m_argument->write_auto_xml) return;
  if (m_argument->output.empty()) {
    KESTRO_INFO::warning("Final XML is not generated because m_argument->output is empty");
    return;
  }
  KESTRO_CHECK(root != NULL);
  // "out.a.b" gives "out.auto.xml": every extension goes.
  std::string xml_file = m_argument->output;
  for (std::string temp = ZAV_COMMON::get_extension(xml_file); !temp.empty();
       temp = ZAV_COMMON::get_extension(xml_file)) {
    KESTRO_CHECK(temp.size() > 1);
    xml_file.resize(xml_file.size() - temp.size());
  }
  xml_file += ".auto.xml";
  if (verbose && KESTRO_SETTING_MGR::is_standalone_exe())
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, KESTRO_SETTING_MGR::get_info_offset(), "Writing final XML to %s",
                              xml_file.c_str());
  // The writer reports a failure only by its result; the run must not go on
  // as if the file were there.
  if (!ZAV_COMMON_XML::write_xml(root, xml_file)) KESTRO_ERROR("Could not write the final XML %s", xml_file.c_str());
}
