// The section writer: the children of one pass of a section, in document
// order, turned into the section's blocks (descriptors, action pieces, data
// groups, firmware, parameter tables and padding). The pieces stay separate
// blocks of their own size; packing, hashing and the descriptor contents are
// later steps of the run.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_common_action.h"
#include "kestro_common_expansion.h"
#include "kestro_database.h"
#include "kestro_enum_map.h"
#include "kestro_family_var1.h"
#include "kestro_info.h"
#include "zav_common.h"
#include "zav_common_ini.h"
#include "zav_voren.h"

namespace {

typedef std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator CHILD_POSITION;
typedef std::vector<VOREN_IBLOCK_GROUP*>::const_iterator GROUP_POSITION;

// The main descriptor's template block of the generator.
const char* const MAIN_DESCRIPTOR_TEMPLATE = "TK_MAIN_DESCR";
// HPS download data goes to the on-chip RAM in 4 KB packets.
const DWORD HPS_PACKET_SIZE = _4K_SIZE_;
const DWORD HPS_OCRAM_START = 0xFFE00000;
const DWORD HPS_OCRAM_END_PLUS_ONE = 0xFFE40000;
// The common library's boolean setting that asks for the encryption
// information record behind the signature descriptor.
const uint32_t ENCRYPTION_INFO_RECORD_SETTING = 9;
// ERAM abort: the flush goes to this register and address of the sector.
const DWORD ERAM_ABORT_FLUSH_ADDR_REG = 4;
const DWORD ERAM_ABORT_FLUSH_ADDRESS = 0x2000;
// IPC data of an LSM command: 0x1000 plus the command's code.
const DWORD LSM_IPC_COMMAND_BASE = 0x1000;

struct ELEMENT_RELEASE {
  void operator()(ZAV_COMMON_XML_ELEMENT* element) const { ZAV_COMMON_XML_ELEMENT::release(element); }
};

void print_action(ZAV_COMMON_XML_ENUM tag) {
  KESTRO_INFO::print_relative(1, "Action " + ZAV_COMMON_XML::get_enum_name(tag));
}

// The element as its class; the reader builds each tag's class, so another
// class is an element made wrongly in code.
template <class T>
T* as(ZAV_COMMON_XML_ELEMENT* child) {
  T* element = dynamic_cast<T*>(child);
  KESTRO_CHECK_MSG(element != NULL, "Child element %s is not of its tag's class",
                   ZAV_COMMON_XML::get_enum_name(child->info.sub_class_type).c_str());
  return element;
}

// The place in memory a position stands for, the end position included
// (nothing is read through it).
ZAV_COMMON_XML_ELEMENT* const* position_address(CHILD_POSITION position) { return position.operator->(); }

// True when next <= end and both lie within `childs` (its end included).
bool holds_positions(const std::vector<ZAV_COMMON_XML_ELEMENT*>& childs, CHILD_POSITION next, CHILD_POSITION end) {
  const std::less_equal<ZAV_COMMON_XML_ELEMENT* const*> not_after;
  ZAV_COMMON_XML_ELEMENT* const* first = childs.data();
  ZAV_COMMON_XML_ELEMENT* const* last = first + childs.size();
  return not_after(first, position_address(next)) && not_after(position_address(next), position_address(end)) &&
         not_after(position_address(end), last);
}

// A pass reads its children straight from the section's child list, so both
// positions must lie in the child list of one section of the document: the
// firmware file, or a section of the bitstream.
void check_pass_positions(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren, CHILD_POSITION next, CHILD_POSITION end) {
  std::vector<const ZAV_COMMON_XML_ELEMENT*> sections;
  for (const ZAV_COMMON_XML_ELEMENT* fw_file : voren->fw_file) sections.push_back(fw_file);
  for (const ZAV_COMMON_XML_ELEMENT* bitstream : voren->bitstream) {
    for (const ZAV_COMMON_XML_ELEMENT* section : bitstream->get_childs()) sections.push_back(section);
  }
  for (const ZAV_COMMON_XML_ELEMENT* section : sections) {
    if (holds_positions(section->get_childs(), next, end)) return;
  }
  KESTRO_ERROR("%s", "The pass's child positions lie outside the child list of every section");
}

// The tracked 4 KB copy of the generator's main-descriptor template.
KESTRO_OWNED_BUFFER copy_main_descriptor_template(VOREN_IGENERATOR* generator) {
  KESTRO_CHECK(generator != NULL);
  VOREN_IBLOCK* main_desc_block = generator->get_block(MAIN_DESCRIPTOR_TEMPLATE, 0);
  KESTRO_CHECK_MSG(main_desc_block != NULL, "%s", "main_desc_block != NULL");
  const DWORD main_descr_size = main_desc_block->get_data_size();
  KESTRO_CHECK_MSG(main_descr_size == _4K_SIZE_, "%s", "main_descr_size == _4K_SIZE_");
  KESTRO_OWNED_BUFFER data = kestro_new_owned_bytes(_4K_SIZE_);
  main_desc_block->copy_data(data.get());
  return data;
}

// The packets of an HPS download, each owned until a block holds it.
std::vector<KESTRO_OWNED_BUFFER> own_packets(const std::vector<BYTE*>& packets) {
  std::vector<KESTRO_OWNED_BUFFER> owned;
  owned.reserve(packets.size());
  for (BYTE* packet : packets) owned.emplace_back(packet, HPS_PACKET_SIZE);
  return owned;
}

// The ERAM abort as its three actions: the abort request, a delay and the
// flush. `write_send` writes one send through the assembler.
void write_eram_abort_actions(ZAV_COMMON_XML_VOREN_ASSEMBLER_ERAM_ABORT* eram_abort, bool is_bitstream,
                              std::vector<KESTRO_BITSTREAM_BLOCK>& blocks,
                              const std::function<void(ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION*)>& write_send) {
  // Request: unicast to the sector in a bitstream, multicast to every sector
  // of the firmware's kind in a firmware file.
  std::unique_ptr<ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION, ELEMENT_RELEASE> send(
      new ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION);
  send->write_attribute_enum("type", ZAV_COMMON_XML_ENUM_SECTOR);
  auto* header = new ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMAND_HEADER;
  send->add_child(header);
  KESTRO_COMMON_EXPANSION::set_address(header, header->attribute.xy_address, eram_abort->attribute.xy_address.x,
                                       eram_abort->attribute.xy_address.y);
  header->write_attribute_enum("message", is_bitstream ? ZAV_COMMON_XML_ENUM_UNICAST : ZAV_COMMON_XML_ENUM_MULTICAST);
  header->write_attribute_enum("format", ZAV_COMMON_XML_ENUM_WRINCINT);
  auto* request = new ZAV_COMMON_XML_VOREN_ASSEMBLER_IPC_DATA;
  send->add_child(request);
  request->write_value(LSM_IPC_COMMAND_BASE + get_enum_map_value("LSM_IPC_COMMAND", "ERAM_ABORT_REQUEST"));
  write_send(send.get());

  std::unique_ptr<ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_DELAY_ACTION, ELEMENT_RELEASE> delay(
      new ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_DELAY_ACTION);
  auto* delay_cycles = new ZAV_COMMON_XML_VOREN_ASSEMBLER_DELAY_CYCLES;
  delay->add_child(delay_cycles);
  delay_cycles->write_value(eram_abort->attribute.delay);
  KESTRO_COMMON_ACTION::create_cnoc_delay_action(delay.get(), blocks);

  // Flush: the same send, now writing the flush command and its zero words.
  header->write_attribute_value("addr_reg", ERAM_ABORT_FLUSH_ADDR_REG);
  header->write_attribute_enum("format", ZAV_COMMON_XML_ENUM_WRINC);
  header->write_attribute_value("address", ERAM_ABORT_FLUSH_ADDRESS);
  request->write_value(get_enum_map_value("COMMON_IPC_COMMAND", "ERAM_ABORT_FLUSH"));
  for (DWORD i = 0; i < eram_abort->attribute.word_count; ++i) {
    auto* word = new ZAV_COMMON_XML_VOREN_ASSEMBLER_IPC_DATA;
    send->add_child(word);
    word->write_value(0);
  }
  write_send(send.get());
}

// `count` padding blocks of 4 KB, each with the element's comment, numbered
// when asked.
void write_padding_blocks(const ZAV_COMMON_XML_VOREN_ASSEMBLER_DUMMY_PADDING_BLOCK* dummy_padding_block,
                          std::vector<KESTRO_BITSTREAM_BLOCK>& blocks) {
  KESTRO_CHECK_MSG(dummy_padding_block != NULL, "%s", "dummy_padding_block != NULL");
  KESTRO_CHECK_MSG(dummy_padding_block->attribute.count > 0, "%s", "dummy_padding_block->attribute.count > 0");
  const std::string& comment = dummy_padding_block->attribute.comment;
  for (DWORD i = 0; i < dummy_padding_block->attribute.count; ++i) {
    const std::string text = (!comment.empty() && dummy_padding_block->attribute.numbered)
                                 ? stl_sprintf("%s #%d", comment.c_str(), static_cast<int>(i))
                                 : comment;
    KESTRO_COMMON_ACTION::create_dummy_padding_block(text, blocks, _4K_SIZE_);
  }
}

}  // namespace

