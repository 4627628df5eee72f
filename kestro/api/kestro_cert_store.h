// The engineering-certificate database behind KESTRO_MGR: the table
// CERT_TABLE (family, uid, user, cert) in an SQLite file or on a MariaDB or
// MySQL server, reached only through typed operations whose statements are
// prepared with bound parameters; the checks on a stored row; and the owner
// gate that every change passes. Internal to the library.
//
// Settings (rux_cfg_ini):
//   KESTRO_CERT_DB_MYSQL_CONFIG  a server configuration file (below); when set,
//                                the server is the store;
//   KESTRO_CERT_DB_FILE          otherwise the SQLite file, created with the
//                                table when a certificate is first added;
//   KESTRO_CERT_DB_ROOT_USER     the one e-mail user name that may change any
//                                certificate; none when not set.
// Nothing has a built-in value: with neither store setting there is no store.
//
// The server configuration file holds "key = value" lines ('#' or ';' start a
// comment line, a "[client]" line is allowed): host, port, socket, database,
// user, password, ssl_ca, ssl_capath, ssl_cert, ssl_key, ssl_cipher,
// ssl_verify_server_cert (0 or 1). It holds a password, so it is refused when
// anyone but its owner may read it.
#pragma once
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

// One row of CERT_TABLE. A listing leaves `cert` empty.
struct KESTRO_CERT_ROW {
  std::string family;  // "TESTING" or "TUSKAR"
  std::string uid;     // 16 upper-case hexadecimal characters, the key
  std::string user;    // e-mail user name of the owner
  std::string cert;    // the 8192 certificate bytes as 16384 hexadecimal digits
};

// The connection values of a server configuration file.
struct KESTRO_CERT_DB_CONFIG {
  std::string host;
  uint32_t port = 0;  // 0: the client library's default
  std::string socket;
  std::string database;
  std::string user;
  std::string password;
  std::string ssl_ca;
  std::string ssl_capath;
  std::string ssl_cert;
  std::string ssl_key;
  std::string ssl_cipher;
  bool ssl_verify_server_cert = false;
  // Wipes the password.
  ~KESTRO_CERT_DB_CONFIG();
};

class KESTRO_CERT_STORE {
 public:
  KESTRO_CERT_STORE() = default;
  KESTRO_CERT_STORE(const KESTRO_CERT_STORE&) = delete;
  KESTRO_CERT_STORE& operator=(const KESTRO_CERT_STORE&) = delete;
  virtual ~KESTRO_CERT_STORE() = default;

  // What a call does with the store. A reading call finds a store that
  // exists and changes nothing (an SQLite file is opened read-only); only an
  // addition makes a missing store (the SQLite file, the table).
  enum class ACCESS { READ, CHANGE, CREATE };

  // The store that the settings choose, opened for `access`. Null when it
  // cannot be opened or reached, or (but for CREATE) is no certificate store,
  // with `error` naming the store and the reason (never a credential).
  static std::unique_ptr<KESTRO_CERT_STORE> open(ACCESS access, std::string& error);
  static std::unique_ptr<KESTRO_CERT_STORE> open_sqlite(const std::string& file, ACCESS access, std::string& error);
  static std::unique_ptr<KESTRO_CERT_STORE> open_mysql(const std::string& config_file, ACCESS access,
                                                       std::string& error);

  // Reads a server configuration file: false with the reason when it is
  // group- or world-readable, cannot be read, or holds a line that is not a
  // known "key = value" (the reason names the line, never its value).
  static bool read_mysql_config(const std::string& config_file, KESTRO_CERT_DB_CONFIG& config, std::string& error);
  // The same over the file's text (`name` names it in the reason).
  static bool parse_mysql_config(const std::string& name, const std::string& text, KESTRO_CERT_DB_CONFIG& config,
                                 std::string& error);

  // "SQLite file <path>" or "MariaDB/MySQL server of <config file>".
  const std::string& name() const { return m_name; }

  // Each is one prepared statement; false with the database's reason in
  // `error` when it fails.
  // The row of `uid`; `found` false when there is none.
  virtual bool find(const std::string& uid, bool& found, KESTRO_CERT_ROW& row, std::string& error) = 0;
  // Adds a row; a second row of one UID is refused by the table.
  virtual bool insert(const KESTRO_CERT_ROW& row, std::string& error) = 0;
  // Removes the row of `uid` (none: nothing changes, no failure).
  virtual bool remove(const std::string& uid, std::string& error) = 0;
  // Family, UID and owner of every row, in UID order.
  virtual bool list(std::vector<KESTRO_CERT_ROW>& rows, std::string& error) = 0;

 protected:
  std::string m_name;
};

// The steps of the certificate database shared by its entry points: labels
// and row checks, the owner gate, the printed table. Messages are printed in
// stand-alone mode only.
class KESTRO_CERT_DATABASE {
 public:
  KESTRO_CERT_DATABASE() = delete;

  // The family label whose expected root-key hash area (48-byte root-key
  // digest, 16 zero bytes) equals bytes 0x080 to 0x0BF of the 8192-byte
  // certificate, "TESTING" tried first; "" for none.
  static std::string get_family_label(const uint8_t* cert);
  // The expected 64-byte hash area of a label; null for another text.
  static const uint8_t* get_family_hash_area(const std::string& label);

  // The checks on a stored row (family one of the labels, an owner, 16384
  // digits), each an internal error; the 8192 certificate bytes in a new[]
  // array that the caller releases with delete[].
  static uint8_t* check_cert_row(const KESTRO_CERT_ROW& row);

  // A stored text as it is shown on one line: printable ASCII stays, every
  // other byte (control characters, line breaks, bytes above 0x7E) and the
  // backslash become \xNN (two hexadecimal digits), so no stored text can
  // move the terminal or forge a line.
  static std::string printable(const std::string& text);

  // The UID must have 16 characters and be hexadecimal; it is upper-cased
  // in place. Returns its 8 bytes (new[], the caller releases them with
  // delete[]) or null when it is not hexadecimal.
  static uint8_t* convert_uid_to_bytes(std::string& uid);

  // One printed table row: a blank, the first word padded to 14 characters,
  // "|", the second padded to 36, "|", the third; each word printable.
  static void print_cert_row(const std::vector<std::string>& words);

  // The owner gate. `owner` is the stored owner ("" for a certificate being
  // added); true to go on, with `owner` now the e-mail name typed, after a
  // one-time password mailed to that name was typed back in time.
  static bool verify_cert_database_user(std::string& owner, std::string uid);

  // An information line at the info offset plus 1.
  static void info(const std::string& text);

  // For tests and hosts: the gate's console (null restores standard input
  // and output) and its monotonic clock in nanoseconds (empty restores the
  // steady clock).
  static void set_console(std::istream* in, std::ostream* out);
  static void set_clock(std::function<uint64_t()> clock);
};
