// Key-ladder files: the ladder of the stored counter, the update with its
// growth, the refusals, the safe write-back and the folder lock.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "kestro_encryption_builders.h"
#include "kestro_encryption_key_file.h"
#include "kestro_test_child.h"
#include "kestro_zpk_writer.h"
#include "rux_cfg_ini.h"
#include "security_test_util.h"
#include "zav_common_ini.h"

namespace {
using kestro_zpk_writer::ZPK;

// Fixture in which each test uses one ZPK file, ladder.zpk, inside the per-test folder from
// SecurityTest. Its helpers write an image, read back the raw bytes and call read_zpk_file.
class KeyLadderFileTest : public SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    cfg_set_value(ZAV_COMMON_INI_INTEGER_2_KEY, "2");
    file = folder + "/ladder.zpk";
  }
  void TearDown() override {
    cfg_remove_value("");
    SecurityTest::TearDown();
  }
  // Builds the byte image of z, writes it to the fixture file and returns the image, so a test can
  // compare the stored bytes with it or with a patched copy.
  std::vector<BYTE> write(const ZPK& z) {
    std::vector<BYTE> bytes = kestro_zpk_writer::image(z);
    kestro_zpk_writer::write(file, bytes);
    return bytes;
  }
  // Reads the whole file back as raw bytes. The tests patch offset 32 (level count dword) and
  // offset 40 (counter qword) in their expected images.
  std::vector<BYTE> stored() const {
    std::ifstream in(file, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
  }
  // Releases each key of a ladder through KESTRO_RELEASE_OBJECT, which takes each pointer by
  // reference; tests then check that no memory record is left.
  static void release(std::vector<KESTRO_KEY*>& ladder) {
    for (KESTRO_KEY*& key : ladder) KESTRO_RELEASE_OBJECT(key);
  }
  // An empty password argument selects the default ZPK password, so tests pass one only to try a
  // wrong or short password. update asks read_zpk_file to store the advanced counter, and messages
  // collects its notices.
  std::vector<KESTRO_KEY*> read(bool update, std::ostream* messages = nullptr, const std::string& password = "") {
    return read_zpk_file(file, password.empty() ? ZPK().password : password, update, messages, 2000000);
  }
  std::string file;
};

TEST_F(KeyLadderFileTest, LadderOfTheStoredCounterAndUpdate) {
  ZPK z;
  // With 2 bits per field, 0x1B = 0b011011 holds 3 in bits 0-1, 2 in bits 2-3 and 1 in bits 4-5.
  // The ladder lists fields from the root down, so iv[8] reads 1, 2, 3.
  z.counter = 0x1B;  // field 2 = 1, field 1 = 2, field 0 = 3
  const std::vector<BYTE> original = write(z);

  // A read without update must leave the file byte for byte as written.
  std::vector<KESTRO_KEY*> ladder = read(false);
  ASSERT_EQ(3u, ladder.size());
  EXPECT_EQ(original, stored());
  // The first ladder entry carries the stored root key itself.
  EXPECT_EQ(to_hex(z.root.data(), 32), to_hex(ladder[0]->key, 32));
  EXPECT_EQ(1, ladder[0]->iv[8]);
  EXPECT_EQ(2, ladder[1]->iv[8]);
  EXPECT_EQ(3, ladder[2]->iv[8]);
  // Only byte 8 of each IV varies; bytes 0-7 and 9-15 must all be zero.
  for (KESTRO_KEY* key : ladder) EXPECT_EQ(std::string(30, '0'), to_hex(key->iv, 8) + to_hex(key->iv + 9, 7));
  // HMAC-SHA256 under 32 bytes 0x11 of: 01, "Key" at 32, level 2, 256.
  EXPECT_EQ("ee8c40a7fbfa6554cdf278e169adcf37e1356be583f46661ac9ac641b76bf42a", to_hex(ladder[1]->key, 32));
  // Each entry except the last must yield the next entry's key through reversed_ctr over its own
  // key, IV and derivation data. Only the first 32 bytes of that derivation data may be non-zero.
  for (size_t k = 0; k + 1 < ladder.size(); ++k) {
    const std::vector<BYTE> next =
        kestro_encryption_builders::reversed_ctr(ladder[k]->key, ladder[k]->iv, ladder[k]->kdf, 32);
    EXPECT_EQ(to_hex(ladder[k + 1]->key, 32), to_hex(next.data(), 32)) << "record " << k;
    EXPECT_EQ(std::string(2 * 84, '0'), to_hex(ladder[k]->kdf + 32, 84));
  }
  // The last entry has no successor, so its whole 116-byte derivation data stays zero.
  EXPECT_EQ(std::string(2 * 116, '0'), to_hex(ladder[2]->kdf, 116));
  release(ladder);

  // The update hands out the same ladder and stores the counter plus the step.
  std::ostringstream messages;
  // With update the same keys come back, because the ladder is built from the counter as read,
  // before the step is stored.
  ladder = read(true, &messages);
  EXPECT_EQ(3, ladder[2]->iv[8]);
  EXPECT_EQ("ee8c40a7fbfa6554cdf278e169adcf37e1356be583f46661ac9ac641b76bf42a", to_hex(ladder[1]->key, 32));
  release(ladder);
  std::vector<BYTE> expected = original;
  // The step is 1, so the stored counter goes from 0x1B to 0x1C, and no other byte of the image
  // may change.
  put_qword(&expected[40], 0x1C);
  EXPECT_EQ(expected, stored());
  EXPECT_EQ("Update ZPK " + file + "\n", messages.str());
  // Every key record handed out was released, so none remains registered.
  EXPECT_EQ(0u, KESTRO_SETTING_MGR::get_mem_record_count());
}