// The state of one pass of the section writer, shared by the tag writers.
struct KESTRO_FAMILY_VAR1::SECTION_PASS {
  ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren;
  bool is_bitstream;
  // The firmware file's target; invalid in a bitstream.
  ZAV_COMMON_XML_ENUM fw_type;
  // The pass's groups; each one is deleted (its entry nulled) once its blocks
  // are cut, so the collected outputs and the new blocks are not all resident
  // together.
  std::vector<VOREN_IBLOCK_GROUP*>& groups;
  GROUP_POSITION next_group;
  const std::vector<const BYTE*>* firmware_hashes;
  std::vector<KESTRO_DATA>* cram_startup;
  // CRAM elements of the pass that took start-up pieces.
  DWORD cram_startup_count;
  // The writer collects each group just before it cuts it.
  bool collect_late;
  // The pass's blocks cut on workers, or null.
  GROUP_CUTS* cuts;
};

void KESTRO_FAMILY_VAR1::release_used_group(SECTION_PASS& pass) {
  const size_t used = static_cast<size_t>(pass.next_group - pass.groups.begin());
  KESTRO_CHECK(used > 0 && used <= pass.groups.size());
  VOREN_IBLOCK_GROUP*& entry = pass.groups[used - 1];
  delete entry;
  entry = nullptr;
}

