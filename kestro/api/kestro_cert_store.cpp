// The certificate store chosen by the settings, the server configuration
// file, the family labels and the checks on a stored row.
#include "kestro_cert_store.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "kestro_common.h"
#include "kestro_engineering_root_key.h"
#include "kestro_owned.h"
#include "rux_cfg_ini.h"
#include "zav_common.h"

namespace {
constexpr uint32_t CERT_SIZE = 2 * _4K_SIZE_;
// Bytes 0x080 to 0x0BF: the engineering root-key hash area.
constexpr uint32_t HASH_AREA_OFFSET = 0x080;
constexpr uint32_t HASH_AREA_SIZE = 64;
constexpr uint32_t ROOT_KEY_DIGEST_WORDS = 12;
static_assert(ROOT_KEY_DIGEST_WORDS == KESTRO_ENGINEERING_ROOT_KEY_HASH_WORDS, "one digest size for both labels");

// Root-key digest of the label "TESTING", as little-endian words.
//
// SYNTHETIC TEST KEY. It is the SHA-384 digest of X||Y of the P-384 key whose
// private scalar is the SHA-384 digest of the ASCII text
// "kestro engineering certificate database test key" (read big-endian,
// below the group order):
//   d = D0DA79B2A4784E2D3A8BD0FEFFDCA2E6B6A3B113055CB02D580EB205EF3FD395
//       A278E9FF146DD9F7AA629E10F43D87C8
// Its private key is public by construction, so tests can sign with it and
// nothing it signs is trusted.
constexpr uint32_t TESTING_ROOT_KEY_HASH[ROOT_KEY_DIGEST_WORDS] = {0x55B1BAE4, 0x64C565B4, 0x666011A0, 0x9962C914,
                                                                   0x82F9CA94, 0x1A2D6F3C, 0x7B2A0BEA, 0x183D41B1,
                                                                   0xFD8CF97B, 0x94056D82, 0xFBEC395B, 0xEF37AC1B};

struct FAMILY_LABEL {
  const char* label;
  const uint32_t* digest;
};
// In the order they are tried.
constexpr FAMILY_LABEL FAMILY_LABELS[] = {
    {"TESTING", TESTING_ROOT_KEY_HASH},
    {"TUSKAR", KESTRO_ENGINEERING_ROOT_KEY_HASH},
};

// The 64-byte hash area of each label: the digest's words little-endian,
// then 16 zero bytes.
struct HASH_AREAS {
  uint8_t area[sizeof(FAMILY_LABELS) / sizeof(FAMILY_LABELS[0])][HASH_AREA_SIZE] = {};
  HASH_AREAS() {
    for (size_t f = 0; f < sizeof(FAMILY_LABELS) / sizeof(FAMILY_LABELS[0]); ++f)
      for (uint32_t w = 0; w < ROOT_KEY_DIGEST_WORDS; ++w) put_dword(area[f] + 4 * w, FAMILY_LABELS[f].digest[w]);
  }
};
const HASH_AREAS& hash_areas() {
  static const HASH_AREAS areas;
  return areas;
}

// A configuration file is a few short lines.
constexpr off_t MAX_CONFIG_SIZE = 64 * 1024;

std::string trim(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(first, last - first);
}

// One "key = value" line into the record; false for an unknown key or a
// value the key does not take.
bool set_config_value(KESTRO_CERT_DB_CONFIG& config, std::string key, const std::string& value) {
  for (char& c : key) c = c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string* text = key == "host"         ? &config.host
                      : key == "socket"     ? &config.socket
                      : key == "database"   ? &config.database
                      : key == "user"       ? &config.user
                      : key == "password"   ? &config.password
                      : key == "ssl_ca"     ? &config.ssl_ca
                      : key == "ssl_capath" ? &config.ssl_capath
                      : key == "ssl_cert"   ? &config.ssl_cert
                      : key == "ssl_key"    ? &config.ssl_key
                      : key == "ssl_cipher" ? &config.ssl_cipher
                                            : nullptr;
  if (text != nullptr) {
    *text = value;
    return true;
  }
  if (key == "port") {
    if (value.empty() || value.size() > 5) return false;
    uint32_t port = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return false;
      port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port == 0 || port > 65535) return false;
    config.port = port;
    return true;
  }
  if (key == "ssl_verify_server_cert") {
    if (value != "0" && value != "1") return false;
    config.ssl_verify_server_cert = value == "1";
    return true;
  }
  return false;
}
}  // namespace

KESTRO_CERT_DB_CONFIG::~KESTRO_CERT_DB_CONFIG() {
  if (!password.empty()) OPENSSL_cleanse(&password[0], password.size());
}

