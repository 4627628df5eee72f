// The layout database: where the sectors of one device sit on the
// configuration network, grouped by CNT kind, with a cursor over kinds and
// sectors, the device's SEU values and its own die model.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kestro_common_dev.h"
#include "kestro_family_traits.h"
#include "kestro_xml_xy_address.h"

class VOREN_IGENERATOR;

struct KESTRO_CNT_SECTOR_INFO;

// Where a sector sits relative to the SDM on the configuration network: the
// codes of KESTRO_SECTOR_INFO::dir and ::test_dir.
enum KESTRO_CNOC_DIRECTION : uint32_t {
  KESTRO_CNOC_WEST = 0,
  KESTRO_CNOC_EAST = 1,
  KESTRO_CNOC_TEST_WEST = 2,  // test_dir only: a test sector on the west side
  KESTRO_CNOC_TEST_EAST = 3,  // test_dir only: a test sector on the east side
  KESTRO_CNOC_SDM = 4,        // the SDM's own cell
  KESTRO_CNOC_NOT_SET = 5,
};

// One sector.
struct KESTRO_SECTOR_INFO {
  KESTRO_CNT_SECTOR_INFO* parent = nullptr;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t cnoc_x = 0;
  uint16_t cnoc_y = 0;
  uint8_t sector_type = 0;
  uint32_t dir = KESTRO_CNOC_NOT_SET;       // west, east, the SDM or not set
  uint32_t test_dir = KESTRO_CNOC_NOT_SET;  // any KESTRO_CNOC_DIRECTION
  uint32_t cnoc_flag = 0;
  uint16_t palmo_die_type = 0;  // usable tile die on an AIB sector, 0 none
  uint32_t palmo_die_id = 0;
  std::string sector_type_name;
  uint32_t used_data_bits = 0;  // bit i: data kind i already used here
  uint32_t linear_index = 0;    // position in the database's sector list
};

// The grid of one CNT kind: a view into the database's sector list.
struct KESTRO_CNT_SECTOR_INFO {
  KESTRO_CNT_SECTOR_INFO(const KESTRO_CNT_INFO* cnt_info, uint16_t max_x, uint16_t max_y, KESTRO_SECTOR_INFO* sectors);
  const KESTRO_CNT_INFO* cnt_info;
  uint16_t max_x;
  uint16_t max_y;
  KESTRO_SECTOR_INFO* sectors;  // sector (x, y) is sectors[y * max_x + x]
};

class KESTRO_DATABASE {
 public:
  // The full layout, read from the generator's sector arrays.
  KESTRO_DATABASE(VOREN_IGENERATOR* generator, std::string family, std::string device);
  // Names only: no sectors, no SEU values, `cnt` the active kind.
  KESTRO_DATABASE(std::string family, std::string device, std::string cnt);
  ~KESTRO_DATABASE();
  KESTRO_DATABASE(const KESTRO_DATABASE&) = delete;
  KESTRO_DATABASE& operator=(const KESTRO_DATABASE&) = delete;

  // The CNT kinds of every family, in list order.
  static const std::map<std::string, std::vector<KESTRO_CNT_INFO>>& get_cnt_list_table();

  void set_active_cnt_info(std::string cnt);
  bool is_west_cnoc_x(uint32_t cnoc_x) const;

  // Cursor over CNT kinds and sectors.
  void reset_cnt_loop();
  static std::string normalize_cnt_name(std::string name);
  bool get_possible_cnt_in_loop(std::string name);
  KESTRO_CNT_SECTOR_INFO* select_cnt(std::string cnt_name);
  KESTRO_CNT_SECTOR_INFO* get_cnt_sector_info();
  KESTRO_CNT_SECTOR_INFO* find_cnt_by_data_name(std::string data_name);
  KESTRO_SECTOR_INFO* set_sector(uint16_t x, uint16_t y);
  KESTRO_SECTOR_INFO* get_sector();
  KESTRO_SECTOR_INFO* set_sector_by_cnoc(uint16_t cnoc_x, uint16_t cnoc_y);
  KESTRO_SECTOR_INFO* get_sector_by_linear_index(uint32_t linear_index);