bool KESTRO_FAMILY_VAR1::generator_cnoc_test_mode() const {
  KESTRO_CHECK(m_generator != NULL);
  return m_generator->get_mgr_param()->tk_cnoc_test_mode != 0;
}

void KESTRO_FAMILY_VAR1::write_main_descriptor(ZAV_COMMON_XML_ELEMENT* child) {
  auto* descriptor = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_MAIN_DESCRIPTOR*>(child);
  KESTRO_CHECK_MSG(descriptor != NULL, "%s", "descriptor != NULL");
  KESTRO_CHECK_MSG(m_tracker->main_descriptor == NULL, "%s", "m_tracker->main_descriptor == NULL");
  m_tracker->main_descriptor = descriptor;
  KESTRO_INFO::print_relative(1, "Main descriptor ...");
  KESTRO_CHECK_MSG(!m_tracker->found_main_descriptor, "%s", "!m_tracker->found_main_descriptor");
  add_bitstream(_4K_SIZE_, copy_main_descriptor_template(m_generator), KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, false,
                "");
  if (!descriptor->attribute.signature) return;
  KESTRO_INFO::print_relative(2, "Auto insert signature descriptor ...");
  KESTRO_CHECK_MSG(!m_tracker->found_signature_descriptor, "%s", "!m_tracker->found_signature_descriptor");
  add_bitstream(_4K_SIZE_, kestro_new_owned_bytes(_4K_SIZE_), KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK, false,
                "");
  m_tracker->found_signature_descriptor = true;
  if (ZAV_COMMON_INI::get_boolean(ENCRYPTION_INFO_RECORD_SETTING, false) &&
      m_tracker->hash != ZAV_COMMON_XML_ENUM_OFF && m_tracker->hash != ZAV_COMMON_XML_ENUM_SHA_NONE) {
    add_encryption_info_block();
  }
}