TEST_F(KeyLadderFileTest, OveruseGrowsTheFileByOneLevel) {
  ZPK z;
  z.counter = 0x2F;  // root field 2; the step carries it to 3 = maximum - 1
  z.challenge = false;
  const std::vector<BYTE> original = write(z);
  std::ostringstream messages;
  // 0x2F + 1 = 0x30 clears bits 0-3 and leaves 3 in bits 4-5, so this one update both grows the
  // file from 2 to 3 intermediate keys and stores it.
  std::vector<KESTRO_KEY*> ladder = read(true, &messages);
  EXPECT_EQ(3u, ladder.size());
  release(ladder);
  std::vector<BYTE> expected = original;
  put_qword(&expected[40], 0x80);  // bits 4 and 5 cleared, bits 6 and 7 hold 2
  // The level count dword at offset 32 is rewritten along with the counter.
  put_dword(&expected[32], 3);
  EXPECT_EQ(expected, stored());
  EXPECT_EQ(
      "ZPK file " + file + " is overused, extend the intermediate keys count (from 2 to 3)\nUpdate ZPK " + file + "\n",
      messages.str());
  // After growth a plain read returns one more entry, and the root entry's iv[8] now reads 2, the
  // value placed in bits 6-7.
  ladder = read(false);
  EXPECT_EQ(4u, ladder.size());
  EXPECT_EQ(2, ladder[0]->iv[8]);
  release(ladder);

  // A file at 20 levels, or whose bits would pass 64, is at its end.
  z.counter = (uint64_t{0xFE} << 56) | ((uint64_t{1} << 56) - 1);  // 256 uses, 7 levels
  z.max_key_uses = 256;
  z.intermediate_keys = 7;
  write(z);
  const std::vector<BYTE> at_end = stored();
  expect_internal_error(
      [&] { read(true, &messages); },
      "Total uses counter is 64 bits. However the maximum key use count (256) needs 8 bits per key, and there are "
      "total of 8 intermediate key after extension and a section key, which needs 72 bits, exceeding supported "
      "maximum bit count. Use a new ZPK instead");
  // The refused update must not have touched the file.
  EXPECT_EQ(at_end, stored());
}

