// A generator double for the assembler tests. It forwards to the generator
// stand-in and answers from a script what the stand-in never does: library
// counts and values, direction values, a 2-D library, S4 set-up data, code
// books, long group descriptors, a generator that cannot be created and
// blocks whose processing fails. Every call through the double is logged, in
// call order, with its arguments.
//
// Free-standing blocks (no stand-in block behind them) serve the job
// scheduler's tests: their processing runs a hook and returns the scripted
// result.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zav_voren.h"

// The calls made through the double, safe to add to from worker threads.
class SCRIPTED_GENERATOR_LOG {
 public:
  void add(const std::string& call);
  std::vector<std::string> calls() const;
  // Calls whose text starts with `prefix`.
  std::vector<std::string> calls(const std::string& prefix) const;
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

// Scripted answers; what is left unset comes from the stand-in.
struct SCRIPTED_GENERATOR_SCRIPT {
  // The factory's create_generator returns null.
  bool no_generator = false;
  // Block groups at these creation positions (0 = the first group the run
  // generator made) fail collect with an internal error, without reaching
  // the stand-in; logged as "group.collect_failed <position>".
  std::set<DWORD> failing_collects;
  // Every other group's collect first sleeps this long (holding its worker)
  // and logs "group.collect_end <on_worker>" when done.
  DWORD collect_delay_ms = 0;
  // process_pcfs returns this instead of the stand-in's answer.
  std::optional<DWORD> process_pcfs_result;
  // get_lib_count is the size; get_lib_value(i) the i-th value (0 past the
  // end).
  std::optional<std::vector<DWORD>> lib_values;
  // get_direction_value(dir): value [dir] (0 past the end).
  std::optional<std::vector<DWORD>> direction_values;
  // get_2d_lib_size is the size; copy_2d_lib copies min(size, asked) bytes.
  std::optional<std::vector<BYTE>> lib_2d;
  // get_s4_setup_size is s4_setup_size when set, else the data size;
  // copy_s4_setup copies min(data size, asked) bytes.
  std::optional<std::vector<BYTE>> s4_setup;
  std::optional<DWORD> s4_setup_size;
  // Code books by block type: get_morvex_codebook_size is the size;
  // copy_morvex_codebook copies min(size, asked) bytes and returns that
  // count. A block type without an entry answers 0.
  std::map<DWORD, std::vector<BYTE>> codebooks;
  // Every block group's descriptor after collect (the stand-in's collect
  // still runs, so its channel data stays real).
  std::optional<std::vector<BYTE>> descriptor;
  // Blocks of these names (as asked from get_block) fail process without
  // reaching the stand-in.
  std::set<std::string> failing_blocks;
  // Every block group's channel outputs, by channel (0 DC0, 1 DC1): a
  // channel with an entry answers get_thread_data_size and get_thread_data
  // from it (min(size, asked) bytes), whether or not the group collected.
  std::map<DWORD, std::vector<BYTE>> thread_data;
  // The same by group position (the order the generator made the groups),
  // ahead of `thread_data`.
  std::map<DWORD, std::map<DWORD, std::vector<BYTE>>> group_thread_data;
  // Groups answer view_thread_data (from `thread_data` where it has the
  // channel, else from the stand-in); otherwise they offer no view and the
  // caller copies.
  bool lend_views = false;
};

class SCRIPTED_VOREN_GENERATOR;

// A block: the stand-in's block under the name it was asked by, or a
// free-standing one.
class SCRIPTED_VOREN_BLOCK : public VOREN_IBLOCK {
 public:
  // Free-standing: process logs "process <name>", runs `on_process` (when
  // set) and returns `process_result`. Everything else answers 0 / false.
  SCRIPTED_VOREN_BLOCK(const std::string& name, SCRIPTED_GENERATOR_LOG* log, bool process_result = true,
                       std::function<void(const std::string&)> on_process = nullptr);
  // Forwarding: `inner` belongs to the stand-in; `fail` makes process
  // return false without reaching it.
  SCRIPTED_VOREN_BLOCK(const std::string& name, VOREN_IBLOCK* inner, SCRIPTED_GENERATOR_LOG* log, bool fail);

  const std::string& name() const { return m_name; }
  VOREN_IBLOCK* inner() const { return m_inner; }

  void set_data(DWORD data_type, const BYTE* data, DWORD bit_size, const BYTE* second_data) override;
  void set_file(DWORD data_type, const std::string& path) override;
  void set_frame_sizes(const DWORD* list, DWORD count) override;
  void set_delay(DWORD value) override;
  bool process(bool on_worker) override;
  DWORD get_data_size() override;
  void copy_data(BYTE* data) override;
  DWORD get_size() override;
  DWORD get_arg_count(const std::string& name) override;
  DWORD get_arg_size(const std::string& name) override;
  DWORD get_arg_width(const std::string& name) override;
  DWORD get_arg_value(const std::string& name, DWORD index) override;
  DWORD get_arg_value2(const std::string& name, DWORD row, DWORD column) override;
  bool get_option_location(const std::string& field, const std::string& block_name, DWORD& location, DWORD& offset,
                           DWORD& width) override;
  DWORD get_option_size(const std::string& field, const std::string& block_name) override;

 private:
  std::string m_name;
  VOREN_IBLOCK* m_inner;
  SCRIPTED_GENERATOR_LOG* m_log;
  bool m_fail;
  bool m_result;
  std::function<void(const std::string&)> m_on_process;
};

// A sector array; its generator is an array-generator double.
class SCRIPTED_VOREN_ARRAY : public VOREN_IARRAY {
 public:
  SCRIPTED_VOREN_ARRAY(const std::string& name, VOREN_IARRAY* inner, const SCRIPTED_GENERATOR_SCRIPT* script,
                       SCRIPTED_GENERATOR_LOG* log);
  ~SCRIPTED_VOREN_ARRAY() override;
  VOREN_IGENERATOR* get_generator() override;
  VOREN_IARRAY* inner() const { return m_inner; }

