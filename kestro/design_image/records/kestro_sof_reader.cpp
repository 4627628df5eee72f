/*
 * Holds one design image in memory and combines images byte by byte. The reader owns its data and
 * vsection records, its option and hand-off messages, the raw hand-off bytes and its boot loaders;
 * copies rebuild each of these, and release() and release_bootloaders() give them back.
 * apply_operation folds another reader's matching records into this one in place. FUSED_OPERATION
 * copies the first term's records without bytes and queues each later term's buffers per record,
 * matched as add() is called; build() then writes each result byte in one chunked pass and hands
 * the reader over.
 */
#include "kestro_sof_reader.h"

#include <google/protobuf/text_format.h>

#include <algorithm>
#include <cstring>

#include "kestro_common.h"
#include "kestro_owned.h"
#include "zav_options.h"

// Keyed by kind; std::map keeps the keys in text order, so "cram" comes before "eram".
const std::map<std::string, std::vector<std::string>> KESTRO_SOF_READER::M_KESTRO_SOF_DATA_KIND_MAP = {
    {"cram",
     {"cram", "hipi", "region_mask_cram", "region_mask_freeze", "region_mask_freeze_ram", "region_mask_lutram",
      "region_mask_freeze_rowclk", "region_mask_power", "region_mask_latchoff", "region_mask_precfg",
      "region_mask_bypass", "region_mask_rtmux_pull", "region_mask_cram_aclr", "region_mask_unused_routing",
      "cram_clear", "regscan"}},
    {"eram", {"eram", "region_mask_eram", "region_mask_initialized_eram"}},
};

namespace {

// A new tracked message parsed from the text form of `source`; a text that
// does not parse is an internal error with `error_text`.
template <class MESSAGE>
MESSAGE* copy_message(const MESSAGE* source, const char* error_text) {
  // A missing message stays missing in the copy rather than becoming an empty one.
  if (source == nullptr) return nullptr;
  MESSAGE* copy = new MESSAGE();
  KESTRO_TRACK_OBJECT(copy);
  // The copy is made by a round trip through the text format, so the new message is independent of
  // the source.
  if (!google::protobuf::TextFormat::ParseFromString(source->DebugString(), copy)) {
    // Released before the error is raised, so a failed parse leaves no tracked object behind.
    KESTRO_RELEASE_OBJECT(copy);
    KESTRO_ERROR("%s", error_text);
  }
  return copy;
}

// Appends a record with the names and numbers of `data` and an unfilled
// buffer of its size: the records' own constructors always copy bytes, and a
// fused equation writes each byte of its result once.
void add_unfilled_copy(const KESTRO_SOF_DATA& data, std::vector<KESTRO_SOF_DATA*>& list) {
  const uint8_t placeholder = 0;
  KESTRO_SOF_DATA* copy = new KESTRO_SOF_DATA(data.cnt_name, data.data_name, data.name, data.tile_type, data.x, data.y,
                                              data.col, data.row, 1, &placeholder);
  KESTRO_TRACK_OBJECT(copy);
  // Appended before the buffer swap, so if a later step fails the list already owns the record and
  // the reader's destructor gives it back.
  list.push_back(copy);
  KESTRO_RELEASE_ARRAY(copy->data);
  // Zeroed while no buffer is attached, so the record never claims bytes it does not hold.
  copy->size = 0;
  // Left uninitialised; a data.size of 0 gives an empty array and the record stays empty.
  copy->data = new uint8_t[data.size];  // written by FUSED_OPERATION::build
  KESTRO_TRACK_ARRAY(copy->data);
  copy->size = data.size;
}

// Bytes per chunk of a fused record: the output chunk and one chunk of each
// operand stay in the first-level cache while the operands are folded in.
constexpr uint32_t FUSED_CHUNK = 8192;

// out = in ^ mask (mask 0xFF complements).
void copy_chunk(uint8_t* out, const uint8_t* in, uint32_t size, uint8_t mask) {
  // With mask 0xFF each byte is complemented, since x ^ 0xFF == ~x; with 0x00 it is copied
  // unchanged.
  for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(in[i] ^ mask);
}

// out = out op (in ^ mask), one plain loop per operation so the compiler
// vectorises each.
void fold_chunk(uint32_t operation, uint8_t* out, const uint8_t* in, uint32_t size, uint8_t mask) {
  // Operation numbers follow apply_operation; any value above 4 falls to XNOR, so callers check
  // the range first.
  switch (operation) {
    case 0:
      for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(out[i] | (in[i] ^ mask));
      break;
    case 1:
      for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(out[i] & (in[i] ^ mask));
      break;
    case 2:
      for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(out[i] ^ (in[i] ^ mask));
      break;
    case 3:
      for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(~(out[i] | (in[i] ^ mask)));
      break;
    case 4:
      for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(~(out[i] & (in[i] ^ mask)));
      break;
    default:
      for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(~(out[i] ^ (in[i] ^ mask)));
      break;
  }
}

// Turns a term's inverted flag into the XOR mask that copy_chunk and fold_chunk apply to its
// bytes.
uint8_t mask_of(bool inverted) { return inverted ? 0xFF : 0x00; }

}  // namespace

