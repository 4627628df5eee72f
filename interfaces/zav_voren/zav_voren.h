// zav_voren: the frame and bitstream generator of the tool family, reached
// through one factory function and the virtual operations of its generator,
// array, block and block-group objects. Our implementation answers from the
// synthetic device set. It compresses, scrambles and encrypts nothing.
//
// Failures are reported by return value (NULL, false, 0 or a VOREN_ERROR_*
// code); the reason is kept in standin_last_error(). Nothing here raises an
// internal error.
#pragma once
#include <string>

#include "rux_types.h"

const DWORD VOREN_NO_ERROR = 0, VOREN_ERROR_UNKNOWN_FAMILY = 1, VOREN_ERROR_UNKNOWN_DEVICE = 2,
            VOREN_ERROR_FAMILY_MISMATCH = 3, VOREN_ERROR_BAD_DIE_ARRAY = 4, VOREN_ERROR_NOT_READY = 5;
enum VOREN_TK_FAMILY_FORMAT : DWORD { VOREN_TK_FAMILY_TUSKAR = 0, VOREN_TK_FAMILY_WIRALUNDE = 1 };
// Channel of a block: DC0, DC1, CPU, KEY.
enum VOREN_TK_BLOCK_ROUTING : DWORD {
  VOREN_BLOCK_ROUTING_FIFO0 = 0,
  VOREN_BLOCK_ROUTING_FIFO1 = 1,
  VOREN_BLOCK_ROUTING_TYPE1 = 2,
  VOREN_BLOCK_ROUTING_TYPE2 = 3,
  VOREN_BLOCK_ROUTING_UNKNOWN = 4
};
enum VOREN_TK_PR_MODE : DWORD {
  VOREN_TK_PR_NONE = 0,
  VOREN_TK_PR_DENSE = 1,
  VOREN_TK_PR_SPARSE = 2,
  VOREN_TK_PR_CHECK = 3
};
enum VOREN_TK_DATA_TYPE : DWORD {
  VOREN_TK_DATA_CRAM = 0,
  VOREN_TK_DATA_ERAM = 1,
  VOREN_TK_DATA_CSR = 3,
  VOREN_TK_DATA_BBUS = 4,
  VOREN_TK_DATA_FIRMWARE = 6,
  VOREN_TK_DATA_REGSCAN = 7,
  VOREN_TK_DATA_KLMM = 8
};
const DWORD VOREN_TK_UNKNOWN_FW_TYPE = 9;
const DWORD VOREN_GEN_FRAME_ALL = 0xFFFFFFFF;

// Run settings of one generator; read and written directly by the caller.
// Every generator (the run generator and each array generator) owns one.
struct VOREN_MGR_PARAM {
  DWORD cram_gen_start_frame = 0, cram_gen_end_frame = VOREN_GEN_FRAME_ALL;
  DWORD eram_gen_start_frame = 0, eram_gen_end_frame = VOREN_GEN_FRAME_ALL;
  DWORD tk_sdm_format = 0, tk_fw_type = 0, tk_fw_size = 0;
  BYTE compression = 0, tk_gzip_store = 0, tk_gzip_morvex = 0, tk_cnoc_test_mode = 0, tk_one_cnoc = 0, tk_asic = 0,
       tk_dummy_s4 = 0, tk_sdm_full = 0, tk_cram_high_voltage = 0;
  BYTE tk_s4_mode = 0;  // 0 OFF, 1 ON, 2 FULL, 3 FRAGMENTED
  // Stored only: no 2-D compression is done.
  DWORD tk_2d_compression = 0, pr_mode = 0, family_format = 0;
};

class VOREN_IGENERATOR;

// One generator block: a top parameter block, a data block of an array, the
// main-descriptor block or a firmware block.
class VOREN_IBLOCK {
 public:
  virtual ~VOREN_IBLOCK();
  // input
  virtual void set_data(DWORD data_type, const BYTE* data, DWORD bit_size, const BYTE* second_data) = 0;
  virtual void set_file(DWORD data_type, const std::string& path) = 0;
  virtual void set_frame_sizes(const DWORD* list, DWORD count) = 0;
  virtual void set_delay(DWORD value) = 0;
  virtual bool process(bool) = 0;
  // output
  virtual DWORD get_data_size() = 0;       // bytes
  virtual void copy_data(BYTE* data) = 0;  // writes get_data_size() bytes
  virtual DWORD get_size() = 0;            // same as get_data_size()
  // parameters; a missing parameter or a value out of range reads as 0
  virtual DWORD get_arg_count(const std::string& name) = 0;  // number of values (rows x width); 0 when absent
  virtual DWORD get_arg_size(const std::string& name) = 0;   // same as get_arg_count
  virtual DWORD get_arg_width(const std::string& name) = 0;  // values per row; 0 when absent
  virtual DWORD get_arg_value(const std::string& name, DWORD index) = 0;               // value #index, row-major
  virtual DWORD get_arg_value2(const std::string& name, DWORD row, DWORD column) = 0;  // value row*width+column
  // main-descriptor layout (only the "TK_MAIN_DESCR" block answers)
  virtual bool get_option_location(const std::string& field, const std::string& block_name, DWORD& location,
                                   DWORD& offset, DWORD& width) = 0;
  virtual DWORD get_option_size(const std::string& field, const std::string& block_name) = 0;
};

