// The family assembler: the object of one assembly run (KESTRO_FAMILY_VAR1),
// the sector-group restrictions and the static tables of the assembler units;
// its records are in kestro_family_var1_records.h. The two device
// families derive from it and differ only in the virtual operations.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestro.h"
#include "kestro_bitstream_format.h"
#include "kestro_common.h"
#include "kestro_common_firmware.h"
#include "kestro_family_var1_records.h"
#include "kestro_owned.h"
#include "kestro_sof_helper.h"
#include "kestro_voren_thread_mgr.h"
#include "zav_common_xml_voren_assembler_auto_export.h"

class KESTRO_DATABASE;
class KESTRO_DIE_INFO;
class KESTRO_SOF_MANAGER;
class KESTRO_SOF_READER;
class VOREN_IARRAY;
class VOREN_IBLOCK;
class VOREN_IBLOCK_GROUP;
class VOREN_IGENERATOR;
class VOREN_IGEN_FACTORY;
struct KESTRO_CNT_SECTOR_INFO;
struct KESTRO_SECTOR_INFO;
struct ZAV_DEV_INFO;
struct ZAV_KESTRO_BOOTLOADER;
namespace PB {
class OPTIONS;
class OPTIONS_HPS;
}  // namespace PB

// ---------------------------------------------------------------------------
// Sector-group restrictions

enum KESTRO_SECTOR_GROUP_RESTRICTION_TYPE : uint32_t {
  KESTRO_SECTOR_GROUP_RESTRICTION_MUST_GROUP = 1,  // those sectors go first into the ordinary groups
  KESTRO_SECTOR_GROUP_RESTRICTION_STANDALONE = 2,  // each of those sectors is a group of its own
};

// Applies when the data being grouped is in `datas`, to the sectors whose
// sector type is in `sectors`.
struct KESTRO_SECTOR_GROUP_RESTRICTION {
  KESTRO_SECTOR_GROUP_RESTRICTION(uint32_t type, const std::vector<std::string>& datas,
                                  const std::vector<std::string>& sectors);
  uint32_t type;
  std::vector<std::string> datas;
  std::vector<std::string> sectors;
};

// ---------------------------------------------------------------------------
// The assembler

// Bits of the bitstream condition (m_bitstream_condition).
enum KESTRO_BITSTREAM_CONDITION : uint64_t {
  BITSTREAM_IS_PHASE1 = 1,
  BITSTREAM_IS_PHASE2 = 2,
  BITSTREAM_IS_PR = 4,
  BITSTREAM_IS_CVP_CAPABLE = 8,
  BITSTREAM_IS_HPS_FIRST_HPS_PHASE = 16,
  BITSTREAM_IS_HPS_FIRST_FPGA_PHASE = 32,
  BITSTREAM_IS_FPGA_FIRST = 64,
};

class KESTRO_FAMILY_VAR1 {
 public:
  // A row of the parameter-table map: CNT name, SSM kind and CSR data kind of an element kind.
  struct SSM_PARAM_TABLE_INFO {
    std::string name;
    ZAV_COMMON_XML_ENUM ssm_type;
    ZAV_COMMON_XML_ENUM data_type;
  };
  // One array waiting for the golden-data dump; `owner` is the assembler whose generator made the array.
  struct GOLDEN_DUMP_ENTRY {
    const KESTRO_FAMILY_VAR1* owner;
    VOREN_IARRAY* array;
    std::string data_name;
    DWORD data_type;
  };

  // How a data pass collects its groups (the generator joins each group's blocks into two channel outputs) and
  // cuts those outputs into the section's 4 KB blocks.
  enum class GROUP_COLLECTION {
    // One thread, firmware file: every group before the writer starts; the writer cuts each one.
    BEFORE_WRITING,
    // One thread, bitstream: the writer collects each group just before it cuts it, so a group's outputs are cut
    // and given back before the next group is collected, instead of the pass's outputs all standing at once.
    IN_WRITER,
    // Two or more threads: every group on collector workers, then the blocks are cut on cut workers a few groups
    // ahead of the writer, which takes them in order.
    ON_WORKERS,
  };
  // The cut of a pass's blocks on workers (kestro_family_var1_datasetup.cpp).
  struct GROUP_CUTS;
  // Ends a cut: the copies still running end before their blocks go.
  struct GROUP_CUTS_END {
    void operator()(GROUP_CUTS* cuts) const;
  };

  // The record of one data pass, built once per pass by generate_section_data and handed to the writer. It owns
  // the pass's groups, its cut and its start-up pieces; what the writer leaves goes with its release, also when
  // the pass stops on an error. The memory plan of a pass, one row per buffer kind:
  //
  //   block inputs (the frame and register data each generator block reads)
  //     allocates: the set-up (create_block_data), on the calling thread; a design-image record that fits
  //                exactly is lent in place instead and stays the reader's
  //     tracks:    the tracker, and m_tracked_arrays lists them
  //     frees:     release_block_inputs, after the golden dump: before the writer, or behind it when
  //                `release_after_writing` (a golden dump or IN_WRITER still reads them); after a failed
  //                pass, the assembler's destructor
  //     pages:     stay with the calling thread's allocator for its next allocations: with BEFORE_WRITING the
  //                blocks the writer cuts; with ON_WORKERS the blocks are cut on workers, so only the calling
  //                thread's own pieces (start-up, descriptors) and the next pass reuse them
  //   group outputs (the two channel outputs of a collected group)
  //     allocates: the generator's group at collect, on the calling thread (BEFORE_WRITING, IN_WRITER); with
  //                ON_WORKERS reserve_thread_data takes them on the calling thread and a collector fills them
  //     tracks:    the generator, not the tracker
  //     frees:     the writer deletes each group once its blocks are cut; the record's release, the rest
  //     pages:     the generator keeps some for the groups that follow and frees the rest when a group goes
  //   channel copies (a group's outputs where the group lends no view of them)
  //     allocates: the calling thread, just before the group is cut (ON_WORKERS: when its pieces are queued)
  //     tracks:    the tracker (owned buffers)
  //     frees:     their owner, once the group's blocks are cut
  //     pages:     go back to the allocator at once
  //   cut blocks (the section's 4 KB data blocks)
  //     allocates: the calling thread (cut_block) at one thread; with ON_WORKERS the cut worker of each piece
  //                (copy_block), in fresh pages of that worker's heap, never in the outputs' memory
  //     tracks:    the tracker: at once on the calling thread, or when the writer takes them from their piece
  //                (an untaken piece frees its own)
  //     frees:     the section's block list, when the sections are output or released
  //     pages:     stay until the run's output
  //   start-up pieces (the CRAM start-up actions of a bitstream pass)
  //     allocates: create_cram_startup, on the calling thread, after the early release of the block inputs
  //     tracks:    the tracker
  //     frees:     the writer moves them into blocks; the record's release frees what it left
  //     pages:     as the cut blocks
  struct DATA_PASS {
    DATA_PASS(GROUP_COLLECTION collection, bool is_bitstream, bool release_after_writing)
        : collection(collection), is_bitstream(is_bitstream), release_after_writing(release_after_writing) {}
    DATA_PASS(const DATA_PASS&) = delete;
    DATA_PASS& operator=(const DATA_PASS&) = delete;
    ~DATA_PASS() { release(); }
    // What the writer left: the start-up pieces, then the cut, then the groups, last first.
    void release();

