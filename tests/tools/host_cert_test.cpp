// The certificate and key-fuse subcommands of kestro run as a program: the
// database commands on an SQLite file with the console on a pseudo terminal
// (the test types the e-mail name and the password from the spooled mail),
// then the key fuses and unsigned certificates.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kestro_cert_builder.h"
#include "kestro_chain_builder.h"
#include "kestro_scratch_dir.h"
#include "kestro_test_command.h"
#include "kestro_zpk_writer.h"

extern char** environ;

namespace {

using kestro_chain_builder::BYTES;
using kestro_chain_builder::CHAIN;
using kestro_chain_builder::TEST_KEY;

// The private scalar of the key behind the database's "TESTING" family
// (SHA-384 of "kestro engineering certificate database test key"), public on
// purpose.
const char TESTING_KEY[] =
    "D0DA79B2A4784E2D3A8BD0FEFFDCA2E6B6A3B113055CB02D580EB205EF3FD395A278E9FF146DD9F7AA629E10F43D87C8";
const char NAME_PROMPT[] = "Enter the user name of your email address";
const char PASSWORD_PROMPT[] = "Enter password (within 2mins) :";
const char UID[] = "0123456789ABCDEF";

struct TERMINAL_RUN {
  int status;  // -1 when the program did not start or did not end normally
  std::string output;
};

// What to type once the output holds `prompt`.
struct ANSWER {
  std::string prompt;
  std::function<std::string()> text;
};

// Runs kestro with stdin, stdout and stderr on a pseudo terminal that echoes
// what is typed (as a user's terminal does: the gate must turn echo off for
// the password), typing each answer when its prompt has appeared.
TERMINAL_RUN on_terminal(std::vector<std::string> args, const std::vector<ANSWER>& answers) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {-1, "openpty failed"};

  args.insert(args.begin(), KESTRO_HOST_COMMAND);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_adddup2(&actions, slave, fd);
  posix_spawn_file_actions_addclose(&actions, master);
  posix_spawn_file_actions_addclose(&actions, slave);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(slave);
  if (spawned != 0) {
    close(master);
    return {-1, "spawn failed"};
  }

  // Read until the program has gone (the terminal then reads as an error);
  // a program that waits for input nobody types is stopped.
  std::string output;
  size_t answered = 0, searched_from = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  for (;;) {
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid, SIGKILL);
      output += "\n[no answer for the prompt]";
      break;
    }
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 200) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof(buffer));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    output.append(buffer, static_cast<size_t>(n));
    if (answered < answers.size() && output.find(answers[answered].prompt, searched_from) != std::string::npos) {
      searched_from = output.size();
      const std::string typed = answers[answered++].text() + "\n";
      if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) break;
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  // The terminal ends lines with "\r\n".
  std::string text;
  for (char c : output)
    if (c != '\r') text += c;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

