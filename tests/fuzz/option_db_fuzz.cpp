// Option-database lines (the decoded text) applied to the builder's default
// options of TK5-SYN-A1, as the reader applies them while it opens an image.
// The text is encoded into the family's database file first. A refusal
// changes nothing and hands out nothing.
#include <filesystem>

#include "fuzz_support.h"
#include "kestro_sof_reader.h"
#include "kestro_test_access.h"
#include "sofgen.h"
#include "zav_common_security.h"
#include "zav_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  static const PB::OPTIONS defaults = [] {
    PB::OPTIONS options;
    if (!sofgen_default_options("TK5-SYN-A1", options).empty()) std::abort();
    return options;
  }();
  // The programmer folder holds the one database the run writes.
  static const std::string programmer = [] {
    const std::string marker = kestro_fuzz_write_file("marker", nullptr, 0);
    const std::string folder = std::filesystem::path(marker).parent_path().string() + "/programmer/";
    std::filesystem::create_directories(folder + "kestro_db");
    ZAV_COMMON::zav_set_common_programmer(folder);
    return folder;
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!ZAV_COMMON_SECURITY::encode_data_to_file(programmer + "kestro_db/tuskar_option.db", text,
                                                KESTRO_SOF_READER::get_option_db_keyword())) {
    return 0;
  }
  KESTRO_SOF_READER reader;
  KESTRO_SOF_BASIC_INFO& basic = reader.get_device_info()->basic_info;
  basic.support_kestro = true;
  basic.family_pcf = "tuskar";
  basic.device_pcf = "tk5";
  KESTRO_SOF_READER_TEST_ACCESS::set_option_data(reader, defaults);
  std::vector<KESTRO_MSG> messages;
  kestro_fuzz_guard([&] { reader.apply_option_overrides(&messages); });
  // Whatever was applied, the message is whole.
  if (reader.get_option_data() == nullptr || !reader.get_option_data()->IsInitialized()) std::abort();
  return 0;
}
