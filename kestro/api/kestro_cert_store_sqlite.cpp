// The certificate store in an SQLite file: the file and its table are made
// when a certificate is first added, and a read opens the file read-only;
// every statement is prepared and takes its values as bound parameters.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestro_cert_store.h"
#include "kestro_common.h"

namespace {
// The table's own checks keep a row that did not come through the library
// out as well.
constexpr char CREATE_TABLE[] =
    "CREATE TABLE IF NOT EXISTS CERT_TABLE ("
    "family TEXT NOT NULL CHECK (family IN ('TESTING', 'TUSKAR')), "
    "uid TEXT NOT NULL PRIMARY KEY CHECK (length(uid) = 16 AND uid NOT GLOB '*[^0-9A-F]*'), "
    "user TEXT NOT NULL CHECK (length(user) > 0), "
    "cert TEXT NOT NULL CHECK (length(cert) = 16384 AND cert NOT GLOB '*[^0-9A-Fa-f]*'))";
constexpr char FIND_ROW[] = "SELECT family, user, cert FROM CERT_TABLE WHERE uid = ?1";
constexpr char INSERT_ROW[] = "INSERT INTO CERT_TABLE (family, uid, user, cert) VALUES (?1, ?2, ?3, ?4)";
constexpr char REMOVE_ROW[] = "DELETE FROM CERT_TABLE WHERE uid = ?1";
constexpr char LIST_ROWS[] = "SELECT family, uid, user FROM CERT_TABLE ORDER BY uid";
// Finds the table and its columns without reading a row.
constexpr char PROBE_TABLE[] = "SELECT family, uid, user, cert FROM CERT_TABLE LIMIT 0";
// Every SQLite database file starts with these 16 bytes (the text and its
// terminating zero).
constexpr char DATABASE_HEADER[] = "SQLite format 3";
static_assert(sizeof(DATABASE_HEADER) == 16, "the header string is 16 bytes");
// Another process may hold the file's lock for a moment.
constexpr int BUSY_TIMEOUT_MS = 5000;

// One prepared statement, finalised however the operation ends.
class STATEMENT {
 public:
  STATEMENT(sqlite3* db, const char* sql, std::string& error) : m_db(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(db);
      m_statement = nullptr;
    }
  }
  STATEMENT(const STATEMENT&) = delete;
  STATEMENT& operator=(const STATEMENT&) = delete;
  ~STATEMENT() { sqlite3_finalize(m_statement); }
  bool ready() const { return m_statement != nullptr; }
  // Binds text parameter `index` (from 1); SQLite copies the text.
  bool bind(int index, const std::string& text, std::string& error) {
    if (sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
        SQLITE_OK)
      return true;
    error = sqlite3_errmsg(m_db);
    return false;
  }
  // SQLITE_ROW, SQLITE_DONE or an error (with `error` set).
  int step(std::string& error) {
    const int status = sqlite3_step(m_statement);
    if (status != SQLITE_ROW && status != SQLITE_DONE) error = sqlite3_errmsg(m_db);
    return status;
  }
  std::string text(int column) const {
    const unsigned char* text = sqlite3_column_text(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    return text == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
  }

 private:
  sqlite3* m_db;
  sqlite3_stmt* m_statement = nullptr;
};

class SQLITE_CERT_STORE : public KESTRO_CERT_STORE {
 public:
  SQLITE_CERT_STORE(sqlite3* db, const std::string& file) : m_db(db) { m_name = "SQLite file " + file; }
  ~SQLITE_CERT_STORE() override { sqlite3_close_v2(m_db); }

  bool find(const std::string& uid, bool& found, KESTRO_CERT_ROW& row, std::string& error) override {
    found = false;
    STATEMENT statement(m_db, FIND_ROW, error);
    if (!statement.ready() || !statement.bind(1, uid, error)) return false;
    const int status = statement.step(error);
    if (status == SQLITE_DONE) return true;
    if (status != SQLITE_ROW) return false;
    row.family = statement.text(0);
    row.uid = uid;
    row.user = statement.text(1);
    row.cert = statement.text(2);
    found = true;
    return true;
  }