TEST_F(KeyLadderFileTest, BadFilesAndPasswordsAreRefusedAndLeftAlone) {
  // Each case either edits the ZPK before imaging (file) or patches the finished image (bytes);
  // the hook it does not use is nullptr.
  struct CASE {
    const char* name;
    void (*file)(ZPK&);
    void (*bytes)(std::vector<BYTE>&);
    std::string error;  // "%f" stands for the file name
  };
  // 143 bytes is one short of the 144-byte form. The root overflow case stores 3 << 4 = 48,
  // putting 3 in bits 4-5, the root field of the default layout: two levels with 2 bits each.
  const CASE cases[] = {
      {"truncated", nullptr, [](std::vector<BYTE>& b) { b.resize(143); },
       "ZPK file size must be 144 or 176 Bytes, but found 143 Bytes"},
      {"challenge length 0", nullptr, [](std::vector<BYTE>& b) { put_dword(&b[16], 0); },
       "ZPK challenge length size (0 Bytes) does not match with calculation (32)"},
      {"magic", nullptr, [](std::vector<BYTE>& b) { b[0] ^= 1; },
       "AES entry magic number must be 0x367336E4, but found 0x367336E5"},
      {"reserve", nullptr, [](std::vector<BYTE>& b) { b[20] = 1; }, "ZPK reserve must be NULL"},
      {"uses 12", [](ZPK& z) { z.max_key_uses = 12; }, nullptr, "Maximum key uses must be power of 2, but found 12"},
      {"uses 512", [](ZPK& z) { z.max_key_uses = 512; }, nullptr,
       "Maximum key uses count should be at least 4 and not more than 256, the specified uses is 512"},
      {"step", [](ZPK& z) { z.step = 4; }, nullptr,
       "Step (4) should be greater than zero and not greater than maximum key uses count (4)"},
      {"levels", [](ZPK& z) { z.intermediate_keys = 21; }, nullptr,
       "Intermediate keys count should be at least 2 and not more than 20, the specified count is 21"},
      {"64 bits",
       [](ZPK& z) {
         // 256 uses need 8 bits per field, and 8 levels plus the root make 9 fields, 72 bits, past
         // the 64-bit counter.
         z.max_key_uses = 256;
         z.intermediate_keys = 8;
       },
       nullptr,
       "Total uses counter is 64 bits. However the maximum key use count (256) needs 8 bits per key, and there are "
       "total of 8 intermediate key and a section key, which needs 72 bits, exceeding supported maximum bit count"},
      {"counter range",
       [](ZPK& z) {
         z.max_key_uses = 16;
         // 16 uses need 4 bits per field, and the default 2 levels plus the root give 3 fields, 12
         // bits; 4096 = 1 << 12 is the first value that does not fit.
         z.counter = 4096;
       },
       nullptr, "ZPK file %f invalid, total counter is 0010000000000000, exceeding the maximum bit count (12)"},
      {"root overflow", [](ZPK& z) { z.counter = 3 << 4; }, nullptr, "Root counter overflow"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    ZPK z;
    if (c.file != nullptr) c.file(z);
    // The image is built from the edited ZPK first and patched afterwards, so byte edits land on
    // an otherwise valid image.
    std::vector<BYTE> bytes = kestro_zpk_writer::image(z);
    if (c.bytes != nullptr) c.bytes(bytes);
    kestro_zpk_writer::write(file, bytes);
    std::string error = c.error;
    const size_t at = error.find("%f");
    // Only the first "%f" is replaced by the file path.
    if (at != std::string::npos) error.replace(at, 2, file);
    expect_internal_error([&] { read(true); }, error);
    // A refused read, even with update requested, leaves the stored bytes unchanged and no memory
    // records registered.
    EXPECT_EQ(bytes, stored());
    EXPECT_EQ(0u, KESTRO_SETTING_MGR::get_mem_record_count());
  }

  // 256 uses with 7 levels fill all 64 bits and skip the range check.
  ZPK full;
  full.max_key_uses = 256;
  full.intermediate_keys = 7;
  // 8 fields of 8 bits take all 64 counter bits; the top byte stays 0 and the low seven bytes are
  // all ones.
  full.counter = 0x00FFFFFFFFFFFFFFull;
  write(full);
  std::vector<KESTRO_KEY*> ladder = read(false);
  // 7 levels plus the root entry.
  EXPECT_EQ(8u, ladder.size());
  release(ladder);

  // Wrong password: the challenge of a 176-byte file fails; a 144-byte file
  // has none to fail.
  ZPK z;
  write(z);
  // The default 176-byte file has a challenge, so the wrong password fails there, and the error
  // text must begin with the challenge failure.
  const std::string error = error_text([&] { read(true, nullptr, "a wrong password!"); });
  EXPECT_EQ(0u, error.find("Fail to challenge ZPK. Decrypted challenge data is ")) << error;
  EXPECT_NE(std::string::npos, error.find(". Expected challenge data from AES Root Key and Key Derivation Key is "));
  z.challenge = false;
  const std::vector<BYTE> short_form = write(z);
  // The 144-byte form has no challenge to check, so a wrong password silently yields a different
  // root key.
  ladder = read(false, nullptr, "a wrong password!");
  EXPECT_NE(to_hex(z.root.data(), 32), to_hex(ladder[0]->key, 32));
  release(ladder);

  // "twelve chars" has 12 characters, one below the 13-character minimum.
  expect_internal_error([&] { read(true, nullptr, "twelve chars"); },
                        "ZPK password size must be at least 13 characters, but found 12 characters");
  // A missing file and a name without the .zpk extension are refused before any read.
  expect_internal_error([&] { read_zpk_file(folder + "/none.zpk", z.password, false, nullptr, 1); },
                        "ZPK file " + folder + "/none.zpk does not exists");
  expect_internal_error([&] { read_zpk_file(folder + "/ladder.key", z.password, false, nullptr, 1); },
                        "ZPK file " + folder + "/ladder.key must have \".zpk\" extension");
  // None of these refusals rewrote the short-form file.
  EXPECT_EQ(short_form, stored());
}

TEST_F(KeyLadderFileTest, FailedWriteBackIsAnErrorAndKeepsTheOldFile) {
  ZPK z;
  const std::vector<BYTE> original = write(z);
  // Under the size limit the update cannot write back its image; the lambda reports whether the
  // error text starts with the write failure for this path.
  const int status = with_file_size_limit(100, [&] {
    const std::string error = error_text([&] { read(true); });
    return error.find("Fail to write ZPK file " + file) == 0;
  });
  EXPECT_EQ(0, status);
  // The old file survives intact, so a failed write-back loses neither the counter nor the key
  // data.
  EXPECT_EQ(original, stored());
}

// The update replaces the file with one of the same mode: an owner-only key
// file stays owner-only.
TEST_F(KeyLadderFileTest, UpdateKeepsTheFileMode) {
  // Each mode starts from a freshly written file, so the counter check expects exactly one step.
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}}) {
    write(ZPK());
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
    std::vector<KESTRO_KEY*> ladder = read(true);
    release(ladder);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Only the permission bits (07777) are compared; the file type bits are masked off.
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(get_qword(&stored()[40]), 1u);
  }
}

