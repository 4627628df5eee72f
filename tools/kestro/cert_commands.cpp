// The host's key-fuse and certificate subcommands. The library prints what
// these entry points have to say: its error lines are taken here and end the
// run as its one failure line; its information lines are the result of a
// `cert` subcommand (stdout) and a report beside the result of the others
// (stderr, only in a verbose run); its warnings go to stderr unless the run
// is quiet.
#include "cert_commands.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host_common.h"
#include "kestro_common.h"
#include "kestro_mgr.h"
#include "kestro_owned.h"
#include "rux_cfg_ini.h"
#include "zav_common.h"
#include "zav_common_msg_listener.h"

using namespace kestro_host;

namespace {

constexpr uint32_t CERT_SIZE = 2 * _4K_SIZE_;
constexpr uint32_t UID_SIZE = 8;
constexpr uint32_t CHALLENGE_SIZE = 48;
constexpr uint32_t DEVICE_ID_SIZE = 32;

// What the library printed during the run.
struct LIBRARY_LINES {
  std::vector<std::string> errors;
  // The information lines that are results, as the library prints them;
  // on stdout once the run has succeeded.
  std::string results;
  bool quiet = false;
  bool verbose = false;
  bool information_is_result = false;
};
LIBRARY_LINES g_lines;

bool listen(uint32_t type, uint32_t indent, const std::string& text) {
  switch (type % 4) {
    case ZAV_COMMON_MSG_ERROR:
      g_lines.errors.push_back(shown_line(text));
      return true;
    case ZAV_COMMON_MSG_WARNING:
      if (!g_lines.quiet) show_library_line("Warning: ", indent, text);
      return true;
    default:
      if (g_lines.information_is_result) {
        g_lines.results += std::string(2 * std::min<uint32_t>(indent, 64), ' ') + text + "\n";
      } else if (g_lines.verbose) {
        show_information_line(indent, text);
      }
      return true;
  }
}

// An error line of the library ends the run; so does `failed`, with
// `text` when the library said nothing.
void end_on_failure(bool failed, const std::string& text) {
  if (!g_lines.errors.empty()) content(g_lines.errors.front());
  if (failed) content(text);
}

// Bytes that hold a secret, wiped when they go.
class SECRET {
 public:
  SECRET() = default;
  SECRET(const SECRET&) = delete;
  SECRET& operator=(const SECRET&) = delete;
  ~SECRET() { wipe(); }
  void wipe() {
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
    text.clear();
  }
  std::string text;
};

// A UID of 16 hexadecimal digits, upper-cased.
std::string checked_uid(std::string uid) {
  bool hexadecimal = uid.size() == 2 * UID_SIZE;
  for (char& c : uid) {
    hexadecimal = hexadecimal && std::isxdigit(static_cast<unsigned char>(c));
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (!hexadecimal) usage("UID \"" + gen_shown_words(uid) + "\" must be 16 hexadecimal digits");
  return uid;
}

// `size` bytes given as hexadecimal digits on the command line.
std::vector<uint8_t> hex_bytes(const std::string& text, uint32_t size, const std::string& what) {
  const std::unique_ptr<uint8_t[]> bytes(
      ZAV_COMMON::convert_standard_hex_string_to_byte_array(text, size, nullptr, false, nullptr));
  if (bytes == nullptr)
    usage(what + " \"" + gen_shown_words(text) + "\" must be " + std::to_string(2 * size) + " hexadecimal digits");
  return std::vector<uint8_t>(bytes.get(), bytes.get() + size);
}

// The 8192 bytes of a certificate file; a stream is read no further than
// one byte past them.
std::vector<uint8_t> read_cert_file(const std::string& file) {
  need_extension(file, {".cert"}, "certificate");
  return read_file(
      file,
      [&](uint64_t size) {
        if (size == CERT_SIZE) return std::string();
        return "certificate \"" + gen_shown_words(file) + "\" must be " + std::to_string(CERT_SIZE) +
               " bytes, but has " + std::to_string(size);
      },
      CERT_SIZE);
}

// Runs `step`, a call that reads the store's rows: a row that breaks the
// store's row rules is refused as that row, named with its store.
template <class STEP>
auto reading_rows(STEP&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const KESTRO_INPUT_REFUSAL& refusal) {
    content(refusal.source() + " breaks the store's row rules (" + refusal.what() + ")");
  }
}

// The stored certificate of `uid`, or null.
std::unique_ptr<uint8_t[]> stored_cert(const std::string& uid, bool print) {
  return reading_rows(
      [&] { return std::unique_ptr<uint8_t[]>(KESTRO_MGR::read_cert_database(uid, print, nullptr, nullptr)); });
}

// A password file read whole; one line ending is no part of the password.
void read_password(const std::string& file, SECRET& password) {
  need_file(file);
  BYTE* data = nullptr;
  DWORD size = 0;
  const bool opened = ZAV_COMMON::zav_open_input_bin_file(file, data, size);
  if (opened && data != nullptr) {
    password.text.reserve(size);
    password.text.assign(reinterpret_cast<const char*>(data), size);
  }
  if (data != nullptr) OPENSSL_cleanse(data, size);
  delete[] data;
  if (!opened) content("cannot read \"" + gen_shown_words(file) + "\"");
  std::string& text = password.text;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
}

// The file of the certificate store that a `cert` run reads, as
// start_cert_store picks it (a server configuration wins), before the
// settings are applied.
std::string cert_store_file(const std::string& cert_db, const std::vector<std::string>& settings) {
  if (!cert_db.empty()) return cert_db;
  std::string file = cfg_get_value("KESTRO_CERT_DB_FILE", "");
  std::string config = cfg_get_value("KESTRO_CERT_DB_MYSQL_CONFIG", "");
  for (const std::string& setting : settings) {
    const size_t equals = setting.find('=');
    if (equals == std::string::npos) continue;
    if (setting.compare(0, equals, "KESTRO_CERT_DB_FILE") == 0) file = setting.substr(equals + 1);
    if (setting.compare(0, equals, "KESTRO_CERT_DB_MYSQL_CONFIG") == 0) config = setting.substr(equals + 1);
  }
  return config.empty() ? file : config;
}

// The result of a subcommand that wrote `file`: one line, left out in a
// quiet run, `file` shown by the rule of a user's words.
void written(const std::string& file, const std::string& what) {
  if (!g_lines.quiet) std::printf("%s\n", shown_line(gen_shown_words(file) + ": " + what).c_str());
}

// Key bytes to `output` (owner-only whatever file it replaces, as it may be
// a secret), or as one line of hexadecimal digits on stdout.
void give_key_bytes(const uint8_t* bytes, uint32_t size, const std::string& output, const std::string& what) {
  if (!output.empty()) {
    std::string error;
    if (!rux_write_whole_file(output, bytes, size, &error, S_IRUSR | S_IWUSR, RUX_FILE_MODE::EXACT,
                              RUX_MISSING_FOLDERS::MAKE))
      content(error);
    written(output, std::to_string(size) + " bytes of " + what);
    return;
  }
  SECRET hex;
  hex.text = ZAV_COMMON::convert_byte_array_to_standard_hex_string(bytes, size, false, false);
  std::printf("%s\n", hex.text.c_str());
  std::fflush(stdout);
}

}  // namespace

