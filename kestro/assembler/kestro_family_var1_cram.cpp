// Frame-related pieces of data generation: the CRAM start-up sends that the
// section writer places with the CRAM data of a pass, the active-frame ranges
// of PR and ASIC data with their overlap check, and the generated frame range
// of whole-frame data. Also the one-send action writer that the start-up
// uses.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestro_common.h"
#include "kestro_common_action.h"
#include "kestro_common_expansion.h"
#include "kestro_family_traits.h"
#include "kestro_family_var1.h"
#include "kestro_xml_enum.h"
#include "zav_voren.h"

namespace {

// Start-up sends wait this many CNOC cycles before the CRAM data follows.
const DWORD CRAM_STARTUP_DELAY_CYCLES = 16384;
// Type of a start-up item handed to the section writer.
const uint32_t CRAM_STARTUP_ITEM_TYPE = 1;

// Appends to a tracked byte run by copying into a grown array; the old array
// is released as it is replaced, so only the last one is alive.
void append_bytes(KESTRO_OWNED_BUFFER& run, const BYTE* more, uint64_t more_size) {
  if (more_size == 0) return;
  const uint64_t total = run.size() + more_size;
  KESTRO_CHECK_MSG(total <= 0xFFFFFFFF, "CRAM start-up data of %llu bytes does not fit 32 bits",
                   static_cast<unsigned long long>(total));
  BYTE* grown = new BYTE[total];
  KESTRO_TRACK_ARRAY(grown);
  if (run.size()) std::memcpy(grown, run.get(), run.size());
  std::memcpy(grown + run.size(), more, more_size);
  run.reset(grown, total);
}

// Hands a byte run over as one start-up item.
KESTRO_DATA take_item(KESTRO_OWNED_BUFFER& run) {
  const DWORD size = static_cast<DWORD>(run.size());
  KESTRO_DATA item{size, run.take(), CRAM_STARTUP_ITEM_TYPE};
  run.reset();
  return item;
}

// Temporary elements go on every path out.
struct ELEMENT_RELEASE {
  void operator()(ZAV_COMMON_XML_ELEMENT* element) const { ZAV_COMMON_XML_ELEMENT::release(element); }
};
template <class T>
using ELEMENT_PTR = std::unique_ptr<T, ELEMENT_RELEASE>;

// The blocks of a scratch list that were not handed on.
using SCRATCH_BLOCKS = KESTRO_OWNED_BLOCK_LIST<KESTRO_BITSTREAM_BLOCK>;

// The one send that is readdressed to every INFO sector: a unicast
// write-increment-interrupt to a sector with one data word.
ELEMENT_PTR<ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION> create_startup_send() {
  ELEMENT_PTR<ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION> send(
      new ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION);
  send->write_attribute_enum("type", ZAV_COMMON_XML_ENUM_SECTOR);
  auto* header = new ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMAND_HEADER;
  header->write_attribute_enum("format", ZAV_COMMON_XML_ENUM_WRINCINT);
  header->write_attribute_enum("message", ZAV_COMMON_XML_ENUM_UNICAST);
  send->add_child(header);
  send->add_child(new ZAV_COMMON_XML_VOREN_ASSEMBLER_IPC_DATA);
  return send;
}

// The bytes of the start-up delay action.
void create_startup_delay(KESTRO_OWNED_BUFFER& delay) {
  ELEMENT_PTR<ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_DELAY_ACTION> action(
      new ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_DELAY_ACTION);
  auto* cycles = new ZAV_COMMON_XML_VOREN_ASSEMBLER_DELAY_CYCLES;
  cycles->write_value(CRAM_STARTUP_DELAY_CYCLES);
  action->add_child(cycles);
  SCRATCH_BLOCKS scratch;
  KESTRO_COMMON_ACTION::create_cnoc_delay_action(action.get(), scratch.list);
  for (const KESTRO_BITSTREAM_BLOCK& block : scratch.list) append_bytes(delay, block.data, block.size);
  KESTRO_CHECK_MSG(delay.get() != NULL && delay.size() > 0, "%s", "delay != NULL && delay_action_size > 0");
}

bool is_start_up_mode(ZAV_COMMON_XML_ENUM mode) {
  return mode == ZAV_COMMON_XML_ENUM_AGGRESSIVE_ON || mode == ZAV_COMMON_XML_ENUM_ALL_GROUP_ON ||
         mode == ZAV_COMMON_XML_ENUM_PER_GROUP_ON;
}

// Frame ranges of the current INFO element, kept for the whole process: one
// assembly runs at a time, and each INFO's first range empties it.
std::vector<std::pair<DWORD, DWORD>>& pr_frame_ranges() {
  static std::vector<std::pair<DWORD, DWORD>> ranges;
  return ranges;
}

}  // namespace

