// The host's key-fuse and certificate subcommands: `cert add|read|delete|list`
// (the engineering-certificate database behind its owner gate), `zsg-fuse`,
// `zpk-fuse` and `gen-cert`.
#pragma once
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

class HOST_CERT_COMMANDS {
 public:
  // Adds the subcommands to `app`.
  explicit HOST_CERT_COMMANDS(CLI::App& app);
  HOST_CERT_COMMANDS(const HOST_CERT_COMMANDS&) = delete;
  HOST_CERT_COMMANDS& operator=(const HOST_CERT_COMMANDS&) = delete;

  // True when the command line chose one of them.
  bool chosen() const;
  // Runs the chosen one after parsing: 0, or a failure thrown as
  // kestro_host::HOST_FAILURE (library errors as their own exceptions).
  // `verbose` shows the library's information lines that are no result (on
  // stderr); `quiet` drops its warnings and the line naming a written file.
  int run(bool quiet, bool verbose);

 private:
  int run_cert_add();
  int run_cert_read();
  int run_cert_delete();
  int run_cert_list();
  int run_zsg_fuse();
  int run_zpk_fuse();
  int run_gen_cert();
  // --set; `more` ends its help.
  void add_settings_option(CLI::App& subcommand, const std::string& more);
  void apply_settings();
  void start_cert_store(bool gate);

  CLI::App* m_cert = nullptr;
  CLI::App* m_cert_add = nullptr;
  CLI::App* m_cert_read = nullptr;
  CLI::App* m_cert_delete = nullptr;
  CLI::App* m_cert_list = nullptr;
  CLI::App* m_zsg_fuse = nullptr;
  CLI::App* m_zpk_fuse = nullptr;
  CLI::App* m_gen_cert = nullptr;

  // cert: the store, settings for the run and the mail spool.
  std::string m_cert_db;
  std::vector<std::string> m_settings;
  std::string m_mail_spool;
  std::string m_file;  // cert add
  std::string m_uid;   // cert read, cert delete, gen-cert
  std::string m_output;
  // zpk-fuse
  std::string m_password_file;
  // gen-cert
  std::string m_flag;
  std::string m_challenge;
  std::vector<std::string> m_device_ids;
  std::string m_family;
  bool m_version_flag = false;
};