    const GROUP_COLLECTION collection;
    const bool is_bitstream;
    // The block inputs go behind the writer rather than in front of it.
    const bool release_after_writing;
    // In creation order; the writer nulls the entry of each group it deleted.
    std::vector<VOREN_IBLOCK_GROUP*> groups;
    // With ON_WORKERS, once the groups are collected.
    std::unique_ptr<GROUP_CUTS, GROUP_CUTS_END> cuts;
    // A bitstream pass's start-up pieces; each owns a tracked array.
    std::vector<KESTRO_DATA> startup;
  };

  // Normalises the record's family_pcf and lower-cases its device_pcf in place.
  KESTRO_FAMILY_VAR1(KESTRO_TUSKAR_ARG* argument, bool owns_argument, bool read_device_info);
  virtual ~KESTRO_FAMILY_VAR1();
  KESTRO_FAMILY_VAR1(const KESTRO_FAMILY_VAR1&) = delete;
  KESTRO_FAMILY_VAR1& operator=(const KESTRO_FAMILY_VAR1&) = delete;

  // --- the family operations; the base behaviour below
  // Base: false.
  virtual void resolve_gzip_morvex_mode(bool& gzip_mode, bool compression, uint8_t gzip_morvex_mode);
  // The sector groups of a data type, each a list of packed positions (y << 16 | x).
  virtual std::vector<std::vector<DWORD>> get_sector_groups(DWORD data_type, bool one_per_sector, bool need_cnoc_flag,
                                                            bool need_tile, bool test_mode, DWORD style,
                                                            std::vector<DWORD> sector_filter, DWORD count,
                                                            bool restricted);
  // Base: an explicit (non-zero) style; 0 is an internal error.
  virtual DWORD get_sector_grouping_style(DWORD data_type, bool one_per_sector, DWORD style, bool restricted);
  // West and east PR sector counts of one group. Base: no check.
  virtual void check_pr_sector_count(const DWORD (&counts)[2]);
  // The block groups of one data element. Base: nothing.
  virtual void create_data_groups(KESTRO_CNT_SECTOR_INFO* cnt_sector_info,
                                  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data_element, VOREN_IBLOCK* array_parameters,
                                  ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings, VOREN_IBLOCK_GROUP* block_group,
                                  std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator element_cursor);
  // Base: nothing.
  virtual void prepare_data_element(ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*& data_element, bool pr_flag);
  // False: the data type is not configured at all. Base: true, list kept.
  virtual bool filter_sectors(DWORD data_type, std::vector<DWORD>& sectors);

  // --- object
  // Appends a block to the current section; the block takes over `data`.
  void add_bitstream(DWORD size, BYTE* data, KESTRO_BISTREAM_BLOCK_TYPE type, bool pause_point, std::string name);
  // The same for an owned buffer, whose ownership ends once the block holds it.
  void add_bitstream(DWORD size, KESTRO_OWNED_BUFFER&& data, KESTRO_BISTREAM_BLOCK_TYPE type, bool pause_point,
                     std::string name);
  // The conditions text of the run and m_bitstream_condition.
  void build_bitstream_condition();
  // The generator's data-type code of a data name (exact case).
  static DWORD convert_data_name_to_type(const std::string& name);
  // Hands the design-image device information and error of the run out.
  void copy_sof_device_info(KESTRO_SOF_DEVICE_INFO*& out);

  // --- set-up of a run
  void set_messages(std::vector<KESTRO_MSG>* messages);
  KESTRO_TUSKAR_ARG* get_argument();
  // Frees the design-image buffers, last first, then the manager.
  void release_sof_manager();
  std::string get_schema_path(bool is_fw);
  void check_element_counts(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren, bool is_fw,
                            const std::string& output_file_extension);
  void resolve_sdm_feature(ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings);
  void setup_generator(VOREN_IGEN_FACTORY* f, bool rif);
  void create_database(const std::string& family_pcf, const std::string& device_pcf);
  // [count_x, count_y, tile codes ...] of the device.
  std::vector<DWORD> get_palmo_info_list();
  // The element whose children are the sections.
  ZAV_COMMON_XML_ELEMENT* get_section_parent(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren);
  // The die models of the design image and of the part number.
  void setup_die_info(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren, bool is_fw);