KESTRO_SOF_READER::KESTRO_SOF_READER() = default;

// Only the device information is copied; names, lists and messages stay empty.
KESTRO_SOF_READER::KESTRO_SOF_READER(const KESTRO_SOF_DEVICE_INFO& device_info) {
  KESTRO_SOF_HELPER::copy_device_info(device_info, m_device_info);
}

KESTRO_SOF_READER::KESTRO_SOF_READER(const KESTRO_SOF_READER& other) : KESTRO_SOF_READER(other, true) {}

KESTRO_SOF_READER::KESTRO_SOF_READER(const KESTRO_SOF_READER& other, bool copy_bytes) : KESTRO_SOF_READER() {
  // Built on the default constructor, so a copy that fails part way runs the
  // destructor, which gives back everything it made so far.
  m_sof_input = other.m_sof_input;
  m_smsf_input = other.m_smsf_input;
  // The boot loaders are left empty; only the default-constructed empty list is carried over.
  KESTRO_SOF_HELPER::copy_device_info(other.m_device_info, m_device_info);
  m_data_list.reserve(other.m_data_list.size());
  // Records are appended in the source's order, so index r here matches index r of
  // other.m_data_list; FUSED_OPERATION relies on that.
  for (const KESTRO_SOF_DATA* data : other.m_data_list) {
    KESTRO_CHECK(data != NULL);
    if (copy_bytes) {
      KESTRO_SOF_DATA* copy = new KESTRO_SOF_DATA(*data);
      KESTRO_TRACK_OBJECT(copy);
      m_data_list.push_back(copy);
    } else {
      add_unfilled_copy(*data, m_data_list);
    }
  }
  m_vdata_list.reserve(other.m_vdata_list.size());
  for (const KESTRO_SOF_VDATA* vdata : other.m_vdata_list) {
    KESTRO_CHECK(vdata != NULL);
    KESTRO_SOF_VDATA* copy = new KESTRO_SOF_VDATA(*vdata);
    KESTRO_TRACK_OBJECT(copy);
    m_vdata_list.push_back(copy);
  }
  m_option_data = copy_message(other.m_option_data,
                               "google::protobuf::TextFormat::ParseFromString(option->DebugString(), m_option_data)");
  m_pr_option_data = copy_message(
      other.m_pr_option_data, "google::protobuf::TextFormat::ParseFromString(option->DebugString(), m_pr_option_data)");
  m_hps_handoff_data =
      copy_message(other.m_hps_handoff_data,
                   "google::protobuf::TextFormat::ParseFromString(hps->DebugString(), m_hps_handoff_data)");
  // Derives the raw bytes again from the copied hand-off message; this passes its precondition
  // because the delegated default constructor left the raw buffer null with size 0.
  read_hps_handoff_raw_data();
}

