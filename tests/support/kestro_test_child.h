// Runs a test body in a forked child whose files may not grow past a limit,
// the one way to make a write fail when tests run as root; and readies a
// child that a test interrupts.
#pragma once
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// In a child that a test will interrupt: SIGINT, SIGTERM, SIGHUP and SIGQUIT
// get their default action and are unblocked. A test program started with
// them ignored (a background job of a script ignores SIGINT and SIGQUIT)
// passes that on to its children, and a program that keeps an interrupt
// ignored at its start ignored would never see the test's signal. Call it
// between fork and exec, or before the child installs a handler; true, so
// that a set-up may end with it.
inline bool kestro_default_interrupts() {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    ::signal(signal_number, SIG_DFL);
    sigaddset(&interrupts, signal_number);
  }
  return ::sigprocmask(SIG_UNBLOCK, &interrupts, nullptr) == 0;
}

// Returns the child's exit status: 0 when `body` returned true, 1 when it
// returned false, 100 + the signal number when the child was killed.
template <class F>
int with_file_size_limit(rlim_t limit, F body) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit rl = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    _exit(body() ? 0 : 1);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Runs `body` in a forked child that is killed after `time_limit_s` seconds:
// a limit only a hang reaches. Returns the child's exit status as
// with_file_size_limit does (2 when `body` threw, 100 + SIGALRM for a hang).
template <class F>
int in_forked_child(unsigned time_limit_s, F body) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(time_limit_s);
    int status = 2;
    try {
      status = body() ? 0 : 1;
    } catch (...) {
    }
    _exit(status);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}
