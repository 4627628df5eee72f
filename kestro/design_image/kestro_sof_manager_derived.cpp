// Derived design images of the manager: extractions, base combination, DR
// masks and the write-back entry. Placeholder bodies until they are built.
#include "kestro_common.h"
#include "kestro_sof_manager.h"

const std::vector<std::pair<std::string, std::vector<std::string>>> KESTRO_SOF_MANAGER::M_WRITEBACK_GROUPS = {
    {"cram", {"cram", "cram_clear", "region_mask_lutram"}},
    {"eram", {"eram", "region_mask_eram"}},
    {"regscan", {"regscan"}}};

void KESTRO_SOF_MANAGER::add_writeback_sof(const std::string&, const std::string&, ZAV_DEV_INFO*) {
  KESTRO_ERROR("%s", "add_writeback_sof is not available yet");
}

void KESTRO_SOF_MANAGER::get_sector_cnoc_map(std::vector<uint32_t>&, uint32_t&, uint32_t&) {
  KESTRO_ERROR("%s", "get_sector_cnoc_map is not available yet");
}

uint32_t* KESTRO_SOF_MANAGER::get_dr_frame_maps(const std::string&, const std::string&, uint32_t&, uint32_t&, uint32_t&,
                                                uint32_t&) {
  KESTRO_ERROR("%s", "get_dr_frame_maps is not available yet");
}

void KESTRO_SOF_MANAGER::evaluate_pmsf_extraction(KESTRO_SOF_INFO* info) {
  KESTRO_ERROR("Derived form \"%s\" is not available yet", info->value.c_str());
}

void KESTRO_SOF_MANAGER::evaluate_writeback_extraction(KESTRO_SOF_INFO* info) {
  KESTRO_ERROR("Derived form \"%s\" is not available yet", info->value.c_str());
}

void KESTRO_SOF_MANAGER::evaluate_base(KESTRO_SOF_INFO* info) {
  KESTRO_ERROR("Derived form \"%s\" is not available yet", info->value.c_str());
}

void KESTRO_SOF_MANAGER::evaluate_dr_masks(KESTRO_SOF_INFO* info) {
  KESTRO_ERROR("Derived form \"%s\" is not available yet", info->value.c_str());
}