class HostCert : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(m_dir / "spool"); }

  std::string path(const std::string& name) const { return (m_dir / name).string(); }
  std::string spool() const { return path("spool"); }

  KESTRO_COMMAND_RUN kestro(const std::vector<std::string>& args) const {
    return kestro_run_command(KESTRO_HOST_COMMAND, args, path("stdout"), path("stderr"));
  }
  // A `cert` subcommand on the test's database and spool.
  std::vector<std::string> cert(std::vector<std::string> args) const {
    args.insert(args.begin(), "cert");
    args.insert(args.end(), {"--cert-db", path("certs.db"), "--mail-spool", spool()});
    return args;
  }

  // Answers to the owner gate: `email`, then the password of the newest
  // spooled mail (or `password` when given).
  std::vector<ANSWER> gate(const std::string& email, const std::string& password = "") const {
    return {{NAME_PROMPT, [email] { return email; }},
            {PASSWORD_PROMPT, [this, password] { return password.empty() ? mailed_password() : password; }}};
  }

  std::vector<std::string> mails() const {
    std::vector<std::string> texts;
    for (const auto& entry : std::filesystem::directory_iterator(spool()))
      texts.push_back(kestro_read_text(entry.path().string()));
    return texts;
  }
  std::string mailed_password() const {
    const std::vector<std::string> texts = mails();
    if (texts.size() != 1) return "no single mail";
    const std::string lead = "Password is \"";
    const size_t start = texts[0].find(lead);
    if (start == std::string::npos) return "no password";
    return texts[0].substr(start + lead.size(), 32);
  }
  void clear_spool() const {
    for (const auto& entry : std::filesystem::directory_iterator(spool())) std::filesystem::remove(entry.path());
  }

  // A signed ENGINEERING certificate of UID 0123456789ABCDEF for the
  // "TESTING" family: its hash area holds the digest of the chain's root
  // (and, with `stray`, a stray word after it, which makes it no family's).
  std::string signed_cert(const std::string& name, BYTE id_seed = 0x10, bool stray = false) const {
    kestro_cert_builder::CERT_PLAN plan;
    plan.family = "";
    plan.ids = {kestro_cert_builder::device_id(id_seed)};
    BYTES bytes = kestro_cert_builder::gen_cert(path("unsigned.cert"), plan);
    const TEST_KEY root("secp384r1", TESTING_KEY), leaf("secp384r1");
    const BYTES xy = root.xy();
    const BYTES digest = kestro_chain_builder::digest(xy.data(), xy.size(), 48);
    std::memcpy(&bytes[0x80], digest.data(), digest.size());
    if (stray) put_dword(&bytes[0x80 + digest.size()], 0xFFFFFFFF);
    kestro_cert_builder::reseal(bytes.data());
    CHAIN chain;
    chain.root(root).public_key(leaf).final_entry(bytes.data());
    kestro_cert_builder::place_chain(bytes.data(), chain.bytes, 3);
    write(name, bytes);
    return path(name);
  }
  void write(const std::string& name, const BYTES& bytes) const {
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static BYTES read_bytes(const std::string& file) { return kestro_cert_builder::read_file(file); }

  // Bytes as the store keeps them: two hexadecimal digits each.
  static std::string hex_digits(const BYTES& bytes) {
    std::string digits;
    for (BYTE b : bytes) {
      const char hex[] = "0123456789ABCDEF";
      digits += hex[b >> 4];
      digits += hex[b & 15];
    }
    return digits;
  }

  // An SQLite store written outside the library, its table without the
  // row checks: {family, uid, user, cert} rows as given. "" or why not.
  static std::string make_store(const std::string& file, const std::vector<std::vector<std::string>>& rows) {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    bool made =
        sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
        sqlite3_exec(db, "CREATE TABLE CERT_TABLE (family TEXT, uid TEXT PRIMARY KEY, user TEXT, cert TEXT)", nullptr,
                     nullptr, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "INSERT INTO CERT_TABLE VALUES (?1, ?2, ?3, ?4)", -1, &insert, nullptr) == SQLITE_OK;
    for (const std::vector<std::string>& row : rows) {
      for (int i = 0; made && i < 4; ++i)
        made = sqlite3_bind_text(insert, i + 1, row[i].c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK;
      made = made && sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    const std::string error = made ? "" : sqlite3_errmsg(db);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return error;
  }

  ScratchDir m_scratch{"kestro_host_cert_"};
  const std::filesystem::path m_dir{m_scratch.path()};
};

std::vector<std::string> with(const std::vector<std::string>& more, std::vector<std::string> args) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The one failure line of a run on the terminal.
void expect_failure_line(const TERMINAL_RUN& r, const std::string& line) {
  EXPECT_TRUE(holds(r.output, "\n" + line + "\n") || r.output.rfind(line + "\n", 0) == 0) << r.output;
}

// Add, list, read and delete on one database, each gate passed on the
// terminal with the mailed password, which never shows on it. On a terminal
// the information lines are results: they print, not as a progress line.
TEST_F(HostCert, AddListReadAndDeleteOnATerminal) {
  const std::string cert_file = signed_cert("eng.cert");

  const TERMINAL_RUN added = on_terminal(cert({"add", cert_file}), gate("first.last"));
  EXPECT_EQ(added.status, 0) << added.output;
  EXPECT_TRUE(holds(added.output, "Successfully add cert")) << added.output;
  const std::vector<std::string> sent = mails();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(holds(sent[0], "Subject: Password to modify Engineering Cert database\n")) << sent[0];
  const std::string password = mailed_password();
  EXPECT_EQ(password.size(), 32u);
  EXPECT_FALSE(holds(added.output, password)) << added.output;

  const TERMINAL_RUN listed = on_terminal(cert({"list"}), {});
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_TRUE(holds(listed.output, " family       |uid                  |user\n")) << listed.output;
  EXPECT_TRUE(holds(listed.output, " TESTING      |0123456789ABCDEF     |first.last\n")) << listed.output;

  // A lower-case UID finds it; -o writes the stored bytes.
  const TERMINAL_RUN read = on_terminal(cert({"read", "0123456789abcdef", "-o", path("copy.cert")}), {});
  EXPECT_EQ(read.status, 0) << read.output;
  EXPECT_TRUE(holds(read.output, "Successfully read cert (family: TESTING, user: first.last)")) << read.output;
  EXPECT_EQ(read_bytes(path("copy.cert")), read_bytes(cert_file));

  clear_spool();
  const TERMINAL_RUN deleted = on_terminal(cert({"delete", UID, "-o", path("saved.cert")}), gate("first.last"));
  EXPECT_EQ(deleted.status, 0) << deleted.output;
  EXPECT_TRUE(holds(deleted.output, "Successfully delete cert")) << deleted.output;
  EXPECT_EQ(read_bytes(path("saved.cert")), read_bytes(cert_file));
  EXPECT_EQ(mails().size(), 1u);

  const TERMINAL_RUN gone = on_terminal(cert({"read", UID}), {});
  EXPECT_EQ(gone.status, 1) << gone.output;
  expect_failure_line(gone, "kestro cert read: certificate 0123456789ABCDEF is not stored");
  const TERMINAL_RUN empty = on_terminal(cert({"list"}), {});
  EXPECT_EQ(empty.status, 0) << empty.output;
  EXPECT_FALSE(holds(empty.output, "TESTING")) << empty.output;
}

// A refused gate, a refused owner or an unknown UID: exit 1 with the
// library's reason as the one failure line, and the store as it was.
TEST_F(HostCert, RefusalsEndWithStatusOne) {
  const std::string cert_file = signed_cert("eng.cert");

  const TERMINAL_RUN wrong = on_terminal(cert({"add", cert_file}), gate("first.last", std::string(32, 'A')));
  EXPECT_EQ(wrong.status, 1) << wrong.output;
  expect_failure_line(wrong, "kestro cert add: Invalid password");
  EXPECT_EQ(on_terminal(cert({"read", UID}), {}).status, 1);

  clear_spool();
  ASSERT_EQ(on_terminal(cert({"add", cert_file}), gate("first.last")).status, 0);
  // The same certificate again: no gate, still stored, success.
  const TERMINAL_RUN again = on_terminal(cert({"add", cert_file}), {});
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_TRUE(holds(again.output, "Duplicated cert. Skip adding")) << again.output;
  // One of the same UID whose first block differs is refused.
  const TERMINAL_RUN other = on_terminal(cert({"add", signed_cert("other.cert", 0x40)}), {});
  EXPECT_EQ(other.status, 1) << other.output;
  expect_failure_line(other,
                      "kestro cert add: Duplicated cert. Skip adding the cert into database, you need to delete the "
                      "exisiting cert first, in order to add a new one");

  // Somebody else may not delete it: the certificate is still stored.
  clear_spool();
  const TERMINAL_RUN stranger = on_terminal(cert({"delete", UID}), gate("some.body"));
  EXPECT_EQ(stranger.status, 1) << stranger.output;
  expect_failure_line(stranger,
                      "kestro cert delete: Engineering cert with UID 0123456789ABCDEF is belong to first.last, you "
                      "(some.body) are not allowed to delete it");
  EXPECT_TRUE(mails().empty());
  EXPECT_EQ(on_terminal(cert({"read", UID}), {}).status, 0);

  const TERMINAL_RUN unknown = on_terminal(cert({"delete", "00000000000000AA"}), {});
  EXPECT_EQ(unknown.status, 1) << unknown.output;
  expect_failure_line(unknown, "kestro cert delete: certificate 00000000000000AA is not stored");
}

// A signed engineering certificate whose root-key digest is no family's is
// the certificate's fault, found before the owner gate: exit 1, one line
// naming it, nothing stored.
TEST_F(HostCert, ACertificateOfNoFamilyIsTheFilesFault) {
  const std::string cert_file = signed_cert("stray.cert", 0x10, true);
  const KESTRO_COMMAND_RUN added = kestro(cert({"add", cert_file}));
  EXPECT_EQ(added.status, 1);
  EXPECT_EQ(added.err, "kestro cert add: Cannot store certificate because root hash does not match any family (in \"" +
                           cert_file + "\")\n");
  EXPECT_TRUE(mails().empty());
  EXPECT_EQ(kestro(cert({"read", UID})).status, 1);
}

// Failures found before any work (status 2) and refusals of the files given
// (status 1), each one line on stderr.
TEST_F(HostCert, UsageAndLibraryFailures) {
  const std::string db = path("certs.db");
  ASSERT_EQ(make_store(db, {}), "");
  const std::string unsigned_cert = path("unsigned_eng.cert");
  kestro_cert_builder::CERT_PLAN plan;
  kestro_cert_builder::gen_cert(unsigned_cert, plan);
  struct CASE {
    std::vector<std::string> args;
    int status;
    std::string line;
  };
  const std::vector<CASE> cases = {
      {{"cert", "read", "0123456789ABCDE", "--cert-db", db},
       2,
       "kestro cert read: UID \"0123456789ABCDE\" must be 16 hexadecimal digits"},
      {{"cert", "delete", "0123456789ABCDEG", "--cert-db", db},
       2,
       "kestro cert delete: UID \"0123456789ABCDEG\" must be 16 hexadecimal digits"},
      {{"cert", "add", unsigned_cert, "--cert-db", db},
       2,
       "kestro cert add: give --mail-spool DIR: the one-time password is mailed there"},
      {{"cert", "add", path("eng.bin"), "--cert-db", db, "--mail-spool", spool()},
       2,
       "kestro cert add: certificate \"" + path("eng.bin") + "\" must have the extension \".cert\""},
      {{"cert", "list", "--set", "KESTRO_CERT_DB_FILE"},
       2,
       "kestro cert list: --set \"KESTRO_CERT_DB_FILE\" must be KEY=VALUE"},
      {{"cert", "add", unsigned_cert, "--cert-db", db, "--mail-spool", spool()},
       1,
       "kestro cert add: certificate \"" + unsigned_cert + "\" is not signed, and the database keeps signed ones only"},
      // No store setting at all, or an empty one: the settings are named as
      // options, before the library is asked.
      {{"cert", "list"},
       2,
       "kestro cert list: no certificate database: give --cert-db FILE or --set KESTRO_CERT_DB_FILE=FILE (an SQLite "
       "file), or --set KESTRO_CERT_DB_MYSQL_CONFIG=FILE (a server configuration file); these are settings of the "
       "run, not environment variables"},
      {{"cert", "read", UID, "--set", "KESTRO_CERT_DB_FILE="}, 2, "kestro cert read: no certificate database: give"},
      // A server setting, overruled by --cert-db for the run.
      {{"cert", "list", "--set", "KESTRO_CERT_DB_MYSQL_CONFIG=" + path("none.cnf"), "--cert-db", db}, 0, ""},
      {{"zsg-fuse", path("k.bin")}, 2, "kestro zsg-fuse: key chain \"" + path("k.bin") + "\" must have the extension"},
      {{"gen-cert", "-o", path("a.cert"), "--uid", "0123", "--flag", "0x100"},
       2,
       "kestro gen-cert: --uid \"0123\" must be 16 hexadecimal digits"},
      {{"gen-cert", "-o", path("a.cert"), "--uid", UID, "--flag", "ENGINEERING"},
       2,
       "kestro gen-cert: --flag \"ENGINEERING\" must be a 32-bit number"},
  };
  for (const CASE& c : cases) {
    const KESTRO_COMMAND_RUN r = kestro(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << r.err;
    if (c.line.empty()) {
      EXPECT_EQ(r.err, "") << c.args[1];
    } else {
      EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
  }
  EXPECT_TRUE(mails().empty());
}

// The store's keys are settings of the run: exported as environment
// variables they are not read, and the refusal says how to give them.
TEST_F(HostCert, StoreExportedAsEnvironmentIsRefused) {
  const std::string db = path("exported.db");
  ASSERT_EQ(setenv("KESTRO_CERT_DB_FILE", db.c_str(), 1), 0);
  const KESTRO_COMMAND_RUN r = kestro({"cert", "list"});
  unsetenv("KESTRO_CERT_DB_FILE");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err.rfind("kestro cert list: no certificate database: give --cert-db FILE", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(db));
}

// `cert list` and `cert read` never make or change the store: a missing
// file, or a file that is no certificate store, is refused (exit 1, the file
// named) and left as it was.
TEST_F(HostCert, ReadsNeverWriteTheStore) {
  const std::string one_byte = path("one.db"), missing = path("missing.db");
  write("one.db", BYTES{'x'});
  struct CASE {
    std::string file;
    std::string reason;
  };
  for (const CASE& c : {CASE{one_byte, "file is not a database"}, CASE{missing, "unable to open database file"}}) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"list"}, {"read", UID}}) {
      SCOPED_TRACE(c.file + " " + args[0]);
      std::vector<std::string> command = {"cert"};
      command.insert(command.end(), args.begin(), args.end());
      command.insert(command.end(), {"--cert-db", c.file});
      const KESTRO_COMMAND_RUN r = kestro(command);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "kestro cert " + args[0] + ": Cannot open certificate database (SQLite file " + c.file +
                           "): " + c.reason + "\n");
    }
  }
  EXPECT_EQ(read_bytes(one_byte), BYTES{'x'});
  EXPECT_FALSE(std::filesystem::exists(missing));
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir)) files += entry.is_regular_file();
  EXPECT_EQ(files, 3u);  // one.db, stdout, stderr
}

