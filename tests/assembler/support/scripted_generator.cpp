/*
 * Wraps generator, array, block and block-group objects so that each call is appended as text to a
 * shared, lock-guarded log and then forwarded, unless the script supplies the answer. The factory
 * makes a run generator around a freshly created inner generator. Its create_array, get_block and
 * create_block_group return wrappers, and each array wrapper carries its own generator wrapper
 * over the inner array's generator. Generators hold their block and array wrappers until
 * destruction or end_section_pass. Block groups belong to the caller and delete their inner group.
 * The script and the log are shared through raw pointers by every wrapper, so they must outlive
 * all of them.
 */
#include "scripted_generator.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "kestro_common.h"

namespace {
// Builds the log text from the call name followed by each value after a space, so
// text_of("process", {1}) gives "process 1". An empty call name gives a suffix with a leading
// space, such as " 3 4", ready to append after a name. Bools arrive as 0 or 1.
std::string text_of(const char* call, std::initializer_list<unsigned long long> values) {
  std::string text = call;
  for (unsigned long long v : values) text += " " + std::to_string(v);
  return text;
}

// Copies min(size, wanted) bytes of `bytes`; returns the count.
DWORD copy_bytes(const std::vector<BYTE>& bytes, BYTE* data, DWORD wanted) {
  // With 4 scripted bytes and 10 asked, 4 are copied and 4 returned; a null destination copies
  // nothing and returns 0 whatever the sizes.
  const DWORD count = std::min<DWORD>(static_cast<DWORD>(bytes.size()), wanted);
  if (data != nullptr && count > 0) std::memcpy(data, bytes.data(), count);
  return data == nullptr ? 0 : count;
}

// An index past the end answers 0 rather than failing, which the script's lib and direction values
// depend on.
DWORD value_at(const std::vector<DWORD>& values, DWORD index) { return index < values.size() ? values[index] : 0; }
}  // namespace

// ---------------------------------------------------------------------------
// Log

void SCRIPTED_GENERATOR_LOG::add(const std::string& call) {
  // The lock lets workers that process blocks or collect groups add entries while the test thread
  // is also logging or reading.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.push_back(call);
}

// Returns a copy taken under the lock, so the caller can inspect it while workers keep adding.
std::vector<std::string> SCRIPTED_GENERATOR_LOG::calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

std::vector<std::string> SCRIPTED_GENERATOR_LOG::calls(const std::string& prefix) const {
  std::vector<std::string> found;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const std::string& call : m_calls)
    if (call.compare(0, prefix.size(), prefix) == 0) found.push_back(call);
  return found;
}

void SCRIPTED_GENERATOR_LOG::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.clear();
}

// ---------------------------------------------------------------------------
// Block

SCRIPTED_VOREN_BLOCK::SCRIPTED_VOREN_BLOCK(const std::string& name, SCRIPTED_GENERATOR_LOG* log, bool process_result,
                                           std::function<void(const std::string&)> on_process)
    : m_name(name),
      m_inner(nullptr),
      m_log(log),
      m_fail(!process_result),
      m_result(process_result),
      m_on_process(std::move(on_process)) {}

SCRIPTED_VOREN_BLOCK::SCRIPTED_VOREN_BLOCK(const std::string& name, VOREN_IBLOCK* inner, SCRIPTED_GENERATOR_LOG* log,
                                           bool fail)
    : m_name(name), m_inner(inner), m_log(log), m_fail(fail), m_result(!fail) {}

void SCRIPTED_VOREN_BLOCK::set_data(DWORD data_type, const BYTE* data, DWORD bit_size, const BYTE* second_data) {
  // Logs only whether the data and second buffers are present, not their contents, e.g.
  // "sector.set_data 2 64 null".
  m_log->add(m_name + "." + text_of("set_data", {data_type, bit_size}) + (data == nullptr ? " null" : "") +
             (second_data == nullptr ? "" : " second"));
  if (m_inner) m_inner->set_data(data_type, data, bit_size, second_data);
}

void SCRIPTED_VOREN_BLOCK::set_file(DWORD data_type, const std::string& path) {
  m_log->add(m_name + "." + text_of("set_file", {data_type}) + " " + path);
  if (m_inner) m_inner->set_file(data_type, path);
}

void SCRIPTED_VOREN_BLOCK::set_frame_sizes(const DWORD* list, DWORD count) {
  m_log->add(m_name + "." + text_of("set_frame_sizes", {count}));
  if (m_inner) m_inner->set_frame_sizes(list, count);
}

