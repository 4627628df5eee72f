// Our generator behind the zav_voren interfaces. The classes are shared by
// the generator's source files only; library code sees the interfaces of
// zav_voren.h.
//
// Every operation a class does not support fails by return value and leaves
// its reason in standin_last_error(), so a caller that reaches an
// unsupported path learns it at once instead of receiving made-up data.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin_device_set.h"
#include "zav_voren.h"

// Helpers shared by the generator's source files.
void voren_put_le32(BYTE* p, DWORD value);
__attribute__((format(printf, 1, 2))) std::string voren_text(const char* format, ...);

// Base of every block: a parameter table (possibly empty) and no input or
// output. Blocks with input or output override those members.
class STANDIN_VOREN_BLOCK : public VOREN_IBLOCK {
 public:
  STANDIN_VOREN_BLOCK(std::string name, std::vector<STANDIN_PARAM> params);
  const std::string& name() const { return m_name; }

  void set_data(DWORD data_type, const BYTE* data, DWORD bit_size, const BYTE* second_data) override;
  void set_file(DWORD data_type, const std::string& path) override;
  void set_frame_sizes(const DWORD* list, DWORD count) override;
  void set_delay(DWORD value) override;
  bool process(bool) override;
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

  // What the run generator and the groups ask of a block. A block that takes
  // no input has none; a block without output is never ready.
  virtual bool has_input() const { return false; }
  virtual bool is_processed() const { return false; }
  // True when the block's output can be collected; otherwise false and the
  // reason in `why`.
  virtual bool output_ready(std::string& why) const;
  virtual DWORD output_size() const { return 0; }
  virtual void write_output(BYTE* dst) const;
  // The stored output, or null when the block builds it on request.
  virtual const BYTE* output_view() const { return nullptr; }
  // Data-type code of the group descriptor for a group led by this block.
  virtual DWORD descriptor_type() const { return 0; }
  // Attaches a frame range; false (and the reason) for blocks without frames.
  virtual bool add_active_range(DWORD start, DWORD end);
  // Forgets the output, keeping the input (end of a section pass).
  virtual void drop_output() {}

 protected:
  const STANDIN_PARAM* find(const std::string& name) const;
  // Records the reason and returns false.
  bool refuse(const std::string& what) const;

 private:
  std::string m_name;
  std::vector<STANDIN_PARAM> m_params;
};

// "<CNT>_ARRAY": the parameters of one CNT-kind array of the device.
class STANDIN_VOREN_PARAM_BLOCK : public STANDIN_VOREN_BLOCK {
 public:
  using STANDIN_VOREN_BLOCK::STANDIN_VOREN_BLOCK;
};

// "TK_MAIN_DESCR": the main descriptor's default contents and its field
// positions, both from the family's layout.
class STANDIN_VOREN_MAIN_DESCR_BLOCK : public STANDIN_VOREN_BLOCK {
 public:
  STANDIN_VOREN_MAIN_DESCR_BLOCK(std::shared_ptr<const STANDIN_DEVICE_SET> set, const STANDIN_LAYOUT* layout);
  bool process(bool) override;
  DWORD get_data_size() override;
  void copy_data(BYTE* data) override;
  bool get_option_location(const std::string& field, const std::string& block_name, DWORD& location, DWORD& offset,
                           DWORD& width) override;
  DWORD get_option_size(const std::string& field, const std::string& block_name) override;
  bool is_processed() const override { return true; }
  bool output_ready(std::string&) const override { return true; }
  DWORD output_size() const override;
  void write_output(BYTE* dst) const override;

 private:
  const STANDIN_FIELD* find_field(const std::string& field, const std::string& block_name) const;
  std::shared_ptr<const STANDIN_DEVICE_SET> m_set;  // keeps the layout alive
  const STANDIN_LAYOUT* m_layout;
};

// How a data block checks and cuts its input (the table of data kinds).
enum class STANDIN_VOREN_CUT {
  CRAM_FRAMES,  // frames of CRAM_BIT_COUNT bits, generated range cram_gen_*
  ERAM_FRAMES,  // frames of 20480 bits, generated range eram_gen_*
  BBUS,         // whole input; size from the array row's chains
  CSR,          // whole input; size from CSR_OFFSETS
  REGSCAN,      // whole input; any size, or the frame sizes' sum
  ANY           // whole input; any size above 0
};

