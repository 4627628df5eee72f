// The engineering-certificate database services: add, read, delete and list
// signed ENGINEERING certificates in the store the settings choose. Every
// certificate is analysed before it is stored and again after it is read;
// every change passes the owner gate.
#include <cstring>
#include <memory>

#include "kestro_bitstream_analyzer.h"
#include "kestro_cert_store.h"
#include "kestro_common.h"
#include "kestro_info.h"
#include "kestro_mgr.h"
#include "kestro_mgr_call.h"
#include "rux_fio.h"
#include "rux_whole_file.h"
#include "zav_common.h"

namespace {
constexpr uint32_t CERT_SIZE = 2 * _4K_SIZE_;
// The table's separator line under the header row.
constexpr size_t SEPARATOR_SIZE = 71;

using CERT_BYTES = std::unique_ptr<uint8_t[]>;

// The store of this call; null (the reason printed) when it cannot be
// opened or reached: the operation then ends without a result.
std::unique_ptr<KESTRO_CERT_STORE> open_store(KESTRO_CERT_STORE::ACCESS access) {
  std::string reason;
  std::unique_ptr<KESTRO_CERT_STORE> store = KESTRO_CERT_STORE::open(access, reason);
  if (store == nullptr) KESTRO_INFO::error(reason);
  return store;
}

// A UID that must be hexadecimal, upper-cased in place.
void check_uid(std::string& uid) {
  KESTRO_CHECK_MSG(uid.size() == 16, "%s", "id.size() == 16");
  const CERT_BYTES id_bytes(KESTRO_CERT_DATABASE::convert_uid_to_bytes(uid));
  KESTRO_CHECK_MSG(id_bytes != NULL, "%s", "id_bytes != NULL");
}

// What the analyser says of a certificate of the database.
KESTRO_CERT_INFO analyze(const uint8_t* cert) {
  KESTRO_CERT_INFO info;
  KESTRO_BITSTREAM_ANALYZER::analyze_cert(cert, CERT_SIZE, "tuskar", info, true);
  KESTRO_CHECK_MSG(info.uid.size() == 16, "%s", "cert_info.uid.size() == 16");
  return info;
}

// The copy of a certificate, its missing folders made by the writer. A file that
// cannot be made or written (a full disk, no inode left, a read-only file
// system) is refused as that file with the system's reason, not as a fault
// of the program.
void write_cert_file(const std::string& cert_file, const uint8_t* cert) {
  RUX_WHOLE_FILE file;
  if (!file.open(cert_file, false, 0666, RUX_FILE_MODE::KEEP_REPLACED, RUX_MISSING_FOLDERS::MAKE))
    refuse_bad_input(cert_file, file.error(), [] { KESTRO_ERROR("%s", "cert_file.good()"); });
  if (!file.write(cert, CERT_SIZE) || !file.commit())
    refuse_bad_input(cert_file, [&] {
      KESTRO_ERROR("Fail to write %s: %s", cert_file.c_str(), rux_error_reason(file.error(), cert_file).c_str());
    });
}
}  // namespace

void KESTRO_MGR::add_cert_database(const uint8_t* data, uint32_t size, const std::string& /*user*/) {
  const KESTRO_MGR_CALL call;
  KESTRO_CHECK_MSG(data != NULL && size == CERT_SIZE, "%s", "data != NULL && size == (2 * _4K_SIZE_)");
  const KESTRO_CERT_INFO info = analyze(data);
  KESTRO_CHECK_MSG(info.name == "ENGINEERING", "The certificate flag is 0x%08X, which is not an engineering cert",
                   info.flag);
  KESTRO_CHECK_MSG(info.signed_, "Cannot store unsigned certificate with UID of %s", info.uid.c_str());
  const std::string family = KESTRO_CERT_DATABASE::get_family_label(data);
  // A root-key digest that no family has is the certificate's fault: a
  // refusal of the caller's bytes.
  refuse_bad_input("", [&] {
    KESTRO_CHECK_MSG(!family.empty(), "%s", "Cannot store certificate because root hash does not match any family");
  });

  std::unique_ptr<KESTRO_CERT_STORE> store = open_store(KESTRO_CERT_STORE::ACCESS::CREATE);
  if (store == nullptr) return;
  const CERT_BYTES stored(read_cert_database(info.uid, false, nullptr, nullptr));
  if (stored != nullptr) {
    if (std::memcmp(stored.get(), data, _4K_SIZE_) == 0)
      KESTRO_CERT_DATABASE::info(
          "Duplicated cert. Skip adding the cert into database, but it is OK since first 4K block are identical");
    else
      KESTRO_INFO::error(
          "Duplicated cert. Skip adding the cert into database, you need to delete the exisiting cert first, in order "
          "to add a new one");
    return;
  }

  std::string owner;
  if (!KESTRO_CERT_DATABASE::verify_cert_database_user(owner, info.uid)) return;
  KESTRO_CHECK_MSG(owner.size(), "%s", "username.size()");
  const KESTRO_CERT_ROW row{family, info.uid, owner,
                            ZAV_COMMON::convert_byte_array_to_standard_hex_string(data, CERT_SIZE, false, false)};
  std::string reason;
  if (!store->insert(row, reason))
    KESTRO_CERT_DATABASE::info(reason.empty() ? std::string("Fail to add cert")
                                              : stl_sprintf("Fail to add cert with respond: %s", reason.c_str()));
  else
    KESTRO_CERT_DATABASE::info("Successfully add cert");
}