bool KESTRO_FAMILY_VAR1::write_descriptor_or_firmware(SECTION_PASS& pass, ZAV_COMMON_XML_ELEMENT* child) {
  const ZAV_COMMON_XML_ENUM tag = child->info.sub_class_type;
  switch (tag) {
    case ZAV_COMMON_XML_ENUM_MAIN_DESCRIPTOR:
      write_main_descriptor(child);
      return true;
    case ZAV_COMMON_XML_ENUM_FIRMWARE: {
      auto* firmware = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_FIRMWARE*>(child);
      KESTRO_CHECK_MSG(firmware != NULL, "%s", "firmware != NULL");
      load_firmware(firmware->attribute.source, firmware->attribute.filepath, firmware->attribute.source_if_fail,
                    firmware->attribute.filepath_if_fail, 0);
      return true;
    }
    case ZAV_COMMON_XML_ENUM_FIXED_ACTION:
      print_action(tag);
      KESTRO_CHECK_MSG(pass.voren->fw_file.size() == 1, "%s", "voren->fw_file.size() == 1");
      KESTRO_COMMON_ACTION::create_fixed_action(as<ZAV_COMMON_XML_VOREN_ASSEMBLER_FIXED_ACTION>(child),
                                                *m_section_bitstream, m_firmware_id, m_firmware_pause_point,
                                                pass.firmware_hashes, &m_argument->cmd_args);
      ++m_fixed_action_count;
      if (m_argument->cmd_args.is_arg_set("firmware_comment")) {
        add_comment_action(m_argument->cmd_args.get_arg_value("firmware_comment"));
      }
      return true;
    default:
      return false;
  }
}