// A data block of one sector array: keeps a non-owning pointer to the
// caller's input (alive until the caller releases it with set_data(type,
// NULL, 0, NULL)). process() checks the input and selects its frames; it may
// run on a worker thread and then touches only this block.
class STANDIN_VOREN_DATA_BLOCK : public STANDIN_VOREN_BLOCK {
 public:
  // `geometry_error` is non-empty when the expected size cannot be derived;
  // process() then fails with it. `record` is the array's run record.
  STANDIN_VOREN_DATA_BLOCK(std::string kind, std::vector<STANDIN_PARAM> params, DWORD data_type, STANDIN_VOREN_CUT cut,
                           DWORD descriptor_type, QWORD expected_bits, DWORD frame_bits, std::string geometry_error,
                           const VOREN_MGR_PARAM* record);

  void set_data(DWORD data_type, const BYTE* data, DWORD bit_size, const BYTE* second_data) override;
  void set_frame_sizes(const DWORD* list, DWORD count) override;
  void set_delay(DWORD value) override;
  bool process(bool) override;
  DWORD get_data_size() override;
  void copy_data(BYTE* data) override;

  bool has_input() const override { return m_input != nullptr; }
  bool is_processed() const override { return m_processed; }
  bool output_ready(std::string& why) const override;
  DWORD output_size() const override { return m_output_size; }
  void write_output(BYTE* dst) const override;
  const BYTE* output_view() const override;
  DWORD descriptor_type() const override { return m_descriptor_type; }
  bool add_active_range(DWORD start, DWORD end) override;
  void drop_output() override;

  const BYTE* input() const { return m_input; }
  DWORD input_bits() const { return m_input_bits; }

 private:
  bool fail(const std::string& why);
  bool select_frames(DWORD frame_bits, DWORD frame_count);

  const DWORD m_data_type;
  const STANDIN_VOREN_CUT m_cut;
  const DWORD m_descriptor_type;
  const QWORD m_expected_bits;
  const DWORD m_frame_bits;
  const std::string m_geometry_error;
  const VOREN_MGR_PARAM* m_record;
  // input
  const BYTE* m_input = nullptr;
  DWORD m_input_type = 0, m_input_bits = 0;
  bool m_has_frame_sizes = false;
  std::vector<DWORD> m_frame_sizes;
  DWORD m_delay = 0;  // stored only
  std::vector<std::pair<DWORD, DWORD>> m_active;
  // Output: the selected bits as spans (first bit, bit count) of the
  // input, copied only when the output is read or collected, so a pass
  // copies each byte once.
  bool m_processed = false;
  std::string m_failure;
  std::vector<std::pair<QWORD, QWORD>> m_spans;
  DWORD m_output_size = 0;
};

// "CNT_FW" and "PALMO_CAL": a firmware image read from a file at process
// time into an image of the run record's tk_fw_size bytes.
class STANDIN_VOREN_FIRMWARE_BLOCK : public STANDIN_VOREN_BLOCK {
 public:
  STANDIN_VOREN_FIRMWARE_BLOCK(std::string name, const VOREN_MGR_PARAM* record);
  void set_data(DWORD data_type, const BYTE* data, DWORD bit_size, const BYTE* second_data) override;
  void set_file(DWORD data_type, const std::string& path) override;
  bool process(bool) override;
  DWORD get_data_size() override;
  void copy_data(BYTE* data) override;

  bool has_input() const override { return m_has_file; }
  bool is_processed() const override { return m_processed; }
  bool output_ready(std::string& why) const override;
  DWORD output_size() const override { return static_cast<DWORD>(m_image.size()); }
  void write_output(BYTE* dst) const override;
  const BYTE* output_view() const override { return m_image.data(); }
  void drop_output() override;

 private:
  bool fail(const std::string& why);
  const VOREN_MGR_PARAM* m_record;
  bool m_has_file = false;
  DWORD m_file_type = 0;
  std::string m_path;
  bool m_processed = false;
  std::string m_failure;
  std::vector<BYTE> m_image;
};

// "FW_PARAMS_WEST" and "FW_PARAMS_EAST": a 16-byte record of the run
// record's firmware type and size and the direction; always ready.
class STANDIN_VOREN_FW_PARAMS_BLOCK : public STANDIN_VOREN_BLOCK {
 public:
  STANDIN_VOREN_FW_PARAMS_BLOCK(std::string name, DWORD direction, const VOREN_MGR_PARAM* record);
  bool process(bool) override { return true; }
  DWORD get_data_size() override { return output_size(); }
  void copy_data(BYTE* data) override;
  bool is_processed() const override { return true; }
  bool output_ready(std::string&) const override { return true; }
  DWORD output_size() const override { return 16; }
  void write_output(BYTE* dst) const override;

 private:
  DWORD m_direction;
  const VOREN_MGR_PARAM* m_record;
};