  bool insert(const KESTRO_CERT_ROW& row, std::string& error) override {
    STATEMENT statement(m_db, INSERT_ROW, error);
    return statement.ready() && statement.bind(1, row.family, error) && statement.bind(2, row.uid, error) &&
           statement.bind(3, row.user, error) && statement.bind(4, row.cert, error) &&
           statement.step(error) == SQLITE_DONE;
  }

  bool remove(const std::string& uid, std::string& error) override {
    STATEMENT statement(m_db, REMOVE_ROW, error);
    return statement.ready() && statement.bind(1, uid, error) && statement.step(error) == SQLITE_DONE;
  }

  bool list(std::vector<KESTRO_CERT_ROW>& rows, std::string& error) override {
    rows.clear();
    STATEMENT statement(m_db, LIST_ROWS, error);
    if (!statement.ready()) return false;
    for (;;) {
      const int status = statement.step(error);
      if (status == SQLITE_DONE) return true;
      if (status != SQLITE_ROW) return false;
      rows.push_back(KESTRO_CERT_ROW{statement.text(0), statement.text(1), statement.text(2), ""});
    }
  }

 private:
  sqlite3* m_db;
};

// True when the regular file `file` holds bytes that do not start as a
// database. SQLite takes some very short files for an empty database, which
// a write would then turn into a new store.
bool holds_other_bytes(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A file that cannot be opened is left to SQLite, which says why.
  if (fd < 0) return false;
  struct stat st {};
  char head[sizeof(DATABASE_HEADER)] = {};
  ssize_t got = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    while ((got = ::pread(fd, head, sizeof(head), 0)) < 0 && errno == EINTR) {
    }
  }
  ::close(fd);
  return got > 0 && (got < static_cast<ssize_t>(sizeof(head)) || std::memcmp(head, DATABASE_HEADER, sizeof(head)) != 0);
}
}  // namespace

std::unique_ptr<KESTRO_CERT_STORE> KESTRO_CERT_STORE::open_sqlite(const std::string& file, ACCESS access,
                                                                  std::string& error) {
  const std::string name = "SQLite file " + file;
  const auto refuse = [&](const std::string& reason) {
    error = stl_sprintf("Cannot open certificate database (%s): %s", name.c_str(), reason.c_str());
    return std::unique_ptr<KESTRO_CERT_STORE>();
  };
  if (holds_other_bytes(file)) return refuse("file is not a database");
  // Only an addition may make the file; a read never writes it.
  const int flags = access == ACCESS::READ     ? SQLITE_OPEN_READONLY
                    : access == ACCESS::CHANGE ? SQLITE_OPEN_READWRITE
                                               : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  const int status = sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (status != SQLITE_OK) {
    const std::string reason = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(status);
    sqlite3_close_v2(db);
    return refuse(reason);
  }
  std::unique_ptr<KESTRO_CERT_STORE> store(new SQLITE_CERT_STORE(db, file));
  sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
  if (access != ACCESS::CREATE) {
    sqlite3_stmt* probe = nullptr;
    const int probed = sqlite3_prepare_v2(db, PROBE_TABLE, -1, &probe, nullptr);
    sqlite3_finalize(probe);
    if (probed == SQLITE_OK) return store;
    // A database without the table or its columns, or a file that is none.
    const std::string reason = sqlite3_errmsg(db);
    const bool no_store = probed == SQLITE_ERROR || probed == SQLITE_NOTADB;
    return refuse(no_store ? "not a certificate store (" + reason + ")" : reason);
  }
  // A file that is no database fails here.
  char* message = nullptr;
  if (sqlite3_exec(db, CREATE_TABLE, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string reason = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return refuse(reason);
  }
  return store;
}