bool KESTRO_FAMILY_VAR1::write_common_action(const SECTION_PASS& pass, ZAV_COMMON_XML_ELEMENT* child) {
  std::vector<KESTRO_BITSTREAM_BLOCK>& blocks = *m_section_bitstream;
  const ZAV_COMMON_XML_ENUM tag = child->info.sub_class_type;
  switch (tag) {
    case ZAV_COMMON_XML_ENUM_MULTICAST_ACTION:
    case ZAV_COMMON_XML_ENUM_MCAST_FILTER_ACTION:
      print_action(tag);
      KESTRO_COMMON_ACTION::create_casting_action(as<ZAV_COMMON_XML_VOREN_ASSEMBLER_CASTING_ACTION>(child), blocks,
                                                  m_database, m_one_cnoc_mode, generator_cnoc_test_mode(), pass.fw_type,
                                                  __FILE__, __LINE__);
      return true;
    case ZAV_COMMON_XML_ENUM_CNOC_SEND_ACTION: {
      print_action(tag);
      auto* action = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION*>(child);
      KESTRO_CHECK_MSG(action != NULL, "%s", "action != NULL");
      create_cnoc_send(action);
      return true;
    }
    case ZAV_COMMON_XML_ENUM_CNOC_DELAY_ACTION:
      print_action(tag);
      KESTRO_COMMON_ACTION::create_cnoc_delay_action(as<ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_DELAY_ACTION>(child),
                                                     blocks);
      return true;
    case ZAV_COMMON_XML_ENUM_TIMING_SYNC_ACTION:
    case ZAV_COMMON_XML_ENUM_CHECK_CNT_STATUS_ACTION:
      print_action(tag);
      KESTRO_COMMON_ACTION::create_no_child_no_attribute_action(child, blocks);
      return true;
    case ZAV_COMMON_XML_ENUM_INTERRUPT_WAIT_ACTION:
      print_action(tag);
      KESTRO_COMMON_ACTION::create_interrupt_wait_action(
          as<ZAV_COMMON_XML_VOREN_ASSEMBLER_INTERRUPT_WAIT_ACTION>(child), blocks);
      return true;
    case ZAV_COMMON_XML_ENUM_CONFIG_PIN_ACTION:
      print_action(tag);
      KESTRO_COMMON_ACTION::create_config_pin_action(as<ZAV_COMMON_XML_VOREN_ASSEMBLER_CONFIG_PIN_ACTION>(child),
                                                     blocks);
      return true;
    case ZAV_COMMON_XML_ENUM_SEND_REDUNDANCY_ACTION:
      print_action(tag);
      KESTRO_COMMON_ACTION::create_send_redundancy_action(
          as<ZAV_COMMON_XML_VOREN_ASSEMBLER_SEND_REDUNDANCY_ACTION>(child), blocks);
      return true;
    case ZAV_COMMON_XML_ENUM_OPERATION_ACTION:
      print_action(tag);
      KESTRO_COMMON_ACTION::create_operation_action(as<ZAV_COMMON_XML_VOREN_ASSEMBLER_OPERATION_ACTION>(child), blocks);
      return true;
    case ZAV_COMMON_XML_ENUM_COMMENT_ACTION:
      print_action(tag);
      KESTRO_COMMON_ACTION::create_comment_action(as<ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMENT_ACTION>(child), blocks);
      return true;
    case ZAV_COMMON_XML_ENUM_FUSE_FILTER_ACTION:
      print_action(tag);
      KESTRO_COMMON_ACTION::create_fuse_filter_action(as<ZAV_COMMON_XML_VOREN_ASSEMBLER_FUSE_FILTER_ACTION>(child),
                                                      blocks);
      return true;
    case ZAV_COMMON_XML_ENUM_TEST_JTAG_ACTION:
      print_action(tag);
      KESTRO_COMMON_ACTION::create_test_jtag_action(as<ZAV_COMMON_XML_VOREN_ASSEMBLER_TEST_JTAG_ACTION>(child), blocks);
      return true;
    case ZAV_COMMON_XML_ENUM_GENERIC_ACTION:
      print_action(tag);
      KESTRO_COMMON_ACTION::create_generic_action(as<ZAV_COMMON_XML_VOREN_ASSEMBLER_GENERIC_ACTION>(child), blocks);
      return true;
    case ZAV_COMMON_XML_ENUM_NOP:
      return true;
    case ZAV_COMMON_XML_ENUM_INDEXSIZE_ACTION:
      print_action(tag);
      KESTRO_COMMON_ACTION::create_indexsize_action(as<ZAV_COMMON_XML_VOREN_ASSEMBLER_INDEXSIZE_ACTION>(child), blocks,
                                                    &m_argument->cmd_args);
      return true;
    default:
      return false;
  }
}

void KESTRO_FAMILY_VAR1::write_hps_download(ZAV_COMMON_XML_ELEMENT* child) {
  print_action(child->info.sub_class_type);
  std::vector<BYTE*> hps_data;
  const DWORD size = KESTRO_COMMON_ACTION::create_hps_download_action(
      as<ZAV_COMMON_XML_VOREN_ASSEMBLER_HPS_DOWNLOAD_ACTION>(child), *m_section_bitstream, hps_data,
      get_hps_handoff_data, get_bootloader_data, this, HPS_PACKET_SIZE, HPS_OCRAM_START, HPS_OCRAM_END_PLUS_ONE);
  std::vector<KESTRO_OWNED_BUFFER> packets = own_packets(hps_data);
  KESTRO_CHECK_MSG(hps_data.size(), "%s", "hps_data.size()");
  add_encryption_data_info(KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK, size);
  for (KESTRO_OWNED_BUFFER& packet : packets) {
    add_bitstream(_4K_SIZE_, std::move(packet), KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK, false, "");
  }
}