void SCRIPTED_VOREN_BLOCK::set_delay(DWORD value) {
  m_log->add(m_name + "." + text_of("set_delay", {value}));
  if (m_inner) m_inner->set_delay(value);
}

bool SCRIPTED_VOREN_BLOCK::process(bool on_worker) {
  m_log->add(m_name + "." + text_of("process", {on_worker}));
  // The hook is checked for every block, but only the free-standing constructor sets one.
  if (m_on_process) m_on_process(m_name);
  // Free-standing blocks and scripted failures stop here with m_result: the constructor's
  // process_result, or false for a failing forwarding block. Only a working forwarding block
  // reaches the inner process.
  if (m_fail || m_inner == nullptr) return m_result;
  return m_inner->process(on_worker);
}

DWORD SCRIPTED_VOREN_BLOCK::get_data_size() {
  m_log->add(m_name + ".get_data_size");
  return m_inner ? m_inner->get_data_size() : 0;
}

void SCRIPTED_VOREN_BLOCK::copy_data(BYTE* data) {
  m_log->add(m_name + ".copy_data");
  if (m_inner) m_inner->copy_data(data);
}

DWORD SCRIPTED_VOREN_BLOCK::get_size() {
  m_log->add(m_name + ".get_size");
  return m_inner ? m_inner->get_size() : 0;
}

DWORD SCRIPTED_VOREN_BLOCK::get_arg_count(const std::string& name) {
  m_log->add(m_name + ".get_arg_count " + name);
  return m_inner ? m_inner->get_arg_count(name) : 0;
}

DWORD SCRIPTED_VOREN_BLOCK::get_arg_size(const std::string& name) {
  m_log->add(m_name + ".get_arg_size " + name);
  return m_inner ? m_inner->get_arg_size(name) : 0;
}

DWORD SCRIPTED_VOREN_BLOCK::get_arg_width(const std::string& name) {
  m_log->add(m_name + ".get_arg_width " + name);
  return m_inner ? m_inner->get_arg_width(name) : 0;
}

DWORD SCRIPTED_VOREN_BLOCK::get_arg_value(const std::string& name, DWORD index) {
  m_log->add(m_name + ".get_arg_value " + name + " " + std::to_string(index));
  return m_inner ? m_inner->get_arg_value(name, index) : 0;
}

DWORD SCRIPTED_VOREN_BLOCK::get_arg_value2(const std::string& name, DWORD row, DWORD column) {
  m_log->add(m_name + ".get_arg_value2 " + name + text_of("", {row, column}));
  return m_inner ? m_inner->get_arg_value2(name, row, column) : 0;
}

bool SCRIPTED_VOREN_BLOCK::get_option_location(const std::string& field, const std::string& block_name, DWORD& location,
                                               DWORD& offset, DWORD& width) {
  m_log->add(m_name + ".get_option_location " + field + " " + block_name);
  if (m_inner) return m_inner->get_option_location(field, block_name, location, offset, width);
  // Without an inner block the outputs are zeroed, so the caller reads zeros.
  location = offset = width = 0;
  return false;
}

DWORD SCRIPTED_VOREN_BLOCK::get_option_size(const std::string& field, const std::string& block_name) {
  m_log->add(m_name + ".get_option_size " + field + " " + block_name);
  return m_inner ? m_inner->get_option_size(field, block_name) : 0;
}

// ---------------------------------------------------------------------------
// Array

SCRIPTED_VOREN_ARRAY::SCRIPTED_VOREN_ARRAY(const std::string& name, VOREN_IARRAY* inner,
                                           const SCRIPTED_GENERATOR_SCRIPT* script, SCRIPTED_GENERATOR_LOG* log)
    : m_inner(inner), m_generator(new SCRIPTED_VOREN_GENERATOR(inner->get_generator(), false, name, script, log)) {}

SCRIPTED_VOREN_ARRAY::~SCRIPTED_VOREN_ARRAY() = default;

// Callers get the wrapper generator, not the inner array's, so calls made through an array are
// logged under the array's label; that wrapper does not own the inner generator.
VOREN_IGENERATOR* SCRIPTED_VOREN_ARRAY::get_generator() { return m_generator.get(); }

// ---------------------------------------------------------------------------
// Block group

