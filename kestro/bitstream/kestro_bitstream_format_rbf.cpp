// The ".rbf" writer: the payloads of all blocks, one after the other, with
// nothing in between and no header.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "kestro_bitstream_format.h"
#include "zav_common.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// A name beside the target that no other write of this process uses. It is
// short and hidden rather than the target's name plus a suffix, so that a
// target name as long as the folder allows still has a temporary.
std::string temporary_name(const std::string& file_name) {
  static std::atomic<unsigned> counter{0};
  const std::string folder = std::filesystem::path(file_name).parent_path().string();
  return stl_sprintf("%s%s.rbf.%d.%u.tmp", folder.c_str(), folder.empty() ? "" : "/", static_cast<int>(getpid()),
                     counter++);
}

// Writes every payload; false when the stream fails on the way.
bool write_payloads(std::ostream& out, const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream) {
  for (const KESTRO_BITSTREAM_BLOCK& block : bitstream) {
    if (block.size == 0) continue;
    if (block.data == nullptr) return false;
    out.write(reinterpret_cast<const char*>(block.data), static_cast<std::streamsize>(block.size));
    if (!out.good()) return false;
  }
  return true;
}

[[noreturn]] void not_good(const std::string& file_name) {
  KESTRO_ERROR("RBF file %s is not good to write", file_name.c_str());
}

// A new file: written whole under a temporary name and renamed over the
// target only when complete, so a failure leaves the old file as it was.
void write_whole(const std::string& file_name, const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream) {
  const std::string temp_file = temporary_name(file_name);
  morvex_ofstream out;
  out.open(temp_file.c_str(), std::ios_base::out | std::ios_base::binary | std::ios_base::trunc, 0);
  if (!out.good()) not_good(file_name);
  bool written = write_payloads(out, bitstream);
  out.close();
  written = written && !out.fail();
  if (!written || std::rename(temp_file.c_str(), file_name.c_str()) != 0) {
    std::remove(temp_file.c_str());
    not_good(file_name);
  }
}

// An appended section: on a failure the file goes back to its old length
// (or away, when the append created it), so no partial section stays.
void write_append(const std::string& file_name, const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream) {
  std::error_code ec;
  const bool existed = std::filesystem::exists(file_name, ec);
  const uintmax_t old_size = existed ? std::filesystem::file_size(file_name, ec) : 0;
  const bool known_size = !ec;
  morvex_ofstream out;
  out.open(file_name.c_str(), std::ios_base::out | std::ios_base::binary | std::ios_base::app, 0);
  if (!out.good()) not_good(file_name);
  bool written = write_payloads(out, bitstream);
  out.close();
  written = written && !out.fail();
  if (written) return;
  if (!existed)
    std::filesystem::remove(file_name, ec);
  else if (known_size && std::filesystem::is_regular_file(file_name, ec))
    std::filesystem::resize_file(file_name, old_size, ec);
  not_good(file_name);
}
}  // namespace

void KESTRO_BITSTREAM_FORMAT::write_rbf(std::string file_name, const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream,
                                        bool append) {
  ZAV_COMMON::change_folder_slash(file_name);
  ZAV_COMMON::create_folder(file_name);
  if (append)
    write_append(file_name, bitstream);
  else
    write_whole(file_name, bitstream);
}