  // Address records.
  void get_sector_address(ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address);
  std::string get_xy_address_info(bool use_xy, ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address,
                                  std::string cnt_name);

  // Directions as description values (WEST 75 ... TEST_EAST 78) and bits.
  ZAV_COMMON_XML_ENUM get_cnoc_dir_enum(uint32_t dir, uint32_t test_dir, bool force_west, bool split_test);
  uint32_t get_cnoc_dir_bit(uint32_t dir, uint32_t test_dir, bool force_west, bool split_test);
  uint32_t get_cnt_direction_mask(std::string cnt_name, bool force_west, bool split_test);
  // Packed positions (y << 16 | x) of the sectors holding `data_name`, per
  // direction and sector type. The four arrays are new, tracked and owned by
  // the caller.
  void get_data_direction_list(std::string data_name, std::vector<uint32_t>*& west_data,
                               std::vector<uint32_t>*& test_west_data, std::vector<uint32_t>*& east_data,
                               std::vector<uint32_t>*& test_east_data, uint32_t& type_count, bool only_flagged,
                               bool only_palmo, bool split_test, const std::vector<uint32_t>& filter);
  // AIB sectors without (0) or with (1) a usable transceiver tile.
  std::vector<uint32_t> get_aib_palmo_sector_list(uint8_t condition);
  bool mark_sector_data(std::string data_name);
  void clear_sector_data_marks();

  // Names and device values.
  std::string get_sector_type_name(std::string cnt, uint32_t type);
  static std::string make_sof_data_name(std::string cnt, std::string data, int32_t x, int32_t y);
  static std::string convert_cnt_data_name_to_sof_data_name(std::string family, std::string cnt_name,
                                                            std::string data_name,
                                                            const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS* address);
  void get_cnt_type_info(std::string name, uint32_t& fw_type, uint32_t& default_size);
  uint32_t get_lsm_seu_time() const;
  uint32_t get_max_seu_sectors() const;
  KESTRO_TUSKAR_DIE_INFO& get_tuskar_die_info();
  // [X, Y, X*Y tile codes] of the device's tile grid, or empty without one.
  static std::vector<uint32_t> get_palmo_pcf_info(std::string device, uint32_t search_key);

  const std::vector<KESTRO_CNT_INFO>* M_MAP = nullptr;
  uint16_t M_SDM_X_ADDRESS = 0x3F;
  uint16_t M_SDM_Y_ADDRESS = 0x3F;
  uint32_t m_sector_info_size = 0;
  uint32_t max_seu_sectors = 0;
  uint32_t lsm_seu_time = 0;
  KESTRO_SECTOR_INFO* m_sector_list = nullptr;
  KESTRO_SECTOR_INFO* m_sector = nullptr;
  std::vector<KESTRO_CNT_SECTOR_INFO*> m_cnt_sector_info_list;
  std::string M_FAMILY;
  std::string M_DEVICE;
  KESTRO_CNT_SECTOR_INFO* m_current_cnt_sector_info = nullptr;
  size_t m_cnt_loop = 0;  // index into m_cnt_sector_info_list
  std::string m_data_name;
  KESTRO_TUSKAR_DIE_INFO m_tuskar_die_info;
  uint32_t m_active_cnt_info_index = 0;

 private:
  friend class KESTRO_DATABASE_TEST_ACCESS;  // compares the CNT data-name table with the builder's copy
  // The CNT data-name table: lower-case "<cnt>+<data>" of the generator to
  // the image's CNT and data words, before any family's own words.
  static std::map<std::string, std::pair<std::string, std::string>> get_cnt_data_name_table();

  const KESTRO_FAMILY_TRAITS* m_traits = nullptr;  // the record of M_FAMILY

  void build(VOREN_IGENERATOR* generator);
  void release_storage() noexcept;
  void set_family(const std::string& family);
  void load_seu_info();
  void get_sector_direction(uint32_t cnoc_x, uint32_t cnoc_test, uint32_t& dir, uint32_t& test_dir);
};