  // --- look-ups and design-image accessors (kestro_family_var1_lookups.cpp)
  // The main reader's options and PR options message, or null (a warning without a main reader).
  const PB::OPTIONS* get_option_data() const;
  const PB::OPTIONS* get_pr_option_data() const;
  // What a refused value of the options is said to be, where the check that
  // refuses it says no more.
  static constexpr const char* OPTIONS_REFUSED = "holds options that no bitstream is built from";
  // The main design image, whose options these are; empty without a main reader.
  std::string option_source() const;
  // Runs `read`, which takes values of the main design image's options: a
  // check it fails is that image's refusal, `reason` (when given) saying in
  // words what is wrong.
  template <class READ>
  auto read_options(const std::string& reason, READ&& read) const -> decltype(read()) {
    return refuse_bad_input(option_source(), reason, std::forward<READ>(read));
  }
  // The HPS part of the options' device message, or null.
  const PB::OPTIONS_HPS* get_hps_options() const;
  // A fuse or anti-tamper option value of the options, returned unchanged when it is one the device knows.
  static int check_anti_tamper_option(int option_fuse_value);
  static int check_fuse_option(int option_fuse_value);
  // The device clock in MHz: 160, 200 or 250.
  DWORD get_device_frequency() const;
  // 1-based positions of the current section's blocks that pause, except one right behind a descriptor.
  std::vector<DWORD> get_pause_points() const;
  // The row of a parameter-table element kind.
  const SSM_PARAM_TABLE_INFO& get_param_table_info(ZAV_COMMON_XML_ENUM tag) const;
  // Callbacks of the HPS download actions; the context is the assembler.
  static BYTE* get_hps_handoff_data(DWORD& size, void* voren);
  static std::vector<ZAV_KESTRO_BOOTLOADER>* get_bootloader_data(void* voren);
  // Callback of the debug dump; the context is the layout database.
  static std::string describe_sector(uint16_t cnoc_x, uint16_t cnoc_y, void* database);

  // --- design-image inputs of a run (kestro_family_var1_inputs.cpp)
  // The caller's reader, or null; it stays the caller's.
  void set_sof_reader(KESTRO_SOF_READER* sof_reader);
  // The swizzle mode and the design-image manager of the input-file element.
  void setup_design_inputs(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren);
  void setup_sof_manager(ZAV_COMMON_XML_ENUM swizzle_mode);
  // What the file of an input-file child of `kind` must be: not empty, with
  // one of the extensions its reader takes; `check` is the text that
  // refuses another. Null for a kind that names no design image.
  struct DESIGN_FILE_RULE {
    std::vector<std::string> extensions;
    const char* check;
    bool takes(const std::string& file) const;
  };
  static const DESIGN_FILE_RULE* design_file_rule(ZAV_COMMON_XML_ENUM kind);
  // The reader of `name`, else of `label`, else the main reader; null only with allow_null.
  KESTRO_SOF_READER* get_sof_reader(const std::string& label, const std::string& name, bool allow_null,
                                    bool ignore_error);
  // --- end of look-ups and design-image inputs

  // --- shared sector-group operations (kestro_family_var1_groups.cpp)
  // The data channel thread (0 or 1) of a sector.
  DWORD get_dc_thread(uint16_t cnoc_x, DWORD test_dir);
  // The sector-type name of one type's direction lists; empty when `west` is.
  std::string get_sector_region_name(DWORD data_type, const std::vector<DWORD>& west, const std::vector<DWORD>& east);
  // The restriction rules of the device (else of the family), or null.
  const std::vector<KESTRO_SECTOR_GROUP_RESTRICTION>* get_sector_group_restrictions();
  // The sector groups of the sectors for which `reader` holds data of the type.
  std::vector<std::vector<DWORD>> create_sof_sector_groups(DWORD data_type, KESTRO_SOF_READER* reader,
                                                           bool pr_sector_group, bool mix_sector_group,
                                                           bool allow_sof_data_not_exist, bool keep_inactive_sectors);
  // --- end of shared sector-group operations

  // --- Section settings (kestro_family_var1_settings.cpp)
  // Resolves one section's settings into `settings` from its four sources.
  void apply_section_settings(ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings,
                              const ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* root_settings,
                              const std::vector<ZAV_COMMON_XML_ATTRIBUTE_INFO>& section_attributes, bool is_fw);
  // Per-data settings.
  bool check_data_settings(ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data, ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings,
                           std::string& before_text, std::string& after_text, bool apply);
  // True when a data element's `cnoc4` wants the generator's CNOC test mode changed; with `apply` it is changed.
  bool update_cnoc_test_mode(ZAV_XML_BOOL cnoc4, bool apply);
  // Sets the interleaving of a data element's block group and records the CRAM/ERAM kinds met in the pass.
  void apply_interleave_rules(VOREN_IBLOCK_GROUP* group, ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data,
                              ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings);
  // --- end of section settings

  // --- block sizes and user data files (kestro_family_var1_sizes.cpp)
  // Frames, bits per frame and pad bits of the array's block of the current data kind.
  void get_block_parameter(VOREN_IARRAY* array, VOREN_IBLOCK* top_param_block,
                           const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address, DWORD max_x, DWORD& rows,
                           DWORD& columns, DWORD& pad);
  // Byte offset and size of a tile's memory-mapped data inside a design-image record of data_size bytes.
  void get_klmm_data_offset_and_size(VOREN_IARRAY* array, const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address,
                                     DWORD data_size, DWORD& offset, DWORD& size);
  // The register data of the current data kind; a tracked array the caller releases.
  BYTE* get_sof_register_data(VOREN_IARRAY* array, const ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA_SOURCE& pattern,
                              const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address, const std::string& data_label,
                              const std::string& info_label, DWORD& data_size, bool from_image_ok,
                              std::string* frame_size_text, std::string* delay_text);
  // The first user data file of the sector that exists; a tracked array the caller releases, with its size in bits.
  BYTE* read_user_data_file(const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address, DWORD& bit_count,
                            std::string* frame_size, std::string* delay);
  // The "// Frame Size:" and "// Delay:" header texts of the first two lines; both outputs or neither.
  static void read_frame_size_and_delay(const std::string& filename, std::string* frame_size, std::string* delay);
  // --- end of block sizes and user data files

