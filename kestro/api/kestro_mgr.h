// The public interface of the library: KESTRO_MGR, a holder of static entry
// points that host programs call. Opaque handles (design-image readers, ASIC
// write-back runs) cross this boundary as pointers that belong to the caller
// until the matching release call. Every entry point follows the failure
// convention of kestro_common.h: a broken precondition is an internal error
// whose source file is "kestro_mgr".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kestro.h"

class KESTRO_MGR {
 public:
  KESTRO_MGR() = delete;

  // Each concern declares its entry points in one block below, named after its
  // source file kestro_mgr_<concern>.cpp.

  // --- cert (kestro_mgr_fuse.cpp, kestro_mgr_certdb.cpp)
  // Key fuses and unsigned certificates. The fuse bytes of a ".zsg" key
  // chain's root key (32 or 48 bytes, new[], owned by the caller) or null
  // with `size` 0 when the file is no key chain.
  static uint8_t* get_zsg_fuse_info(const std::string& zsg_file, uint32_t& size);
  // The 32-byte root key of a ".zpk" key-ladder file opened with `password`
  // (new[], wiped by the caller before release), or null with `size` 0 when
  // the file does not read. The file is not advanced.
  static uint8_t* get_zpk_fuse_info(const std::string& zpk_file, const std::string& password, uint32_t& size);
  // Writes an unsigned 8 KB certificate to `cert_file`; every check runs
  // before the file is opened.
  static void gen_cert(const std::string& cert_file, const uint8_t* uid, uint32_t uid_size, uint32_t flag,
                       const uint8_t* challenge, std::vector<const uint8_t*> device_ids, uint32_t device_id_size,
                       const std::string& family, bool version_flag);

  // The engineering-certificate database: the store the settings choose
  // (kestro_cert_store.h); every change passes the owner gate on the
  // console. `user` is accepted and not used: the stored owner is the name
  // given at the gate.
  static void add_cert_database(const uint8_t* data, uint32_t size, const std::string& user);
  static void add_cert_database(const std::string& cert_file, const std::string& user);
  // True when the certificate was found, whatever the gate or the deletion
  // then gave; it is saved to `cert_file` (when not empty) first.
  static bool delete_cert_database(const std::string& uid, const std::string& cert_file);
  // The 8192 stored bytes (new[], owned by the caller) or null; `family` and
  // `user` (may be null) receive the row's label and owner.
  static uint8_t* read_cert_database(std::string uid, bool print, std::string* family, std::string* user);
  // As above, written to `cert_file` when found and `cert_file` is not
  // empty; true when found.
  static bool read_cert_database(std::string uid, const std::string& cert_file, bool print, std::string* family,
                                 std::string* user);
  // Prints family, UID and owner of every stored certificate.
  static void query_cert_database();
  // --- end of cert
};