void KESTRO_FAMILY_VAR1::write_eram_abort(const SECTION_PASS& pass, ZAV_COMMON_XML_ELEMENT* child) {
  KESTRO_INFO::print_relative(
      1, ZAV_COMMON_XML::get_enum_name(child->info.sub_class_type) +
             " consists of CNOC_SEND's ERAM_ABORT_REQUEST action, CNOC_DELAY action and CNOC_SEND's "
             "ERAM_ABORT_FLUSH action");
  auto* eram_abort = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_ERAM_ABORT*>(child);
  KESTRO_CHECK_MSG(eram_abort != NULL, "%s", "eram_abort != NULL");
  if (pass.is_bitstream) {
    KESTRO_CHECK_MSG(!eram_abort->is_attribute_empty("x") && !eram_abort->is_attribute_empty("y"), "%s",
                     "!eram_abort->is_attribute_empty(\"x\") && !eram_abort->is_attribute_empty(\"y\")");
  } else {
    KESTRO_CHECK_MSG(eram_abort->is_attribute_empty("x") && eram_abort->is_attribute_empty("y"), "%s",
                     "eram_abort->is_attribute_empty(\"x\") && eram_abort->is_attribute_empty(\"y\")");
  }
  write_eram_abort_actions(eram_abort, pass.is_bitstream, *m_section_bitstream,
                           [this](ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION* send) { create_cnoc_send(send); });
}

void KESTRO_FAMILY_VAR1::write_param_table(ZAV_COMMON_XML_ELEMENT* child) {
  const ZAV_COMMON_XML_ENUM tag = child->info.sub_class_type;
  KESTRO_INFO::print_relative(1, ZAV_COMMON_XML::get_enum_name(tag));
  auto* param_table = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_PARAM_TABLE*>(child);
  KESTRO_CHECK_MSG(param_table != NULL, "%s", "param_table != NULL");
  KESTRO_CHECK_MSG(!param_table->is_attribute_empty("filepath"), "%s",
                   "!param_table->is_attribute_empty(\"filepath\")");
  KESTRO_CHECK(m_database != NULL);
  const SSM_PARAM_TABLE_INFO& info = get_param_table_info(tag);
  ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address = param_table->attribute.xy_address;
  m_database->get_xy_address_info(KESTRO_COMMON_ACTION::check_address_xy(param_table, __FILE__, __LINE__), address,
                                  info.name);
  create_param_table_data(address.x, address.y, param_table->attribute.source, param_table->attribute.filepath,
                          param_table->attribute.interrupt_wait_time, param_table->attribute.package_size,
                          info.ssm_type);
}

void KESTRO_FAMILY_VAR1::write_hex_firmware(SECTION_PASS& pass) {
  KESTRO_INFO::print_relative(1, "Hex firmware descriptor...");
  KESTRO_CHECK_MSG(pass.next_group != pass.groups.end(), "%s", "group_iter != voren_data_groups.end()");
  VOREN_IBLOCK_GROUP* group = *pass.next_group;
  KESTRO_CHECK(group != NULL);
  if (pass.collect_late) group->collect(false);
  const DWORD desc_size = group->get_descriptor_size();
  KESTRO_OWNED_BUFFER desc_data;
  if (desc_size != 0) {
    desc_data = kestro_new_owned_bytes(desc_size);
    group->copy_descriptor(desc_data.get(), desc_size);
  }
  KESTRO_CHECK_MSG(desc_size != 0 && !desc_data.empty(), "%s", "desc_size != 0 && desc_data != NULL");
  add_bitstream(desc_size, std::move(desc_data), KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, false, "");
  KESTRO_INFO::print_relative(1, "Hex firmware data...");
  std::vector<BYTE*> group_data;
  std::vector<DWORD> group_routing;
  collect_thread_data(group, group_data, group_routing, true, false, pass.cuts);
  ++pass.next_group;
  release_used_group(pass);
  add_data_blocks(group_data, group_routing, "HEX_FIRMWARE");
}