// Channel buffers that groups gave back, kept for the later groups of the
// same run: a pass then writes into memory already in use, since faulting in
// fresh pages costs far more than the copy itself. Shared by the run
// generator and its groups; collect() takes buffers on workers, hence the
// lock.
class STANDIN_VOREN_BUFFER_POOL {
 public:
  struct BUFFER {
    std::unique_ptr<BYTE[]> data;
    QWORD capacity = 0;
  };
  // A buffer of at least `size` bytes, contents undefined; data is null when
  // memory runs out.
  BUFFER take(QWORD size);
  // Keeps `buffer` for a later take while the kept bytes stay within
  // KEPT_BYTES_LIMIT; beyond that it is freed.
  void give(BUFFER buffer);

  // Enough for the groups of a usual pass; a pass larger than this does
  // not keep a second copy of its outputs resident once its groups go.
  static constexpr QWORD KEPT_BYTES_LIMIT = QWORD{32} << 20;

 private:
  std::mutex m_mutex;
  std::multimap<QWORD, std::unique_ptr<BYTE[]>> m_free;  // by capacity
  QWORD m_kept_bytes = 0;                                // the sum of m_free's capacities
};

// A block group: blocks per channel in add order, collected into the two
// channel outputs and one sector-group descriptor.
class STANDIN_VOREN_BLOCK_GROUP : public VOREN_IBLOCK_GROUP {
 public:
  // `pool` is the run generator's, never null.
  explicit STANDIN_VOREN_BLOCK_GROUP(std::shared_ptr<STANDIN_VOREN_BUFFER_POOL> pool) : m_pool(std::move(pool)) {}
  ~STANDIN_VOREN_BLOCK_GROUP() override;
  void add_array(VOREN_IARRAY* array, DWORD dc) override;
  void add_block(VOREN_IBLOCK* block, DWORD dc) override;
  void set_names(const std::string& kind, const std::string& name) override;
  void set_interleave(bool on) override;
  BYTE& multicast_flag() override;
  void add_active_frames(DWORD start, DWORD end, DWORD dc, DWORD index, DWORD opcode, const std::string& data_name,
                         bool flag) override;
  void collect(bool on_worker) override;
  // Takes each channel's buffer from the pool for the blocks' current
  // outputs; a later collect writes into it when it is large enough.
  // Nothing is taken while a block is not ready (collect then fails anyway).
  void reserve_thread_data() override;
  DWORD get_thread_data_size(DWORD dc) override;
  void get_thread_data(BYTE* dst, DWORD size, DWORD dc) override;
  // The channel buffer itself, so the caller cuts its blocks without a
  // whole copy first.
  const BYTE* view_thread_data(DWORD dc) override;
  DWORD get_descriptor_size() override;
  void copy_descriptor(BYTE* dst, DWORD size) override;
  DWORD get_2d_setup_size(DWORD dir) override;
  DWORD get_2d_setup_data(BYTE* dst, DWORD dir) override;

 private:
  struct ACTIVE_RANGE {
    DWORD start, end, dc, index, opcode;
    std::string data_name;
    bool flag;
  };
  struct CHANNEL {
    STANDIN_VOREN_BUFFER_POOL::BUFFER buffer;
    DWORD size = 0;
  };
  // Records a failure in setting the group up; collect() then fails.
  void refuse_setup(const std::string& why);
  bool collect_all(std::string& why);
  bool build_channel(DWORD dc, QWORD size, std::string& why);
  void build_descriptor(DWORD type);
  void clear_outputs();

  std::vector<STANDIN_VOREN_BLOCK*> m_blocks[2];
  STANDIN_VOREN_BLOCK* m_first = nullptr;  // the first block added on either channel
  std::string m_kind, m_name;
  bool m_interleave = false;
  BYTE m_multicast = 0;
  std::vector<ACTIVE_RANGE> m_active;
  std::string m_setup_failure;
  CHANNEL m_channels[2];
  STANDIN_VOREN_BUFFER_POOL::BUFFER m_reserved[2];  // taken for the next collect
  std::vector<BYTE> m_descriptor;
  std::shared_ptr<STANDIN_VOREN_BUFFER_POOL> m_pool;
};

// Base of the generators: owns the run record and fails every operation.
// The run generator and the array generators override what they answer.
class STANDIN_VOREN_GENERATOR : public VOREN_IGENERATOR {
 public:
  void set_family_pcf(const std::string& name) override;
  void set_device_pcf(const std::string& name) override;
  void add_die_array(const std::string& name, DWORD x, DWORD y, DWORD type) override;
  DWORD process_pcfs(bool, bool, bool, const void*, DWORD) override;
  VOREN_IBLOCK* get_block(const std::string& name, DWORD index) override;
  VOREN_IARRAY* create_array(const std::string& name, DWORD x, DWORD y) override;
  VOREN_IBLOCK_GROUP* create_block_group() override;
  VOREN_MGR_PARAM* get_mgr_param() override;
  void run_all_blocks() override;
  void end_threaded_run() override;
  void end_section_pass() override;
  void dump_golden_data(const std::string& folder) override;
  void end_golden_dump(DWORD) override;
  DWORD get_lib_count() override;
  DWORD get_lib_value(DWORD index) override;
  DWORD get_direction_value(DWORD dir) override;
  DWORD get_2d_lib_size() override;
  void copy_2d_lib(BYTE* data, DWORD size) override;
  DWORD get_s4_setup_size() override;
  void copy_s4_setup(BYTE* data, DWORD size) override;
  DWORD get_morvex_codebook_size(DWORD block_type) override;
  DWORD copy_morvex_codebook(BYTE* data, DWORD size, DWORD block_type, DWORD index) override;