KESTRO_SOF_READER::~KESTRO_SOF_READER() {
  // Records and messages go first, then the boot loaders, which release() does not touch.
  release();
  release_bootloaders();
}

void KESTRO_SOF_READER::release() {
  for (KESTRO_SOF_DATA*& data : m_data_list) KESTRO_RELEASE_OBJECT(data);
  m_data_list.clear();
  for (KESTRO_SOF_VDATA*& vdata : m_vdata_list) KESTRO_RELEASE_OBJECT(vdata);
  m_vdata_list.clear();
  KESTRO_RELEASE_OBJECT(m_option_data);
  KESTRO_RELEASE_OBJECT(m_pr_option_data);
  KESTRO_RELEASE_OBJECT(m_hps_handoff_data);
  // The size is reset with the buffer so get_hps_handoff_raw_data never reports bytes for a null
  // pointer.
  KESTRO_RELEASE_ARRAY(m_hps_handoff_raw_data);
  m_hps_handoff_raw_data_size = 0;
}

void KESTRO_SOF_READER::release_bootloaders() {
  // Boot loader bytes are freed with delete[] directly, not through the tracker macros.
  for (ZAV_KESTRO_BOOTLOADER& entry : m_bootloaders) {
    delete[] entry.data;
    entry.data = nullptr;
  }
  m_bootloaders.clear();
}

KESTRO_SOF_DEVICE_INFO* KESTRO_SOF_READER::get_device_info() { return &m_device_info; }

std::vector<KESTRO_SOF_DATA*>* KESTRO_SOF_READER::get_data_list() { return &m_data_list; }

std::vector<KESTRO_SOF_VDATA*>* KESTRO_SOF_READER::get_vdata_list() { return &m_vdata_list; }

const PB::OPTIONS* KESTRO_SOF_READER::get_option_data() const { return m_option_data; }

const PB::OPTIONS* KESTRO_SOF_READER::get_pr_option_data() const { return m_pr_option_data; }

const uint8_t* KESTRO_SOF_READER::get_hps_handoff_raw_data(uint32_t& size) const {
  size = m_hps_handoff_raw_data_size;
  return m_hps_handoff_raw_data;
}

std::vector<ZAV_KESTRO_BOOTLOADER>* KESTRO_SOF_READER::get_bootloaders() { return &m_bootloaders; }

std::string KESTRO_SOF_READER::get_sof_input() const { return m_sof_input; }

std::string KESTRO_SOF_READER::get_smsf_input() const { return m_smsf_input; }

KESTRO_SOF_DATA* KESTRO_SOF_READER::get_data(const std::string& name, const std::string& data_name) {
  return find_data(name, data_name);
}

// Linear search in list order; null entries are skipped and an empty data_name matches any data
// name, so the first record with that name wins.
KESTRO_SOF_DATA* KESTRO_SOF_READER::find_data(const std::string& name, const std::string& data_name) {
  for (KESTRO_SOF_DATA* data : m_data_list) {
    if (data != nullptr && data->name == name && (data_name.empty() || data->data_name == data_name)) return data;
  }
  return nullptr;
}

KESTRO_SOF_VDATA* KESTRO_SOF_READER::get_vdata(const std::string& name) { return find_vdata(name); }

KESTRO_SOF_VDATA* KESTRO_SOF_READER::find_vdata(const std::string& name) {
  for (KESTRO_SOF_VDATA* vdata : m_vdata_list) {
    if (vdata != nullptr && vdata->name == name) return vdata;
  }
  return nullptr;
}

