// The certificate database's server configuration text: any text either
// gives a record with a database and a user, or a reason that names only
// the file and a line number (the text may hold a password).
#include <string>

#include "fuzz_support.h"
#include "kestro_cert_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  const std::string text(reinterpret_cast<const char*>(data), size);
  kestro_fuzz_guard([&] {
    KESTRO_CERT_DB_CONFIG config;
    std::string error;
    if (KESTRO_CERT_STORE::parse_mysql_config("fuzz.cnf", text, config, error)) {
      if (config.database.empty() || config.user.empty() || config.port > 65535) __builtin_trap();
      return;
    }
    const bool line_reason = error.rfind("fuzz.cnf line ", 0) == 0 &&
                             error.find(" is not a known \"key = value\" setting") == error.size() - 37;
    if (!line_reason && error != "fuzz.cnf names no database" && error != "fuzz.cnf names no user") __builtin_trap();
  });
  return 0;
}