SCRIPTED_VOREN_BLOCK_GROUP::SCRIPTED_VOREN_BLOCK_GROUP(VOREN_IBLOCK_GROUP* inner,
                                                       const SCRIPTED_GENERATOR_SCRIPT* script,
                                                       SCRIPTED_GENERATOR_LOG* log, DWORD position)
    : m_inner(inner), m_script(script), m_log(log), m_position(position) {}

// The wrapper owns its inner group, so the caller deletes only the wrapper.
SCRIPTED_VOREN_BLOCK_GROUP::~SCRIPTED_VOREN_BLOCK_GROUP() { delete m_inner; }

void SCRIPTED_VOREN_BLOCK_GROUP::add_array(VOREN_IARRAY* array, DWORD dc) {
  m_log->add(text_of("group.add_array", {dc}));
  // An array wrapper is replaced by the inner array it wraps before forwarding; any other array is
  // passed on unchanged.
  auto* ours = dynamic_cast<SCRIPTED_VOREN_ARRAY*>(array);
  m_inner->add_array(ours ? ours->inner() : array, dc);
}

void SCRIPTED_VOREN_BLOCK_GROUP::add_block(VOREN_IBLOCK* block, DWORD dc) {
  auto* ours = dynamic_cast<SCRIPTED_VOREN_BLOCK*>(block);
  m_log->add(text_of("group.add_block", {dc}) + (ours ? " " + ours->name() : ""));
  // Free-standing blocks have no inner block, so they are passed on as they are.
  m_inner->add_block(ours && ours->inner() ? ours->inner() : block, dc);
}

void SCRIPTED_VOREN_BLOCK_GROUP::set_names(const std::string& kind, const std::string& name) {
  m_log->add("group.set_names " + kind + " " + name);
  m_inner->set_names(kind, name);
}

void SCRIPTED_VOREN_BLOCK_GROUP::set_interleave(bool on) {
  m_log->add(text_of("group.set_interleave", {on}));
  m_inner->set_interleave(on);
}

BYTE& SCRIPTED_VOREN_BLOCK_GROUP::multicast_flag() {
  m_log->add("group.multicast_flag");
  return m_inner->multicast_flag();
}

void SCRIPTED_VOREN_BLOCK_GROUP::add_active_frames(DWORD start, DWORD end, DWORD dc, DWORD index, DWORD opcode,
                                                   const std::string& data_name, bool flag) {
  m_log->add(text_of("group.add_active_frames", {start, end, dc, index, opcode}) + " " + data_name +
             (flag ? " 1" : " 0"));
  m_inner->add_active_frames(start, end, dc, index, opcode, data_name, flag);
}

void SCRIPTED_VOREN_BLOCK_GROUP::collect(bool on_worker) {
  m_log->add(text_of("group.collect", {on_worker}));
  // The position is the creation index within the generator that made this group, so
  // failing_collects {1} fails that generator's second group. The failure is logged before
  // KESTRO_ERROR is raised.
  if (m_script->failing_collects.count(m_position) > 0) {
    m_log->add(text_of("group.collect_failed", {m_position}));
    KESTRO_ERROR("Scripted collect failure of group %u", m_position);
  }
  // The sleep comes before the inner collect and holds the calling thread. The closing log entry
  // is written only when a delay is set.
  if (m_script->collect_delay_ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(m_script->collect_delay_ms));
  m_inner->collect(on_worker);
  // Remembered so that a scripted descriptor reports size 0 and is not copied until collect has
  // run.
  m_collected = true;
  if (m_script->collect_delay_ms > 0) m_log->add(text_of("group.collect_end", {on_worker}));
}

const std::map<DWORD, std::vector<BYTE>>& SCRIPTED_VOREN_BLOCK_GROUP::scripted_channels() const {
  auto own = m_script->group_thread_data.find(m_position);
  // The group's own map replaces the shared one as a whole. If group 1 scripts only channel 0, its
  // channel 1 goes to the inner group, not to thread_data.
  return own != m_script->group_thread_data.end() ? own->second : m_script->thread_data;
}

DWORD SCRIPTED_VOREN_BLOCK_GROUP::get_thread_data_size(DWORD dc) {
  m_log->add(text_of("group.get_thread_data_size", {dc}));
  const std::map<DWORD, std::vector<BYTE>>& channels = scripted_channels();
  auto scripted = channels.find(dc);
  // A scripted channel answers whether or not collect has run.
  if (scripted != channels.end()) return static_cast<DWORD>(scripted->second.size());
  return m_inner->get_thread_data_size(dc);
}