  // --- block data of a sector array (kestro_family_var1_blockdata.cpp)
  // A new sector array of the current CNT at the address, whose own generator record takes the section's settings.
  VOREN_IARRAY* apply_block_settings(ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* setting,
                                     const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address);
  // The sector array of one INFO whose block of the current data kind holds
  // the INFO's input data (pattern, random words, user file or design image);
  // the caller adds it with add_array. frame_count receives the frames of
  // frame data.
  VOREN_IARRAY* create_block_data(VOREN_IBLOCK* top_param_block, ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* setting,
                                  ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info, const std::string& data_label,
                                  const std::string& data_second_label, DWORD& frame_count, bool from_image_ok,
                                  bool full_frames);
  // Fills rows x (columns + pad) bits of *data (byte_size bytes) from the
  // pattern, a user file or the design image of the labels. The pattern is
  // a copy: the caller's record keeps its value.
  void get_frame_data(ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA_SOURCE pattern, BYTE** data, DWORD byte_size, DWORD rows,
                      DWORD columns, DWORD pad, const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address,
                      const std::string& data_label, const std::string& info_label);
  // The progress line of a block given its data (stand-alone runs only).
  void print_data_progress(const std::string& verb, DWORD x, DWORD y, DWORD row, DWORD col, DWORD pad);
  // --- end of block data

  // --- static tables, built on first use and read-only after
  // Device or family PCF to its restrictions.
  static const std::map<std::string, std::vector<KESTRO_SECTOR_GROUP_RESTRICTION>>&
  M_KESTRO_SECTOR_GROUP_RESTRICTION_MAP();
  // Parameter-table element kind to its row.
  static const std::map<ZAV_COMMON_XML_ENUM, SSM_PARAM_TABLE_INFO>& M_KESTRO_SSM_PARAM_TABLE_MAP();
  // Process-wide; changed on the calling thread only.
  static std::vector<GOLDEN_DUMP_ENTRY>& M_KESTRO_GOLDEN_DUMP_LIST();
  // Sector-type groups of the second family that may share a PR chain.
  static const std::vector<std::vector<std::string>>& PR_CNT_GROUPS();

  // --- CRAM start-up and active frames (kestro_family_var1_cram.cpp)
  // The bytes of one CNOC send as an action piece, and their size; the caller owns the bytes (a tracked array).
  BYTE* create_cnoc_send_action_data(ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION* action, DWORD& size);
  // The CRAM start-up pieces of one pass over the children [first_child, last_child); each item owns a tracked array.
  void create_cram_startup(std::vector<KESTRO_DATA>& startup_list,
                           std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator first_child,
                           std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator last_child, bool group_descriptor);
  // Hands the ACTIVE frame ranges of a PR or ASIC INFO element to the group.
  void create_pr_frame_data(VOREN_IBLOCK_GROUP* group, ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info,
                            ZAV_COMMON_XML_ENUM default_opcode, DWORD dc_thread, DWORD (&sector_counts)[2],
                            DWORD frame_count, const std::string& data_label, const std::string& info_label);
  // Refuses a range that overlaps one already seen; `first` starts a new INFO element.
  void check_pr_frame_overlap(DWORD start, DWORD end, bool first, DWORD x, DWORD y, DWORD cnoc_x, DWORD cnoc_y,
                              const std::string& label);
  // Hands the INFO's generated frame range to the array's generator.
  void set_generated_frame_range(ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info, VOREN_IARRAY* array, DWORD frame_count);
  // --- end of CRAM start-up and active frames

  // --- Section kinds (kestro_family_var1_kinds.cpp)
  // Rewrites the children of an io, fpga, hpio, dcio or hps main section:
  // data without sectors become one DATA per sector group, requests become
  // the actions they stand for, switched-off elements are dropped. The new
  // children follow document order, after the automatic comments.
  void expand_main_section(ZAV_COMMON_XML_ELEMENT* section, bool mix_sector_group);
  // The same for a test section: BBUS data, burn-in and option bits.
  void expand_test_section(ZAV_COMMON_XML_ELEMENT* section);
  // Appends zero or one TEST_JTAG_ACTION. The element stays the caller's,
  // who drops (releases) it.
  void create_test_burnin(ZAV_COMMON_XML_VOREN_ASSEMBLER_TEST_BURNIN* test_burnin,
                          std::vector<ZAV_COMMON_XML_ELEMENT*>& new_childs);
  // Appends the option-bit sends. The element stays the caller's, who drops
  // (releases) it.
  void expand_option_bits(ZAV_COMMON_XML_VOREN_ASSEMBLER_OPTION_BITS* option_bits,
                          std::vector<ZAV_COMMON_XML_ELEMENT*>& new_childs);
  // Appends a COMMENT_ACTION piece (1 to 4088 characters) to the current section's blocks.
  void add_comment_action(const std::string& comment);
  // True when a CNT kind of the layout database carries the tag as data;
  // that CNT kind becomes the database's current one.
  bool is_data_element(ZAV_COMMON_XML_ENUM tag);
  // --- end of section kinds

  // --- Section expansion (kestro_family_var1_expand.cpp)
  // Expands one child of the section parent by its kind and names the tracker after it.
  bool expand_section(ZAV_COMMON_XML_ELEMENT* section,
                      std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator& first_child,
                      std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator& last_child,
                      std::vector<ZAV_COMMON_XML_ATTRIBUTE_INFO>& section_attributes, bool first_section,
                      bool pr_sector_group, bool mix_sector_group);
  // Drops the CNOC delay actions whose type matches no sector of the device.
  void filter_cnoc_delay_actions(ZAV_COMMON_XML_ELEMENT* element);
  // Parses a "DATA.alternatives[.id...]" filter into packed sector ids.
  bool parse_mcast_filter_list(const std::string& type, std::vector<DWORD>& mcast_filter, std::string& cnt_name);
  // Hands every data child of the section to the family's preparation.
  void prepare_data_elements(ZAV_COMMON_XML_ELEMENT* section, bool pr_flag);
  // "NameHash:" comment with the SHA-256 of the output's file name, as the second child.
  void insert_name_hash_comment(ZAV_COMMON_XML_ELEMENT* fw_file);
  // Flattens each IF_ACTION into IF_ACTION, its children, IF_ACTION_END; collapse_if_actions folds them back.
  void expand_if_actions(ZAV_COMMON_XML_ELEMENT* fw_file);
  void collapse_if_actions(ZAV_COMMON_XML_ELEMENT* fw_file);
  // The children put in front of a section once per run (main descriptor, comment).
  void insert_auto_comments(std::vector<ZAV_COMMON_XML_ELEMENT*>& new_childs, ZAV_COMMON_XML_ELEMENT* section);
  // 0 no list, 1 the feature is in the '|' list, 2 it is not.
  static BYTE match_feature_list(const std::string& list, const std::string& feature);
  // A firmware file of the firmware zips for the current section's hash (tracked).
  BYTE* get_zip_firmware_file(std::string& source, const std::string& firmware_path, const std::string& suffix,
                              DWORD& size);
  // --- end of section expansion