HOST_CERT_COMMANDS::HOST_CERT_COMMANDS(CLI::App& app) {
  m_cert = app.add_subcommand("cert", "Add, read, delete or list engineering certificates in the database");
  m_cert->require_subcommand(1);
  m_cert->add_option("--cert-db", m_cert_db, "SQLite file of the database (sets KESTRO_CERT_DB_FILE for the run)");
  add_settings_option(*m_cert,
                      "; the database is KESTRO_CERT_DB_FILE=FILE (SQLite) or KESTRO_CERT_DB_MYSQL_CONFIG=FILE (server "
                      "configuration), settings and not environment variables");
  m_cert->add_option("--mail-spool", m_mail_spool, "Folder where the one-time password mail is written")
      ->check(CLI::ExistingDirectory);

  m_cert_add = m_cert->add_subcommand("add", "Add a signed engineering certificate (owner gate)");
  m_cert_add->add_option("file", m_file, "Certificate (.cert, 8192 bytes)")->required();

  m_cert_read = m_cert->add_subcommand("read", "Read a certificate by its UID");
  m_cert_read->add_option("uid", m_uid, "UID (16 hexadecimal digits)")->required();
  m_cert_read->add_option("-o,--output", m_output, "Write it here (.cert)");

  m_cert_delete = m_cert->add_subcommand("delete", "Delete a certificate by its UID (owner gate)");
  m_cert_delete->add_option("uid", m_uid, "UID (16 hexadecimal digits)")->required();
  m_cert_delete->add_option("-o,--output", m_output, "Save it here first (.cert)");

  m_cert_list = m_cert->add_subcommand("list", "List family, UID and owner of every certificate");

  m_zsg_fuse = app.add_subcommand("zsg-fuse", "Give the fuse bytes of a key chain's root key");
  m_zsg_fuse->add_option("file", m_file, "Key chain (.zsg)")->required();
  m_zsg_fuse->add_option("-o,--output", m_output, "Write the bytes here (default: hexadecimal on stdout)");

  m_zpk_fuse = app.add_subcommand("zpk-fuse", "Give the root key of a key-ladder file");
  m_zpk_fuse->add_option("file", m_file, "Key-ladder file (.zpk)")->required();
  m_zpk_fuse->add_option("--password-file", m_password_file, "File holding the password")->required();
  m_zpk_fuse->add_option("-o,--output", m_output, "Write the key here (default: hexadecimal on stdout)");
  add_settings_option(*m_zpk_fuse, "");

  m_gen_cert = app.add_subcommand("gen-cert", "Write an unsigned certificate");
  m_gen_cert->add_option("-o,--output", m_output, "Certificate (.cert)")->required();
  m_gen_cert->add_option("--uid", m_uid, "UID (16 hexadecimal digits)")->required();
  m_gen_cert->add_option("--flag", m_flag, "Certificate type flag (0x100 ENGINEERING, ...)")->required();
  m_gen_cert->add_option("--challenge", m_challenge, "Challenge (96 hexadecimal digits; UNLOCKING, DEBUG)");
  m_gen_cert->add_option("--device-id", m_device_ids, "Device ID (64 hexadecimal digits; repeat, 1 to 8)");
  m_gen_cert->add_option("--family", m_family, "Family (\"tuskar\" for the engineering root-key digest)");
  m_gen_cert->add_flag("--version-flag", m_version_flag, "Set the version word's flag");
}