void SCRIPTED_VOREN_BLOCK_GROUP::get_thread_data(BYTE* dst, DWORD size, DWORD dc) {
  m_log->add(text_of("group.get_thread_data", {size, dc}));
  const std::map<DWORD, std::vector<BYTE>>& channels = scripted_channels();
  auto scripted = channels.find(dc);
  if (scripted != channels.end()) {
    copy_bytes(scripted->second, dst, size);
    return;
  }
  m_inner->get_thread_data(dst, size, dc);
}

const BYTE* SCRIPTED_VOREN_BLOCK_GROUP::view_thread_data(DWORD dc) {
  // When views are disabled this returns null with no log entry and without asking the inner
  // group.
  if (!m_script->lend_views) return nullptr;
  m_log->add(text_of("group.view_thread_data", {dc}));
  const std::map<DWORD, std::vector<BYTE>>& channels = scripted_channels();
  auto scripted = channels.find(dc);
  // An empty scripted channel gives null rather than the vector's data pointer.
  if (scripted != channels.end()) return scripted->second.empty() ? nullptr : scripted->second.data();
  return m_inner->view_thread_data(dc);
}

DWORD SCRIPTED_VOREN_BLOCK_GROUP::get_descriptor_size() {
  m_log->add("group.get_descriptor_size");
  if (m_script->descriptor) return m_collected ? static_cast<DWORD>(m_script->descriptor->size()) : 0;
  return m_inner->get_descriptor_size();
}

void SCRIPTED_VOREN_BLOCK_GROUP::copy_descriptor(BYTE* dst, DWORD size) {
  m_log->add(text_of("group.copy_descriptor", {size}));
  // A scripted copy happens only after collect and only when size equals the descriptor's full
  // length; any other size leaves dst untouched.
  if (!m_script->descriptor) return m_inner->copy_descriptor(dst, size);
  // Like the stand-in: only the whole descriptor is copied.
  if (m_collected && size == m_script->descriptor->size()) copy_bytes(*m_script->descriptor, dst, size);
}

DWORD SCRIPTED_VOREN_BLOCK_GROUP::get_2d_setup_size(DWORD dir) {
  m_log->add(text_of("group.get_2d_setup_size", {dir}));
  // The 2-D setup calls are never scripted.
  return m_inner->get_2d_setup_size(dir);
}

DWORD SCRIPTED_VOREN_BLOCK_GROUP::get_2d_setup_data(BYTE* dst, DWORD dir) {
  m_log->add(text_of("group.get_2d_setup_data", {dir}));
  return m_inner->get_2d_setup_data(dst, dir);
}

// ---------------------------------------------------------------------------
// Generator

SCRIPTED_VOREN_GENERATOR::SCRIPTED_VOREN_GENERATOR(VOREN_IGENERATOR* inner, bool owns_inner, const std::string& name,
                                                   const SCRIPTED_GENERATOR_SCRIPT* script, SCRIPTED_GENERATOR_LOG* log)
    : m_inner(inner), m_owns_inner(owns_inner), m_name(name), m_script(script), m_log(log) {}

SCRIPTED_VOREN_GENERATOR::~SCRIPTED_VOREN_GENERATOR() {
  // The doubles go before the stand-in objects they point at.
  m_arrays.clear();
  m_blocks.clear();
  // Only the run generator deletes its inner generator; array generators leave it to the inner
  // array.
  if (m_owns_inner) delete m_inner;
}

void SCRIPTED_VOREN_GENERATOR::set_family_pcf(const std::string& name) {
  m_log->add(m_name + ".set_family_pcf " + name);
  m_inner->set_family_pcf(name);
}

void SCRIPTED_VOREN_GENERATOR::set_device_pcf(const std::string& name) {
  m_log->add(m_name + ".set_device_pcf " + name);
  m_inner->set_device_pcf(name);
}

void SCRIPTED_VOREN_GENERATOR::add_die_array(const std::string& name, DWORD x, DWORD y, DWORD type) {
  m_log->add(m_name + ".add_die_array " + name + text_of("", {x, y, type}));
  m_inner->add_die_array(name, x, y, type);
}