  // --- encryption pass and debug dump (kestro_family_var1_encrypt.cpp, kestro_family_var1_dump.cpp)
  // Encrypts the merged sections when asked and cuts the output into sections again.
  void encrypt_sections(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren,
                        std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams, bool is_fw_file);
  // Writes the text dump of the current section to "<output>.debug.dat".
  void write_debug_bitstream(DWORD hash_size, bool append);
  // --- end of encryption pass and debug dump

  // --- PR and ASIC sections (kestro_family_var1_pr.cpp)
  // Rebuilds the children of an ASIC section from the sectors its design image fills.
  void expand_asic_section(ZAV_COMMON_XML_ELEMENT* section, bool pr_sector_group, bool mix_sector_group);
  void expand_pr_section(ZAV_COMMON_XML_ELEMENT* section, bool pr_sector_group, bool mix_sector_group);
  // Replaces each PR_FIRMWARE child by a multicast filter over the sectors of its filter list and the firmware.
  void expand_pr_firmware(ZAV_COMMON_XML_ELEMENT* section);
  // --- end of PR and ASIC sections

  // --- PR CRAM workaround (kestro_family_var1_prcram.cpp)
  // Appends the PR CRAM workaround's zero-writing CRAM elements and a FLUSH.
  static void create_pr_cram_workaround(std::vector<ZAV_COMMON_XML_ELEMENT*>& section_elements,
                                        const ZAV_COMMON_XML_VOREN_ASSEMBLER_PR_CRAM_WORKAROUND* workaround_element);
  // --- end of PR CRAM workaround

  // --- main descriptor (kestro_family_var1_maindesc.cpp)
  // Fills the main descriptor of the current section, which is built, hashed,
  // routed and addressed: its named fields, its tables, the section hash, the
  // description's manual overrides and the CRC; with a signature descriptor
  // also the descriptor's SHA-384 and the count of `start_offsets` (the start
  // offsets of the sections that follow) there. Nothing for a section
  // without a main descriptor.
  void update_main_descriptor(ZAV_COMMON_XML_ENUM hash_mode, std::vector<DWORD> start_offsets,
                              const std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_SBLOCK_INFO*>& sblock_infos);
  // Writes the field named KESTRO_OPTION_BIT_NAMES[field_index], located by
  // the block description: bit i of `value` (least significant bit of byte 0
  // first) goes to block bit first + i; no bit outside the field changes.
  // `value` holds at least the field's width in bits.
  void write_option_bits(BYTE* main_data, const std::vector<BYTE>& value, VOREN_IBLOCK* main_desc_block,
                         DWORD field_index);
  // The user code, clock, SEU, configuration-scheme and fault-injection fields; `option` may be null.
  void update_device_options(const PB::OPTIONS* option, BYTE* main_data, VOREN_IBLOCK* main_desc_block);
  // The HPS fields, when the run has input files and the options an HPS part.
  void update_hps_options(VOREN_IBLOCK* main_desc_block, BYTE* main_data);
  // The description's overrides of main-descriptor bits, by field name or by "MANUAL_HACK_ADDR_AND_BIT.<index>.<size>".
  void apply_manual_option_bits(const std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_SBLOCK_INFO*>& sblock_infos);
  // --- end of main descriptor

  // --- main-descriptor tables (kestro_family_var1_desctables.cpp)
  // The pin table (32 bytes at `pin_data`): role codes from the options'
  // SDM pins, then from the description's pin table; bytes nobody sets keep
  // their contents. `option` may be null.
  void create_pin_table(const PB::OPTIONS* option, BYTE* pin_data);
  // The power table at `power_data`: the description's element (or the
  // defaults), its empty attributes taken from the options.
  void create_power_table(const PB::OPTIONS* option, BYTE* power_data);
  // The description's QSPI table (at most 208 bytes) at `qspi_data`; nothing without one.
  void create_qspi_table(const PB::OPTIONS* option, BYTE* qspi_data);
  // Appends one 44-byte slot entry of kind "IO", "PR", "CVP" or "HPIO" and counts it.
  static void create_slot_tables(DWORD& slot_number, std::vector<BYTE>& table, BYTE shift, DWORD id, const BYTE* hash,
                                 const std::string& slot);
  // The options' IO, HPS IO and CvP hashes as 32 bytes in a tracked array the
  // caller releases, or null when there is none.
  BYTE* get_io_hash(const PB::OPTIONS* option);
  BYTE* get_hpio_hash(const PB::OPTIONS* option);
  BYTE* get_cvp_hash(const PB::OPTIONS* option, bool& cvp_capable);
  // The 32 bytes of the 64-digit hash `text` of the options' `field`, a
  // tracked array; `size_text` is the failed condition of a text of the
  // wrong length, `kind` names the hash to the host.
  BYTE* options_hash(const std::string& text, const char* size_text, const char* kind, const char* field);
  // --- end of main-descriptor tables

