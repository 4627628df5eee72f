// A second-family assembler for the tests: the protected members in reach,
// and a layout database of a device of the current device set lent to it
// without a whole set-up.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kestro_database.h"
#include "kestro_wiralunde.h"
#include "standin_device_set.h"
#include "zav_voren.h"

class WIRALUNDE_PROBE : public KESTRO_WIRALUNDE {
 public:
  explicit WIRALUNDE_PROBE(KESTRO_TUSKAR_ARG* argument) : KESTRO_WIRALUNDE(argument, false, false) {}
  ~WIRALUNDE_PROBE() override {
    // A lent database stays the test's.
    if (m_lent_database) m_database = nullptr;
  }

  using KESTRO_FAMILY_VAR1::m_bitstream_condition;
  using KESTRO_FAMILY_VAR1::m_cnt_name;
  using KESTRO_FAMILY_VAR1::m_data_message_suffix;
  using KESTRO_FAMILY_VAR1::m_database;
  using KESTRO_FAMILY_VAR1::m_sector_type_name;

  // Builds the layout database of the argument's device with a fresh
  // generator and lends it to the assembler.
  void lend_layout(const std::string& family, const std::string& device) {
    m_factory.reset(voren_get_factory());
    m_generator.reset(m_factory->create_generator());
    m_generator->set_family_pcf(family);
    m_generator->set_device_pcf(device);
    ASSERT_EQ(m_generator->process_pcfs(false, false), VOREN_NO_ERROR) << standin_last_error();
    m_layout.reset(new KESTRO_DATABASE(m_generator.get(), family, device));
    m_database = m_layout.get();
    m_lent_database = true;
  }

 private:
  std::unique_ptr<VOREN_IGEN_FACTORY> m_factory;
  std::unique_ptr<VOREN_IGENERATOR> m_generator;
  std::unique_ptr<KESTRO_DATABASE> m_layout;
  bool m_lent_database = false;
};
