// The ".rbf" writer: the payloads of all blocks, one after the other, with
// nothing in between and no header.
#include "kestro_bitstream_format.h"
#include "rux_whole_file.h"
#include "zav_common.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// Writes every payload; false when a write fails on the way.
bool write_payloads(RUX_WHOLE_FILE& out, const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream) {
  for (const KESTRO_BITSTREAM_BLOCK& block : bitstream) {
    if (block.size == 0) continue;
    if (block.data == nullptr || !out.write(block.data, block.size)) return false;
  }
  return true;
}

}  // namespace

// Refuses the file `file_name` that `out` could not make or write (a full
// disk, no inode left, a read-only file system, a file-size limit) as that
// file, not as a fault of the program; the fixed text gets the system's
// reason.
[[noreturn]] void refuse_rbf(const std::string& file_name, const std::string& error) {
  refuse_bad_input(file_name, [&] {
    if (error.empty()) KESTRO_ERROR("RBF file %s is not good to write", file_name.c_str());
    KESTRO_ERROR("RBF file %s is not good to write: %s", file_name.c_str(), rux_error_reason(error, file_name).c_str());
  });
  KESTRO_ERROR("RBF file %s is not good to write", file_name.c_str());
}

void KESTRO_BITSTREAM_FORMAT::write_rbf(std::string file_name, const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream,
                                        bool append) {
  ZAV_COMMON::change_folder_slash(file_name);
  // A new file is written whole or not at all; a failed append is cut back,
  // so no partial section stays either way.
  RUX_WHOLE_FILE out;
  if (!out.open(file_name, append, 0666, RUX_FILE_MODE::KEEP_REPLACED, RUX_MISSING_FOLDERS::MAKE) ||
      !write_payloads(out, bitstream) || !out.commit())
    refuse_rbf(file_name, out.error());
}

const RUX_WHOLE_FILE& KESTRO_BITSTREAM_FORMAT::stage_rbf(std::string file_name,
                                                         const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream,
                                                         RUX_WHOLE_FILE_SET& files) {
  ZAV_COMMON::change_folder_slash(file_name);
  RUX_WHOLE_FILE* out = files.open(file_name);
  if (out == nullptr) refuse_rbf(file_name, files.error());
  if (!write_payloads(*out, bitstream) || !out->stage()) refuse_rbf(file_name, out->error());
  return *out;
}