  // --- firmware loading and manifests (kestro_family_var1_firmware.cpp)
  // Loads, verifies and appends one firmware image from its source (or its fall-back).
  void load_firmware(const std::string& source, const std::string& filepath, const std::string& source_if_fail,
                     const std::string& filepath_if_fail, int indent);
  // Callback of the firmware look-up; the context is the assembler.
  static BYTE* firmware_locate_callback(std::string source, std::string path, std::string extension, DWORD& size,
                                        void* voren);
  // The manifest text of the firmware file being built, into `text`.
  std::string& create_mfest_text(std::string& text);
  // A parameter table of kind IO, UIB or DIB for the sector at (x, y), from the design image or a user ".dat" file.
  void create_param_table_data(DWORD x, DWORD y, const std::string& source, const std::string& filepath,
                               DWORD interrupt_wait_time, DWORD package_size, ZAV_COMMON_XML_ENUM type);
  // The table's bytes as CNOC writes of package_size bytes each, with the delay and interrupt waits that follow them.
  void create_param_table_action(DWORD x, DWORD y, DWORD data_size, const BYTE* data, DWORD interrupt_wait_time,
                                 DWORD package_size, ZAV_COMMON_XML_ENUM type);
  // Appends the first encryption-data-information record as an action block.
  void add_encryption_info_block();
  // Compares a loaded firmware's manifest with the run.
  void check_firmware_mfest(const std::string& manifest_name, const std::string& manifest_pcf, DWORD manifest_jtagid,
                            const std::string& file_base_name);
  // --- end of firmware loading and manifests

  // --- Section data set-up (kestro_family_var1_datasetup.cpp)
  // One pass of a section's data: walks the children from `child` to `end_child`, moving `child` past each one handled.
  void setup_data(std::vector<VOREN_IBLOCK_GROUP*>& block_groups,
                  std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator& child,
                  std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator end_child,
                  ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root, ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings,
                  bool& restart);
  // A collected group's channel outputs as 4096-byte tracked arrays with their routing; the blocks come from
  // `cuts` when it holds the group.
  void collect_thread_data(VOREN_IBLOCK_GROUP* group, std::vector<BYTE*>& group_data, std::vector<DWORD>& group_routing,
                           bool hex_firmware, bool record_encryption_info, GROUP_CUTS* cuts = nullptr);
  // Appends `data` to `group_data` as 4096-byte tracked arrays and releases it.
  void split_thread_data(BYTE*& data, DWORD size, std::vector<BYTE*>& group_data);
  // From here until the pass's writer ends, the blocks of the pass's groups (collected, in the order the writer
  // takes them) are copied on up to `thread_count` workers ahead of the writer; collect_thread_data then hands
  // them over.
  static void start_group_cuts(DATA_PASS& pass, DWORD thread_count);
  // True when `data_name` is compressed in two dimensions under the value.
  static bool is_2d_compression_target(bool two_d_compression, const std::string& data_name,
                                       ZAV_COMMON_XML_ENUM two_d_value, bool semi_allowed, DWORD* mode);
  // --- end of section data set-up

  // --- data blocks (kestro_family_var1_datablocks.cpp)
  // One configuration-network send of the element into the current section.
  void create_cnoc_send(ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION* action);
  // One 4 KB block per buffer, DC0 or DC1 by its routing; the blocks take the buffers over and both lists are emptied.
  void add_data_blocks(std::vector<BYTE*>& data, std::vector<DWORD>& routing, const std::string& name);
  // Cuts set-up data into zero-padded 4 KB blocks and releases the buffer.
  void add_setup_data_blocks(BYTE*& data, DWORD size, KESTRO_BISTREAM_BLOCK_TYPE block_type, std::string& name);
  // The SETUP_S4_ACTION piece of the generator's S4 set-up data.
  void create_setup_s4_action(VOREN_IGENERATOR* generator);
  // The two SETUP_LIBRARIES_ACTION pieces, west then east.
  void create_setup_libraries_action();
  // Up to two SETUP_DECOMP_ACTION pieces, each followed by its set-up data.
  void create_setup_decomp_action(VOREN_IGENERATOR* generator, VOREN_IBLOCK_GROUP* group, const std::string& data_type);
  // Appends `count` routings, FIFO0 when `dc0` else FIFO1.
  static void append_routings(std::vector<DWORD>& routing, DWORD count, bool dc0);
  // The blocks of one data element of a pass; takes the group at `group_iter`.
  void add_data_group_blocks(ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data,
                             std::vector<VOREN_IBLOCK_GROUP*>::const_iterator& group_iter,
                             std::vector<VOREN_IBLOCK_GROUP*>::const_iterator group_end,
                             ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings, std::vector<KESTRO_DATA>* cram_startup,
                             DWORD& cram_startup_count, GROUP_CUTS* cuts = nullptr);
  // A group descriptor of more than 3840 bytes as action pieces before the data.
  void split_group_descriptor(const BYTE* desc_data, DWORD desc_size, std::vector<BYTE>& post_desc_data);
  // The actions that a split moved behind the data, one piece each.
  void add_post_group_descriptor(const std::vector<BYTE>& post_desc_data, DWORD desc_size);
  // --- end of data blocks

  // --- hex firmware groups (kestro_family_var1_hexfw.cpp)
  // The generator block group of a transceiver-tile hex firmware element.
  VOREN_IBLOCK_GROUP* create_hex_firmware_blocks(ZAV_COMMON_XML_VOREN_ASSEMBLER_HEX_FIRMWARE* hex_firmware,
                                                 ZAV_COMMON_XML_ENUM fw_target);
  // --- end of hex firmware groups

  // --- section writer (kestro_family_var1_writer.cpp)
  // Turns the children [next, end) of one data pass into the current section's blocks, its groups collected and cut
  // as the pass's record says.
  void create_section_bitstream(std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator& next,
                                std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator end,
                                ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren, DATA_PASS& pass,
                                ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings);
  // The same over groups already collected, cut on the calling thread.
  void create_section_bitstream(std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator& next,
                                std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator end,
                                ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren,
                                std::vector<VOREN_IBLOCK_GROUP*>& voren_data_groups,
                                ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings,
                                const std::vector<const BYTE*>* firmware_hashes,
                                std::vector<KESTRO_DATA>* cram_startup);
  // --- end of section writer

