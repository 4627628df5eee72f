// The certificate store on a MariaDB or MySQL server, reached with the
// values of a configuration file that only its owner may read. Every
// statement that carries a value is prepared and takes it as a bound
// parameter; the reasons handed on never show the credentials.
#include "kestro_cert_store.h"
#include "kestro_common.h"

#ifdef KESTRO_WITH_MARIADB
#include <mysql.h>
#include <mysqld_error.h>

#include <cstring>

namespace {
// The table's own checks keep a row that did not come through the library
// out as well; binary collations keep UIDs and labels case-sensitive.
constexpr char CREATE_TABLE[] =
    "CREATE TABLE IF NOT EXISTS CERT_TABLE ("
    "family VARCHAR(16) CHARACTER SET ascii COLLATE ascii_bin NOT NULL CHECK (family IN ('TESTING', 'TUSKAR')), "
    "uid CHAR(16) CHARACTER SET ascii COLLATE ascii_bin NOT NULL PRIMARY KEY "
    "CHECK (uid REGEXP '^[0-9A-F]{16}$'), "
    "`user` VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL CHECK (CHAR_LENGTH(`user`) > 0), "
    "cert TEXT CHARACTER SET ascii COLLATE ascii_bin NOT NULL "
    "CHECK (CHAR_LENGTH(cert) = 16384 AND cert REGEXP '^[0-9A-Fa-f]*$'))";
// Finds the table and its columns without reading a row.
constexpr char PROBE_TABLE[] = "SELECT family, uid, `user`, cert FROM CERT_TABLE LIMIT 0";
constexpr char FIND_ROW[] = "SELECT family, `user`, cert FROM CERT_TABLE WHERE uid = ?";
constexpr char INSERT_ROW[] = "INSERT INTO CERT_TABLE (family, uid, `user`, cert) VALUES (?, ?, ?, ?)";
constexpr char REMOVE_ROW[] = "DELETE FROM CERT_TABLE WHERE uid = ?";
constexpr char LIST_ROWS[] = "SELECT family, uid, `user` FROM CERT_TABLE ORDER BY uid";
// A server that does not answer must not hang the console tool.
constexpr unsigned int TIMEOUT_SECONDS = 10;

// The reason of a failure without the account name of the configuration,
// which the server's texts quote ("... for user 'name'@'host'"); a password
// never appears in them.
std::string redact(std::string reason, const std::string& user) {
  if (user.empty()) return reason;
  const std::string quoted = "'" + user + "'";
  const std::string hidden = "'<user>'";
  for (size_t at = reason.find(quoted); at != std::string::npos; at = reason.find(quoted, at + hidden.size()))
    reason.replace(at, quoted.size(), hidden);
  return reason;
}

// One prepared statement with text parameters and text result columns,
// closed however the operation ends.
class STATEMENT {
 public:
  STATEMENT(MYSQL* db, const char* sql, std::string& error) : m_statement(mysql_stmt_init(db)) {
    if (m_statement == nullptr) {
      error = mysql_error(db);
    } else if (mysql_stmt_prepare(m_statement, sql, static_cast<unsigned long>(std::strlen(sql))) != 0) {
      error = mysql_stmt_error(m_statement);
      mysql_stmt_close(m_statement);
      m_statement = nullptr;
    }
  }
  STATEMENT(const STATEMENT&) = delete;
  STATEMENT& operator=(const STATEMENT&) = delete;
  ~STATEMENT() {
    if (m_statement != nullptr) mysql_stmt_close(m_statement);
  }

  // Runs the statement with `values` bound in order; the texts must live
  // until the call returns.
  bool execute(const std::vector<const std::string*>& values, std::string& error) {
    if (m_statement == nullptr) return false;
    std::vector<MYSQL_BIND> binds(values.size());
    std::vector<unsigned long> lengths(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      std::memset(&binds[i], 0, sizeof(MYSQL_BIND));
      lengths[i] = static_cast<unsigned long>(values[i]->size());
      binds[i].buffer_type = MYSQL_TYPE_STRING;
      binds[i].buffer = const_cast<char*>(values[i]->data());
      binds[i].buffer_length = lengths[i];
      binds[i].length = &lengths[i];
    }
    if ((!binds.empty() && mysql_stmt_bind_param(m_statement, binds.data()) != 0) ||
        mysql_stmt_execute(m_statement) != 0) {
      error = mysql_stmt_error(m_statement);
      return false;
    }
    return true;
  }