std::unique_ptr<KESTRO_CERT_STORE> KESTRO_CERT_STORE::open(ACCESS access, std::string& error) {
  const std::string config_file = cfg_get_value("KESTRO_CERT_DB_MYSQL_CONFIG", "");
  if (!config_file.empty()) return open_mysql(config_file, access, error);
  const std::string file = cfg_get_value("KESTRO_CERT_DB_FILE", "");
  if (!file.empty()) return open_sqlite(file, access, error);
  error =
      "No certificate database: set KESTRO_CERT_DB_FILE (SQLite file) or KESTRO_CERT_DB_MYSQL_CONFIG (server "
      "configuration file)";
  return nullptr;
}

bool KESTRO_CERT_STORE::read_mysql_config(const std::string& config_file, KESTRO_CERT_DB_CONFIG& config,
                                          std::string& error) {
  // The checks are made on the file that is read, not on its name.
  const KESTRO_OWNED_FD file(::open(config_file.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = file.get();
  if (fd < 0) {
    error = stl_sprintf("Cannot open %s: %s", config_file.c_str(), std::strerror(errno));
    return false;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = stl_sprintf("%s is not a regular file", config_file.c_str());
    return false;
  }
  if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    error = stl_sprintf("%s holds credentials and must be readable by its owner only (mode %03o)", config_file.c_str(),
                        static_cast<unsigned>(status.st_mode & 0777));
    return false;
  }
  if (status.st_size > MAX_CONFIG_SIZE) {
    error = stl_sprintf("%s is larger than %ld bytes", config_file.c_str(), static_cast<long>(MAX_CONFIG_SIZE));
    return false;
  }
  std::string text(static_cast<size_t>(status.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t got = ::read(fd, &text[done], text.size() - done);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  text.resize(done);
  const bool parsed = parse_mysql_config(config_file, text, config, error);
  if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  return parsed;
}

bool KESTRO_CERT_STORE::parse_mysql_config(const std::string& name, const std::string& text,
                                           KESTRO_CERT_DB_CONFIG& config, std::string& error) {
  size_t start = 0;
  uint32_t line_number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++line_number;
    std::string line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';' || line == "[client]") continue;
    const size_t equals = line.find('=');
    const bool known = equals != std::string::npos &&
                       set_config_value(config, trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
    if (!line.empty()) OPENSSL_cleanse(&line[0], line.size());
    if (!known) {
      // The line may hold a password: only its number is told.
      error = stl_sprintf("%s line %u is not a known \"key = value\" setting", name.c_str(), line_number);
      return false;
    }
  }
  if (config.database.empty()) {
    error = stl_sprintf("%s names no database", name.c_str());
    return false;
  }
  if (config.user.empty()) {
    error = stl_sprintf("%s names no user", name.c_str());
    return false;
  }
  return true;
}

const uint8_t* KESTRO_CERT_DATABASE::get_family_hash_area(const std::string& label) {
  for (size_t f = 0; f < sizeof(FAMILY_LABELS) / sizeof(FAMILY_LABELS[0]); ++f)
    if (label == FAMILY_LABELS[f].label) return hash_areas().area[f];
  return nullptr;
}

std::string KESTRO_CERT_DATABASE::get_family_label(const uint8_t* cert) {
  KESTRO_CHECK(cert != NULL);
  // Compared as hexadecimal text, as the labels are kept.
  const std::string found =
      ZAV_COMMON::convert_byte_array_to_standard_hex_string(cert + HASH_AREA_OFFSET, HASH_AREA_SIZE, false, false);
  for (const FAMILY_LABEL& family : FAMILY_LABELS) {
    const std::string expected = ZAV_COMMON::convert_byte_array_to_standard_hex_string(
        get_family_hash_area(family.label), HASH_AREA_SIZE, false, false);
    if (found == expected) return family.label;
  }
  return "";
}

uint8_t* KESTRO_CERT_DATABASE::check_cert_row(const KESTRO_CERT_ROW& row) {
  KESTRO_CHECK_MSG(row.family == "TESTING" || row.family == "TUSKAR", "%s",
                   "words.at(0) == \"TESTING\" || words.at(0) == \"TUSKAR\"");
  KESTRO_CHECK_MSG(!row.user.empty(), "%s", "words.at(1).size()");
  KESTRO_CHECK_MSG(row.cert.size() == 2 * CERT_SIZE, "%s", "words.at(2).size() == (4 * _4K_SIZE_)");
  uint32_t size = 0;
  uint8_t* cert = ZAV_COMMON::convert_standard_hex_string_to_byte_array(row.cert, CERT_SIZE, &size, false, nullptr);
  if (cert == nullptr || size != CERT_SIZE) {
    delete[] cert;
    KESTRO_ERROR("%s", "cert_data != NULL");
  }
  return cert;
}