void KESTRO_SOF_READER::add_data(const std::string& cnt_name, const std::string& data_name, const std::string& name,
                                 const std::string& tile_type, uint32_t x, uint32_t y, uint32_t col, uint32_t row,
                                 uint32_t size, const uint8_t* bytes) {
  // The message names the parameters by position: t1 is cnt_name, t2 data_name, t3 name, t9 size
  // and t10 bytes.
  KESTRO_CHECK_MSG(cnt_name.size() && data_name.size() && name.size() && size > 0 && bytes != NULL, "%s",
                   "t1.size() && t2.size() && t3.size() && t9 > 0 && t10 != NULL");
  // Refuses a duplicate of the same name and data name; append_data makes no such check.
  KESTRO_CHECK_MSG(get_data(name, data_name) == NULL, "%s", "get_data(t3, t2) == NULL");
  KESTRO_SOF_DATA* data = new KESTRO_SOF_DATA(cnt_name, data_name, name, tile_type, x, y, col, row, size, bytes);
  KESTRO_TRACK_OBJECT(data);
  m_data_list.push_back(data);
}

void KESTRO_SOF_READER::append_data(KESTRO_SOF_DATA* data) {
  KESTRO_CHECK(data != NULL);
  m_data_list.push_back(data);
}

// Matches on data_name alone, whatever the record name; the others keep their order and the caller
// becomes the owner.
KESTRO_SOF_DATA* KESTRO_SOF_READER::take_data(const std::string& data_name) {
  for (auto it = m_data_list.begin(); it != m_data_list.end(); ++it) {
    if (*it != nullptr && (*it)->data_name == data_name) {
      KESTRO_SOF_DATA* data = *it;
      m_data_list.erase(it);
      return data;
    }
  }
  return nullptr;
}

void KESTRO_SOF_READER::set_device_name(const std::string& name) { m_device_info.metadata_info.device_name = name; }

void KESTRO_SOF_READER::invert_data() {
  for (KESTRO_SOF_DATA* data : m_data_list) {
    KESTRO_CHECK(data != NULL);
    // Example: 0x0F becomes 0xF0; a record of size 0 is left as it is.
    for (uint32_t i = 0; i < data->size; ++i) data->data[i] = static_cast<uint8_t>(~data->data[i]);
  }
}

// Records held only here are left unchanged and records held only by sof are ignored. Example,
// operation 3 on out 0x0C and in 0x0A: 0x0C | 0x0A is 0x0E, complemented to 0xF1.
void KESTRO_SOF_READER::apply_operation(uint32_t operation, KESTRO_SOF_READER* sof) {
  KESTRO_CHECK(operation < 6);
  KESTRO_CHECK(sof != NULL);
  // Both images must describe the same device and family before any byte is combined.
  KESTRO_CHECK(m_device_info.basic_info.device_pcf == sof->get_device_info()->basic_info.device_pcf);
  KESTRO_CHECK(m_device_info.basic_info.family_pcf == sof->get_device_info()->basic_info.family_pcf);
  for (const KESTRO_SOF_DATA* tdata : *sof->get_data_list()) {
    KESTRO_CHECK(tdata != NULL);
    // "klmm" records are never combined, even when both readers hold one.
    if (tdata->data_name == "klmm") continue;
    KESTRO_SOF_DATA* data = find_data(tdata->name, tdata->data_name);
    if (data == nullptr) continue;
    // A size mismatch is an error; records already combined before it keep their new bytes.
    KESTRO_CHECK_MSG(data->size == tdata->size, "%s data size mismatch (%d vs %d) while performing operation",
                     data->name.c_str(), static_cast<int>(data->size), static_cast<int>(tdata->size));
    uint8_t* out = data->data;
    const uint8_t* in = tdata->data;
    const uint32_t size = data->size;
    // One loop per operation, so each is a plain loop the compiler vectorises.
    switch (operation) {
      case 0:
        for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(out[i] | in[i]);
        break;
      case 1:
        for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(out[i] & in[i]);
        break;
      case 2:
        for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(out[i] ^ in[i]);
        break;
      case 3:
        for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(~(out[i] | in[i]));
        break;
      case 4:
        for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(~(out[i] & in[i]));
        break;
      default:
        for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(~(out[i] ^ in[i]));
        break;
    }
  }
}

