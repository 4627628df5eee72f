// The order of the clean-ups at process exit: the pool ends its workers
// before the crypto library cleans up, whose per-thread state the workers
// release when they end. The order is fixed by what a process sets up first,
// so the test runs in a fresh process of this program.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "rux_thr.h"

namespace {

const char EXIT_ORDER_CHILD[] = "KESTRO_TEST_EXIT_ORDER_CHILD";

// A line on stdout at once, without the C run-time's buffers, which are
// flushed only after the exit clean-ups.
void note_now(const char* text) {
  const ssize_t written = write(STDOUT_FILENO, text, std::strlen(text));
  (void)written;
}

// Notes the end of the worker it lives on.
struct WORKER_END_NOTE {
  bool armed = false;
  ~WORKER_END_NOTE() {
    if (armed) note_now("worker ended\n");
  }
};
thread_local WORKER_END_NOTE t_worker_end;

// The first user of the crypto library in the process, on a worker.
int first_digest_job(void*) {
  t_worker_end.armed = true;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  return EVP_Digest("abc", 3, digest, &size, EVP_sha256(), nullptr) == 1 ? 0 : 1;
}

void note_crypto_cleanup() { note_now("crypto cleaned up\n"); }

}  // namespace

// The pool's first job is the first thing the process does and the first use
// of the crypto library (as when a design image's CRC-16 is checked on a
// helper): the workers still end before the crypto library cleans up.
TEST(RuxThreadExit, CryptoCleanUpRunsAfterTheWorkersEnd) {
  if (std::getenv(EXIT_ORDER_CHILD) != nullptr) {
    THR_THREAD_STRUCT* job = thr_thread_create(first_digest_job, nullptr, 0);
    if (job == nullptr || !thr_thread_wait(job).empty()) std::_Exit(3);
    if (OPENSSL_atexit(note_crypto_cleanup) != 1) std::_Exit(4);
    // The clean-ups of a normal exit.
    std::exit(0);
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = std::string(EXIT_ORDER_CHILD) + "=1 '" + self +
                              "' --gtest_filter=RuxThreadExit.CryptoCleanUpRunsAfterTheWorkersEnd";
  FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string out;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof(buffer), child)) > 0;) out.append(buffer, got);
  const int status = pclose(child);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  const size_t worker = out.find("worker ended\n");
  const size_t crypto = out.find("crypto cleaned up\n");
  ASSERT_NE(worker, std::string::npos) << out;
  ASSERT_NE(crypto, std::string::npos) << out;
  EXPECT_LT(worker, crypto) << out;
}
