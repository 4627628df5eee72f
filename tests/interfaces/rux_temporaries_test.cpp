// The interrupt handler and its holds: a hold opened inside a hold of the
// same thread does not hold an interrupt up, the wait for holds is bounded,
// and a forked child never removes its parent's temporaries. Each case runs
// in a child process that the signal ends; threads meet through pipes.
#include "rux_temporaries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestro_scratch_dir.h"
#include "kestro_test_child.h"
#include "rux_gen.h"

namespace {

// A wait for holds that no case reaches: a handler that waits it out keeps
// the child until its alarm ends it with SIGALRM.
constexpr unsigned UNREACHED_WAIT_MS = 3600 * 1000;

// One-byte messages between threads and processes.
class PIPE {
 public:
  PIPE() {
    if (::pipe(m_fds) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
  }
  ~PIPE() {
    for (const int fd : m_fds) ::close(fd);
  }
  PIPE(const PIPE&) = delete;
  PIPE& operator=(const PIPE&) = delete;
  // Once no writer is left, take() gives 0 rather than wait.
  void close_writing() {
    ::close(m_fds[1]);
    m_fds[1] = -1;
  }
  void put(char c) const {
    while (::write(m_fds[1], &c, 1) < 0 && errno == EINTR) {
    }
  }
  // The next byte; blocks until one comes (a handler that returns does not
  // end the wait).
  char take() const {
    char c = 0;
    while (::read(m_fds[0], &c, 1) < 0 && errno == EINTR) {
    }
    return c;
  }

 private:
  int m_fds[2] = {-1, -1};
};

// Runs `body` in a forked child that takes the handler, which waits for
// holds up to `hold_wait_ms`; the child's wait status.
template <class F>
int run_under_handler(unsigned hold_wait_ms, F body) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(120);
    // An interrupt ignored at the start (a run under nohup, a background
    // job) is one the handler leaves alone.
    kestro_default_interrupts();
    rux_remove_temporaries_on_interrupt(hold_wait_ms);
    body();
    _exit(0);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

// Records `path` in its folder's descriptor and makes the file, as a writer
// does, inside a hold of its own (nested when the caller holds already). The
// descriptor stays open: the name is never forgotten here.
void make_recorded(const std::string& path) {
  const size_t slash = path.rfind('/');
  const int folder = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const std::string name = path.substr(slash + 1);
  const int slot = rux_temporary_reserve(name.size());
  const RUX_INTERRUPT_HOLD hold;
  if (!rux_temporary_record_at(slot, folder, name.c_str())) _exit(9);
  ::close(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
}

bool present(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Whether thread `tid` of this process is in a timed sleep. A thread that
// sleeps nowhere else does so only in the handler's wait for holds, which
// starts once the handler has taken the end of the process on itself.
bool in_timed_sleep(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  status >> number;
  return status && (number == SYS_clock_nanosleep || number == SYS_nanosleep);
}

// Where the interrupt lands while a thread is inside its outer hold.
enum class LANDING {
  // On another thread, whose handler then waits for the hold: the nested
  // holds open once it waits.
  OTHER_THREAD,
  // On the holding thread, which keeps it blocked until the outer hold ends.
  HOLDING_THREAD,
  // On the holding thread, which code inside the hold let it through to.
  LET_THROUGH,
  // The same on a thread that blocked it before the hold: the mask the hold
  // gives back blocks it again.
  LET_THROUGH_BLOCKED_BEFORE,
};

class Temporaries : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return m_scratch.path() + "/" + name; }
  ScratchDir m_scratch{"temporaries_"};
};

// An interrupt that lands inside a hold is acted on when the outermost hold
// ends, though holds nested in it open after the signal came: the handler's
// bound is out of reach, so only the end of the holds lets it act, and the
// files are still there just before. On the holding thread it acts as the
// outer hold ends, before the thread goes on, even when that thread's own
// mask blocked the signal before the hold.
TEST_F(Temporaries, AnInterruptInsideNestedHoldsActsAsTheOuterHoldEnds) {
  for (const LANDING landing :
       {LANDING::OTHER_THREAD, LANDING::HOLDING_THREAD, LANDING::LET_THROUGH, LANDING::LET_THROUGH_BLOCKED_BEFORE}) {
    SCOPED_TRACE(static_cast<int>(landing));
    const std::string outer = path("outer.tmp");
    const std::string inner = path("inner.tmp");
    const int status = run_under_handler(UNREACHED_WAIT_MS, [&] {
      const pthread_t main_thread = pthread_self();
      const pid_t main_tid = gettid();
      std::thread holder([&] {
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        if (landing == LANDING::LET_THROUGH_BLOCKED_BEFORE) pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
        {
          const RUX_INTERRUPT_HOLD hold;
          make_recorded(outer);
          if (landing == LANDING::OTHER_THREAD) {
            // The nested holds below open once the handler waits for this one.
            pthread_kill(main_thread, SIGINT);
            while (!in_timed_sleep(main_tid)) sched_yield();
          } else {
            if (landing == LANDING::LET_THROUGH || landing == LANDING::LET_THROUGH_BLOCKED_BEFORE)
              pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
            // Blocked, or taken by the handler here and kept.
            ::raise(SIGINT);
          }
          make_recorded(inner);
          { const RUX_INTERRUPT_HOLD nested; }
          if (!present(outer) || !present(inner)) _exit(3);
        }
        if (landing != LANDING::OTHER_THREAD) _exit(4);
        for (;;) ::pause();
      });
      holder.join();
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << std::hex << status;
    EXPECT_FALSE(present(outer));
    EXPECT_FALSE(present(inner));
  }
}

// A hold that never ends (its thread stuck) holds the handler up only until
// its bound passes: the temporaries recorded then are removed and the
// signal ends the process.
TEST_F(Temporaries, AHoldThatNeverEndsHoldsTheHandlerUpToItsBound) {
  const std::string stuck = path("stuck.tmp");
  const int status = run_under_handler(50, [&] {
    PIPE held, never;
    std::thread holder([&] {
      const RUX_INTERRUPT_HOLD hold;
      make_recorded(stuck);
      held.put('h');
      never.take();
    });
    held.take();
    ::raise(SIGINT);
    _exit(4);
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << std::hex << status;
  EXPECT_FALSE(present(stuck));
}

// A table far larger than any set a run writes, of short names and of long
// ones in slots reserved for them: the handler removes every recorded file,
// wherever its slot is. A slot takes no name longer than it was reserved
// for, and none longer than a folder takes.
TEST_F(Temporaries, ATableOfManyAndOfLongNamesIsRemovedWhole) {
  constexpr int SLOTS = 70000;
  const std::string long_name(NAME_MAX, 'l');
  const auto made_name = [](int n) { return ".wf1_" + std::to_string(n) + ".tmp"; };
  const int status = run_under_handler(UNREACHED_WAIT_MS, [&] {
    const int folder = ::open(m_scratch.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int n = 0; n < SLOTS; ++n) {
      const int slot = rux_temporary_reserve();
      if (slot < 0) _exit(5);
      const RUX_INTERRUPT_HOLD hold;
      if (!rux_temporary_record_at(slot, folder, made_name(n).c_str())) _exit(6);
      // A file for a few of them, the last included; the others are names
      // whose files are gone already.
      if (n % 10000 == 0 || n == SLOTS - 1)
        ::close(::openat(folder, made_name(n).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    }
    const int short_slot = rux_temporary_reserve();
    const int long_slot = rux_temporary_reserve(long_name.size());
    const std::string too_long(NAME_MAX + 1, 'x');
    const std::string just_too_long_for_a_slot(48, 's');
    if (rux_temporary_record_at(short_slot, folder, just_too_long_for_a_slot.c_str())) _exit(7);
    if (!rux_temporary_record_at(short_slot, folder, just_too_long_for_a_slot.substr(1).c_str())) _exit(7);
    if (rux_temporary_record_at(long_slot, folder, too_long.c_str())) _exit(8);
    {
      const RUX_INTERRUPT_HOLD hold;
      if (!rux_temporary_record_at(long_slot, folder, long_name.c_str())) _exit(8);
      ::close(::openat(folder, long_name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    }
    ::raise(SIGINT);
    _exit(4);
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << std::hex << status;
  for (int n = 0; n < SLOTS; n += 10000) EXPECT_FALSE(present(path(made_name(n)))) << n;
  EXPECT_FALSE(present(path(made_name(SLOTS - 1))));
  EXPECT_FALSE(present(path(long_name)));
}

// What the caller set for SIGINT inside a hold.
enum class DISPOSITION { IGNORED, OWN_HANDLER };

volatile sig_atomic_t g_own_handler_ran = 0;
void own_handler(int) { g_own_handler_ran = g_own_handler_ran + 1; }

// A disposition that code inside a hold sets for an interrupt holds when
// the hold ends, whether the signal came before the change (taken by the
// handler and kept) or after it (blocked by the hold): an ignored signal is
// dropped, a handler of the caller's runs once, and the process goes on with
// its temporaries still there.
TEST_F(Temporaries, ADispositionSetInsideAHoldHolds) {
  for (const DISPOSITION disposition : {DISPOSITION::IGNORED, DISPOSITION::OWN_HANDLER}) {
    for (const bool kept_first : {true, false}) {
      SCOPED_TRACE(testing::Message() << "own handler " << (disposition == DISPOSITION::OWN_HANDLER)
                                      << ", signal kept before the change " << kept_first);
      const std::string made = path("made.tmp");
      const int status = run_under_handler(UNREACHED_WAIT_MS, [&] {
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        const auto change = [&] {
          struct sigaction action {};
          action.sa_handler = disposition == DISPOSITION::IGNORED ? SIG_IGN : own_handler;
          sigemptyset(&action.sa_mask);
          ::sigaction(SIGINT, &action, nullptr);
        };
        {
          const RUX_INTERRUPT_HOLD hold;
          make_recorded(made);
          if (kept_first) {
            // Let through to the handler, which keeps it for the hold's end.
            pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
            ::raise(SIGINT);
            change();
          } else {
            change();
            ::raise(SIGINT);
          }
          if (g_own_handler_ran != 0) _exit(5);
        }
        // On its only thread, the signal the hold let go has come by now.
        const int expected = disposition == DISPOSITION::OWN_HANDLER ? 1 : 0;
        if (g_own_handler_ran != expected) _exit(6);
        if (!present(made)) _exit(3);
        _exit(0);
      });
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
      EXPECT_TRUE(present(made));
      ::unlink(made.c_str());
    }
  }
}

// What code inside a hold sets for a kept signal, after it was kept.
enum class SET_INSIDE {
  NOTHING,
  DEFAULT,
  IGNORED,
  // Ignored for a spell, then the default again, all inside the hold.
  IGNORED_THEN_DEFAULT,
  // Ignored inside the hold; this handler again once the hold is over.
  IGNORED_THEN_HANDLER_AFTER,
  OWN_HANDLER,
  // The same three set through sigaction with SA_SIGINFO, where the default
  // and ignoring are values of sa_sigaction.
  DEFAULT_SIGINFO,
  IGNORED_SIGINFO,
  OWN_SIGINFO_HANDLER,
};

struct KEPT {
  int signal_number;
  SET_INSIDE set_inside;
};

struct KEPT_CASE {
  const char* what;
  // In the order they come.
  std::vector<KEPT> kept;
  // The signal that ends the process with nothing left, or 0: the process
  // goes on with its temporary.
  int ends_by;
};

volatile sig_atomic_t g_own_handler_runs[NSIG] = {};
void count_own_handler(int signal_number) { g_own_handler_runs[signal_number] = g_own_handler_runs[signal_number] + 1; }

void set_action(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

void count_own_siginfo_handler(int signal_number, siginfo_t*, void*) { count_own_handler(signal_number); }

// `handler` set with SA_SIGINFO.
void set_siginfo_action(int signal_number, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

// SIG_DFL or SIG_IGN set with SA_SIGINFO: sa_sigaction shares its place with
// sa_handler, so it then holds the same value.
void set_siginfo_value(int signal_number, void (*value)(int)) {
  struct sigaction action {};
  action.sa_handler = value;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

// Every signal kept in a hold is acted on as its hold ends, by its action
// then, in the order they came: this handler's or the default's ends the
// process with the temporaries removed, an ignored one is dropped, and one
// with the caller's own handler is sent again. Each signal is let through to
// the handler, which keeps it, before its action is changed.
TEST_F(Temporaries, EveryKeptSignalIsActedOnByItsActionAtTheHoldsEnd) {
  const KEPT_CASE cases[] = {
      {"SIGTERM then SIGINT, SIGINT ignored", {{SIGTERM, SET_INSIDE::NOTHING}, {SIGINT, SET_INSIDE::IGNORED}}, SIGTERM},
      {"SIGINT ignored, then SIGTERM", {{SIGINT, SET_INSIDE::IGNORED}, {SIGTERM, SET_INSIDE::NOTHING}}, SIGTERM},
      {"set to the default", {{SIGINT, SET_INSIDE::DEFAULT}}, SIGINT},
      {"ignored, then the default", {{SIGTERM, SET_INSIDE::IGNORED_THEN_DEFAULT}}, SIGTERM},
      {"ignored", {{SIGINT, SET_INSIDE::IGNORED}}, 0},
      {"ignored at the end, handled after it", {{SIGHUP, SET_INSIDE::IGNORED_THEN_HANDLER_AFTER}}, 0},
      {"the caller's own handler", {{SIGINT, SET_INSIDE::OWN_HANDLER}}, 0},
      {"own handler and ignored", {{SIGTERM, SET_INSIDE::OWN_HANDLER}, {SIGINT, SET_INSIDE::IGNORED}}, 0},
      // By the order they came, not by number (SIGHUP is 1).
      {"SIGTERM then SIGHUP", {{SIGTERM, SET_INSIDE::NOTHING}, {SIGHUP, SET_INSIDE::NOTHING}}, SIGTERM},
      {"own handler, then the default",
       {{SIGINT, SET_INSIDE::OWN_HANDLER}, {SIGHUP, SET_INSIDE::DEFAULT}, {SIGTERM, SET_INSIDE::NOTHING}},
       SIGHUP},
      {"set to the default with SA_SIGINFO", {{SIGINT, SET_INSIDE::DEFAULT_SIGINFO}}, SIGINT},
      {"ignored with SA_SIGINFO, then SIGTERM",
       {{SIGHUP, SET_INSIDE::IGNORED_SIGINFO}, {SIGTERM, SET_INSIDE::DEFAULT_SIGINFO}},
       SIGTERM},
      {"ignored with SA_SIGINFO", {{SIGHUP, SET_INSIDE::IGNORED_SIGINFO}}, 0},
      {"the caller's own handler with SA_SIGINFO", {{SIGTERM, SET_INSIDE::OWN_SIGINFO_HANDLER}}, 0},
  };
  for (const KEPT_CASE& kept_case : cases) {
    SCOPED_TRACE(kept_case.what);
    const std::string made = path("made.tmp");
    const int status = run_under_handler(UNREACHED_WAIT_MS, [&] {
      // The handler's action, the same for every interrupt.
      struct sigaction handler_before {};
      ::sigaction(SIGINT, nullptr, &handler_before);
      {
        const RUX_INTERRUPT_HOLD hold;
        make_recorded(made);
        for (const KEPT& kept : kept_case.kept) {
          sigset_t one;
          sigemptyset(&one);
          sigaddset(&one, kept.signal_number);
          // Taken by the handler on this thread and kept; blocked again so
          // that a change of its action below cannot let it through twice.
          pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
          ::raise(kept.signal_number);
          pthread_sigmask(SIG_BLOCK, &one, nullptr);
          switch (kept.set_inside) {
            case SET_INSIDE::NOTHING:
              break;
            case SET_INSIDE::DEFAULT:
              set_action(kept.signal_number, SIG_DFL);
              break;
            case SET_INSIDE::IGNORED:
            case SET_INSIDE::IGNORED_THEN_HANDLER_AFTER:
              set_action(kept.signal_number, SIG_IGN);
              break;
            case SET_INSIDE::IGNORED_THEN_DEFAULT:
              set_action(kept.signal_number, SIG_IGN);
              set_action(kept.signal_number, SIG_DFL);
              break;
            case SET_INSIDE::OWN_HANDLER:
              set_action(kept.signal_number, count_own_handler);
              break;
            case SET_INSIDE::DEFAULT_SIGINFO:
              set_siginfo_value(kept.signal_number, SIG_DFL);
              break;
            case SET_INSIDE::IGNORED_SIGINFO:
              set_siginfo_value(kept.signal_number, SIG_IGN);
              break;
            case SET_INSIDE::OWN_SIGINFO_HANDLER:
              set_siginfo_action(kept.signal_number, count_own_siginfo_handler);
              break;
          }
        }
        if (!present(made)) _exit(3);
      }
      for (const KEPT& kept : kept_case.kept) {
        if (kept.set_inside == SET_INSIDE::IGNORED_THEN_HANDLER_AFTER)
          ::sigaction(kept.signal_number, &handler_before, nullptr);
        // On its only thread, a signal sent again has come by now, once.
        const int runs =
            kept.set_inside == SET_INSIDE::OWN_HANDLER || kept.set_inside == SET_INSIDE::OWN_SIGINFO_HANDLER ? 1 : 0;
        if (g_own_handler_runs[kept.signal_number] != runs) _exit(6);
      }
      if (!present(made)) _exit(3);
      _exit(0);
    });
    if (kept_case.ends_by != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == kept_case.ends_by) << std::hex << status;
      EXPECT_FALSE(present(made));
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
      EXPECT_TRUE(present(made));
    }
    ::unlink(made.c_str());
  }
}

// The table takes 1,048,576 temporaries and no more; a slot given back is
// the next one taken, and the handler finds a name there, at the table's end.
TEST_F(Temporaries, TheTableHoldsItsLimitAndHandsBackAFreedSlot) {
  constexpr int LIMIT = 1048576;
  const std::string last = path("last.tmp");
  const int status = run_under_handler(UNREACHED_WAIT_MS, [&] {
    int reserved = 0;
    int highest = -1;
    for (int slot = rux_temporary_reserve(); slot >= 0; slot = rux_temporary_reserve()) {
      ++reserved;
      highest = slot > highest ? slot : highest;
    }
    if (reserved != LIMIT || highest != LIMIT - 1) _exit(5);
    rux_temporary_release(LIMIT / 3);
    if (rux_temporary_reserve() != LIMIT / 3 || rux_temporary_reserve() != -1) _exit(6);
    rux_temporary_release(highest);
    const int slot = rux_temporary_reserve();
    if (slot != highest) _exit(7);
    const int folder = ::open(m_scratch.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    {
      const RUX_INTERRUPT_HOLD hold;
      if (!rux_temporary_record_at(slot, folder, "last.tmp")) _exit(8);
      ::close(::openat(folder, "last.tmp", O_WRONLY | O_CREAT | O_EXCL, 0600));
    }
    ::raise(SIGINT);
    _exit(4);
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << std::hex << status;
  EXPECT_FALSE(present(last));
}

// The descriptors this process has open.
size_t open_descriptors() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) count += entry.exists() ? 1 : 0;
  return count;
}

int g_chunk_asks = 0;
void* no_chunk(size_t) {
  ++g_chunk_asks;
  return nullptr;
}

// A part of the table that cannot be had gives -1, as a full table does:
// a reservation that needs one, and a temporary file that needs a slot,
// which is then not made and leaves no descriptor open. With memory again
// the table grows, and an interrupt removes what was recorded in it.
TEST_F(Temporaries, ATableThatCannotGrowRefusesAReservation) {
  const std::string made = path("made.tmp");
  const int status = run_under_handler(UNREACHED_WAIT_MS, [&] {
    void* (*const memory)(size_t) = rux_temporaries_chunk_memory;
    rux_temporaries_chunk_memory = no_chunk;
    // The vacant slots of the parts there are go first.
    while (rux_temporary_reserve() >= 0) {
    }
    if (g_chunk_asks != 1) _exit(5);
    const size_t open_before = open_descriptors();
    if (!gen_create_temp_file(m_scratch.path() + "/", "kest").empty()) _exit(6);
    if (g_chunk_asks != 2 || open_descriptors() != open_before) _exit(7);
    rux_temporaries_chunk_memory = memory;
    make_recorded(made);
    if (!present(made)) _exit(8);
    ::raise(SIGINT);
    _exit(4);
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << std::hex << status;
  EXPECT_FALSE(present(made));
  EXPECT_TRUE(std::filesystem::is_empty(m_scratch.path()));
}

// Threads that take and give back slots at once never hold one slot
// together: first each holds many, so that the table grows while others
// reserve, then each takes and gives back a few at a time, so that the
// vacant slots at the top change hands while other threads look at them.
TEST_F(Temporaries, ThreadsNeverHoldOneSlotTogether) {
  constexpr int THREADS = 4;
  constexpr int GROWING = 600;
  constexpr int CHURNING = 100000;
  static std::atomic<int> holder[1 << 20];
  std::atomic<bool> shared{false};
  std::vector<std::thread> threads;
  for (int t = 1; t <= THREADS; ++t) {
    threads.emplace_back([&, t] {
      std::vector<int> held;
      const auto take = [&] {
        const int slot = rux_temporary_reserve();
        if (slot < 0 || holder[slot].exchange(t) != 0) shared.store(true);
        if (slot >= 0) held.push_back(slot);
      };
      const auto give_back = [&] {
        holder[held.back()].store(0);
        rux_temporary_release(held.back());
        held.pop_back();
      };
      for (int n = 0; n < GROWING; ++n) take();
      while (!held.empty()) give_back();
      for (int round = 0; round < CHURNING; ++round) {
        take();
        take();
        give_back();
        give_back();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(shared.load());
}

// The wait status of a vfork child interrupted before it execs.
int interrupted_vfork_child() {
  const pid_t pid = vfork();
  if (pid == 0) {
    alarm(60);
    ::raise(SIGINT);
    _exit(4);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

// A child starts with no temporary recorded and no hold of the parent's
// other threads: interrupted, it removes its own temporaries at once and
// none of its parent's. A hold its own thread was inside at the fork still
// holds the signal until it ends there. A vfork child, which shares the
// parent's memory, removes nothing and leaves the parent's handler as it was.
TEST_F(Temporaries, AForkedChildRemovesOnlyItsOwnTemporaries) {
  const std::string parents = path("parent.tmp");
  const std::string childs = path("child.tmp");
  PIPE report;
  // What the parent sees of one child: its wait status, whether the
  // parent's temporary and the child's are still there.
  struct SEEN {
    int status;
    bool parents_there;
    bool childs_there;
  };
  const auto tell = [&](int child_status) {
    const SEEN seen = {child_status, present(parents), present(childs)};
    for (size_t i = 0; i < sizeof seen; ++i) report.put(reinterpret_cast<const char*>(&seen)[i]);
  };
  const int status = run_under_handler(UNREACHED_WAIT_MS, [&] {
    make_recorded(parents);
    // Another thread of the parent is inside a hold at every fork.
    PIPE held, release;
    std::thread other([&] {
      const RUX_INTERRUPT_HOLD hold;
      held.put('h');
      release.take();
    });
    held.take();
    tell(interrupted_vfork_child());
    for (const bool in_own_hold : {false, true}) {
      pid_t pid = -1;
      {
        std::optional<RUX_INTERRUPT_HOLD> hold;
        if (in_own_hold) hold.emplace();
        pid = fork();
        if (pid == 0) {
          alarm(60);
          make_recorded(childs);
          ::raise(SIGINT);
          if (!in_own_hold) _exit(4);
        }
      }
      if (pid == 0) _exit(5);
      int child_status = -1;
      waitpid(pid, &child_status, 0);
      tell(child_status);
    }
    // The parent's own interrupt, once its other thread's hold is over,
    // removes the parent's temporary.
    release.put('r');
    other.join();
    ::raise(SIGINT);
    _exit(4);
  });
  report.close_writing();
  for (const char* child : {"vfork", "fork outside a hold", "fork inside the thread's hold"}) {
    SCOPED_TRACE(child);
    SEEN seen{};
    for (size_t i = 0; i < sizeof seen; ++i) reinterpret_cast<char*>(&seen)[i] = report.take();
    EXPECT_TRUE(WIFSIGNALED(seen.status) && WTERMSIG(seen.status) == SIGINT) << std::hex << seen.status;
    EXPECT_TRUE(seen.parents_there);
    EXPECT_FALSE(seen.childs_there);
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << std::hex << status;
  EXPECT_FALSE(present(parents));
}

}  // namespace