// Rows written into the store by something else: one that breaks the row
// rules is refused as that row (exit 1, its UID named), and stored texts are
// shown escaped, one row per line, whatever they hold.
TEST_F(HostCert, StoredRowsAreCheckedAndShownEscaped) {
  const std::string db = path("crafted.db");
  const BYTES cert = read_bytes(signed_cert("eng.cert"));
  const std::string digits = hex_digits(cert);
  const std::string forged = "evil\n TESTING      |FFFFFFFFFFFFFFFF     |forged\x1b[2J";
  ASSERT_EQ(make_store(db, {{"BOGUS", "1111111111111111", "a.b", digits}, {"TESTING", UID, forged, digits}}), "");

  // A deletion reads the row first, with or without a copy of it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"read"},
                                               {"delete", "--mail-spool", spool()},
                                               {"delete", "--mail-spool", spool(), "-o", path("saved.cert")}}) {
    SCOPED_TRACE(args.size());
    std::vector<std::string> command = {"cert", args[0], "1111111111111111", "--cert-db", db};
    command.insert(command.end(), args.begin() + 1, args.end());
    const KESTRO_COMMAND_RUN bad = kestro(command);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "kestro cert " + args[0] + ": row 1111111111111111 of SQLite file " + db +
                           " breaks the store's row rules (words.at(0) == \"TESTING\" || words.at(0) == \"TUSKAR\")\n");
  }
  EXPECT_FALSE(std::filesystem::exists(path("saved.cert")));
  EXPECT_TRUE(mails().empty());

  const std::string shown = "evil\\x0A TESTING      |FFFFFFFFFFFFFFFF     |forged\\x1B[2J";
  const KESTRO_COMMAND_RUN listed = kestro({"cert", "list", "--cert-db", db});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, " family       |uid                  |user\n" + std::string(71, '-') +
                            "\n TESTING      |0123456789ABCDEF     |" + shown +
                            "\n BOGUS        |1111111111111111     |a.b\n");
  const KESTRO_COMMAND_RUN read = kestro({"cert", "read", UID, "--cert-db", db, "-o", path("copy.cert")});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "  Successfully read cert (family: TESTING, user: " + shown + ")\n");
  EXPECT_EQ(read_bytes(path("copy.cert")), cert);
}