// One sector array of a run; its generator answers get_block(kind, 0) and
// get_mgr_param().
class VOREN_IARRAY {
 public:
  virtual ~VOREN_IARRAY();
  virtual VOREN_IGENERATOR* get_generator() = 0;
};

// Blocks collected into the two channel outputs and one group descriptor.
class VOREN_IBLOCK_GROUP {
 public:
  virtual ~VOREN_IBLOCK_GROUP();
  virtual void add_array(VOREN_IARRAY* array, DWORD dc) = 0;
  virtual void add_block(VOREN_IBLOCK* block, DWORD dc) = 0;
  virtual void set_names(const std::string& kind, const std::string& name) = 0;
  virtual void set_interleave(bool on) = 0;
  virtual BYTE& multicast_flag() = 0;
  virtual void add_active_frames(DWORD start, DWORD end, DWORD dc, DWORD index, DWORD opcode,
                                 const std::string& data_name, bool flag) = 0;
  virtual void collect(bool on_worker) = 0;
  // Called on the calling thread once the group's blocks are processed and
  // before a collect on a worker: takes the memory that collect writes the
  // channels into there from the calling thread's allocations rather than
  // the worker's heap, and gives it back there once the group goes, for the
  // outputs of later groups. Nothing else reuses it: the assembler cuts the
  // 4 KB blocks on workers of their own, in fresh pages (its pass record,
  // KESTRO_FAMILY_VAR1::DATA_PASS, lays out the memory plan). A group that
  // has nothing to take ignores the call.
  virtual void reserve_thread_data() {}
  virtual DWORD get_thread_data_size(DWORD dc) = 0;
  virtual void get_thread_data(BYTE* dst, DWORD size, DWORD dc) = 0;
  // The bytes of channel `dc` in place (get_thread_data_size(dc) of them),
  // valid until the group collects again or goes; null when the channel is
  // empty or the group offers no view, and the caller copies instead.
  virtual const BYTE* view_thread_data(DWORD) { return nullptr; }
  virtual DWORD get_descriptor_size() = 0;
  virtual void copy_descriptor(BYTE* dst, DWORD size) = 0;
  virtual DWORD get_2d_setup_size(DWORD dir) = 0;
  virtual DWORD get_2d_setup_data(BYTE* dst, DWORD dir) = 0;
};

// The run generator (and, with a reduced face, the generator of one array).
class VOREN_IGENERATOR {
 public:
  virtual ~VOREN_IGENERATOR();
  virtual void set_family_pcf(const std::string& name) = 0;
  virtual void set_device_pcf(const std::string& name) = 0;
  // Records an AIB tile (type 0..4); applied by process_pcfs.
  virtual void add_die_array(const std::string& name, DWORD x, DWORD y, DWORD type) = 0;
  // The boolean and trailing arguments are accepted and ignored.
  virtual DWORD process_pcfs(bool, bool, bool = true, const void* = nullptr, DWORD = 67) = 0;
  virtual VOREN_IBLOCK* get_block(const std::string& name, DWORD index) = 0;
  virtual VOREN_IARRAY* create_array(const std::string& name, DWORD x, DWORD y) = 0;
  virtual VOREN_IBLOCK_GROUP* create_block_group() = 0;
  virtual VOREN_MGR_PARAM* get_mgr_param() = 0;
  virtual void run_all_blocks() = 0;
  virtual void end_threaded_run() = 0;
  virtual void end_section_pass() = 0;
  virtual void dump_golden_data(const std::string& folder) = 0;
  virtual void end_golden_dump(DWORD) = 0;
  // set-up data
  virtual DWORD get_lib_count() = 0;
  virtual DWORD get_lib_value(DWORD index) = 0;
  virtual DWORD get_direction_value(DWORD dir) = 0;
  virtual DWORD get_2d_lib_size() = 0;
  virtual void copy_2d_lib(BYTE* data, DWORD size) = 0;
  virtual DWORD get_s4_setup_size() = 0;
  virtual void copy_s4_setup(BYTE* data, DWORD size) = 0;
  virtual DWORD get_morvex_codebook_size(DWORD block_type) = 0;
  virtual DWORD copy_morvex_codebook(BYTE* data, DWORD size, DWORD block_type, DWORD index) = 0;
};

class VOREN_IGEN_FACTORY {
 public:
  virtual ~VOREN_IGEN_FACTORY();
  // A new run generator, or NULL only when memory runs out.
  virtual VOREN_IGENERATOR* create_generator() = 0;
};

// A new factory; never NULL. Generators do not depend on it; the caller
// deletes both.
VOREN_IGEN_FACTORY* voren_get_factory();
