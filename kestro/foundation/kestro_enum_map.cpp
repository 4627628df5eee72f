// The enum-name map and its look-ups.
#include "kestro_enum_map.h"

#include "kestro_common.h"
#include "kestro_info.h"
#include "zav_common.h"

namespace {

// Builds the whole table; get_enum_name_map keeps the result in a function-local static. Each
// category holds an ordered list of name and value pairs, and every look-up below scans that list
// front to back, so the first match wins in either direction. Names repeat across categories with
// different values (ENTER_USER_MODE is 11, 28, 20 and 37 in four command categories), so a look-up
// always needs the category.
KESTRO_ENUM_NAME_MAP build_enum_name_map() {
  // Values need not be contiguous or sorted: a gap such as IPC_MESSAGE's 4 comes back from
  // get_enum_map_name as unknown, and a shared value (IF_VARIABLE's 1) resolves by value to the
  // earlier name. Names match exactly, case and blanks included, so LSM_IPC_COMMAND's entry at 38
  // is found only with its trailing blank. The command categories are named after IPC_TARGET
  // entries plus "_IPC_COMMAND", which get_ipc_packet_info relies on; DFT and DV have no such
  // category.
  return {
      {"PIN_STATE",
       {
           {"DEASSERT", 0},
           {"ASSERT", 1},
       }},
      {"PIN_ROLE",
       {
           {"NA", 0},
           {"KLST", 1},
           {"QSPI", 2},
           {"SDMMC", 3},
           {"NAND", 4},
           {"PWRMGT_SCL", 16},
           {"PWRMGT_SDA", 17},
           {"PWRMGT_ALERT", 18},
           {"PWRMGT_PWM", 19},
           {"CONF_DONE", 128},
           {"nCONF_DONE", 129},
           {"INIT_DONE", 130},
           {"nINIT_DONE", 131},
           {"CVP_DONE", 132},
           {"nCVP_DONE", 133},
           {"SEU_ERROR", 134},
           {"nSEU_ERROR", 135},
           {"ZERO_FAIL", 136},
           {"nZERO_FAIL", 137},
           {"CATTRIP", 138},
           {"nCATTRIP", 139},
           {"PCIE_CALIB_START", 140},
           {"nPCIE_CALIB_START", 141},
           {"DATA_UNLOCK", 142},
           {"nDATA_UNLOCK", 143},
           {"TAMPERDETECTION", 144},
           {"nTAMPERDETECTION", 145},
           {"TAMPERZEROIZATIONSTATUS", 146},
           {"nTAMPERZEROIZATIONSTATUS", 147},
           {"FUNC28", 184},
           {"FUNC29", 186},
           {"FUNC30", 188},
           {"FUNC31", 190},
           {"HPS_COLD_RESET", 192},
           {"nHPS_COLD_RESET", 193},
           {"HPS_WARM_RESET", 194},
           {"nHPS_WARM_RESET", 195},
           {"LOADFACTORY", 196},
           {"nLOADFACTORY", 197},
       }},
      {"ACTION",
       {
           {"PADDING_ACTION", 0},
           {"HASHES_ACTION", 1},
           {"KEYS_ACTION", 2},
           {"COMMENT_ACTION", 15},
           {"UPGRADE_ACTION", 16},
           {"FIXED_ACTION", 17},
           {"SEQUENCE_ACTION", 18},
           {"MULTICAST_ACTION", 19},
           {"MCAST_FILTER_ACTION", 20},
           {"SETUP_DECOMP_ACTION", 21},
           {"CNOC_SEND_ACTION", 22},
           {"SECTOR_GROUP_ACTION", 23},
           {"CNOC_DELAY_ACTION", 24},
           {"WAIT_LSM_GPI_ACTION", 25},
           {"SEND_REDUNDANCY_ACTION", 26},
           {"TIMING_SYNC_ACTION", 27},
           {"SECTOR_LIST_ACTION", 28},
           {"INTERRUPT_WAIT_ACTION", 29},
           {"CONFIG_PIN_ACTION", 30},
           {"SETUP_LIBRARIES_ACTION", 31},
           {"KEY_CHALLENGE_ACTION", 32},
           {"OPERATION_ACTION", 33},
           {"CHECK_CNT_STATUS_ACTION", 34},
           {"SDM_OVERLAY_ACTION", 35},
           {"FUSE_FILTER_ACTION", 36},
           {"IF_ACTION", 37},
           {"SETUP_S4_ACTION", 38},
           {"INDEXSIZE_ACTION", 39},
           {"HPS_DOWNLOAD_ACTION", 43},
           {"TEST_JTAG_ACTION", 44},
           {"CONFIG_DXR_ESRAM_ACTION", 47},
       }},
      {"IPC_MESSAGE",
       {
           // There is no kind 4.
           {"UNICAST", 0},
           {"BROADCAST", 1},
           {"MULTICAST", 2},
           {"JTAG", 3},
           {"COMBI_MODE", 5},
           {"CNT2CNT", 6},
           {"CJTAG", 7},
           {"CNT_TEST_EN", 8},
           {"ABORT_CLEAR", 9},
           {"ATPG_BYPASS", 10},
           {"ROUTER_PORT_EN", 11},
           {"SEQ_MODE", 12},
       }},
      {"IPC_SOURCE",
       {
           {"SDM", 0},
           {"LSM", 1},
           {"IO_SSM", 2},
           {"AIB_SSM", 3},
           {"PALMO_SSM", 4},
           {"UIB_SSM", 5},
           {"DIB_SSM", 6},
           {"USER", 7},
       }},
      {"IPC_FORMAT",
       {
           {"WARMRST", 0},
           {"RD", 1},
           {"RDINC", 2},
           {"WR", 3},
           {"WRINC", 4},
           {"WRINT", 5},
           {"WRINCINT", 6},
       }},
      {"SOF_OPERATION",
       {
           // Operator characters of label equations and IF conditions: OR, AND, XOR,
           // NOR, NAND, XNOR, EQ.
           {"|", 0},
           {"&", 1},
           {"^", 2},
           {"!", 3},
           {"%", 4},
           {"*", 5},
           {"=", 6},
       }},
      {"IPC_TARGET",
       {
           {"COMMON", 0},
           {"LSM", 1},
           {"AIB", 2},
           {"PALMO", 3},
           {"CVP", 4},
           {"IOSSM", 5},
           {"DFT", 6},
           {"DV", 7},
           {"UIB", 8},
           {"DIB", 9},
       }},
      {"COMMON_IPC_COMMAND",
       {
           // CVP_CREDIT stands before ERAM_ABORT_FLUSH: the order is part of the table.
           {"STARTUP", 0},
           {"OPTIONS", 2},
           {"STATUS", 3},
           {"IRQ_STATUS_MASK", 4},
           {"SELECT_DELAY_SET", 6},
           {"WARM_RESET_WARNING", 7},
           {"POST_USER_MODE", 10},
           {"ENTER_USER_MODE", 11},
           {"EXIT_USER_MODE", 12},
           {"CNT_FABRIC_IO_FREEZE", 13},
           {"CNT_FABRIC_IO_UNFREEZE", 14},
           {"CVP_CREDIT", 253},
           {"ERAM_ABORT_FLUSH", 240},
       }},
      {"LSM_IPC_COMMAND",
       {
           // 38 is "POST_USER_MODE " with a trailing blank, unlike the common command.
           {"REDUNDANCY_FUSE", 1},
           {"OPTION_BITS", 2},
           {"ERAM_FUSE_LOAD_REQUEST", 3},
           {"ERAM_ABORT_REQUEST", 4},
           {"SKIP_ROW", 5},
           {"SECTOR_CLEAR", 6},
           {"CONFIG_CTRL_RESET", 7},
           {"CRAM_WRITE_REQUEST", 8},
           {"ERAM_WRITE_REQUEST", 9},
           {"HIPI_WRITE_REQUEST", 10},
           {"SWITCH_TO_LV", 11},
           {"EXIT_USER_MODE", 12},
           {"CRAM_READ_REQUEST", 13},
           {"ERAM_READ_REQUEST", 14},
           {"USER_REG_READ_REQUEST", 15},
           {"LUTRAM_READ_REQUEST", 16},
           {"SEU_DETECT_REQUEST", 17},
           {"DEASSERT_FORCE_VCCL", 18},
           {"CRAM_PARTIAL_RECONFIG_REQUEST", 19},
           {"ERAM_PARTIAL_RECONFIG_REQUEST", 20},
           {"SEU_CORRECT_REQUEST", 21},
           {"RECONFIGURATION_REQUEST", 22},
           {"LOGIC_FRZ", 23},
           {"LOGIC_UNFRZ", 24},
           {"REG_FRZ", 25},
           {"REG_UNFRZ", 26},
           {"DRV_FRZ", 27},
           {"ENTER_USER_MODE", 28},
           {"USR_MODE_CLR", 29},
           {"USR_MODE_SET", 30},
           {"NRPI_FRZ", 31},
           {"NRPI_UNFRZ", 32},
           {"BIASGEN_BB_OPT_FUSE", 33},
           {"APPLY_CLOCK_NETWORK_CONFIG", 34},
           {"FREEZE_ROUTING", 35},
           {"UNFREEZE_ROUTING", 36},
           {"POST_USER_MODE ", 38},
           {"GPO_SETUP_UNFREEZE", 40},
           {"HIPI_WRITE_ONE", 41},
           {"CLOCK_NETWORK_FREEZE", 43},
           {"SEU_INIT", 44},
           {"CRAM_BIT_INVERT", 48},
           {"TEST_CRAM_LFSR", 49},
           {"TEST_ENTER_USER_MODE", 50},
           {"TEST_EXIT_USER_MODE", 51},
           {"TEST_CONFIGURE_NFRZDRV", 52},
           {"TEST_OPTIONS", 53},
           {"TEST_CONFIGURE_FRZLOGIC", 54},
           {"TEST_CRAM_HV_WRITE_REQUEST", 55},
           {"REGSCAN_WRITE_REQUEST", 56},
       }},
      {"IOSSM_IPC_COMMAND",
       {
           {"HPS_CSR_ENABLE", 0},
           {"HPS_CSR_DISABLE", 1},
           {"HPS_IO_UNFRZ", 2},
           {"HPS_IO_REFRZ", 3},
           {"HPS_IO_TRISTATE_DISABLE", 4},
           {"HPS_IO_TRISTATE_ENABLE", 5},
           {"HPS_ENTER_USER_MODE", 6},
           {"HPS_EXIT_USER_MODE", 7},
           {"CSR_ENABLE", 8},
           {"CSR_DISABLE", 9},
           {"IO_UNFRZ", 10},
           {"IO_REFRZ", 11},
           {"IO_TRISTATE_DISABLE", 12},
           {"IO_TRISTATE_ENABLE", 13},
       }},
      {"AIB_IPC_COMMAND",
       {
           {"PIO_RELEASE_MAIB", 16},
           {"PIO_UNFREEZE_ROUTING", 17},
           {"PIO_FREEZE_ROUTING", 18},
           {"CNOC_STOP_REQUEST", 19},
           {"ENTER_USER_MODE", 20},
           {"EXIT_USER_MODE", 21},
           {"PALMO_CONNECTED", 22},
           {"IOCSR_CHAIN_UNLOAD", 23},
           {"FORWARD_TO_PALMO", 32},
           {"UBUMP_REDUNDANCY_MUX", 33},
           {"REGISTER_GET", 34},
           {"REGISTER_SET", 35},
           {"PALMO_REGISTER_GET", 36},
           {"PIO_ASSERT_MAIB", 37},
           {"WAIT_FOR_INTR_DEASSERT_FR_PALMO", 38},
           {"WAIT_FOR_PLM_HIP_CFG", 39},
           {"WAIT_FOR_PLM_CAL_COMP", 40},
           {"READ_PLM_TEMP", 41},
           {"IGNORE_PLM_FWD_DATA", 42},
           {"WAIT_FOR_PLM_NOT_BUSY", 43},
           {"CNOC_WIPE_CMD_FILTER", 44},
           {"PLM_CMD_FILTER", 45},
           {"PIO_PLM_IOCSR_RDY_DLY_ASSERTED", 48},
           {"CNOC_STOP_DONE", 49},
           {"READ_RESPONSE_FROM_PALMO", 50},
           {"PALMO_ERROR", 51},
           {"PALMO_INIT", 52},
           {"PALMO_HIP_CFG_ACK", 53},
           {"PALMO_IOCSR_CFG_ACK", 54},
           {"PALMO_CAL_DONE", 55},
           {"PALMO_TEMP_READING", 56},
           {"PALMO_NOT_BUSY_ACK", 57},
           {"ERROR_INQUIRY", 64},
           {"TEST_READ_PALMO_EFUSE", 257},
       }},
      {"PALMO_IPC_COMMAND",
       {
           {"PIO_RELEASE_PLM_ALL", 16},
           {"PIO_RELEASE_PLM_XCVR", 17},
           {"PIO_RELEASE_PLM_HIP", 18},
           {"PIO_ASSERT_CVP_ENABLE", 19},
           {"PIO_UNFREEZE_3V_IO_TRI_STATE", 20},
           {"PIO_FREEZE_3V_IO_TRI_STATE", 21},
           {"CNOC_STOP_REQUEST", 22},
           {"PIO_CLEAR_CVP_ENABLE", 23},
           {"PIO_ASSERT_PLM_ALL", 24},
           {"CAL_LIB_COMP", 25},
           {"REGISTER_GET", 32},
           {"REGISTER_SET", 33},
           {"UBUMP_REDUNDANCY_MUX", 34},
           {"HIP_CFG_REQ", 35},
           {"CAL_REQ", 36},
           {"ENTER_USER_MODE", 37},
           {"EXIT_USER_MODE", 38},
           {"ENABLE_TEMP_SENSOR", 39},
           {"DISABLE_TEMP_SENSOR", 40},
           {"IOCSR_RDY_TO_RDY_DLY_DEASSERT", 41},
           {"IOCSR_UNLOAD_CHAINS", 48},
           {"NOT_BUSY_REQ", 49},
           {"PIO_ASSERT_CVP_ENABLE_UPDATE", 50},
           {"TEST_VERIFY_HIP_PROGRAMMING", 256},
           {"TEST_READ_EFUSE", 257},
       }},
      {"CVP_IPC_COMMAND",
       {
           {"VERSION", 0},
           {"SDM_ASSERT_DEASSERT", 1},
           {"PLM_CVP_INIT", 2},
           {"SDM_AIB_CREDITS", 3},
           {"SDM_SYNC_ADJUST", 4},
           {"AIB_PLM_CREDITS", 5},
           {"SDM_CVP_DONE", 6},
           {"AIB_PLM_BUF_ORG", 7},
           {"PLM_CVP_CREDIT_INIT", 8},
           {"PLM_CVP_DONE_ACK", 9},
           {"SDM_CVP_ERROR_TO_HOST", 10},
       }},
      {"UIB_IPC_COMMAND",
       {
           {"START", 0},
           {"HBMC_PREP_DONE", 1},
           {"NFRZDRV_DEASSERTION", 2},
           {"CLOCK_NETWORK_UNFREEZE", 3},
           {"USER_MODE_ENTERING_PREP", 4},
           {"USER_MODE_ENTERING_DONE", 5},
           {"USER_MODE_EXIT_DONE", 6},
           {"CLOCK_NETWORK_FREEZE", 7},
           {"NFRZDRV_ASSERTION", 8},
           {"STATUS", 9},
           {"GET_TEMPERATURE", 10},
           {"TEST_CONFIG_CALBUS", 32},
           {"TEST_AUX_BRINGUP", 33},
           {"TEST_PLL_BRINGUP", 34},
           {"TEST_UIB_RCOMP", 35},
           {"TEST_UIBIO_BRINGUP", 36},
           {"TEST_ESRAM_BRINGUP_REDUNDANCY_SCAN", 37},
           {"TEST_HARDEN_HBMC_BRINGUP", 38},
           {"TEST_CLKNETWORK_DCM_ZAV", 39},
           {"TEST_CPA_ENABLE", 40},
           {"TEST_DYNAMIC_MMR_UPDATE", 41},
           {"TEST_UIB_UNFREEZE", 42},
           {"TEST_HBM2_LANE_REPAIR", 43},
           {"TEST_MEM_INTF_CAL", 44},
           {"TEST_HBMC_HANDOVER", 45},
           {"TEST_POST_HANDOVER", 46},
           {"TEST_UIB_FREEZE", 47},
       }},
      {"DIB_IPC_COMMAND",
       {
           {"START", 0},
           {"NFRZDRV_DEASSERTION", 1},
           {"NFRZDRV_ASSERTION", 2},
       }},
      {"BITLINE_OPCODE",
       {
           // Each value is the truth table of f(a, b): bit (2a + b) holds f(a, b).
           {"LUT2_ZERO", 0},
           {"LUT2_NOR", 1},
           {"LUT2_ANDINVA", 2},
           {"LUT2_INVA", 3},
           {"LUT2_ANDINVB", 4},
           {"LUT2_INVB", 5},
           {"LUT2_XOR", 6},
           {"LUT2_NAND", 7},
           {"LUT2_AND", 8},
           {"LUT2_XNOR", 9},
           {"LUT2_B", 10},
           {"LUT2_ORINVA", 11},
           {"LUT2_A", 12},
           {"LUT2_ORINVB", 13},
           {"LUT2_OR", 14},
           {"LUT2_ONE", 15},
       }},
      {"IF_VARIABLE",
       {
           // CVP and PROTECT_CVP share 1; by value, 1 names CVP.
           {"COND", 0},
           {"CVP", 1},
           {"PROTECT_CVP", 1},
           {"PROTECT_FPGA", 2},
           {"PROTECT_HPIO", 3},
           {"PROTECT_HPS", 4},
           {"DDR", 256},
           {"HPS_PRESENT", 257},
           {"HPS_HOLD", 258},
           {"HPS_FIRST", 259},
       }},
      {"PR_MODE",
       {
           {"NONE", 0},
           {"DENSE", 1},
           {"SPARSE", 2},
           {"CHECK", 3},
       }},
  };
}

// Every public look-up goes through here, so an unknown category is reported the same way whether
// the caller asks by name, by value or for the name list.
const std::vector<KESTRO_ENUM_NAME_ENTRY>& find_category(const std::string& category) {
  const KESTRO_ENUM_NAME_MAP& map = M_KESTRO_ENUM_NAME_MAP;
  KESTRO_ENUM_NAME_MAP::const_iterator it = map.find(category);
  if (it == map.end()) KESTRO_ERROR("Category %s is invalid for enum mapping", category.c_str());
  return it->second;
}

// rfind starting at position 0 can only match at the start, so this is a prefix test:
// "UNKNOWN_TARGET { 11 or 0xB }" begins with "UNKNOWN_TARGET".
bool begins_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// The static is initialized on the first call only, and the language makes that first construction
// thread-safe.
const KESTRO_ENUM_NAME_MAP& get_enum_name_map() {
  static const KESTRO_ENUM_NAME_MAP map = build_enum_name_map();
  return map;
}

// Finds a name's value by exact, case-sensitive match, so "assert" does not match "ASSERT". found
// is set true up front and cleared only on a miss. A miss has three outcomes: without
// allow_unknown it is an error; with allow_unknown and a found pointer it returns 0 quietly with
// *found false; with allow_unknown and no pointer it warns and returns 0. Because 0 is also a real
// value (PIN_STATE DEASSERT), only found tells a miss from a hit.
uint32_t get_enum_from_string(std::string category, std::string name, bool allow_unknown, bool* found) {
  if (found != nullptr) *found = true;
  // Linear scan in table order; the first entry with the name returns.
  for (const KESTRO_ENUM_NAME_ENTRY& entry : find_category(category)) {
    if (entry.name == name) return entry.value;
  }
  if (!allow_unknown) KESTRO_ERROR("Category %s, Name %s", category.c_str(), name.c_str());
  if (found != nullptr) {
    *found = false;
    // The caller can detect the miss through found, so no warning is raised.
    return 0;
  }
  // A noisy miss: the table lacks a name some input uses, which its keepers
  // want to hear about.
  std::string text =
      stl_sprintf("Not able to find \"%s\" in category \"%s\" to get the enum", name.c_str(), category.c_str());
  KESTRO_INFO::warning(text);
  // The same warning text also goes to ZAV_COMMON::send_auto_email_file, addressed through the
  // developer setting, with the subject "KESTRO notification".
  ZAV_COMMON::send_auto_email_file({ZAV_COMMON_INI_EMAIL_ADDR_DEVELOPER}, "KESTRO notification", text, true, "", {});
  return 0;
}

// Reverse look-up: the first entry holding the value gives the name, so IF_VARIABLE 1 yields "CVP"
// and never "PROTECT_CVP". On a miss, a caller that allows unknowns gets a readable placeholder
// instead of an error.
std::string get_enum_map_name(std::string category, uint32_t value, bool allow_unknown, std::string default_name) {
  for (const KESTRO_ENUM_NAME_ENTRY& entry : find_category(category)) {
    if (entry.value == value) return entry.name;
  }
  // The error text is a fixed check string and names neither the category nor the value.
  if (!allow_unknown) KESTRO_ERROR("%s", "(m != (* map).second.end() && !string.empty()) || allow_unknown");
  // Unsigned decimal: a code read from a block may use all 32 bits.
  if (!default_name.empty()) return stl_sprintf("%s { %u or 0x%X }", default_name.c_str(), value, value);
  // Example: value 300 with default "UNKNOWN_COMMAND" gives "UNKNOWN_COMMAND { 300 or 0x12C }";
  // without a default it gives "Unknown { 300  or 0x12C }", with two blanks before "or".
  return stl_sprintf("Unknown { %u  or 0x%X }", value, value);
}

// Joins the category's names, each in double quotes, with commas and a final "or". Example:
// PR_MODE gives "NONE", "DENSE", "SPARSE" or "CHECK"; a two-entry category gives "A" or "B"; a
// one-entry category gives just its quoted name.
std::string get_enum_map_name_list(std::string category) {
  const std::vector<KESTRO_ENUM_NAME_ENTRY>& entries = find_category(category);
  std::string text;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string quoted = "\"" + entries[i].name + "\"";
    // text is empty only before the first entry, since every quoted name adds at least its two
    // quotes.
    if (text.empty())
      text = quoted;
    else if (i + 1 < entries.size())
      text += ", " + quoted;
    else
      text += " or " + quoted;
  }
  return text;
}

