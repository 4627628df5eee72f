// The blocks that the assembler inserts around the data of a section: the
// set-up actions of the device's decompression (S4, libraries, set-up data),
// the 4 KB data blocks of a collected block group, and the blocks of one data
// element of a pass with its group descriptor, which is cut into pieces that
// fit an action block when it is long.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kestro_block_reader.h"
#include "kestro_common.h"
#include "kestro_common_action.h"
#include "kestro_enum_map.h"
#include "kestro_family_var1.h"
#include "kestro_info.h"
#include "zav_common.h"
#include "zav_holv.h"
#include "zav_voren.h"

namespace {

// A descriptor at most this long goes whole into one action block, with room
// left for the pieces packed beside it.
const DWORD GROUP_DESCRIPTOR_SPLIT_SIZE = 3840;
// Every action starts with its code and its size, both 32-bit.
const DWORD ACTION_HEADER_SIZE = 8;
const DWORD SETUP_LIBRARIES_SIZE = 24;
const DWORD SETUP_LIBRARIES_FULL_SIZE = 32;
const DWORD SETUP_DECOMP_SIZE = 24;
const DWORD LIBRARY_SLOTS = 5;
// Kinds of set-up data that a SETUP_DECOMP_ACTION announces.
const DWORD SETUP_KIND_CODEBOOK = 2;
const DWORD SETUP_KIND_2D_LIB = 4;
const DWORD SETUP_KIND_2D_SECTOR_INFO = 8;

const char* direction_name(DWORD dir) { return dir == 0 ? "WEST" : "EAST"; }

std::string upper_tag_name(ZAV_COMMON_XML_ENUM tag) {
  std::string name = ZAV_COMMON_XML::get_enum_name(tag);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return name;
}

DWORD action_code(const char* name) { return get_enum_from_string("ACTION", name); }

std::string action_name(DWORD code) { return get_enum_map_name("ACTION", code, true, "UNKNOWN_ACTION"); }

// A new zero-filled tracked array, owned until it is handed on.
KESTRO_OWNED_BUFFER new_tracked_array(uint64_t size) {
  KESTRO_CHECK_MSG(size > 0 && size <= 0xFFFFFFFF, "Buffer of %llu bytes does not fit 32 bits",
                   static_cast<unsigned long long>(size));
  return kestro_new_owned_bytes(size);
}

// An action of a descriptor: 8 to 4096 bytes, whole words.
void check_action_size(uint64_t size, uint64_t offset, const std::string& name) {
  KESTRO_CHECK_MSG(size >= ACTION_HEADER_SIZE && size <= _4K_SIZE_ && (size % 4) == 0,
                   "Illegal action size %d at offset %d [Action: %s]", static_cast<int>(size), static_cast<int>(offset),
                   name.c_str());
}

bool is_setup_or_download(DWORD code) {
  return code == action_code("SETUP_DECOMP_ACTION") || code == action_code("HPS_DOWNLOAD_ACTION");
}

// The header of one action of a descriptor: its code, its size (checked)
// and its name. `code_field` and `size_field` name the words in a read error.
struct ACTION_HEADER {
  DWORD code;
  uint64_t size;
  std::string name;
};

ACTION_HEADER read_action_header(const KESTRO_BLOCK_READER& reader, uint64_t offset, const char* code_field,
                                 const char* size_field) {
  ACTION_HEADER header;
  header.code = reader.dword(offset, code_field);
  header.size = reader.dword(offset + 4, size_field);
  header.name = action_name(header.code);
  check_action_size(header.size, offset, header.name);
  return header;
}

// One action of a group descriptor, read front to back or back to front:
// set-up and download actions belong in no group descriptor. `place` is the
// descriptor's name in the refusal.
ACTION_HEADER read_group_action(const KESTRO_BLOCK_READER& desc, uint64_t offset, const char* place) {
  ACTION_HEADER header =
      read_action_header(desc, offset, "group descriptor action code", "group descriptor action size");
  KESTRO_CHECK_MSG(!is_setup_or_download(header.code),
                   "Should not expect there is SETUP_DECOMP_ACTION or HPS_DOWNLOAD_ACTION in %s, but found %s", place,
                   header.name.c_str());
  return header;
}

// The bytes behind the last SECTOR_GROUP_ACTION from `offset` on, where the
// actions of the descriptor must end exactly at its end.
uint64_t size_behind_last_sector_group(const KESTRO_BLOCK_READER& desc, uint64_t offset, uint64_t desc_size,
                                       DWORD sector_group) {
  uint64_t back_size = 0;
  while (offset < desc_size) {
    const ACTION_HEADER action = read_group_action(desc, offset, "Group descriptor");
    back_size = action.code == sector_group ? 0 : back_size + action.size;
    offset += action.size;
  }
  KESTRO_CHECK_MSG(offset == desc_size, "%s", "backward_offset == desc_size");
  return back_size;
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up actions and data blocks

// One configuration-network send of the element into the current section,
// with the run's database, firmware target type, one-CNOC mode and the
// generator's CNOC test mode.
void KESTRO_FAMILY_VAR1::create_cnoc_send(ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION* action) {
  KESTRO_CHECK(m_section_bitstream != NULL && m_generator != NULL);
  KESTRO_COMMON_ACTION::create_cnoc_send_action(action, *m_section_bitstream, m_database, m_fw_cnt_type,
                                                m_one_cnoc_mode, m_generator->get_mgr_param()->tk_cnoc_test_mode != 0);
}

// One 4 KB block per buffer, DC0 or DC1 by its routing; the blocks take the
// buffers over and both lists are emptied. "HEX_FIRMWARE" gives fixed-data
// blocks without a name, any other name configuration-data blocks named
// after the data.
void KESTRO_FAMILY_VAR1::add_data_blocks(std::vector<BYTE*>& data, std::vector<DWORD>& routing,
                                         const std::string& name) {
  KESTRO_CHECK_MSG(data.size() > 0 && data.size() == routing.size(), "%s",
                   "data.size() > 0 && data.size() == routing.size()");
  // Hex firmware goes to the fixed-data blocks, which carry no name.
  const bool hex_firmware = name == "HEX_FIRMWARE";
  auto j = routing.begin();
  for (auto i = data.begin(); i != data.end(); ++i, ++j) {
    KESTRO_CHECK_MSG(*j == VOREN_BLOCK_ROUTING_FIFO0 || *j == VOREN_BLOCK_ROUTING_FIFO1, "%s",
                     "*j == VOREN_BLOCK_ROUTING_FIFO0 || *j == VOREN_BLOCK_ROUTING_FIFO1");
    const bool dc0 = *j == VOREN_BLOCK_ROUTING_FIFO0;
    KESTRO_BISTREAM_BLOCK_TYPE type;
    if (hex_firmware)
      type = dc0 ? KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK : KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK;
    else
      type = dc0 ? KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK : KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK;
    add_bitstream(_4K_SIZE_, *i, type, false, hex_firmware ? std::string() : name);
    *i = nullptr;
  }
  data.clear();
  routing.clear();
}

// Cuts `size` bytes of set-up data into zero-padded 4 KB blocks of
// `block_type` (DC0 or DC1 set-up data) and records them in the encryption
// data information. The buffer is released, `data` cleared and `name`
// emptied.
void KESTRO_FAMILY_VAR1::add_setup_data_blocks(BYTE*& data, DWORD size, KESTRO_BISTREAM_BLOCK_TYPE block_type,
                                               std::string& name) {
  KESTRO_CHECK_MSG(
      block_type == KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK || block_type == KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK, "%s",
      "block_type == KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK || block_type == KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK");
  KESTRO_CHECK(data != NULL);
  add_encryption_data_info(block_type, size);
  for (uint64_t offset = 0; offset < size; offset += _4K_SIZE_) {
    const uint64_t count = std::min<uint64_t>(_4K_SIZE_, size - offset);
    KESTRO_OWNED_BUFFER block = new_tracked_array(_4K_SIZE_);
    std::memcpy(block.get(), data + offset, count);
    add_bitstream(_4K_SIZE_, std::move(block), block_type, false, name);
  }
  KESTRO_RELEASE_ARRAY(data);
  name.clear();
}

void KESTRO_FAMILY_VAR1::create_setup_s4_action(VOREN_IGENERATOR* generator) {
  KESTRO_CHECK_MSG(generator != NULL, "%s", "generator != NULL");
  const DWORD data_size = generator->get_s4_setup_size();
  KESTRO_CHECK_MSG(data_size > 0 && (data_size % 4) == 0, "%s", "data_size > 0 && (data_size % 4) == 0");
  // The piece size in 64 bits, checked before anything is allocated.
  const uint64_t action_size = uint64_t{data_size} + ACTION_HEADER_SIZE;
  KESTRO_CHECK_MSG(action_size <= _4K_SIZE_, "Action cannot be more than 4K size (%d)",
                   static_cast<int>(std::min<uint64_t>(action_size, INT32_MAX)));
  KESTRO_OWNED_BUFFER piece = new_tracked_array(action_size);
  put_dword(piece.get(), action_code("SETUP_S4_ACTION"));
  put_dword(piece.get() + 4, static_cast<DWORD>(action_size));
  generator->copy_s4_setup(piece.get() + ACTION_HEADER_SIZE, data_size);
  add_bitstream(static_cast<DWORD>(action_size), std::move(piece), KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, false,
                "");
}

void KESTRO_FAMILY_VAR1::create_setup_libraries_action() {
  KESTRO_CHECK(m_generator != NULL);
  const DWORD lib_count = m_generator->get_lib_count();
  KESTRO_CHECK_MSG(lib_count <= LIBRARY_SLOTS, "%s", "lib_count <= 5");
  const bool full = m_sdm_feature == ZAV_COMMON_XML_ENUM_FULL;
  const DWORD size = full ? SETUP_LIBRARIES_FULL_SIZE : SETUP_LIBRARIES_SIZE;
  for (DWORD dir = 0; dir < 2; ++dir) {
    KESTRO_INFO::print_relative(1, stl_sprintf("Auto-Action SETUP_LIBRARIES_ACTION (%s)", direction_name(dir)));
    KESTRO_OWNED_BUFFER piece = new_tracked_array(size);
    put_dword(piece.get(), action_code("SETUP_LIBRARIES_ACTION"));
    put_dword(piece.get() + 4, size);
    put_dword(piece.get() + 8, dir);
    // Slots 0 to 3 are 16-bit words at 12, slot 4 a 32-bit word at 20.
    for (DWORD index = 0; index < lib_count; ++index) {
      const DWORD value = m_generator->get_lib_value(index);
      if (index < 4)
        put_word(piece.get() + 12 + index * 2, static_cast<WORD>(value));
      else
        put_dword(piece.get() + 20, value);
    }
    if (full) {
      put_dword(piece.get() + 24, m_generator->get_direction_value(0));
      put_dword(piece.get() + 28, m_generator->get_direction_value(1));
    }
    add_bitstream(size, std::move(piece), KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, false, "");
  }
}

// Up to two SETUP_DECOMP_ACTION pieces, each followed by its set-up data:
// the GZIP code book of `data_type` (generator and a data name, inserted
// only when due), the 2-D library (generator, empty name) or the group's
// 2-D sector information (group, empty name).
void KESTRO_FAMILY_VAR1::create_setup_decomp_action(VOREN_IGENERATOR* generator, VOREN_IBLOCK_GROUP* group,
                                                    const std::string& data_type) {
  KESTRO_CHECK_MSG((generator != NULL && group == NULL) || (generator == NULL && group != NULL && data_type.empty()),
                   "%s",
                   "(generator != NULL && group == NULL) || (generator == NULL && group != NULL && data_type.empty())");
  const bool codebook = generator != NULL && !data_type.empty();
  DWORD block_type = static_cast<DWORD>(HOLV_BLOCK_INVALID);
  DWORD codebook_size = 0;
  if (codebook) {
    // A code book goes out once per run of one data name, and only when it
    // differs from the last one sent.
    if (!m_last_data_type.empty() && m_last_data_type == data_type) return;
    if (m_last_codebook_data_type.empty() || m_last_codebook_data_type != data_type) {
      KESTRO_CHECK_MSG(HOLV_MANAGER::check_type_name_supported(2, data_type, &block_type, NULL),
                       "Cannot find HOLV block type from data type name %s", data_type.c_str());
      codebook_size = generator->get_morvex_codebook_size(block_type);
      if (codebook_size != 0) {
        KESTRO_INFO::warning("Auto-insert SETUP_DECOMP action for GZIP codebook for data " + data_type);
        m_last_codebook_data_type = data_type;
      }
    }
    m_last_data_type = data_type;
    if (codebook_size == 0) return;
  }
  const DWORD kind = codebook ? SETUP_KIND_CODEBOOK : (group == NULL ? SETUP_KIND_2D_LIB : SETUP_KIND_2D_SECTOR_INFO);
  const char* kind_text = codebook ? "GZIP codebook" : (group == NULL ? "2D lib" : "2D sector info");
  for (DWORD dir = 0; dir < 2; ++dir) {
    DWORD data_size = codebook_size;
    if (!codebook) data_size = group == NULL ? generator->get_2d_lib_size() : group->get_2d_setup_size(dir);
    if (data_size == 0) continue;
    KESTRO_INFO::print_relative(1, stl_sprintf("Auto-Action SETUP_DECOMP_ACTION (%s)", direction_name(dir)));
    // The block count in 64 bits: a size near 2^32 must not wrap to 0.
    const uint64_t block_count = (uint64_t{data_size} + _4K_SIZE_ - 1) / _4K_SIZE_;
    KESTRO_OWNED_BUFFER piece = new_tracked_array(SETUP_DECOMP_SIZE);
    put_dword(piece.get(), action_code("SETUP_DECOMP_ACTION"));
    put_dword(piece.get() + 4, SETUP_DECOMP_SIZE);
    put_dword(piece.get() + 8, static_cast<DWORD>(block_count));
    put_dword(piece.get() + 12, dir);
    put_dword(piece.get() + 16, kind);
    add_bitstream(SETUP_DECOMP_SIZE, std::move(piece), KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, false, "");
    KESTRO_INFO::print_relative(1, stl_sprintf("Auto-insert %s data (%s)", kind_text, direction_name(dir)));
    KESTRO_OWNED_BUFFER setup = new_tracked_array(data_size);
    if (codebook) {
      KESTRO_CHECK_MSG(block_type != static_cast<DWORD>(HOLV_BLOCK_INVALID), "%s",
                       "block_type != static_cast<UINT>(HOLV_BLOCK_INVALID)");
      KESTRO_CHECK_MSG(generator->copy_morvex_codebook(setup.get(), data_size, block_type, 1) == data_size, "%s",
                       "generator->copy_morvex_codebook(data, data_size, block_type) == data_size");
    } else if (group == NULL) {
      generator->copy_2d_lib(setup.get(), data_size);
    } else {
      KESTRO_CHECK_MSG(group->get_2d_setup_data(setup.get(), dir) == data_size, "%s",
                       "group->get_2d_setup_data(data, dir) == data_size");
    }
    std::string name = "SETUP_DATA";
    // The cutter releases the bytes once every block is made; until then they
    // stay with the owner.
    BYTE* bytes = setup.get();
    add_setup_data_blocks(bytes, data_size,
                          dir == 0 ? KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK : KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK, name);
    setup.take();
  }
}

void KESTRO_FAMILY_VAR1::append_routings(std::vector<DWORD>& routing, DWORD count, bool dc0) {
  routing.insert(routing.end(), count, dc0 ? VOREN_BLOCK_ROUTING_FIFO0 : VOREN_BLOCK_ROUTING_FIFO1);
}

// ---------------------------------------------------------------------------
// The blocks of one data group

// The blocks of one data element of a pass: its automatic set-up actions,
// CRAM start-up pieces, the group descriptor (split when long), the group's
// data and the post-group descriptor. Takes the group at `group_iter` and
// advances it. `cram_startup` (may be null) is the pass's start-up list,
// `cram_startup_count` the pass's count of CRAM elements that took pieces
// and `cuts` (may be null) the pass's cut on workers.
void KESTRO_FAMILY_VAR1::add_data_group_blocks(ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data,
                                               std::vector<VOREN_IBLOCK_GROUP*>::const_iterator& group_iter,
                                               std::vector<VOREN_IBLOCK_GROUP*>::const_iterator group_end,
                                               ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings,
                                               std::vector<KESTRO_DATA>* cram_startup, DWORD& cram_startup_count,
                                               GROUP_CUTS* cuts) {
  KESTRO_CHECK(data != NULL && settings != NULL && m_tracker != NULL && m_generator != NULL &&
               m_section_bitstream != NULL);
  const std::string data_name = upper_tag_name(data->get_sub_class_type());
  KESTRO_CHECK_MSG(!data_name.empty(), "%s", "!data_name.empty()");
  const bool compression = settings->attribute.compression;
  const ZAV_COMMON_XML_ENUM two_d = settings->attribute.two_d_compression;
  const ZAV_COMMON_XML_ENUM enable_s4 = settings->attribute.enable_s4;

  // The pass's libraries and S4 data go in front of its first data element,
  // whatever its name; the flags say which kinds the pass generated.
  const uint8_t pass_flags = m_tracker->pass_data_flags;
  if (compression && (is_2d_compression_target((pass_flags & 1) != 0, "CRAM", two_d, false, NULL) ||
                      is_2d_compression_target((pass_flags & 2) != 0, "ERAM", two_d, false, NULL))) {
    KESTRO_INFO::warning("Auto-insert SETUP_LIBRARIES + SETUP_DECOMP actions and lib data for 2D compression");
    create_setup_libraries_action();
    create_setup_decomp_action(m_generator, NULL, "");
  }
  if ((pass_flags & 1) != 0 && ((m_sdm_feature == ZAV_COMMON_XML_ENUM_FULL && enable_s4 == ZAV_COMMON_XML_ENUM_ON) ||
                                enable_s4 == ZAV_COMMON_XML_ENUM_FRAGMENTED)) {
    KESTRO_INFO::warning("Auto-insert S4_SETUP actions");
    create_setup_s4_action(m_generator);
  }
  m_tracker->pass_data_flags = 0;

  create_setup_decomp_action(m_generator, NULL, data_name);

  // Data whose sectors the device must be told first.
  const bool pr_or_asic = m_tracker->bitstream_type_name == "PR" || m_tracker->bitstream_type_name == "ASIC";
  const char* sector_list_kind = NULL;
  if (data_name == "BBUS")
    sector_list_kind = "BBUS Clock Network";
  else if (data_name == "REGSCAN")
    sector_list_kind = "Regscan";
  else if (data_name == "ERAM" && pr_or_asic)
    sector_list_kind = "ERAM (PR/ASIC)";
  if (sector_list_kind != NULL) {
    KESTRO_CHECK_MSG(data->info.size() != 0, "%s", "sector_list_data != NULL && sector_list_data->info.size() != 0");
    KESTRO_INFO::warning(stl_sprintf("Auto-insert SECTOR_LIST actions for %s", sector_list_kind));
    KESTRO_INFO::print_relative(1, "Auto-Action SECTOR_LIST");
    KESTRO_COMMON_ACTION::create_sector_list_action(data->info, *m_section_bitstream, m_database, m_one_cnoc_mode,
                                                    m_generator->get_mgr_param()->tk_cnoc_test_mode != 0,
                                                    data_name == "ERAM" ? 8 : 1);
  }

  KESTRO_CHECK_MSG(group_iter != group_end, "%s", "group_iter != voren_data_groups.end()");
  VOREN_IBLOCK_GROUP* group = *group_iter;
  if (compression && is_2d_compression_target(compression, data_name, two_d, false, NULL)) {
    KESTRO_INFO::warning("Auto-insert SETUP_DECOMP action for 2D sector info");
    create_setup_decomp_action(NULL, group, "");
  }
  KESTRO_INFO::print_relative(1, stl_sprintf("%s group data ...", data_name.c_str()));

  std::vector<BYTE> post_desc_data;
  DWORD desc_size = 0;
  if (settings->attribute.group_descriptor) {
    if (data_name == "CRAM" && cram_startup != NULL && !cram_startup->empty()) {
      // AGGRESSIVE_ON gives the first CRAM element of a pass two pieces.
      const DWORD pieces = (m_cram_startup == ZAV_COMMON_XML_ENUM_AGGRESSIVE_ON && cram_startup_count == 0) ? 2 : 1;
      for (DWORD i = 0; i < pieces && !cram_startup->empty(); ++i) {
        KESTRO_DATA item = cram_startup->front();
        cram_startup->erase(cram_startup->begin());
        add_bitstream(item.size, item.data, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, false, "");
      }
      ++cram_startup_count;
    }
    desc_size = group->get_descriptor_size();
    KESTRO_CHECK_MSG(desc_size >= ACTION_HEADER_SIZE && (desc_size % 4) == 0, "%s",
                     "desc_size >= 8 && (desc_size % 4) == 0");
    KESTRO_OWNED_BUFFER desc = new_tracked_array(desc_size);
    group->copy_descriptor(desc.get(), desc_size);
    if (desc_size <= GROUP_DESCRIPTOR_SPLIT_SIZE)
      add_bitstream(desc_size, std::move(desc), KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, false, "");
    else
      split_group_descriptor(desc.get(), desc_size, post_desc_data);
  }

  // The group's buffers not yet handed to blocks.
  KESTRO_OWNED_ARRAY_LIST<BYTE> buffers;
  std::vector<DWORD> routing;
  collect_thread_data(group, buffers.list, routing, false, true, cuts);
  add_data_blocks(buffers.list, routing, data_name);

  add_post_group_descriptor(post_desc_data, desc_size);
  ++group_iter;
}

// A group descriptor of more than 3840 bytes as action pieces before the
// data; the actions behind its last SECTOR_GROUP_ACTION go to
// `post_desc_data`, to follow the data.
void KESTRO_FAMILY_VAR1::split_group_descriptor(const BYTE* desc_data, DWORD desc_size,
                                                std::vector<BYTE>& post_desc_data) {
  KESTRO_INFO::warning(stl_sprintf(
      "GroupDescriptor size (%d Bytes) exceeds (or almost) 4K Bytes. Try to split the action starting from front",
      static_cast<int>(desc_size)));
  const KESTRO_BLOCK_READER desc(desc_data, desc_size);
  const DWORD sector_group = action_code("SECTOR_GROUP_ACTION");
  post_desc_data.clear();
  uint64_t offset = 0;
  while (offset + post_desc_data.size() < desc_size) {
    KESTRO_CHECK_MSG((offset + ACTION_HEADER_SIZE) <= desc_size, "%s", "(offset + 8) <= desc_size");
    const ACTION_HEADER action = read_group_action(desc, offset, "GroupDescriptor");
    const std::string& name = action.name;
    const uint64_t size = action.size;
    uint64_t piece_size = size;
    if (action.code == sector_group && offset + size < desc_size) {
      KESTRO_INFO::warning(
          stl_sprintf("Early termination of action splitting because found SECTOR_GROUP_ACTION (%d Bytes)",
                      static_cast<int>(size)));
      KESTRO_INFO::warning("Try to split the action starting from back");
      // What follows the last SECTOR_GROUP_ACTION goes behind the data.
      const uint64_t back_size = size_behind_last_sector_group(desc, offset + size, desc_size, sector_group);
      if (back_size == 0) {
        KESTRO_INFO::warning("No action can be splitted from back");
        piece_size = desc_size - offset;
      } else {
        const BYTE* back = desc.bytes(desc_size - back_size, back_size, "post-group descriptor");
        post_desc_data.assign(back, back + back_size);
        KESTRO_CHECK_MSG(!post_desc_data.empty(), "%s", "backward_offset");
        piece_size = desc_size - offset - back_size;
        KESTRO_CHECK_MSG((offset + piece_size + back_size) == desc_size, "%s",
                         "(offset + action_size + backward_offset) == desc_size");
      }
    }
    KESTRO_INFO::warning(
        stl_sprintf("Split %s from GroupDescriptor (%d Bytes)", name.c_str(), static_cast<int>(piece_size)));
    check_action_size(piece_size, offset, name);
    KESTRO_CHECK_MSG((offset + piece_size) <= desc_size, "%s", "(offset + action_size) <= desc_size");
    KESTRO_OWNED_BUFFER piece = new_tracked_array(piece_size);
    std::memcpy(piece.get(), desc.bytes(offset, piece_size, "group descriptor piece"), piece_size);
    add_bitstream(static_cast<DWORD>(piece_size), std::move(piece), KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, false,
                  "");
    offset += piece_size;
  }
  KESTRO_CHECK_MSG((offset + post_desc_data.size()) == desc_size, "%s",
                   "(offset + DWORD(post_desc_data.size())) == desc_size");
}

void KESTRO_FAMILY_VAR1::add_post_group_descriptor(const std::vector<BYTE>& post_desc_data, DWORD desc_size) {
  if (post_desc_data.empty()) return;
  KESTRO_INFO::warning("Add post-GroupDescriptor after config data");
  const KESTRO_BLOCK_READER post(post_desc_data.data(), post_desc_data.size());
  const uint64_t post_size = post_desc_data.size();
  const DWORD sector_group = action_code("SECTOR_GROUP_ACTION");
  uint64_t offset = 0;
  while (offset < post_size) {
    KESTRO_CHECK_MSG((offset + ACTION_HEADER_SIZE) <= post_size, "%s", "(offset + 8) <= DWORD(post_desc_data.size())");
    const ACTION_HEADER action = read_action_header(post, offset, "post-group action code", "post-group action size");
    const DWORD code = action.code;
    const uint64_t size = action.size;
    const std::string& name = action.name;
    KESTRO_CHECK_MSG(code != sector_group && !is_setup_or_download(code),
                     "Should not expect there is SECTOR_GROUP_ACTION, SETUP_DECOMP_ACTION or HPS_DOWNLOAD_ACTION in "
                     "Group descriptor, but found %s",
                     name.c_str());
    KESTRO_CHECK_MSG((offset + size) <= desc_size, "%s", "(offset + action_size) <= desc_size");
    // The walk reads the post-group bytes, so it is bounded by them too.
    KESTRO_CHECK_MSG((offset + size) <= post_size, "%s", "(offset + action_size) <= DWORD(post_desc_data.size())");
    KESTRO_INFO::warning(
        stl_sprintf("Add %s to post-GroupDescriptor (%d Bytes)", name.c_str(), static_cast<int>(size)));
    KESTRO_OWNED_BUFFER piece = new_tracked_array(size);
    std::memcpy(piece.get(), post.bytes(offset, size, "post-group action"), size);
    add_bitstream(static_cast<DWORD>(size), std::move(piece), KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, false, "");
    offset += size;
  }
  KESTRO_CHECK_MSG(offset == post_size, "%s", "offset == DWORD(post_desc_data.size())");
}