void KESTRO_MGR::add_cert_database(const std::string& cert_file, const std::string& user) {
  const KESTRO_MGR_CALL call;
  KESTRO_CHECK_MSG(ZAV_COMMON::match_extension(cert_file, {".cert"}) && FIO_FILE_SYSTEM::exists(cert_file.c_str()),
                   "%s", "ZAV_COMMON::match_extension(file, {\".cert\"}) && FIO_FILE_SYSTEM::exists(file.c_str())");
  BYTE* raw = nullptr;
  DWORD size = 0;
  ZAV_COMMON::zav_open_input_bin_file(cert_file, raw, size);
  const CERT_BYTES data(raw);
  try {
    add_cert_database(data.get(), size, user);
  } catch (const KESTRO_INPUT_REFUSAL& refusal) {
    // The bytes were the file's.
    if (!refusal.source().empty()) throw;
    throw KESTRO_INPUT_REFUSAL(refusal, cert_file);
  }
}

uint8_t* KESTRO_MGR::read_cert_database(std::string uid, bool print, std::string* family, std::string* user) {
  const KESTRO_MGR_CALL call;
  check_uid(uid);
  std::unique_ptr<KESTRO_CERT_STORE> store = open_store(KESTRO_CERT_STORE::ACCESS::READ);
  if (store == nullptr) return nullptr;
  bool found = false;
  KESTRO_CERT_ROW row;
  std::string reason;
  if (!store->find(uid, found, row, reason)) {
    KESTRO_CERT_DATABASE::info("Fail to read cert");
    KESTRO_INFO::error(stl_sprintf("%s: %s", store->name().c_str(), reason.c_str()));
    return nullptr;
  }
  if (!found) {
    if (print) KESTRO_CERT_DATABASE::info("Cert not found");
    return nullptr;
  }

  // The row came from outside the library (anything may have written the
  // store): a row that breaks the rules is a refusal of that row.
  CERT_BYTES cert;
  refuse_bad_input("row " + uid + " of " + store->name(), [&] {
    cert.reset(KESTRO_CERT_DATABASE::check_cert_row(row));
    if (print)
      KESTRO_CERT_DATABASE::info(stl_sprintf("Successfully read cert (family: %s, user: %s)", row.family.c_str(),
                                             KESTRO_CERT_DATABASE::printable(row.user).c_str()));
    const KESTRO_CERT_INFO info = analyze(cert.get());
    KESTRO_CHECK_MSG(info.uid == uid, "Certificate corrupted (UID -> %s): Data in cert shows UID of %s", uid.c_str(),
                     info.uid.c_str());
    KESTRO_CHECK_MSG(info.name == "ENGINEERING", "The certificate flag is 0x%08X, which is not an engineering cert",
                     info.flag);
    KESTRO_CHECK_MSG(info.signed_, "Certificate corrupted (UID -> %s): Impossible unsigned certificate being stored",
                     uid.c_str());
  });
  if (family != nullptr) *family = row.family;
  if (user != nullptr) *user = row.user;
  return cert.release();
}

bool KESTRO_MGR::read_cert_database(std::string uid, const std::string& cert_file, bool print, std::string* family,
                                    std::string* user) {
  const KESTRO_MGR_CALL call;
  const CERT_BYTES cert(read_cert_database(std::move(uid), print, family, user));
  if (cert == nullptr) return false;
  if (!cert_file.empty()) write_cert_file(cert_file, cert.get());
  return true;
}

bool KESTRO_MGR::delete_cert_database(const std::string& uid, const std::string& cert_file) {
  const KESTRO_MGR_CALL call;
  std::string owner;
  if (!read_cert_database(uid, cert_file, false, nullptr, &owner)) {
    KESTRO_CERT_DATABASE::info("Cert not found");
    return false;
  }
  KESTRO_CHECK_MSG(owner.size(), "%s", "user.size()");
  if (!KESTRO_CERT_DATABASE::verify_cert_database_user(owner, uid)) return true;
  std::string id = uid;
  check_uid(id);

  std::unique_ptr<KESTRO_CERT_STORE> store = open_store(KESTRO_CERT_STORE::ACCESS::CHANGE);
  if (store == nullptr) return true;
  std::string reason;
  if (!store->remove(id, reason))
    KESTRO_CERT_DATABASE::info(reason.empty() ? std::string("Fail to delete cert")
                                              : stl_sprintf("Fail to delete cert respond: %s", reason.c_str()));
  else
    KESTRO_CERT_DATABASE::info("Successfully delete cert");
  return true;
}

void KESTRO_MGR::query_cert_database() {
  const KESTRO_MGR_CALL call;
  std::unique_ptr<KESTRO_CERT_STORE> store = open_store(KESTRO_CERT_STORE::ACCESS::READ);
  if (store == nullptr) return;
  std::vector<KESTRO_CERT_ROW> rows;
  std::string reason;
  if (!store->list(rows, reason)) {
    KESTRO_INFO::error(stl_sprintf("%s: %s", store->name().c_str(), reason.c_str()));
    return;
  }
  if (rows.empty()) return;
  KESTRO_CERT_DATABASE::print_cert_row({"family", "uid", "user"});
  if (KESTRO_SETTING_MGR::is_standalone_exe())
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, KESTRO_SETTING_MGR::get_info_offset(), "%s",
                              std::string(SEPARATOR_SIZE, '-').c_str());
  for (const KESTRO_CERT_ROW& row : rows) KESTRO_CERT_DATABASE::print_cert_row({row.family, row.uid, row.user});
}