DWORD SCRIPTED_VOREN_GENERATOR::process_pcfs(bool b1, bool b2, bool b3, const void* p, DWORD n) {
  m_log->add(m_name + "." + text_of("process_pcfs", {b1, b2, b3, n}) + (p == nullptr ? " null" : ""));
  // The inner generator is always called, so its side effects happen even when the script
  // overrides the returned value.
  const DWORD result = m_inner->process_pcfs(b1, b2, b3, p, n);
  return m_script->process_pcfs_result ? *m_script->process_pcfs_result : result;
}

VOREN_IBLOCK* SCRIPTED_VOREN_GENERATOR::get_block(const std::string& name, DWORD index) {
  m_log->add(m_name + ".get_block " + name + " " + std::to_string(index));
  VOREN_IBLOCK* inner = m_inner->get_block(name, index);
  if (inner == nullptr) return nullptr;
  // The map is keyed by inner block and name. Repeating a request returns the same wrapper, while
  // one inner block asked for under two names gets two wrappers with separate labels.
  std::unique_ptr<SCRIPTED_VOREN_BLOCK>& ours = m_blocks[{inner, name}];
  if (!ours) {
    // The run generator labels blocks with the bare name, and an array generator adds its own
    // label in front, e.g. "sector(1,2)/name". Whether a block fails is decided by the bare name,
    // so a failing name fails under every generator.
    const std::string label = m_name == "run" ? name : m_name + "/" + name;
    ours.reset(new SCRIPTED_VOREN_BLOCK(label, inner, m_log, m_script->failing_blocks.count(name) > 0));
  }
  return ours.get();
}

VOREN_IARRAY* SCRIPTED_VOREN_GENERATOR::create_array(const std::string& name, DWORD x, DWORD y) {
  m_log->add(m_name + ".create_array " + name + text_of("", {x, y}));
  VOREN_IARRAY* inner = m_inner->create_array(name, x, y);
  if (inner == nullptr) return nullptr;
  // create_array("sector", 3, 4) gives the label "sector(3,4)", which becomes the array
  // generator's log prefix.
  const std::string label = name + "(" + std::to_string(x) + "," + std::to_string(y) + ")";
  m_arrays.emplace_back(new SCRIPTED_VOREN_ARRAY(label, inner, m_script, m_log));
  return m_arrays.back().get();
}

VOREN_IBLOCK_GROUP* SCRIPTED_VOREN_GENERATOR::create_block_group() {
  m_log->add(m_name + ".create_block_group");
  VOREN_IBLOCK_GROUP* inner = m_inner->create_block_group();
  // Positions count up from 0 per generator, so each array generator numbers its groups apart from
  // the run generator. The caller owns the returned wrapper.
  return inner == nullptr ? nullptr : new SCRIPTED_VOREN_BLOCK_GROUP(inner, m_script, m_log, m_group_count++);
}

VOREN_MGR_PARAM* SCRIPTED_VOREN_GENERATOR::get_mgr_param() {
  m_log->add(m_name + ".get_mgr_param");
  return m_inner->get_mgr_param();
}

void SCRIPTED_VOREN_GENERATOR::run_all_blocks() {
  m_log->add(m_name + ".run_all_blocks");
  m_inner->run_all_blocks();
}

void SCRIPTED_VOREN_GENERATOR::end_threaded_run() {
  m_log->add(m_name + ".end_threaded_run");
  m_inner->end_threaded_run();
}

// Only the array wrappers are dropped here; the block wrappers stay in the map.
void SCRIPTED_VOREN_GENERATOR::end_section_pass() {
  m_log->add(m_name + ".end_section_pass");
  m_inner->end_section_pass();
  // The stand-in has freed the pass's arrays with their blocks.
  m_arrays.clear();
}

void SCRIPTED_VOREN_GENERATOR::dump_golden_data(const std::string& folder) {
  m_log->add(m_name + ".dump_golden_data " + folder);
  m_inner->dump_golden_data(folder);
}

void SCRIPTED_VOREN_GENERATOR::end_golden_dump(DWORD value) {
  m_log->add(m_name + "." + text_of("end_golden_dump", {value}));
  m_inner->end_golden_dump(value);
}

DWORD SCRIPTED_VOREN_GENERATOR::get_lib_count() {
  m_log->add(m_name + ".get_lib_count");
  // A set lib_values answers both the count and the values, without the inner generator.
  if (m_script->lib_values) return static_cast<DWORD>(m_script->lib_values->size());
  return m_inner->get_lib_count();
}

