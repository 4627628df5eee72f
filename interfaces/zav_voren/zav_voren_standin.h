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
#include <string>
#include <vector>

#include "standin_device_set.h"
#include "zav_voren.h"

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

 private:
  const STANDIN_FIELD* find_field(const std::string& field, const std::string& block_name) const;
  std::shared_ptr<const STANDIN_DEVICE_SET> m_set;  // keeps the layout alive
  const STANDIN_LAYOUT* m_layout;
};

// A block group. Blocks and names are recorded; building the channel
// outputs and the descriptor is not available in this build, so collect
// fails and every size stays 0.
class STANDIN_VOREN_BLOCK_GROUP : public VOREN_IBLOCK_GROUP {
 public:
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
  std::vector<VOREN_IBLOCK*> m_blocks[2];
  std::string m_kind, m_name;
  bool m_interleave = false;
  BYTE m_multicast = 0;
  std::vector<ACTIVE_RANGE> m_active;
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

// The run generator: device and family of one run, their top parameter
// blocks and the main-descriptor block.
class STANDIN_VOREN_RUN_GENERATOR : public STANDIN_VOREN_GENERATOR {
 public:
  void set_family_pcf(const std::string& name) override;
  void set_device_pcf(const std::string& name) override;
  void add_die_array(const std::string& name, DWORD x, DWORD y, DWORD type) override;
  DWORD process_pcfs(bool, bool, bool, const void*, DWORD) override;
  VOREN_IBLOCK* get_block(const std::string& name, DWORD index) override;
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
};

class STANDIN_VOREN_FACTORY : public VOREN_IGEN_FACTORY {
 public:
  VOREN_IGENERATOR* create_generator() override;
};
