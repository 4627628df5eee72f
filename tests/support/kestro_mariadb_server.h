// A throwaway MariaDB server for the tests of the server certificate store,
// one per test program, and why its cases cannot run when it cannot. Built
// without MariaDB support, the same calls answer that there is no server.
#pragma once
#include <gtest/gtest.h>

#include <string>

#ifdef KESTRO_WITH_MARIADB
#include <fcntl.h>
#include <mysql.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "kestro_test_child.h"
#include "kestro_test_command.h"

inline constexpr char MARIADB_SERVER_PROGRAM[] = "/usr/sbin/mariadbd";
inline constexpr char MARIADB_INSTALLER_PROGRAM[] = "/usr/bin/mariadb-install-db";

// The last lines of a log file, for a failure message ("" when it is empty).
inline std::string log_tail(const std::string& file, size_t lines = 15) {
  std::istringstream in(kestro_read_text(file));
  std::deque<std::string> last;
  for (std::string line; std::getline(in, line);) {
    last.push_back(line);
    if (last.size() > lines) last.pop_front();
  }
  if (last.empty()) return "";
  std::string text = "\n--- last lines of " + file + " ---";
  for (const std::string& line : last) text += "\n" + line;
  return text;
}

// A throwaway MariaDB server: its own folder (data, temporary files, Unix
// socket) made fresh under the test temporary folder, no network port, one
// database and one account with a password. Everything a server writes stays
// in that folder: a starting server deletes the "#sql*" temporary tables it
// finds in its temporary folder, so a shared /tmp lets one server's start
// (or bootstrap) destroy the tables another server is bootstrapping with.
class MARIADB_SERVER {
 public:
  ~MARIADB_SERVER() { stop(); }

  static bool installed() {
    return access(MARIADB_SERVER_PROGRAM, X_OK) == 0 && access(MARIADB_INSTALLER_PROGRAM, X_OK) == 0;
  }

  // "" when it answers, else why not (with the tail of the log that says so).
  std::string start() {
    std::string pattern = testing::TempDir() + "kestro_mariadb_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return "no temporary folder for the server: " + std::string(strerror(errno));
    m_folder = pattern;
    std::filesystem::create_directories(m_folder + "/tmp");
    std::vector<std::string> common = {"--no-defaults", "--datadir=" + m_folder + "/data",
                                       "--tmpdir=" + m_folder + "/tmp", "--innodb-log-file-size=4M",
                                       "--innodb-buffer-pool-size=16M"};
    if (geteuid() == 0) common.push_back("--user=root");
    std::vector<std::string> install = common;
    install.insert(install.end(), {"--auth-root-authentication-method=normal", "--skip-test-db"});
    const KESTRO_COMMAND_RUN installing =
        kestro_run_command(MARIADB_INSTALLER_PROGRAM, install, m_folder + "/install.out", m_folder + "/install.err");
    if (installing.status != 0)
      return "mariadb-install-db failed (status " + std::to_string(installing.status) + ")" +
             log_tail(m_folder + "/install.out") + log_tail(m_folder + "/install.err");
    std::vector<std::string> run = {MARIADB_SERVER_PROGRAM};
    run.insert(run.end(), common.begin(), common.end());
    run.insert(run.end(), {"--socket=" + socket(), "--skip-networking", "--pid-file=" + m_folder + "/server.pid",
                           "--log-error=" + m_folder + "/server.log"});
    m_pid = spawn(run, m_folder + "/server.out");
    if (m_pid < 0) return "the server could not be started: " + std::string(strerror(errno));
    // Ready when the root account answers on the socket.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::string error;
    while (!admin({"CREATE DATABASE kestro", "CREATE USER 'kestro_user'@'localhost' IDENTIFIED BY 'Secret-Pass-42'",
                   "GRANT ALL ON kestro.* TO 'kestro_user'@'localhost'"},
                  error)) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return "the server stopped at start (" + exit_text(status) + ")" + logs();
      }
      if (std::chrono::steady_clock::now() > deadline)
        return "the server did not answer within 120 s (" + error + ")" + logs();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    m_running = true;
    return "";
  }

  bool running() const { return m_running; }
  std::string socket() const { return m_folder + "/server.sock"; }

  // An empty database "kestro" for the next case; "" or why not.
  std::string empty_database() {
    std::string error;
    if (admin({"DROP DATABASE IF EXISTS kestro", "CREATE DATABASE kestro"}, error)) return "";
    return "the server did not empty its database (" + error + ")" + logs();
  }

  // Stops the server; removes its folder unless the start failed (its logs
  // stay for a look).
  void stop() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(m_pid, SIGKILL);
          waitpid(m_pid, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      m_pid = -1;
    }
    if (m_running) {
      std::error_code ignored;
      std::filesystem::remove_all(m_folder, ignored);
      m_folder.clear();
    }
    m_running = false;
  }

 private:
  // Runs statements as root; false with the reason when one fails.
  bool admin(const std::vector<std::string>& statements, std::string& error) const {
    MYSQL* db = mysql_init(nullptr);
    bool done = mysql_real_connect(db, nullptr, "root", "", nullptr, 0, socket().c_str(), 0) != nullptr;
    for (const std::string& statement : statements) done = done && mysql_query(db, statement.c_str()) == 0;
    if (!done) error = mysql_error(db);
    mysql_close(db);
    return done;
  }
  std::string logs() const { return log_tail(m_folder + "/server.out") + log_tail(m_folder + "/server.log"); }
  static std::string exit_text(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
  }
  // The program runs with its output in `log` and ends when the test
  // process does.
  static pid_t spawn(const std::vector<std::string>& arguments, const std::string& log) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    // Stopped with SIGTERM, whatever the test program was started with.
    kestro_default_interrupts();
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string m_folder;
  pid_t m_pid = -1;
  bool m_running = false;
};

// One server for the whole test program: started by the first case that
// needs it (a start that failed is not tried again) and stopped when the
// program ends.
inline MARIADB_SERVER& program_server() {
  static MARIADB_SERVER server;
  return server;
}

// "" when the program's server runs with an empty database, else why not.
inline std::string fresh_mariadb() {
  static std::string start_failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    start_failure = program_server().start();
  }
  if (!program_server().running()) return start_failure;
  return program_server().empty_database();
}

// Why the MariaDB cases cannot run here, or "".
inline std::string mariadb_absent() {
  if (MARIADB_SERVER::installed()) return "";
  return "MariaDB tests skipped: the MariaDB server (package mariadb-server) is not installed";
}
#else
// Without MariaDB support no server is started: the cases skip first.
struct NO_SERVER {
  std::string socket() const { return ""; }
};
inline NO_SERVER& program_server() {
  static NO_SERVER none;
  return none;
}
inline std::string fresh_mariadb() { return "not built with MariaDB support"; }
inline std::string mariadb_absent() { return "MariaDB tests skipped: the library is built without MariaDB support"; }
#endif