// A read that fails prints no result: not the library's "Cert not found",
// nor its line of success, which comes before it finds that the row holds
// the certificate of another UID.
TEST_F(HostCert, FailedReadsPrintNoResult) {
  const std::string db = path("moved.db");
  const std::string moved = "2222222222222222", absent = "3333333333333333";
  ASSERT_EQ(make_store(db, {{"TESTING", moved, "a.b", hex_digits(read_bytes(signed_cert("eng.cert")))}}), "");
  const std::pair<std::string, std::string> cases[] = {
      {moved, "row " + moved + " of SQLite file " + db +
                  " breaks the store's row rules (Certificate corrupted (UID -> " + moved +
                  "): Data in cert shows UID of " + UID + ")"},
      {absent, "certificate " + absent + " is not stored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const KESTRO_COMMAND_RUN r = kestro({"cert", "read", c.first, "--cert-db", db, "-o", path("copy.cert")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kestro cert read: " + c.second + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(path("copy.cert")));
}

// The root-key digest of a key chain, on stdout or whole into a file; no
// fuse bytes from a chain that ends with a final entry.
TEST_F(HostCert, ZsgFuse) {
  const TEST_KEY root("secp384r1"), leaf("secp384r1");
  CHAIN chain;
  chain.root(root).public_key(leaf);
  write("p384.zsg", chain.bytes);
  const BYTES xy = root.xy();
  const BYTES expected = kestro_chain_builder::digest(xy.data(), xy.size(), 48);

  const KESTRO_COMMAND_RUN shown = kestro({"zsg-fuse", path("p384.zsg"), "--quiet"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  std::string hex;
  for (BYTE b : expected) {
    char digits[3];
    std::snprintf(digits, sizeof(digits), "%02X", b);
    hex += digits;
  }
  EXPECT_EQ(shown.out, hex + "\n");

  const KESTRO_COMMAND_RUN written = kestro({"zsg-fuse", path("p384.zsg"), "-o", path("fuse.bin")});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(read_bytes(path("fuse.bin")), expected);

  CHAIN ended;
  const BYTES block(4096, 0x5A);
  ended.root(root).public_key(leaf).final_entry(block.data());
  write("ended.zsg", ended.bytes);
  const KESTRO_COMMAND_RUN none = kestro({"zsg-fuse", path("ended.zsg"), "-o", path("none.bin"), "--quiet"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "kestro zsg-fuse: \"" + path("ended.zsg") + "\" is no key chain of public keys\n");
  EXPECT_FALSE(std::filesystem::exists(path("none.bin")));
}

// The root key of a key-ladder file opened with the password from a file
// (its line end is no part of it); the key file is the owner's only.
TEST_F(HostCert, ZpkFuse) {
  // Two PBKDF2 rounds instead of the library's default, set for each run.
  kestro_zpk_writer::ZPK z;
  const std::vector<std::string> rounds = {"--set", "zav_common_integer_2=2"};
  kestro_zpk_writer::write(path("ladder.zpk"), kestro_zpk_writer::image(z));
  std::ofstream(path("password.txt")) << z.password << "\n";
  std::ofstream(path("wrong.txt")) << "wrong horse battery\n";

  const KESTRO_COMMAND_RUN shown =
      kestro(with(rounds, {"zpk-fuse", path("ladder.zpk"), "--password-file", path("password.txt"), "--quiet"}));
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, std::string(64, '2') + "\n");

  const KESTRO_COMMAND_RUN written = kestro(
      with(rounds, {"zpk-fuse", path("ladder.zpk"), "--password-file", path("password.txt"), "-o", path("root.key")}));
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(read_bytes(path("root.key")), z.root);
  EXPECT_EQ(std::filesystem::status(path("root.key")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const KESTRO_COMMAND_RUN wrong = kestro(
      with(rounds, {"zpk-fuse", path("ladder.zpk"), "--password-file", path("wrong.txt"), "-o", path("none.key")}));
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "kestro zpk-fuse: \"" + path("ladder.zpk") +
                           "\" gives no root key: a wrong password, or no key-ladder file\n");
  EXPECT_FALSE(std::filesystem::exists(path("none.key")));
  // The password has no place on the command line.
  EXPECT_EQ(kestro({"zpk-fuse", path("ladder.zpk"), "--password", z.password}).status, 2);
}

// Key bytes written over an existing file that all may read leave a file
// only its owner may read: the old file's mode is not kept for them.
TEST_F(HostCert, KeyFilesAreTheOwnersWhateverTheyReplace) {
  const TEST_KEY root("secp384r1"), leaf("secp384r1");
  CHAIN chain;
  chain.root(root).public_key(leaf);
  write("p384.zsg", chain.bytes);
  kestro_zpk_writer::ZPK z;
  kestro_zpk_writer::write(path("ladder.zpk"), kestro_zpk_writer::image(z));
  std::ofstream(path("password.txt")) << z.password << "\n";
  const std::vector<std::vector<std::string>> runs = {
      {"zsg-fuse", path("p384.zsg"), "-o", path("key.bin")},
      {"zpk-fuse", path("ladder.zpk"), "--password-file", path("password.txt"), "-o", path("key.bin"), "--set",
       "zav_common_integer_2=2"},
  };
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[0]);
    std::ofstream(path("key.bin")) << "old";
    ASSERT_EQ(::chmod(path("key.bin").c_str(), 0644), 0);
    const KESTRO_COMMAND_RUN r = kestro(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_bytes(path("key.bin")), BYTES({'o', 'l', 'd'}));
    EXPECT_EQ(std::filesystem::status(path("key.bin")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

// An unsigned certificate from the command line's fields; an unsupported
// flag is refused before any file is made.
TEST_F(HostCert, GenCert) {
  const std::string id(64, 'A');
  const KESTRO_COMMAND_RUN made = kestro({"gen-cert", "-o", path("made/eng.cert"), "--uid", UID, "--flag", "0x100",
                                          "--device-id", id, "--family", "tuskar"});
  EXPECT_EQ(made.status, 0) << made.err;
  const BYTES bytes = read_bytes(path("made/eng.cert"));
  ASSERT_EQ(bytes.size(), 8192u);
  EXPECT_EQ(get_dword(&bytes[0x24]), 0x100u);
  EXPECT_EQ(get_dword(&bytes[0x28]), 1u);
  EXPECT_EQ(BYTES(bytes.begin() + 0x40, bytes.begin() + 0x48), BYTES({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
  EXPECT_EQ(BYTES(bytes.begin() + 0x100, bytes.begin() + 0x120), BYTES(32, 0xAA));

  const KESTRO_COMMAND_RUN refused =
      kestro({"gen-cert", "-o", path("refused.cert"), "--uid", UID, "--flag", "0x4000000", "--device-id", id});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "kestro gen-cert: --flag \"0x4000000\" is no certificate kind: choose 0x1 (RMA), 0x2 (RMA), 0x3 (RMA), "
            "0x100 (ENGINEERING), 0x10000 (UNLOCKING), 0x1000000 (DEBUG), 0x2000000 (DEBUG), 0x3000000 (DEBUG)\n");
  EXPECT_FALSE(std::filesystem::exists(path("refused.cert")));
}

}  // namespace