void HOST_CERT_COMMANDS::add_settings_option(CLI::App& subcommand, const std::string& more) {
  subcommand.add_option("--set", m_settings,
                        "A setting of the tool family's configuration for the run, KEY=VALUE (repeat)" + more);
}

bool HOST_CERT_COMMANDS::chosen() const { return *m_cert || *m_zsg_fuse || *m_zpk_fuse || *m_gen_cert; }

int HOST_CERT_COMMANDS::run(bool quiet, bool verbose) {
  g_lines.quiet = quiet;
  g_lines.verbose = verbose;
  g_lines.information_is_result = bool(*m_cert);
  zav_common_msg_set_listener(listen);
  if (*m_cert) {
    int status = 0;
    if (*m_cert_add) {
      status = run_cert_add();
    } else if (*m_cert_read) {
      status = run_cert_read();
    } else if (*m_cert_delete) {
      status = run_cert_delete();
    } else if (*m_cert_list) {
      status = run_cert_list();
    } else {
      usage("no subcommand");
    }
    if (status == 0) {
      std::fwrite(g_lines.results.data(), 1, g_lines.results.size(), stdout);
      std::fflush(stdout);
    }
    return status;
  }
  if (*m_zsg_fuse) return run_zsg_fuse();
  if (*m_zpk_fuse) return run_zpk_fuse();
  if (*m_gen_cert) return run_gen_cert();
  usage("no subcommand");
}