  // The next row's `count` text columns; false at the end (or on a failure,
  // with `error` set).
  bool fetch(size_t count, std::vector<std::string>& columns, std::string& error) {
    // Bound without buffers first: the fetch tells each column's length,
    // then each column is fetched whole into a buffer of that size.
    std::vector<MYSQL_BIND> binds(count);
    std::vector<unsigned long> lengths(count, 0);
    std::vector<my_bool> nulls(count, 0);
    for (size_t i = 0; i < count; ++i) {
      std::memset(&binds[i], 0, sizeof(MYSQL_BIND));
      binds[i].buffer_type = MYSQL_TYPE_STRING;
      binds[i].length = &lengths[i];
      binds[i].is_null = &nulls[i];
    }
    if (mysql_stmt_bind_result(m_statement, binds.data()) != 0) {
      error = mysql_stmt_error(m_statement);
      return false;
    }
    const int status = mysql_stmt_fetch(m_statement);
    if (status == MYSQL_NO_DATA) return false;
    if (status != 0 && status != MYSQL_DATA_TRUNCATED) {
      error = mysql_stmt_error(m_statement);
      return false;
    }
    columns.assign(count, std::string());
    for (size_t i = 0; i < count; ++i) {
      if (nulls[i] || lengths[i] == 0) continue;
      columns[i].resize(lengths[i]);
      MYSQL_BIND column;
      std::memset(&column, 0, sizeof(column));
      column.buffer_type = MYSQL_TYPE_STRING;
      column.buffer = &columns[i][0];
      column.buffer_length = lengths[i];
      if (mysql_stmt_fetch_column(m_statement, &column, static_cast<unsigned int>(i), 0) != 0) {
        error = mysql_stmt_error(m_statement);
        return false;
      }
    }
    return true;
  }

 private:
  MYSQL_STMT* m_statement;
};

class MYSQL_CERT_STORE : public KESTRO_CERT_STORE {
 public:
  MYSQL_CERT_STORE(MYSQL* db, const std::string& config_file, const std::string& user) : m_db(db), m_user(user) {
    m_name = "MariaDB/MySQL server of " + config_file;
  }
  ~MYSQL_CERT_STORE() override { mysql_close(m_db); }

  bool find(const std::string& uid, bool& found, KESTRO_CERT_ROW& row, std::string& error) override {
    found = false;
    STATEMENT statement(m_db, FIND_ROW, error);
    std::vector<std::string> columns;
    if (!statement.execute({&uid}, error)) return failed(error);
    if (!statement.fetch(3, columns, error)) return error.empty() || failed(error);
    row = KESTRO_CERT_ROW{columns[0], uid, columns[1], columns[2]};
    found = true;
    return true;
  }

  bool insert(const KESTRO_CERT_ROW& row, std::string& error) override {
    STATEMENT statement(m_db, INSERT_ROW, error);
    return statement.execute({&row.family, &row.uid, &row.user, &row.cert}, error) || failed(error);
  }

  bool remove(const std::string& uid, std::string& error) override {
    STATEMENT statement(m_db, REMOVE_ROW, error);
    return statement.execute({&uid}, error) || failed(error);
  }

  bool list(std::vector<KESTRO_CERT_ROW>& rows, std::string& error) override {
    rows.clear();
    STATEMENT statement(m_db, LIST_ROWS, error);
    if (!statement.execute({}, error)) return failed(error);
    std::vector<std::string> columns;
    while (statement.fetch(3, columns, error)) rows.push_back(KESTRO_CERT_ROW{columns[0], columns[1], columns[2], ""});
    return error.empty() || failed(error);
  }