// Three processes each run six updates on one file. The final counter is 18 only if no update used
// a stale counter, which needs updates to take turns.
TEST_F(KeyLadderFileTest, ConcurrentUpdatersTakeTurns) {
  ZPK z;
  z.max_key_uses = 256;
  // 256 uses give 8 bits per field, so 18 single steps stay in the lowest field without carry or
  // growth.
  z.intermediate_keys = 4;
  write(z);
  constexpr int UPDATERS = 3, RUNS = 6;
  std::vector<pid_t> children;
  for (int i = 0; i < UPDATERS; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      bool ok = true;
      for (int run = 0; run < RUNS; ++run) {
        ok = ok && error_text([&] {
                     std::vector<KESTRO_KEY*> ladder = read(true);
                     release(ladder);
                   }) == "<no error>";
      }
      // _exit ends the child without running exit handlers or flushing inherited stdio buffers, so
      // only the exit code reports back.
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = -1;
    waitpid(pid, &status, 0);
    // A child that failed any run, or did not exit normally, fails the test.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(uint64_t{UPDATERS * RUNS}, get_qword(&stored()[40]));
}

TEST_F(KeyLadderFileTest, KeyForDecryptionIsTheRootKey) {
  ZPK z;
  z.counter = 5;
  const std::vector<BYTE> original = write(z);
  // A ZPK file name serves as the key specification: decryption gets the root key, and the
  // unchanged bytes show the counter was not advanced.
  uint8_t* key = KESTRO_COMMON_ENCRYPTION::get_key_for_decryption(file, z.password, 0);
  EXPECT_EQ(to_hex(z.root.data(), 32), to_hex(key, 32));
  KESTRO_RELEASE_SECRET_ARRAY(key, 32);
  EXPECT_EQ(original, stored());
}

TEST_F(KeyLadderFileTest, LadderKeyAndUseBitChecks) {
  const std::vector<BYTE> kdk(32, 0x11);
  // Bits per field is the base-2 logarithm of the use count: 4 gives 2, and 256 gives 8.
  EXPECT_EQ(2u, get_key_use_bits(4));
  EXPECT_EQ(8u, get_key_use_bits(256));
  // The index arguments name a bit range of the 64-bit counter. Start must be below end+1, start
  // below 64 and end+1 at most 64, and the label must have 1 to 31 characters.
  expect_internal_error([&] { get_zpk_ladder_key(kdk.data(), 0, 6, 6, "Key", 1, true); },
                        "Counter start index (6) must be less than end+1 index (6)");
  expect_internal_error([&] { get_zpk_ladder_key(kdk.data(), 0, 64, 65, "Key", 1, true); },
                        "Counter start index (64) must be less than 64 (QWORD bit size)");
  expect_internal_error([&] { get_zpk_ladder_key(kdk.data(), 0, 8, 65, "Key", 1, true); },
                        "Counter end+1 index (65) must be less than or equal to 64 (QWORD bit size)");
  expect_internal_error([&] { get_zpk_ladder_key(kdk.data(), 0, 0, 8, std::string(32, 'k'), 1, true); },
                        "data_label.size() > 0 && data_label.size() < 32");
}
}  // namespace