  // --- encryption data information (kestro_family_var1_encinfo.cpp)
  // Opens the section's 4 KB encryption-data-information record `record_number`.
  void add_encryption_data_info_name(DWORD record_number);
  // Records one entry {type, size} in the run's list and the open record.
  void add_encryption_data_info(KESTRO_BISTREAM_BLOCK_TYPE type, DWORD size);
  // --- end of encryption data information

  // --- CMF loading (kestro_family_var1_cmf.cpp)
  // Loads and checks the description's CMF image; true when it became the CMF block.
  bool load_cmf(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren);
  // --- end of CMF loading

  // --- data generation (kestro_family_var1_generate.cpp)
  // Generates a section's data pass by pass and hands each pass to the writer.
  void generate_section_data(bool is_fw_file, ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren,
                             ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings,
                             std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator& start_child,
                             std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator end_child);
  // Frees the blocks' input data, newest first, once no block holds it.
  void release_block_inputs();
  // The worker function of group collection: collects `group` (a VOREN_IBLOCK_GROUP) on the worker; returns 0.
  static int group_collect_entry(void* group);
  // --- end of data generation

  // --- section output (kestro_family_var1_output.cpp)
  // Repacks every section other than CMF into 4 KB blocks and, outside a firmware run, hashes and routes it.
  void merge_sections(std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams,
                      std::vector<KESTRO_TRACKER*>& trackers, bool optimize_bitstream_action, DWORD preroutes,
                      DWORD route_buffer_count, bool is_fw);
  // Packs a section into 4 KB blocks and finds its main descriptor.
  void repack_section(std::vector<KESTRO_BITSTREAM_BLOCK>& section, KESTRO_TRACKER& tracker,
                      bool optimize_bitstream_action, bool is_fw);
  // The byte offsets at which the second to last section start; empty in a firmware run.
  std::vector<DWORD> assign_section_addresses(std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams,
                                              std::vector<KESTRO_TRACKER*>& trackers, bool is_fw);
  // Fills the descriptors, encrypts and hands the sections out (items or ".rbf").
  void output_sections(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root,
                       std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams,
                       std::vector<KESTRO_TRACKER*>& trackers, bool is_fw, std::vector<DWORD>& addresses,
                       std::vector<KESTRO_DATA>* out, bool output_entire_data);
  // Appends one item per block of the section; each takes its block's array.
  void output_section_data(std::vector<KESTRO_BITSTREAM_BLOCK>& section, const KESTRO_TRACKER& tracker,
                           std::vector<KESTRO_DATA>* out);
  // Writes the number of following sections and the descriptor CRC into the CMF section's image.
  void update_cmf_section(std::vector<KESTRO_BITSTREAM_BLOCK>& section, std::vector<DWORD> addresses);
  // Writes the description tree of `root` to "<output without its extensions>.auto.xml" when the argument asks for it.
  void write_final_xml(const ZAV_COMMON_XML_ELEMENT* root, bool verbose);
  // --- end of section output

  // --- section loop and run (kestro_family_var1_loop.cpp, kestro_family_var1_run.cpp)
  // Builds every section of the section parent of `root` into the two lists.
  void create_sections(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root,
                       std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& sections,
                       std::vector<KESTRO_TRACKER*>& trackers, bool is_fw_file);
  // True when the section has children, which are then generated.
  bool check_first_child(bool no_children, bool is_fw_file, ZAV_COMMON_XML_ELEMENT* first);
  // One whole assembly run into `out` or the argument record's output file.
  void assemble(std::vector<KESTRO_DATA>* out, ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* description,
                bool output_entire_data);
  // The description of the record as a run reads it: its schema, the run's
  // conditions (build_bitstream_condition made them) and `replacement`. The
  // root, or null when the reader refused the document (its reasons printed).
  ZAV_COMMON_XML_ELEMENT* read_description(bool is_fw, const std::string& replacement);
  // The run proper; a null factory reuses the generator of an earlier run.
  void process_xml(VOREN_IGEN_FACTORY* factory, std::vector<KESTRO_DATA>* out,
                   ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root, bool output_entire_data);
  // Runs again on another design file, reusing the generator.
  void run_with_design_file(const std::string& input_file, const std::string& output_file,
                            std::vector<KESTRO_DATA>* out, ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root,
                            bool output_entire_data);
  // --- end of section loop and run