// The settings of the tool family's configuration given with --set.
void HOST_CERT_COMMANDS::apply_settings() {
  for (const std::string& setting : m_settings) {
    const size_t equals = setting.find('=');
    if (equals == 0 || equals == std::string::npos)
      usage("--set \"" + gen_shown_words(setting) + "\" must be KEY=VALUE");
    cfg_set_value(setting.substr(0, equals), setting.substr(equals + 1));
  }
}

// The store and the mail spool of a `cert` run. `gate`: the run may pass
// the owner gate, whose password is mailed to the spool.
void HOST_CERT_COMMANDS::start_cert_store(bool gate) {
  apply_settings();
  if (!m_cert_db.empty()) {
    // The named file is the store of this run, whatever a server setting says.
    cfg_remove_value("KESTRO_CERT_DB_MYSQL_CONFIG");
    cfg_set_value("KESTRO_CERT_DB_FILE", m_cert_db);
  }
  // The store is a setting of the run: the library's refusal names its keys,
  // which read as environment variables that nothing reads.
  if (cfg_get_value("KESTRO_CERT_DB_FILE", "").empty() && cfg_get_value("KESTRO_CERT_DB_MYSQL_CONFIG", "").empty())
    usage(
        "no certificate database: give --cert-db FILE or --set KESTRO_CERT_DB_FILE=FILE (an SQLite file), or --set "
        "KESTRO_CERT_DB_MYSQL_CONFIG=FILE (a server configuration file); these are settings of the run, not "
        "environment variables");
  // The store's file (a server configuration, when one is set, wins): SQLite
  // would wait on a FIFO, and a device or folder is no store. Refused from
  // its status, before anything opens it.
  const std::string config = cfg_get_value("KESTRO_CERT_DB_MYSQL_CONFIG", "");
  const std::string store = config.empty() ? cfg_get_value("KESTRO_CERT_DB_FILE", "") : config;
  struct stat status {};
  const bool there = stat(store.c_str(), &status) == 0;
  const bool missing = !there && errno == ENOENT;
  if (there && !S_ISREG(status.st_mode))
    content(std::string(config.empty() ? "the certificate store \"" : "the certificate-store configuration \"") +
            store + "\" is " + node_kind(status.st_mode) + ", not a regular file");
  // A store that is not there yet is an output of the run, which SQLite
  // makes: its path is checked as every output's is.
  std::string refusal;
  if (config.empty() && missing && !rux_check_whole_file_target(store, &refusal, true)) content(refusal);
  // Mail is only recorded: without a spool the password would reach nobody.
  if (gate && m_mail_spool.empty()) usage("give --mail-spool DIR: the one-time password is mailed there");
  if (!m_mail_spool.empty()) ZAV_COMMON::set_email_spool_folder(m_mail_spool);
}

int HOST_CERT_COMMANDS::run_cert_add() {
  const std::vector<uint8_t> cert = read_cert_file(m_file);
  start_cert_store(true);
  KESTRO_CERT_INFO info;
  refuse_bad_input(m_file, [&] { KESTRO_MGR::get_cert_info(cert.data(), CERT_SIZE, "tuskar", info); });
  // The database keeps signed engineering certificates only.
  if (info.name != "ENGINEERING")
    content("certificate \"" + m_file + "\" is " + info.name +
            ", and the database keeps ENGINEERING certificates only");
  if (!info.signed_) content("certificate \"" + m_file + "\" is not signed, and the database keeps signed ones only");
  reading_rows([&] {
    try {
      KESTRO_MGR::add_cert_database(cert.data(), CERT_SIZE, "");
    } catch (const KESTRO_INPUT_REFUSAL& refusal) {
      // The bytes given are the certificate's; a stored row's refusal names
      // its row.
      if (!refusal.source().empty()) throw;
      content(refusal_sentence(m_file, refusal.what(), refusal.reason()));
    }
  });
  // The store says whether it worked: the certificate (or one with the
  // same first block) is there now.
  const std::unique_ptr<uint8_t[]> stored = stored_cert(info.uid, false);
  end_on_failure(stored == nullptr || std::memcmp(stored.get(), cert.data(), _4K_SIZE_) != 0,
                 "certificate " + info.uid + " was not stored");
  return 0;
}