KESTRO_SOF_READER::FUSED_OPERATION::FUSED_OPERATION(KESTRO_SOF_READER* first, bool inverted) {
  KESTRO_CHECK(first != NULL);
  // The copy has this image's names and numbers but unfilled buffers, which build() fills.
  KESTRO_SOF_READER* created = new KESTRO_SOF_READER(*first, false);
  KESTRO_TRACK_OBJECT(created);
  // Owned here until the body ends: a constructor that fails does not reach
  // the destructor.
  KESTRO_OWNED_OBJECT<KESTRO_SOF_READER> result(created);
  const std::vector<KESTRO_SOF_DATA*>& records = result.get()->m_data_list;
  const std::vector<KESTRO_SOF_DATA*>& sources = first->m_data_list;
  // One step list per result record, seeded with the first term's buffer; sources[r] is the source
  // of records[r] because the copy keeps the source order.
  m_steps.resize(records.size());
  for (size_t r = 0; r < records.size(); ++r) {
    m_steps[r].push_back({sources[r]->data, 0, inverted});
    // Maps each result record to its step list so add() can go from a record found by name to its
    // position.
    m_index.emplace(records[r], r);
  }
  // Ownership moves from the guard to m_result only once the constructor body has completed.
  m_result = result.take();
}

KESTRO_SOF_READER::FUSED_OPERATION::~FUSED_OPERATION() {
  // An unbuilt result goes; the tracker skips it when a bulk release on an
  // internal error freed it already.
  if (m_result != nullptr) KESTRO_RELEASE_OBJECT(m_result);
}

void KESTRO_SOF_READER::FUSED_OPERATION::add(uint32_t operation, KESTRO_SOF_READER* sof, bool inverted) {
  // The checks and texts of apply_operation on the result as it would be now.
  KESTRO_CHECK(m_result != NULL);
  KESTRO_CHECK(operation < 6);
  KESTRO_CHECK(sof != NULL);
  const KESTRO_SOF_DEVICE_INFO& device_info = m_result->m_device_info;
  KESTRO_CHECK_MSG(device_info.basic_info.device_pcf == sof->get_device_info()->basic_info.device_pcf, "%s",
                   "m_device_info.basic_info.device_pcf == sof->get_device_info()->basic_info.device_pcf");
  KESTRO_CHECK_MSG(device_info.basic_info.family_pcf == sof->get_device_info()->basic_info.family_pcf, "%s",
                   "m_device_info.basic_info.family_pcf == sof->get_device_info()->basic_info.family_pcf");
  // Matched first and recorded after, so a refused term adds no step.
  std::vector<std::pair<size_t, const uint8_t*>> matches;
  // Matched against the result, whose records carry the first term's names, so a term holding the
  // same names as the first finds them all.
  for (const KESTRO_SOF_DATA* tdata : sof->m_data_list) {
    KESTRO_CHECK(tdata != NULL);
    if (tdata->data_name == "klmm") continue;
    const KESTRO_SOF_DATA* data = m_result->find_data(tdata->name, tdata->data_name);
    if (data == nullptr) continue;
    KESTRO_CHECK_MSG(data->size == tdata->size, "%s data size mismatch (%d vs %d) while performing operation",
                     data->name.c_str(), static_cast<int>(data->size), static_cast<int>(tdata->size));
    // at() cannot miss here: every record of the result was indexed by the constructor.
    matches.emplace_back(m_index.at(data), tdata->data);
  }
  // Only reached once every check above has passed, so each step list grows all at once or not at
  // all.
  for (const auto& match : matches) m_steps[match.first].push_back({match.second, operation, inverted});
}