void KESTRO_FAMILY_VAR1::write_late_tag(SECTION_PASS& pass, ZAV_COMMON_XML_ELEMENT* child) {
  std::vector<KESTRO_BITSTREAM_BLOCK>& blocks = *m_section_bitstream;
  const ZAV_COMMON_XML_ENUM tag = child->info.sub_class_type;
  switch (tag) {
    case ZAV_COMMON_XML_ENUM_IOSSM_PARAM_TABLE:
    case ZAV_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE:
    case ZAV_COMMON_XML_ENUM_DIBSSM_PARAM_TABLE:
      write_param_table(child);
      return;
    case ZAV_COMMON_XML_ENUM_HEX_FIRMWARE:
      write_hex_firmware(pass);
      return;
    case ZAV_COMMON_XML_ENUM_DUMMY_PADDING_BLOCK:
      KESTRO_INFO::print_relative(1, "Debug " + ZAV_COMMON_XML::get_enum_name(tag));
      write_padding_blocks(dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_DUMMY_PADDING_BLOCK*>(child), blocks);
      return;
    case ZAV_COMMON_XML_ENUM_IF_ACTION:
      print_action(tag);
      KESTRO_COMMON_ACTION::create_if_action(as<ZAV_COMMON_XML_VOREN_ASSEMBLER_IF_ACTION>(child), blocks);
      return;
    case ZAV_COMMON_XML_ENUM_IF_ACTION_END:
      KESTRO_COMMON_ACTION::update_if_action(blocks);
      return;
    case ZAV_COMMON_XML_ENUM_FLUSH:
      return;
    case ZAV_COMMON_XML_ENUM_CONFIG_DXR_ESRAM_ACTION:
      KESTRO_COMMON_ACTION::create_config_dxr_esram_action(
          as<ZAV_COMMON_XML_VOREN_ASSEMBLER_CONFIG_DXR_ESRAM_ACTION>(child), blocks);
      return;
    default:
      KESTRO_ERROR("Unsupported child element %s", ZAV_COMMON_XML::get_enum_name(tag).c_str());
  }
}

void KESTRO_FAMILY_VAR1::check_pass_opening(const SECTION_PASS& pass) {
  // A bitstream pass carries start-up pieces and no firmware hashes; a
  // firmware file has one group per hex firmware and no start-up.
  if (pass.is_bitstream) {
    KESTRO_INFO::print_relative(0, "Create bitstream ...");
    KESTRO_CHECK_MSG(pass.firmware_hashes == NULL, "%s", "firmware_hashes == NULL");
    KESTRO_CHECK_MSG(pass.cram_startup != NULL, "%s", "cram_startup != NULL");
  } else {
    KESTRO_INFO::print_relative(0, "Pre-create fw_file ...");
    KESTRO_CHECK_MSG(pass.voren->fw_file.size() == 1, "%s", "voren->fw_file.size() == 1");
    KESTRO_CHECK_MSG(pass.groups.size() == pass.voren->fw_file.at(0)->hex_firmware.size(), "%s",
                     "voren_data_groups.size() == voren->fw_file.at(0)->hex_firmware.size()");
    KESTRO_CHECK_MSG(pass.cram_startup == NULL, "%s", "cram_startup == NULL");
  }
}