int HOST_CERT_COMMANDS::run_cert_read() {
  const std::string uid = checked_uid(m_uid);
  if (!m_output.empty()) need_extension(m_output, {".cert"}, "output");
  check_run_files(RUN_FILES().input("--cert-db", cert_store_file(m_cert_db, m_settings)).output("-o", m_output));
  start_cert_store(false);
  const std::unique_ptr<uint8_t[]> cert = stored_cert(uid, true);
  end_on_failure(cert == nullptr, "certificate " + uid + " is not stored");
  if (!m_output.empty()) write_file(m_output, std::vector<uint8_t>(cert.get(), cert.get() + CERT_SIZE));
  return 0;
}

int HOST_CERT_COMMANDS::run_cert_delete() {
  const std::string uid = checked_uid(m_uid);
  if (!m_output.empty()) need_extension(m_output, {".cert"}, "output");
  check_run_files(RUN_FILES().input("--cert-db", cert_store_file(m_cert_db, m_settings)).output("-o", m_output));
  start_cert_store(true);
  // Saved before the gate, so a refused deletion still leaves the copy.
  if (!m_output.empty()) {
    const std::unique_ptr<uint8_t[]> cert = stored_cert(uid, false);
    end_on_failure(cert == nullptr, "certificate " + uid + " is not stored");
    write_file(m_output, std::vector<uint8_t>(cert.get(), cert.get() + CERT_SIZE));
  }
  const bool found = reading_rows([&] { return KESTRO_MGR::delete_cert_database(uid, ""); });
  end_on_failure(!found, "certificate " + uid + " is not stored");
  // Found says nothing of the gate or the deletion: the store does.
  const std::unique_ptr<uint8_t[]> still = stored_cert(uid, false);
  end_on_failure(still != nullptr, "certificate " + uid + " is still stored");
  return 0;
}

int HOST_CERT_COMMANDS::run_cert_list() {
  start_cert_store(false);
  KESTRO_MGR::query_cert_database();
  end_on_failure(false, "");
  return 0;
}

int HOST_CERT_COMMANDS::run_zsg_fuse() {
  need_extension(m_file, {".zsg"}, "key chain");
  check_run_files(RUN_FILES().input("file", m_file).output("-o", m_output));
  need_file(m_file);
  uint32_t size = 0;
  uint8_t* bytes = KESTRO_MGR::get_zsg_fuse_info(m_file, size);
  const KESTRO_UNTRACKED_BUFFER fuse(bytes, size, true);
  end_on_failure(fuse.empty(), "\"" + m_file + "\" is no key chain of public keys");
  give_key_bytes(fuse.get(), size, m_output, "fuse");
  return 0;
}

int HOST_CERT_COMMANDS::run_zpk_fuse() {
  need_extension(m_file, {".zpk"}, "key-ladder file");
  check_run_files(RUN_FILES().input("file", m_file).input("--password-file", m_password_file).output("-o", m_output));
  need_file(m_file);
  apply_settings();
  SECRET password;
  read_password(m_password_file, password);
  uint32_t size = 0;
  uint8_t* bytes = KESTRO_MGR::get_zpk_fuse_info(m_file, password.text, size);
  const KESTRO_UNTRACKED_BUFFER key(bytes, size, true);
  password.wipe();
  end_on_failure(key.empty(), "\"" + m_file + "\" gives no root key: a wrong password, or no key-ladder file");
  give_key_bytes(key.get(), size, m_output, "root key");
  return 0;
}

