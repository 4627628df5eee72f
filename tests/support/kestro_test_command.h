// Runs a program of the build as a test's child process: its exit status and
// what it wrote to stdout and stderr.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kestro_test_child.h"

extern char** environ;

struct KESTRO_COMMAND_RUN {
  int status;  // -1 when the program did not start or did not exit normally
  std::string out;
  std::string err;
};

inline std::string kestro_read_text(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `out_file` and `err_file` receive the two streams (and are read back).
inline KESTRO_COMMAND_RUN kestro_run_command(const std::string& program, std::vector<std::string> args,
                                             const std::string& out_file, const std::string& err_file) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, "", ""};
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, kestro_read_text(out_file), kestro_read_text(err_file)};
}

// The program started in a forked child that runs `setup` (a limit, another
// user, a signal's disposition) before the program starts, its output and
// errors into the two files; `setup` returning false ends the child with
// 126. The interrupts start with their default action (a test may send
// one), unless `setup` sets another. The child's process id, or -1.
inline pid_t kestro_start_command_set_up(const std::string& program, std::vector<std::string> args,
                                         const std::string& out_file, const std::string& err_file,
                                         const std::function<bool()>& setup) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out_fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out_fd < 0 || err_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 || !kestro_default_interrupts() ||
        !setup())
      _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The same, run to its end. `signal`, when given, receives the signal that
// ended the program, or 0.
inline KESTRO_COMMAND_RUN kestro_run_command_set_up(const std::string& program, std::vector<std::string> args,
                                                    const std::string& out_file, const std::string& err_file,
                                                    const std::function<bool()>& setup, int* signal = nullptr) {
  const pid_t pid = kestro_start_command_set_up(program, std::move(args), out_file, err_file, setup);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return {-1, "", ""};
  if (signal != nullptr) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, kestro_read_text(out_file), kestro_read_text(err_file)};
}