 protected:
  VOREN_MGR_PARAM m_param;
};

// The generator of one sector array: answers get_block(kind, 0) and
// get_mgr_param(); everything else fails through the base.
class STANDIN_VOREN_ARRAY_GENERATOR : public STANDIN_VOREN_GENERATOR {
 public:
  VOREN_IBLOCK* get_block(const std::string& name, DWORD index) override;
  std::vector<std::unique_ptr<STANDIN_VOREN_DATA_BLOCK>>& blocks() { return m_blocks; }

 private:
  std::vector<std::unique_ptr<STANDIN_VOREN_DATA_BLOCK>> m_blocks;  // the sector type's block order
};

// One sector array "<CNT>_ARRAY" at (x, y), created by the run generator.
class STANDIN_VOREN_ARRAY : public VOREN_IARRAY {
 public:
  STANDIN_VOREN_ARRAY(std::string cnt, DWORD x, DWORD y) : m_cnt(std::move(cnt)), m_x(x), m_y(y) {}
  VOREN_IGENERATOR* get_generator() override { return &m_generator; }
  STANDIN_VOREN_ARRAY_GENERATOR& generator() { return m_generator; }
  const std::string& cnt() const { return m_cnt; }
  DWORD x() const { return m_x; }
  DWORD y() const { return m_y; }

 private:
  std::string m_cnt;
  DWORD m_x, m_y;
  STANDIN_VOREN_ARRAY_GENERATOR m_generator;
};

// The run generator: device and family of one run, their top parameter
// blocks and the main-descriptor block.
class STANDIN_VOREN_RUN_GENERATOR : public STANDIN_VOREN_GENERATOR {
 public:
  void set_family_pcf(const std::string& name) override;
  void set_device_pcf(const std::string& name) override;
  void add_die_array(const std::string& name, DWORD x, DWORD y, DWORD type) override;
  DWORD process_pcfs(bool, bool, bool, const void*, DWORD) override;
  VOREN_IBLOCK* get_block(const std::string& name, DWORD index) override;
  VOREN_IARRAY* create_array(const std::string& name, DWORD x, DWORD y) override;
  VOREN_IBLOCK_GROUP* create_block_group() override;
  void run_all_blocks() override;
  void end_threaded_run() override;
  void end_section_pass() override;
  void dump_golden_data(const std::string& folder) override;
  void end_golden_dump(DWORD) override;
  DWORD get_lib_count() override;
  DWORD get_direction_value(DWORD dir) override;
  DWORD get_2d_lib_size() override;
  void copy_2d_lib(BYTE* data, DWORD size) override;
  DWORD get_s4_setup_size() override;
  void copy_s4_setup(BYTE* data, DWORD size) override;
  DWORD get_morvex_codebook_size(DWORD block_type) override;
  DWORD copy_morvex_codebook(BYTE* data, DWORD size, DWORD block_type, DWORD index) override;

 private:
  struct DIE_ARRAY {
    std::string name;
    DWORD x, y, type;
  };
  DWORD fail_run(DWORD code, const std::string& text);

  std::string m_family_pcf, m_device_pcf;
  std::vector<DIE_ARRAY> m_die_arrays;
  // Valid after a successful process_pcfs.
  std::shared_ptr<const STANDIN_DEVICE_SET> m_set;
  const STANDIN_DEVICE* m_device = nullptr;
  std::map<std::string, std::unique_ptr<STANDIN_VOREN_BLOCK>> m_blocks;
  // Arrays of the current section pass, in creation order.
  std::vector<std::unique_ptr<STANDIN_VOREN_ARRAY>> m_arrays;
  // Channel buffers of the run's groups; kept across section passes.
  std::shared_ptr<STANDIN_VOREN_BUFFER_POOL> m_pool = std::make_shared<STANDIN_VOREN_BUFFER_POOL>();
};

class STANDIN_VOREN_FACTORY : public VOREN_IGEN_FACTORY {
 public:
  VOREN_IGENERATOR* create_generator() override;
};