 protected:
  KESTRO_TUSKAR_ARG* m_argument = nullptr;
  KESTRO_TRACKER* m_tracker = nullptr;
  std::vector<KESTRO_BITSTREAM_BLOCK>* m_section_bitstream = nullptr;
  std::vector<DWORD> m_hex_firmware_sizes;
  DWORD m_fixed_action_count = 0;
  DWORD m_firmware_id = 0;
  bool m_one_cnoc_mode = false;
  KESTRO_SOF_MANAGER* m_sof_manager = nullptr;
  KESTRO_SOF_READER* m_sof_reader = nullptr;
  bool m_has_sof_reader = false;
  // The official firmware kinds and their file lists; m_fw_files_map is the context's map.
  std::unique_ptr<KESTRO_FIRMWARE_CONTEXT> m_fw_files;
  KESTRO_FW_FILES* m_fw_files_map = nullptr;
  ZAV_COMMON_XML_ENUM m_swizzle_sof = ZAV_COMMON_XML_ENUM_ON;
  ZAV_COMMON_XML_ENUM m_cram_startup = ZAV_COMMON_XML_ENUM__INVALID__;
  VOREN_IGENERATOR* m_generator = nullptr;
  ZAV_COMMON_XML_VOREN_ASSEMBLER_INPUT_FILE* m_input_file = nullptr;
  KESTRO_DATABASE* m_database = nullptr;
  std::string m_cnt_name;
  std::string m_sector_type_name;
  std::string m_uppercase_data_name;
  std::string m_lowercase_data_name;
  std::string m_data_message_suffix;
  std::string m_family_short_name;  // "tk" or "wl", set by the family class
  ZAV_COMMON_XML_ENUM m_fw_cnt_type = ZAV_COMMON_XML_ENUM__INVALID__;
  KESTRO_DIE_INFO* m_die_info = nullptr;
  KESTRO_DIE_INFO* m_die_info_for_compatiable_id = nullptr;
  std::string m_device_name;
  ZAV_COMMON_XML_ENUM m_sdm_feature = ZAV_COMMON_XML_ENUM_AUTO;
  uint8_t m_intosc = KESTRO_BYTE_HAS_NOT_INITIALIZE;
  uint8_t m_asic_state = KESTRO_BYTE_HAS_NOT_INITIALIZE;
  uint64_t m_bitstream_condition = 0;
  bool m_firmware_pause_point = false;
  std::vector<KESTRO_MSG>* m_messages = nullptr;
  std::string m_last_data_type;
  std::string m_last_codebook_data_type;
  bool m_owns_argument = false;
  // The input data of the generator's blocks (see DATA_PASS): the run's, not a pass's, since after a failed pass
  // the golden-dump list and the jobs still queued point into it until this object goes.
  std::vector<BYTE*> m_tracked_arrays;
  std::vector<std::vector<DWORD>> m_pr_firmware_mcast_filter;
  std::vector<BYTE*> m_sof_buffers;
  KESTRO_SOF_DEVICE_INFO m_sof_device_info;
  KESTRO_SOF_ERROR_INFO m_sof_pmsf_error;
  KESTRO_VOREN_THREAD_MGR m_voren_thread_mgr;
  ZAV_DEV_INFO* m_zav_device_info = nullptr;
  std::vector<KESTRO_ENCRYPTION_DATA_INFO> m_encryption_data_info;
  BYTE* m_encryption_data_info_pointer = nullptr;
  DWORD m_encryption_data_info_index = 0;
  DWORD m_encryption_data_info_block = 0;
  // Which source filled m_die_info: 0 options message, 1 design-image data, 2 device database, 4 device parameter list.
  DWORD m_die_info_source = 0;
  // Sections of each kind expanded in this run.
  KESTRO_SECTION_COUNTS m_section_counts;
  bool m_auto_comment_done = false;
  // --- CMF loading: values of the run's CMF image, 0 without one
  DWORD m_cmf_version = 0;
  DWORD m_cmf_datastructure_hash = 0;
  DWORD m_cmf_build_number = 0;
  DWORD m_cmf_firmware_file_hash = 0;
  BYTE m_cmf_internal_datastructure_hash[32] = {};
  // --- end of CMF loading
 private:
  // --- steps of the output (kestro_family_var1_output.cpp)
  // Fills the CMF section and every main descriptor with the start offsets of the sections behind it.
  void update_section_descriptors(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root,
                                  std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams,
                                  std::vector<KESTRO_TRACKER*>& trackers, const std::vector<DWORD>& addresses);
  // Hands a section out (debug dump, items or the ".rbf" list); returns its manifest text in a firmware run.
  std::string hand_out_front_section(std::vector<KESTRO_BITSTREAM_BLOCK>& section, KESTRO_TRACKER& tracker,
                                     ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root, bool is_fw, bool append,
                                     std::vector<KESTRO_DATA>* out, bool entire_data,
                                     KESTRO_OWNED_BLOCK_LIST<KESTRO_BITSTREAM_BLOCK>& rbf_blocks);

  // --- steps of the section writer (kestro_family_var1_writer.cpp)
  struct SECTION_PASS;
  // The writer's loop over the children [next, end) of one pass.
  void write_pass(std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator& next,
                  std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator end, ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren,
                  std::vector<VOREN_IBLOCK_GROUP*>& groups, ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings,
                  const std::vector<const BYTE*>* firmware_hashes, std::vector<KESTRO_DATA>* cram_startup,
                  bool collect_late, GROUP_CUTS* cuts);
  void check_pass_opening(const SECTION_PASS& pass);
  // Deletes the group the pass used last and nulls its entry.
  void release_used_group(SECTION_PASS& pass);
  bool generator_cnoc_test_mode() const;
  void write_main_descriptor(ZAV_COMMON_XML_ELEMENT* child);
  // The tag writers: true (or nothing) when the child's tag is theirs.
  bool write_descriptor_or_firmware(SECTION_PASS& pass, ZAV_COMMON_XML_ELEMENT* child);
  bool write_common_action(const SECTION_PASS& pass, ZAV_COMMON_XML_ELEMENT* child);
  void write_hps_download(ZAV_COMMON_XML_ELEMENT* child);
  void write_eram_abort(const SECTION_PASS& pass, ZAV_COMMON_XML_ELEMENT* child);
  void write_param_table(ZAV_COMMON_XML_ELEMENT* child);
  void write_hex_firmware(SECTION_PASS& pass);
  // The tags behind the data tags; any other tag is refused.
  void write_late_tag(SECTION_PASS& pass, ZAV_COMMON_XML_ELEMENT* child);

  // --- steps of the data set-up (kestro_family_var1_datasetup.cpp)
  // Marks the data kind in the INFO's sector; false when it already carries it.
  bool mark_data_sector(ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info, KESTRO_SECTOR_INFO*& sector);
  // Sets the current data kind (CNT name and data names) of a data tag.
  KESTRO_CNT_SECTOR_INFO* select_data_kind(ZAV_COMMON_XML_ENUM tag);
  void setup_hex_firmware_group(std::vector<VOREN_IBLOCK_GROUP*>& block_groups, ZAV_COMMON_XML_ELEMENT* element,
                                ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root);
  // ESRAM_BBUS: a CONFIG_DXR_ESRAM_ACTION in the element's place.
  void setup_esram_data(ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data, VOREN_IBLOCK* top_param_block,
                        const KESTRO_CNT_SECTOR_INFO* cnt_sector_info, ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root,
                        ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings);
  // Applies a data element's setting changes; false when they wait for the next pass.
  bool adopt_data_settings(ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data, ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings,
                           bool groups_exist);
  // One block group of a data element; false when the pass ends before it.
  bool setup_data_group(std::vector<VOREN_IBLOCK_GROUP*>& block_groups,
                        std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator child,
                        ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data, VOREN_IBLOCK* top_param_block,
                        KESTRO_CNT_SECTOR_INFO* cnt_sector_info, ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings,
                        bool& restart);
};
