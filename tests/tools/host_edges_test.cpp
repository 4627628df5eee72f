// The host at the edges of what a run needs: a design image that names a
// sector the device does not have, and a worker thread the system cannot
// start. Each is an exit 1 with one line that says what is wrong, and no
// output written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestro_host_fixture.h"
#include "sofgen.h"

namespace {

namespace fs = std::filesystem;

class HostEdges : public KestroHostTest {};

// The builder's default image of `device` as `kind`, with one byte changed:
// the x of its first core sector says 100, a column the device does not
// have; the container's CRC-16 is kept right.
std::vector<BYTE> off_grid_image(const std::string& device, const std::string& kind) {
  SOFGEN_IMAGE image;
  EXPECT_EQ(sofgen_from_device(device, kind, SOFGEN_FILL_PATTERN, image), "");
  std::vector<BYTE> original, moved;
  EXPECT_EQ(image.to_bytes(original), "");
  SOFGEN_SECTOR* sector = nullptr;
  for (SOFGEN_SECTOR& s : image.sectors)
    if (sector == nullptr && s.cnt_name == "core" && s.has_data) sector = &s;
  if (sector == nullptr) {
    ADD_FAILURE() << "no core sector";
    return original;
  }
  sector->x = 100;
  EXPECT_EQ(image.to_bytes(moved), "");
  // Only the coordinate's byte differs, and the CRC-16 behind it.
  std::vector<BYTE> patched = original;
  for (size_t i = 0; i < patched.size() && i < moved.size(); ++i) {
    if (patched[i] == moved[i]) continue;
    patched[i] = moved[i];
    break;
  }
  sofgen_fix_crc(patched);
  EXPECT_EQ(patched, moved);
  return patched;
}

// `info` reads such an image as before; `create` refuses it, naming the
// file: the record look-up's own text for a whole image, and for a partial
// one a sentence naming the sector the image lacks before the bare check.
TEST_F(HostEdges, ImageWithASectorOffTheGridIsRefused) {
  struct CASE {
    const char* kind;
    // The failure line, of the image `file`.
    std::string (*line)(const std::string& file);
  };
  const CASE cases[] = {
      {".sof",
       [](const std::string& file) {
         return "Could not locate CRAM data from SECTOR SSM X0Y0 (CNOC X2Y1) - expect cnt_core_data_cram_x0_y0 exist "
                "in SOF (in \"" +
                file + "\")";
       }},
      {".pmsf",
       [](const std::string& file) {
         return "design image \"" + file +
                "\" holds no CRAM data for the device's sector X0Y0 (allow_sof_data_not_exist)";
       }},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string file = path(std::string("off_grid") + c.kind);
    write_bytes(file, off_grid_image("TK5-SYN-A1", c.kind));
    EXPECT_EQ(kestro({"info", file}).status, 0);
    const RUN created = kestro({"create", "--sof", file, "-o", path("out.rbf")});
    EXPECT_EQ(created.status, 1);
    EXPECT_EQ(last_line(created.err), "kestro create: " + c.line(file));
    EXPECT_EQ(created.out, "");
    EXPECT_FALSE(fs::exists(path("out.rbf")));
  }
}

// GCC names the address sanitizer one way, clang another.
#if defined(__SANITIZE_ADDRESS__)
#define KESTRO_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRO_TEST_ADDRESS_SANITIZER 1
#endif
#endif

// With every thread's stack set larger than the address space allowed, no
// worker can start: a run at the default thread count is refused in one
// line that names the way out, and writes nothing; the same run at one
// thread builds.
TEST_F(HostEdges, WorkerThatCannotStartIsRefusedForLackOfResources) {
#if defined(KESTRO_TEST_ADDRESS_SANITIZER)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  const std::string sof = image("TK5-SYN-A1");
  const auto limited = [&](const std::string& threads) {
    return run("/bin/sh", {"-c", "ulimit -s 4000000 && ulimit -v 2000000 && exec \"$0\" \"$@\"", KESTRO_HOST_COMMAND,
                           "--threads", threads, "create", "--sof", sof, "-o", path("out.rbf")});
  };
  const RUN refused = limited("0");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(last_line(refused.err),
            "kestro create: a worker thread could not be started for lack of resources; --threads 1 runs without "
            "workers (block->id != 0)");
  EXPECT_FALSE(fs::exists(path("out.rbf")));
  EXPECT_EQ(limited("1").status, 0);
  EXPECT_TRUE(fs::exists(path("out.rbf")));
}

// The threads that `kestro args...` starts besides its main one: every one
// counts (the library's, its dependencies'), by a counter preloaded into the
// host that writes the count at exit.
class HostThreads : public KestroHostTest {
 protected:
  int threads_started(const std::vector<std::string>& args) {
    const std::string count_file = path("thread_starts");
    std::vector<std::string> command = {"-c",
                                        "counter=\"$0\"; count=\"$1\"; shift; LD_PRELOAD=\"$counter\" "
                                        "KESTRO_TEST_THREAD_STARTS_FILE=\"$count\" "
                                        "ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" exec \"$@\"",
                                        KESTRO_THREAD_STARTS_COUNTER, count_file, KESTRO_HOST_COMMAND};
    command.insert(command.end(), args.begin(), args.end());
    fs::remove(count_file);
    const RUN r = run("/bin/sh", command);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = read_text(count_file);
    EXPECT_FALSE(text.empty()) << "no count written";
    return text.empty() ? -1 : std::stoi(text);
  }
};

// At --threads 1 a create, a verify and a dump run on the main thread alone,
// also with the host's default of workers given to a subcommand; at 2 the
// same create starts workers (the counter sees them).
TEST_F(HostThreads, OneThreadStartsNoOther) {
  const std::string sof = image("TK5-SYN-A1");
  const std::string rbf = path("out.rbf");
  EXPECT_EQ(threads_started({"--threads", "1", "create", "--sof", sof, "-o", rbf}), 0);
  EXPECT_EQ(threads_started({"--threads", "1", "verify", rbf}), 0);
  EXPECT_EQ(threads_started({"--threads", "1", "dump", rbf, "-o", path("out.dat")}), 0);
  EXPECT_EQ(threads_started({"create", "--sof", sof, "-o", rbf, "--threads", "1"}), 0);
  EXPECT_GT(threads_started({"--threads", "2", "create", "--sof", sof, "-o", path("two.rbf")}), 0);
}

}  // namespace
