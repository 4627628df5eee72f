// Test seam of the reader-handle entry points: the embedded-blob readers.
#pragma once
#include <cstdint>
#include <vector>

#include "kestro_mgr_internal.h"

class KESTRO_MGR_HANDLES_TEST_ACCESS {
 public:
  static void from_data(const uint8_t* data, uint32_t size, std::vector<KESTRO_DATA>& items) {
    KESTRO_MGR::INTERNAL::embedded_rbf_from_data(data, size, items);
  }
  static void from_vdata(const KESTRO_SOF_VDATA* vdata, std::vector<KESTRO_DATA>& items) {
    KESTRO_MGR::INTERNAL::embedded_rbf_from_vdata(vdata, items);
  }
};