 private:
  VOREN_IARRAY* m_inner;
  std::unique_ptr<SCRIPTED_VOREN_GENERATOR> m_generator;
};

class SCRIPTED_VOREN_BLOCK_GROUP : public VOREN_IBLOCK_GROUP {
 public:
  // Takes `inner` (a stand-in group) and deletes it with itself.
  // `position`: the how-many-th group of its generator (0 first).
  SCRIPTED_VOREN_BLOCK_GROUP(VOREN_IBLOCK_GROUP* inner, const SCRIPTED_GENERATOR_SCRIPT* script,
                             SCRIPTED_GENERATOR_LOG* log, DWORD position = 0);
  ~SCRIPTED_VOREN_BLOCK_GROUP() override;
  // Arrays and blocks of the double reach the stand-in unwrapped.
  void add_array(VOREN_IARRAY* array, DWORD dc) override;
  void add_block(VOREN_IBLOCK* block, DWORD dc) override;
  void set_names(const std::string& kind, const std::string& name) override;
  void set_interleave(bool on) override;
  BYTE& multicast_flag() override;
  void add_active_frames(DWORD start, DWORD end, DWORD dc, DWORD index, DWORD opcode, const std::string& data_name,
                         bool flag) override;
  void collect(bool on_worker) override;
  DWORD get_thread_data_size(DWORD dc) override;
  void get_thread_data(BYTE* dst, DWORD size, DWORD dc) override;
  const BYTE* view_thread_data(DWORD dc) override;
  DWORD get_descriptor_size() override;
  void copy_descriptor(BYTE* dst, DWORD size) override;
  DWORD get_2d_setup_size(DWORD dir) override;
  DWORD get_2d_setup_data(BYTE* dst, DWORD dir) override;

 private:
  // The group's scripted channels: its own entry, else the shared one.
  const std::map<DWORD, std::vector<BYTE>>& scripted_channels() const;

  VOREN_IBLOCK_GROUP* m_inner;
  const SCRIPTED_GENERATOR_SCRIPT* m_script;
  SCRIPTED_GENERATOR_LOG* m_log;
  DWORD m_position;
  bool m_collected = false;
};

// The run generator (owns its stand-in generator) or the generator of one
// array (forwards to the stand-in array's generator, owns nothing of it).
class SCRIPTED_VOREN_GENERATOR : public VOREN_IGENERATOR {
 public:
  SCRIPTED_VOREN_GENERATOR(VOREN_IGENERATOR* inner, bool owns_inner, const std::string& name,
                           const SCRIPTED_GENERATOR_SCRIPT* script, SCRIPTED_GENERATOR_LOG* log);
  ~SCRIPTED_VOREN_GENERATOR() override;
  VOREN_IGENERATOR* inner() const { return m_inner; }

  void set_family_pcf(const std::string& name) override;
  void set_device_pcf(const std::string& name) override;
  void add_die_array(const std::string& name, DWORD x, DWORD y, DWORD type) override;
  DWORD process_pcfs(bool b1, bool b2, bool b3 = true, const void* p = nullptr, DWORD n = 67) override;
  VOREN_IBLOCK* get_block(const std::string& name, DWORD index) override;
  VOREN_IARRAY* create_array(const std::string& name, DWORD x, DWORD y) override;
  VOREN_IBLOCK_GROUP* create_block_group() override;
  VOREN_MGR_PARAM* get_mgr_param() override;
  void run_all_blocks() override;
  void end_threaded_run() override;
  void end_section_pass() override;
  void dump_golden_data(const std::string& folder) override;
  void end_golden_dump(DWORD value) override;
  DWORD get_lib_count() override;
  DWORD get_lib_value(DWORD index) override;
  DWORD get_direction_value(DWORD dir) override;
  DWORD get_2d_lib_size() override;
  void copy_2d_lib(BYTE* data, DWORD size) override;
  DWORD get_s4_setup_size() override;
  void copy_s4_setup(BYTE* data, DWORD size) override;
  DWORD get_morvex_codebook_size(DWORD block_type) override;
  DWORD copy_morvex_codebook(BYTE* data, DWORD size, DWORD block_type, DWORD index) override;

 private:
  VOREN_IGENERATOR* m_inner;
  bool m_owns_inner;
  // "run" for the run generator, the array's name and position otherwise.
  std::string m_name;
  const SCRIPTED_GENERATOR_SCRIPT* m_script;
  SCRIPTED_GENERATOR_LOG* m_log;
  // Doubles of the stand-in's blocks, one per block and name.
  std::map<std::pair<VOREN_IBLOCK*, std::string>, std::unique_ptr<SCRIPTED_VOREN_BLOCK>> m_blocks;
  // Arrays since the last section pass ended (the stand-in frees them then).
  std::vector<std::unique_ptr<SCRIPTED_VOREN_ARRAY>> m_arrays;
  // Block groups made so far.
  DWORD m_group_count = 0;
};

// Makes run generators; the script and the log must outlive every generator.
class SCRIPTED_VOREN_FACTORY : public VOREN_IGEN_FACTORY {
 public:
  SCRIPTED_VOREN_FACTORY(const SCRIPTED_GENERATOR_SCRIPT* script, SCRIPTED_GENERATOR_LOG* log);
  VOREN_IGENERATOR* create_generator() override;

 private:
  const SCRIPTED_GENERATOR_SCRIPT* m_script;
  SCRIPTED_GENERATOR_LOG* m_log;
};
