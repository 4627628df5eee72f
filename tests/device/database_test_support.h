// Layout databases built by the generator over the synthetic device set.
#pragma once
#include <memory>
#include <string>

#include "kestro_database.h"
#include "kestro_test_fixtures.h"
#include "kestro_test_support.h"
#include "standin_device_set.h"
#include "zav_voren.h"

// A generator that has processed one device of the current device set.
struct GENERATOR {
  std::unique_ptr<VOREN_IGEN_FACTORY> factory{voren_get_factory()};
  std::unique_ptr<VOREN_IGENERATOR> generator{factory->create_generator()};
  GENERATOR(const std::string& family, const std::string& device) {
    generator->set_family_pcf(family);
    generator->set_device_pcf(device);
    EXPECT_EQ(generator->process_pcfs(false, false), VOREN_NO_ERROR) << standin_last_error();
  }
};

// The database of one device, as the assembler builds it.
struct LAYOUT : GENERATOR {
  std::unique_ptr<KESTRO_DATABASE> db;
  LAYOUT(const std::string& family, const std::string& device)
      : GENERATOR(family, device), db(new KESTRO_DATABASE(generator.get(), family, device)) {}
};