KESTRO_SOF_READER* KESTRO_SOF_READER::FUSED_OPERATION::build() {
  KESTRO_CHECK(m_result != NULL);
  const std::vector<KESTRO_SOF_DATA*>& records = m_result->m_data_list;
  for (size_t r = 0; r < records.size(); ++r) {
    // Every record has at least its first step, so steps[0] is always present; a record of size 0
    // skips the loop and keeps its empty buffer.
    uint8_t* out = records[r]->data;
    const uint32_t size = records[r]->size;
    const std::vector<STEP>& steps = m_steps[r];
    // Chunk by chunk: the first operand, then each later one folded in.
    for (uint32_t offset = 0; offset < size; offset += FUSED_CHUNK) {
      // Example, size 20000: offsets 0, 8192 and 16384 give counts 8192, 8192 and 3616.
      const uint32_t count = std::min(FUSED_CHUNK, size - offset);
      // The first operand is written, not folded, so the uninitialised buffer is never read.
      copy_chunk(out + offset, steps[0].bytes + offset, count, mask_of(steps[0].inverted));
      for (size_t s = 1; s < steps.size(); ++s)
        fold_chunk(steps[s].operation, out + offset, steps[s].bytes + offset, count, mask_of(steps[s].inverted));
    }
  }
  KESTRO_SOF_READER* result = m_result;
  // Cleared so the destructor does not release the handed-over reader and a second build() fails
  // its check.
  m_result = nullptr;
  m_steps.clear();
  m_index.clear();
  return result;
}

std::string KESTRO_SOF_READER::get_palmo_die_info(uint32_t x, uint32_t y) {
  std::string result;
  std::string result_data_name;
  for (const KESTRO_SOF_DATA* data : m_data_list) {
    // Only "hssi" records exactly at that x and y count; all others are skipped.
    if (data == nullptr || data->cnt_name != "hssi" || data->x != x || data->y != y) continue;
    // Every record of one tile must name the same die.
    KESTRO_CHECK_MSG(result.empty() || result == data->tile_type,
                     "KESTRO_SOF_READER::get_palmo_die_info(): %s [%s] vs %s [%s]", result.c_str(),
                     result_data_name.c_str(), data->tile_type.c_str(), data->data_name.c_str());
    // Example: two records at (3, 5) both of tile type "A" give "A"; types "A" then "B" fail the
    // check.
    result = data->tile_type;
    result_data_name = data->data_name;
  }
  // "N/A" is reported as no die, the same as no matching record.
  if (result == "N/A") result.clear();
  return result;
}

void KESTRO_SOF_READER::read_hps_handoff_raw_data() {
  // May run once per reader: the raw buffer must still be empty.
  KESTRO_CHECK(m_hps_handoff_raw_data_size == 0 && m_hps_handoff_raw_data == NULL);
  // A reader without a hand-off message keeps no raw bytes; when the message exists it must carry
  // a device with a hand-off binary.
  if (m_hps_handoff_data == nullptr) return;
  KESTRO_CHECK(m_hps_handoff_data->has_device());
  KESTRO_CHECK(m_hps_handoff_data->device().has_handoff_binary());
  const std::string& binary = m_hps_handoff_data->device().handoff_binary();
  // The count is stored as uint32_t, so larger binaries are refused rather than truncated.
  KESTRO_CHECK_MSG(binary.size() <= UINT32_MAX, "Hand-off data of %zu bytes is too large", binary.size());
  // An empty binary leaves the buffer null and the size 0.
  if (binary.empty()) return;
  uint8_t* copy = new uint8_t[binary.size()];
  KESTRO_TRACK_ARRAY(copy);
  std::memcpy(copy, binary.data(), binary.size());
  m_hps_handoff_raw_data = copy;
  m_hps_handoff_raw_data_size = static_cast<uint32_t>(binary.size());
}