DWORD SCRIPTED_VOREN_GENERATOR::get_lib_value(DWORD index) {
  m_log->add(m_name + "." + text_of("get_lib_value", {index}));
  if (m_script->lib_values) return value_at(*m_script->lib_values, index);
  return m_inner->get_lib_value(index);
}

DWORD SCRIPTED_VOREN_GENERATOR::get_direction_value(DWORD dir) {
  m_log->add(m_name + "." + text_of("get_direction_value", {dir}));
  if (m_script->direction_values) return value_at(*m_script->direction_values, dir);
  return m_inner->get_direction_value(dir);
}

DWORD SCRIPTED_VOREN_GENERATOR::get_2d_lib_size() {
  m_log->add(m_name + ".get_2d_lib_size");
  if (m_script->lib_2d) return static_cast<DWORD>(m_script->lib_2d->size());
  return m_inner->get_2d_lib_size();
}

void SCRIPTED_VOREN_GENERATOR::copy_2d_lib(BYTE* data, DWORD size) {
  m_log->add(m_name + "." + text_of("copy_2d_lib", {size}));
  // Copies min(scripted size, asked) bytes; the inner generator is used only when lib_2d is unset.
  if (!m_script->lib_2d) return m_inner->copy_2d_lib(data, size);
  copy_bytes(*m_script->lib_2d, data, size);
}

DWORD SCRIPTED_VOREN_GENERATOR::get_s4_setup_size() {
  m_log->add(m_name + ".get_s4_setup_size");
  // An explicit s4_setup_size takes precedence over the data's length. With 8 scripted bytes and
  // s4_setup_size 16 the size is 16, while copy_s4_setup still copies at most 8.
  if (m_script->s4_setup_size) return *m_script->s4_setup_size;
  if (m_script->s4_setup) return static_cast<DWORD>(m_script->s4_setup->size());
  return m_inner->get_s4_setup_size();
}

void SCRIPTED_VOREN_GENERATOR::copy_s4_setup(BYTE* data, DWORD size) {
  m_log->add(m_name + "." + text_of("copy_s4_setup", {size}));
  if (!m_script->s4_setup) return m_inner->copy_s4_setup(data, size);
  copy_bytes(*m_script->s4_setup, data, size);
}

DWORD SCRIPTED_VOREN_GENERATOR::get_morvex_codebook_size(DWORD block_type) {
  m_log->add(m_name + "." + text_of("get_morvex_codebook_size", {block_type}));
  // An empty codebook map forwards every call. Once any entry exists, block types without one
  // answer 0 instead of reaching the inner generator.
  if (m_script->codebooks.empty()) return m_inner->get_morvex_codebook_size(block_type);
  auto found = m_script->codebooks.find(block_type);
  return found == m_script->codebooks.end() ? 0 : static_cast<DWORD>(found->second.size());
}

DWORD SCRIPTED_VOREN_GENERATOR::copy_morvex_codebook(BYTE* data, DWORD size, DWORD block_type, DWORD index) {
  m_log->add(m_name + "." + text_of("copy_morvex_codebook", {size, block_type, index}));
  if (m_script->codebooks.empty()) return m_inner->copy_morvex_codebook(data, size, block_type, index);
  auto found = m_script->codebooks.find(block_type);
  // On the scripted path the index is only logged, and the same bytes serve every index.
  return found == m_script->codebooks.end() ? 0 : copy_bytes(found->second, data, size);
}

// ---------------------------------------------------------------------------
// Factory

SCRIPTED_VOREN_FACTORY::SCRIPTED_VOREN_FACTORY(const SCRIPTED_GENERATOR_SCRIPT* script, SCRIPTED_GENERATOR_LOG* log)
    : m_script(script), m_log(log) {}

VOREN_IGENERATOR* SCRIPTED_VOREN_FACTORY::create_generator() {
  m_log->add("factory.create_generator");
  // The call is logged before the no_generator check, so a refused creation still appears in the
  // log.
  if (m_script->no_generator) return nullptr;
  // A temporary factory supplies the inner generator and is destroyed on return; the run wrapper
  // owns that generator and deletes it with itself.
  std::unique_ptr<VOREN_IGEN_FACTORY> factory(voren_get_factory());
  VOREN_IGENERATOR* inner = factory->create_generator();
  return inner == nullptr ? nullptr : new SCRIPTED_VOREN_GENERATOR(inner, true, "run", m_script, m_log);
}
