// Device information, vsections and sector data of arbitrary bytes read as a
// design image from a memory transport, in lenient mode; the options that
// come out go through the option reading and both compatibility checks.
// A refusal hands out nothing.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "kestro_sof_helper.h"
#include "zav_options.h"
#include "zav_pof.h"

namespace {

void release(std::vector<KESTRO_SOF_VDATA*>& vdata, PB::OPTIONS*& options, PB::OPTIONS*& pr_options,
             PB::HANDOFF_HPS*& handoff, std::vector<KESTRO_SOF_DATA*>& data) {
  for (KESTRO_SOF_VDATA*& v : vdata) KESTRO_RELEASE_OBJECT(v);
  for (KESTRO_SOF_DATA*& d : data) KESTRO_RELEASE_OBJECT(d);
  vdata.clear();
  data.clear();
  KESTRO_RELEASE_OBJECT(options);
  KESTRO_RELEASE_OBJECT(pr_options);
  KESTRO_RELEASE_OBJECT(handoff);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  // The file name follows the container type, so that every row of the
  // compatibility table is reached.
  const char* file = "fuzz.sof";
  if (size >= 4 && std::memcmp(data, "PMSF", 4) == 0) file = "fuzz.pmsf";
  if (size >= 4 && std::memcmp(data, "DMSF", 4) == 0) file = "fuzz.dmsf";
  POF_TRANSPORT in(std::vector<BYTE>(data, data + size));
  KESTRO_SOF_DEVICE_INFO info;
  std::unique_ptr<POF_SECTORS> sectors;
  kestro_fuzz_guard([&] { sectors.reset(KESTRO_SOF_HELPER::read_device_info(file, &in, info, "", 2, 2)); });
  if (sectors == nullptr) return 0;

  std::vector<KESTRO_SOF_VDATA*> vdata;
  std::vector<KESTRO_SOF_DATA*> records;
  PB::OPTIONS* options = nullptr;
  PB::OPTIONS* pr_options = nullptr;
  PB::HANDOFF_HPS* handoff = nullptr;
  kestro_fuzz_guard([&] { KESTRO_SOF_HELPER::read_design_values(sectors.get(), info); });
  bool read = false;
  kestro_fuzz_guard([&] {
    KESTRO_SOF_HELPER::read_vsections(vdata, &options, &pr_options, &handoff, sectors.get(), false);
    read = true;
  });
  if (!read && (options != nullptr || pr_options != nullptr || handoff != nullptr || !vdata.empty())) __builtin_trap();
  if (options != nullptr) {
    kestro_fuzz_guard([&] { KESTRO_SOF_HELPER::read_option_values(options, info); });
    if (info.basic_info.support_kestro)
      kestro_fuzz_guard([&] {
        KESTRO_SOF_HELPER::check_feature_compatibility(file, info.basic_info.family_pcf, options, info.error_info);
      });
    uint8_t intosc = KESTRO_BYTE_HAS_NOT_INITIALIZE, asic = KESTRO_BYTE_HAS_NOT_INITIALIZE;
    kestro_fuzz_guard([&] { KESTRO_SOF_HELPER::get_intosc_and_asic_state(options, intosc, asic); });
  }
  read = false;
  kestro_fuzz_guard([&] {
    KESTRO_SOF_HELPER::read_sof_data(records, sectors.get(), size % 2 == 0, size % 4 < 2, false);
    read = true;
  });
  if (!read && !records.empty()) __builtin_trap();
  release(vdata, options, pr_options, handoff, records);
  return 0;
}