BYTE* KESTRO_FAMILY_VAR1::create_cnoc_send_action_data(ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION* action,
                                                       DWORD& size) {
  KESTRO_CHECK(m_generator != NULL);
  const VOREN_MGR_PARAM* param = m_generator->get_mgr_param();
  KESTRO_CHECK(param != NULL);
  // The same context that section creation hands the writer.
  SCRATCH_BLOCKS scratch;
  KESTRO_COMMON_ACTION::create_cnoc_send_action(action, scratch.list, m_database, m_fw_cnt_type, m_one_cnoc_mode,
                                                param->tk_cnoc_test_mode != 0);
  size = 0;
  if (scratch.list.empty()) return NULL;
  // The last block's bytes pass to the caller; the rest of the list goes.
  BYTE* data = scratch.list.back().data;
  size = scratch.list.back().size;
  scratch.list.pop_back();
  return data;
}

void KESTRO_FAMILY_VAR1::create_cram_startup(std::vector<KESTRO_DATA>& startup_list,
                                             std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator first_child,
                                             std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator last_child,
                                             bool group_descriptor) {
  // The items own tracked arrays: a list that already holds some would lose
  // them, and the ALL_GROUP_ON item must be the only one.
  KESTRO_CHECK(startup_list.empty());
  KESTRO_CHECK(m_generator != NULL && m_generator->get_mgr_param() != NULL);
  if (m_generator->get_mgr_param()->pr_mode != VOREN_TK_PR_NONE || !group_descriptor) return;

  ELEMENT_PTR<ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION> send = create_startup_send();
  ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMAND_HEADER* header = send->command_header.at(0);
  KESTRO_OWNED_BUFFER delay;
  KESTRO_OWNED_BUFFER all_group;
  bool met_all_group = false;
  for (auto child = first_child; child != last_child; ++child) {
    if ((*child)->get_sub_class_type() != ZAV_COMMON_XML_ENUM_CRAM) continue;
    auto* data = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*>(*child);
    KESTRO_CHECK(data != NULL);
    // One mode for every CRAM element of the run.
    KESTRO_CHECK_MSG(m_cram_startup == data->attribute.startup || m_cram_startup == ZAV_COMMON_XML_ENUM__INVALID__,
                     "%s",
                     "m_cram_startup == data->attribute.startup || m_cram_startup == ZAV_COMMON_XML_ENUM__INVALID__");
    m_cram_startup = data->attribute.startup;
    if (!is_start_up_mode(m_cram_startup)) {
      KESTRO_CHECK_MSG(m_cram_startup == ZAV_COMMON_XML_ENUM_OFF, "%s", "m_cram_startup == ZAV_COMMON_XML_ENUM_OFF");
      continue;
    }
    if (delay.get() == NULL) create_startup_delay(delay);

    // One send per INFO sector, back to back.
    KESTRO_OWNED_BUFFER sends;
    for (ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info : data->info) {
      KESTRO_COMMON_EXPANSION::set_address(header, header->attribute.xy_address, info->attribute.xy_address.x,
                                           info->attribute.xy_address.y);
      DWORD action_size = 0;
      BYTE* sent = create_cnoc_send_action_data(send.get(), action_size);
      KESTRO_OWNED_BUFFER action(sent, action_size);
      KESTRO_CHECK_MSG(action.get() != NULL && action.size() > 0, "%s", "action_data != NULL && action_size > 0");
      append_bytes(sends, action.get(), action.size());
    }

    KESTRO_CHECK_MSG(delay.size() != 0 && delay.get() != NULL, "%s", "delay_action_size != 0 && delay != NULL");
    if (m_cram_startup == ZAV_COMMON_XML_ENUM_AGGRESSIVE_ON) {
      // Only the first item of the pass carries the delay.
      if (startup_list.empty()) append_bytes(sends, delay.get(), delay.size());
      startup_list.push_back(take_item(sends));
    } else if (m_cram_startup == ZAV_COMMON_XML_ENUM_PER_GROUP_ON) {
      append_bytes(sends, delay.get(), delay.size());
      startup_list.push_back(take_item(sends));
    } else {
      append_bytes(all_group, sends.get(), sends.size());
      append_bytes(all_group, delay.get(), delay.size());
      sends.reset();
      met_all_group = true;
    }
  }

  // The mode outlives the call: a pass without CRAM data after an
  // ALL_GROUP_ON pass has nothing to hand over.
  if (m_cram_startup == ZAV_COMMON_XML_ENUM_ALL_GROUP_ON && met_all_group) {
    KESTRO_CHECK_MSG(all_group.size() > 0 && all_group.get() != NULL, "%s",
                     "all_group_data_size > 0 && all_group_startup_data != NULL");
    KESTRO_CHECK_MSG(startup_list.size() == 0, "%s", "cram_startup.size() == 0");
    startup_list.push_back(take_item(all_group));
  }
}