// Turns an IPC header word into readable names. Example: header 0x100B has target 1 and command
// 0x00B, which is 11, giving "LSM" and, from LSM_IPC_COMMAND, "SWITCH_TO_LV".
void KESTRO_COMMON::get_ipc_packet_info(uint32_t header, std::string& target, std::string& command) {
  // Header word: target in bits 12 to 15, the target's command in bits 0 to 11.
  target = get_enum_map_name("IPC_TARGET", (header >> 12) & 0xF, true, "UNKNOWN_TARGET");
  // Cleared first so every early return leaves command empty.
  command.clear();
  // An unknown target keeps its placeholder in target, such as "UNKNOWN_TARGET { 11 or 0xB }" for
  // header 0xB000, and gets no command.
  if (begins_with(target, "UNKNOWN_TARGET")) return;
  const std::string command_category = target + "_IPC_COMMAND";
  // DFT and DV have no command category, so for them target is set and command stays empty;
  // checking first keeps find_category from reporting a missing category.
  if (M_KESTRO_ENUM_NAME_MAP.count(command_category) == 0) return;
  command = get_enum_map_name(command_category, header & 0xFFF, true, "UNKNOWN_COMMAND");
  // An unmatched code is cleared, not returned as a placeholder, so callers see an empty command
  // both for a target without commands and for an unknown code. Example: 0x1FFF names LSM with
  // command 0xFFF, which is 4095 and not in the table, so command ends empty.
  if (begins_with(command, "UNKNOWN_COMMAND")) command.clear();
}
