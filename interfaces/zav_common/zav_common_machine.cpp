// Machine-unique information and the real-time nanosecond clock.
#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

#include "zav_common.h"

namespace {
// Prefixed to the machine id before hashing, so the digest is ours alone and
// cannot be matched with the id's digest in other programs.
constexpr char UNIQUE_INFO_LABEL[] = "kestro machine information v1:";

std::mutex g_machine_mutex;
std::string g_machine_id_file;
// The digest of the last id read, kept until the id file is set again: every
// key derivation asks for it, and the id does not change while a run lasts.
uint8_t g_cached_info[32];
bool g_cached = false;
std::atomic<uint64_t> g_fixed_nano_time{0};

// First line of the file without blanks around it; empty when unreadable.
std::string read_first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in.good() || !std::getline(in, line)) return std::string();
  size_t b = line.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  return line.substr(b, line.find_last_not_of(" \t\r\n") - b + 1);
}

std::string read_machine_id(const std::string& override_file) {
  if (!override_file.empty()) return read_first_line(override_file);
  std::string id = read_first_line("/etc/machine-id");
  return id.empty() ? read_first_line("/var/lib/dbus/machine-id") : id;
}
}  // namespace

uint8_t* ZAV_COMMON::get_unique_info(bool /*flag*/, uint32_t& size) {
  size = 0;
  std::lock_guard<std::mutex> lock(g_machine_mutex);
  if (!g_cached) {
    // A failed read is not kept: the next call tries again.
    std::string text = read_machine_id(g_machine_id_file);
    if (text.empty()) return nullptr;
    text.insert(0, UNIQUE_INFO_LABEL);
    uint8_t* digest = get_block_sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    OPENSSL_cleanse(&text[0], text.size());
    if (digest == nullptr) return nullptr;
    std::memcpy(g_cached_info, digest, sizeof(g_cached_info));
    OPENSSL_cleanse(digest, sizeof(g_cached_info));
    delete[] digest;
    g_cached = true;
  }
  uint8_t* copy = new uint8_t[sizeof(g_cached_info)];
  std::memcpy(copy, g_cached_info, sizeof(g_cached_info));
  size = sizeof(g_cached_info);
  return copy;
}

void ZAV_COMMON::zav_set_machine_id_file(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_machine_mutex);
  g_machine_id_file = path;
  // Read again on the next call, even from the same path.
  OPENSSL_cleanse(g_cached_info, sizeof(g_cached_info));
  g_cached = false;
}

uint64_t ZAV_COMMON::get_nano_time() {
  uint64_t fixed = g_fixed_nano_time.load();
  if (fixed != 0) return fixed;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

void ZAV_COMMON::zav_set_nano_time(uint64_t fixed) { g_fixed_nano_time.store(fixed); }