void KESTRO_FAMILY_VAR1::create_pr_frame_data(VOREN_IBLOCK_GROUP* group, ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info,
                                              ZAV_COMMON_XML_ENUM default_opcode, DWORD dc_thread,
                                              DWORD (&sector_counts)[2], DWORD frame_count,
                                              const std::string& data_label, const std::string& info_label) {
  KESTRO_CHECK(group != NULL && info != NULL);
  KESTRO_CHECK_MSG(
      m_uppercase_data_name == "CRAM" || m_uppercase_data_name == "CRAM_HIPI" || m_uppercase_data_name == "ERAM", "%s",
      "m_uppercase_data_name == \"CRAM\" || m_uppercase_data_name == \"CRAM_HIPI\" || "
      "m_uppercase_data_name == \"ERAM\"");
  KESTRO_CHECK_MSG(info->active.size() > 0, "%s", "info->active.size() > 0");
  KESTRO_CHECK_MSG(info->is_attribute_empty("gen_start_frame"), "%s", "info->is_attribute_empty(\"gen_start_frame\")");
  KESTRO_CHECK_MSG(info->is_attribute_empty("gen_end_frame"), "%s", "info->is_attribute_empty(\"gen_end_frame\")");
  // The thread picks one of the two counters.
  KESTRO_CHECK(dc_thread < 2);

  const ZAV_COMMON_XML_ENUM opcode_name = info->attribute.bitline_opcode != ZAV_COMMON_XML_ENUM__INVALID__
                                              ? info->attribute.bitline_opcode
                                              : default_opcode;
  const DWORD opcode = get_xml_enum_map_value("BITLINE_OPCODE", opcode_name, false);
  const std::string& label = info_label.empty() ? data_label : info_label;
  const bool second_family = m_argument->family->voren_family == VOREN_TK_FAMILY_WIRALUNDE;
  const bool flag = second_family || m_uppercase_data_name != "ERAM";

  const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address = info->attribute.xy_address;
  bool first = true;
  for (const ZAV_COMMON_XML_VOREN_ASSEMBLER_ACTIVE* active : info->active) {
    const DWORD start = active->attribute.start_frame;
    const DWORD end = active->attribute.end_frame;
    KESTRO_CHECK_MSG(start < frame_count && end < frame_count, "%s",
                     "(* active)->attribute.start_frame < frame && (* active)->attribute.end_frame < frame");
    check_pr_frame_overlap(start, end, first, address.x, address.y, address.cnoc_x, address.cnoc_y, label);
    first = false;
    group->add_active_frames(start, end, dc_thread, sector_counts[dc_thread], opcode, m_uppercase_data_name, flag);
  }
  ++sector_counts[dc_thread];
  check_pr_sector_count(sector_counts);
}

// Refuses a range that overlaps one already seen; `first` starts a new
// INFO element. The list is one for the process.
void KESTRO_FAMILY_VAR1::check_pr_frame_overlap(DWORD start, DWORD end, bool first, DWORD x, DWORD y, DWORD cnoc_x,
                                                DWORD cnoc_y, const std::string& label) {
  KESTRO_CHECK(start <= end);
  std::vector<std::pair<DWORD, DWORD>>& ranges = pr_frame_ranges();
  if (first) ranges.clear();
  for (const std::pair<DWORD, DWORD>& stored : ranges) {
    const DWORD s = stored.first;
    const DWORD e = stored.second;
    const bool overlap =
        (s <= start && start <= e) || (s <= end && end <= e) || (start <= s && s <= end) || (start <= e && e <= end);
    KESTRO_CHECK_MSG(!overlap,
                     "PR %s data (label: %s) has active frame overlapping at X%dY%d (CNOC X%dY%d) - (%d - %d) overlap "
                     "with (%d - %d)",
                     m_uppercase_data_name.c_str(), label.c_str(), static_cast<int>(x), static_cast<int>(y),
                     static_cast<int>(cnoc_x), static_cast<int>(cnoc_y), static_cast<int>(start), static_cast<int>(end),
                     static_cast<int>(s), static_cast<int>(e));
  }
  ranges.emplace_back(start, end);
}

void KESTRO_FAMILY_VAR1::set_generated_frame_range(ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info, VOREN_IARRAY* array,
                                                   DWORD frame_count) {
  KESTRO_CHECK(info != NULL && array != NULL);
  const DWORD start = info->attribute.gen_start_frame;
  const DWORD end = info->attribute.gen_end_frame;
  // Not given (-1), reversed, past the data, or nothing to choose from.
  if (start == 0xFFFFFFFF || end == 0xFFFFFFFF || end < start || end >= frame_count || frame_count < 2) return;
  VOREN_IGENERATOR* generator = array->get_generator();
  KESTRO_CHECK(generator != NULL);
  VOREN_MGR_PARAM* param = generator->get_mgr_param();
  KESTRO_CHECK(param != NULL);
  if (m_uppercase_data_name == "CRAM" || m_uppercase_data_name == "CRAM_HIPI") {
    param->cram_gen_start_frame = start;
    param->cram_gen_end_frame = end;
  } else if (m_uppercase_data_name == "ERAM") {
    param->eram_gen_start_frame = start;
    param->eram_gen_end_frame = end;
  }
}