// Turns the children [next, end) of one pass, positions in the child list
// of a section of `voren` (the description root), into the current
// section's blocks in document order; `next` ends at `end`. Each data and
// HEX_FIRMWARE child takes the next of `voren_data_groups`, which is deleted
// (its entry nulled) once its blocks are cut; every group must be used.
// `firmware_hashes` go to the FIXED action writer (null in a
// bitstream). `cram_startup` is the pass's start-up list in a bitstream,
// empty at the end, and null in a firmware file.
void KESTRO_FAMILY_VAR1::create_section_bitstream(std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator& next,
                                                  std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator end,
                                                  ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren,
                                                  std::vector<VOREN_IBLOCK_GROUP*>& voren_data_groups,
                                                  ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings,
                                                  const std::vector<const BYTE*>* firmware_hashes,
                                                  std::vector<KESTRO_DATA>* cram_startup) {
  write_pass(next, end, voren, voren_data_groups, settings, firmware_hashes, cram_startup, false, nullptr);
}

// The same for a data pass, whose record owns the groups and the start-up
// list (a bitstream's) and says how the groups are collected and cut.
void KESTRO_FAMILY_VAR1::create_section_bitstream(std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator& next,
                                                  std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator end,
                                                  ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren, DATA_PASS& data_pass,
                                                  ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings) {
  write_pass(next, end, voren, data_pass.groups, settings, nullptr,
             data_pass.is_bitstream ? &data_pass.startup : nullptr, data_pass.collection == GROUP_COLLECTION::IN_WRITER,
             data_pass.cuts.get());
}

void KESTRO_FAMILY_VAR1::write_pass(std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator& next,
                                    std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator end,
                                    ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren,
                                    std::vector<VOREN_IBLOCK_GROUP*>& groups,
                                    ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings,
                                    const std::vector<const BYTE*>* firmware_hashes,
                                    std::vector<KESTRO_DATA>* cram_startup, bool collect_late, GROUP_CUTS* cuts) {
  KESTRO_CHECK(voren != NULL && m_tracker != NULL && m_section_bitstream != NULL);
  SECTION_PASS pass{voren,
                    !voren->bitstream.empty(),
                    voren->fw_file.empty() ? ZAV_COMMON_XML_ENUM__INVALID__ : voren->fw_file.at(0)->attribute.target,
                    groups,
                    groups.begin(),
                    firmware_hashes,
                    cram_startup,
                    0,
                    collect_late,
                    cuts};
  check_pass_opening(pass);
  check_pass_positions(pass.voren, next, end);
  m_last_data_type.clear();
  m_last_codebook_data_type.clear();

  for (; next != end; ++next) {
    ZAV_COMMON_XML_ELEMENT* child = *next;
    const ZAV_COMMON_XML_ENUM tag = child->info.sub_class_type;
    // The kinds in front of the data tags: the first kind that matches
    // applies.
    if (write_descriptor_or_firmware(pass, child) || write_common_action(pass, child)) continue;
    if (tag == ZAV_COMMON_XML_ENUM_HPS_DOWNLOAD_ACTION) {
      write_hps_download(child);
      continue;
    }
    if (tag == ZAV_COMMON_XML_ENUM_ERAM_ABORT) {
      write_eram_abort(pass, child);
      continue;
    }
    // A data tag that the layout database knows: the next group of the pass
    // (collected here when the pass collects late), released once its
    // blocks are cut.
    if (is_data_element(tag)) {
      auto* data = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*>(child);
      KESTRO_CHECK_MSG(data != NULL, "%s", "data != NULL");
      if (pass.collect_late && pass.next_group != pass.groups.end() && *pass.next_group != NULL)
        (*pass.next_group)->collect(false);
      add_data_group_blocks(data, pass.next_group, pass.groups.end(), settings, pass.cram_startup,
                            pass.cram_startup_count, pass.cuts);
      release_used_group(pass);
      continue;
    }
    write_late_tag(pass, child);
  }

  // Closing checks: every group of the pass is used and every start-up piece
  // placed.
  KESTRO_CHECK_MSG(pass.next_group == pass.groups.end(), "%s", "group_iter == voren_data_groups.end()");
  if (pass.cram_startup != NULL) KESTRO_CHECK_MSG(pass.cram_startup->size() == 0, "%s", "cram_startup->size() == 0");
}
