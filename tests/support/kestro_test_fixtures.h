// Where the test programs find their fixture files. The build passes the
// absolute path of tests/fixtures, so a test finds its fixtures whatever the
// working folder and however the compiler spells source paths.
#pragma once
#include <string>

// A file below tests/fixtures, e.g. "device_set/hbm_codes.xml".
inline std::string kestro_fixture_path(const std::string& relative) {
  return std::string(KESTRO_TEST_FIXTURE_DIR) + "/" + relative;
}

// A device-set fixture of tests/fixtures/device_set.
inline std::string device_set_fixture(const std::string& name) { return kestro_fixture_path("device_set/" + name); }