 private:
  bool failed(std::string& error) const {
    error = redact(error, m_user);
    return false;
  }
  MYSQL* m_db;
  std::string m_user;
};

// Client options from the configuration: time-outs, character set, no
// local files for the server to ask for, and TLS.
void set_options(MYSQL* db, const KESTRO_CERT_DB_CONFIG& config) {
  mysql_options(db, MYSQL_OPT_CONNECT_TIMEOUT, &TIMEOUT_SECONDS);
  mysql_options(db, MYSQL_OPT_READ_TIMEOUT, &TIMEOUT_SECONDS);
  mysql_options(db, MYSQL_OPT_WRITE_TIMEOUT, &TIMEOUT_SECONDS);
  mysql_options(db, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const unsigned int no_local_infile = 0;
  mysql_options(db, MYSQL_OPT_LOCAL_INFILE, &no_local_infile);
  const auto text = [](const std::string& value) { return value.empty() ? nullptr : value.c_str(); };
  if (!config.ssl_ca.empty() || !config.ssl_capath.empty() || !config.ssl_cert.empty() || !config.ssl_key.empty() ||
      !config.ssl_cipher.empty())
    mysql_ssl_set(db, text(config.ssl_key), text(config.ssl_cert), text(config.ssl_ca), text(config.ssl_capath),
                  text(config.ssl_cipher));
  const my_bool verify = config.ssl_verify_server_cert ? 1 : 0;
  mysql_options(db, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
}
}  // namespace

std::unique_ptr<KESTRO_CERT_STORE> KESTRO_CERT_STORE::open_mysql(const std::string& config_file, ACCESS access,
                                                                 std::string& error) {
  const std::string name = "MariaDB/MySQL server of " + config_file;
  KESTRO_CERT_DB_CONFIG config;
  if (!read_mysql_config(config_file, config, error)) {
    error = stl_sprintf("Cannot open certificate database (%s): %s", name.c_str(), error.c_str());
    return nullptr;
  }
  MYSQL* db = mysql_init(nullptr);
  if (db == nullptr) {
    error = stl_sprintf("Cannot open certificate database (%s): %s", name.c_str(), "out of memory");
    return nullptr;
  }
  set_options(db, config);
  const auto text = [](const std::string& value) { return value.empty() ? nullptr : value.c_str(); };
  if (mysql_real_connect(db, text(config.host), config.user.c_str(), config.password.c_str(), config.database.c_str(),
                         config.port, text(config.socket), 0) == nullptr) {
    error = stl_sprintf("Cannot open certificate database (%s): %s", name.c_str(),
                        redact(mysql_error(db), config.user).c_str());
    mysql_close(db);
    return nullptr;
  }
  std::unique_ptr<KESTRO_CERT_STORE> store(new MYSQL_CERT_STORE(db, config_file, config.user));
  // An addition makes the table when it is missing; an account without the
  // right to create tables still uses a table that exists. Without the
  // table, a read or a deletion finds no store.
  if (mysql_query(db, PROBE_TABLE) == 0) {
    mysql_free_result(mysql_store_result(db));
  } else if (access != ACCESS::CREATE &&
             (mysql_errno(db) == ER_NO_SUCH_TABLE || mysql_errno(db) == ER_BAD_FIELD_ERROR)) {
    error = stl_sprintf("Cannot open certificate database (%s): not a certificate store (%s)", name.c_str(),
                        redact(mysql_error(db), config.user).c_str());
    return nullptr;
  } else if (access != ACCESS::CREATE || mysql_errno(db) != ER_NO_SUCH_TABLE || mysql_query(db, CREATE_TABLE) != 0) {
    error = stl_sprintf("Cannot open certificate database (%s): %s", name.c_str(),
                        redact(mysql_error(db), config.user).c_str());
    return nullptr;
  }
  return store;
}

#else

// A build without the MariaDB client has the SQLite store only.
std::unique_ptr<KESTRO_CERT_STORE> KESTRO_CERT_STORE::open_mysql(const std::string& config_file, ACCESS,
                                                                 std::string& error) {
  error = stl_sprintf("Cannot open certificate database (MariaDB/MySQL server of %s): %s", config_file.c_str(),
                      "not built with MariaDB support");
  return nullptr;
}

#endif  // KESTRO_WITH_MARIADB
