// Walks every generator block of a device of the synthetic set under the
// design-image record name the layout database gives it, and hands a
// record's bytes to the generator stand-in's block, which checks their
// geometry. Shared by the builder's and the reader's device-set tests.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kestro_database.h"
#include "standin_device_set.h"
#include "zav_voren.h"

inline DWORD device_set_data_type_of(const std::string& kind) {
  if (kind == "CRAM" || kind == "CRAM_HIPI") return VOREN_TK_DATA_CRAM;
  if (kind == "ERAM") return VOREN_TK_DATA_ERAM;
  if (kind == "BBUS") return VOREN_TK_DATA_BBUS;
  if (kind == "REGSCAN") return VOREN_TK_DATA_REGSCAN;
  if (kind == "HIP_KLMM" || kind == "EHIP_KLMM" || kind == "KLMM2" || kind == "AIBAUX_REFCLK")
    return VOREN_TK_DATA_KLMM;
  return VOREN_TK_DATA_CSR;
}

class DEVICE_SET_WALK {
 public:
  explicit DEVICE_SET_WALK(const STANDIN_DEVICE& device)
      : m_device(device), m_factory(voren_get_factory()), m_generator(m_factory->create_generator()) {
    m_generator->set_family_pcf(device.family->name);
    m_generator->set_device_pcf(device.pcf);
    m_generator->process_pcfs(false, false);
  }

  // visit(cnt_kind, sector, block, record) for every block of every sector
  // in the family's CNT order.
  template <class VISIT>
  void for_each_block(VISIT&& visit) const {
    for (const STANDIN_CNT_KIND& cnt_kind : m_device.family->cnt_kinds) {
      const STANDIN_ARRAY* array = m_device.find_array(cnt_kind.name);
      if (array == nullptr) continue;
      for (const STANDIN_SECTOR& sector : array->sectors) {
        const STANDIN_SECTOR_TYPE* type = cnt_kind.find_sector_type(sector.type);
        if (type == nullptr) continue;
        ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS address;
        address.x = sector.x;
        address.y = sector.y;
        for (const STANDIN_BLOCK& block : type->blocks)
          visit(cnt_kind, sector, block,
                KESTRO_DATABASE::convert_cnt_data_name_to_sof_data_name(m_device.family->name, cnt_kind.name,
                                                                        block.data, &address));
      }
    }
  }

  // The generator's block at the sector's place takes `bits` bits of `data`.
  void expect_accepted(const STANDIN_CNT_KIND& cnt_kind, const STANDIN_SECTOR& sector, const STANDIN_BLOCK& block,
                       const BYTE* data, uint64_t bits, const std::string& where) const {
    const DWORD data_type = device_set_data_type_of(block.data);
    VOREN_IARRAY* generator_array = m_generator->create_array(cnt_kind.name + "_ARRAY", sector.x, sector.y);
    ASSERT_NE(generator_array, nullptr) << where;
    VOREN_IBLOCK* generator_block = generator_array->get_generator()->get_block(block.data, 0);
    ASSERT_NE(generator_block, nullptr) << where;
    generator_block->set_data(data_type, data, static_cast<DWORD>(bits), nullptr);
    EXPECT_TRUE(generator_block->process(false)) << where << ": " << standin_last_error();
    generator_block->set_data(data_type, nullptr, 0, nullptr);
  }

 private:
  const STANDIN_DEVICE& m_device;
  std::unique_ptr<VOREN_IGEN_FACTORY> m_factory;
  std::unique_ptr<VOREN_IGENERATOR> m_generator;
};