namespace {

// The certificate kinds by their type flags, as the library names them
// (each flag is a value of 1 to 3 in one of the four bytes).
std::string cert_kind_choices() {
  std::vector<std::string> kinds;
  for (uint32_t shift = 0; shift < 32; shift += 8) {
    for (DWORD value = 1; value <= 3; ++value) {
      const DWORD flag = value << shift;
      const std::string name = KESTRO_MGR::get_cert_kind_name(flag);
      if (!name.empty()) kinds.push_back(stl_sprintf("0x%X (%s)", flag, name.c_str()));
    }
  }
  return join(kinds);
}

// What a certificate of `flag` needs besides it, and a family whose
// engineering certificates carry the root-key digest, if any.
void check_cert_fields(const std::string& flag_text, DWORD flag, size_t device_ids, bool challenge,
                       const std::string& family) {
  const std::string kind = KESTRO_MGR::get_cert_kind_name(flag);
  if (kind.empty())
    usage("--flag \"" + gen_shown_words(flag_text) + "\" is no certificate kind: choose " + cert_kind_choices());
  const std::string named = "--flag " + flag_text + " (" + kind + ")";
  // Every kind but DEBUG names the devices it is for.
  if (kind != "DEBUG" && (device_ids == 0 || device_ids > 8)) usage(named + " needs --device-id, 1 to 8 times");
  if ((kind == "DEBUG" || kind == "UNLOCKING") && !challenge) usage(named + " needs --challenge");
  if (KESTRO_COMMON::normalize_family_name(family).empty()) return;
  const std::vector<std::string> digest_families = KESTRO_MGR::get_family_names(true);
  const std::string name = KESTRO_MGR::get_family_name(family);
  if (std::find(digest_families.begin(), digest_families.end(), name) == digest_families.end())
    usage("--family \"" + gen_shown_words(family) +
          "\" must be left out or be a family whose engineering certificates carry its " +
          "root-key digest: " + join(digest_families));
}

}  // namespace

int HOST_CERT_COMMANDS::run_gen_cert() {
  need_extension(m_output, {".cert"}, "output");
  // The library makes a missing folder of the certificate.
  check_run_files(RUN_FILES().output("-o", m_output));
  const std::vector<uint8_t> uid = hex_bytes(m_uid, UID_SIZE, "--uid");
  bool valid = false;
  const DWORD flag = ZAV_COMMON::convert_string_to_dword(m_flag, true, &valid, nullptr, false);
  if (!valid) usage("--flag \"" + gen_shown_words(m_flag) + "\" must be a 32-bit number");
  check_cert_fields(m_flag, flag, m_device_ids.size(), !m_challenge.empty(), m_family);
  std::vector<uint8_t> challenge;
  if (!m_challenge.empty()) challenge = hex_bytes(m_challenge, CHALLENGE_SIZE, "--challenge");
  std::vector<std::vector<uint8_t>> ids;
  std::vector<const uint8_t*> id_pointers;
  for (const std::string& id : m_device_ids) ids.push_back(hex_bytes(id, DEVICE_ID_SIZE, "--device-id"));
  for (const std::vector<uint8_t>& id : ids) id_pointers.push_back(id.data());
  KESTRO_MGR::gen_cert(m_output, uid.data(), UID_SIZE, flag, challenge.empty() ? nullptr : challenge.data(),
                       id_pointers, DEVICE_ID_SIZE, m_family, m_version_flag);
  end_on_failure(false, "");
  written(m_output,
          "unsigned " + KESTRO_MGR::get_cert_kind_name(flag) + " certificate, " + std::to_string(CERT_SIZE) + " bytes");
  return 0;
}
