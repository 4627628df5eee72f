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

void KESTRO_BITSTREAM_FORMAT::write_rbf(std::string file_name, const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream,
                                        bool append, const std::shared_ptr<const RUX_FOLDER>& folder) {
  ZAV_COMMON::change_folder_slash(file_name);
  const size_t slash = file_name.rfind('/');
  const bool in_folder = folder && !append && slash != std::string::npos;
  if (!in_folder) ZAV_COMMON::create_folder(file_name);
  // A new file is written whole or not at all; a failed append is cut back,
  // so no partial section stays either way.
  RUX_WHOLE_FILE out;
  const bool opened = in_folder ? out.open_in_set(nullptr, file_name.substr(slash + 1), 0666,
                                                  RUX_FILE_MODE::KEEP_REPLACED, folder, file_name.substr(0, slash))
                                : out.open(file_name, append);
  // A file that cannot be made or written (a full disk, no inode left, a
  // read-only file system, a file-size limit) is refused as that file, not
  // as a fault of the program; the fixed text gets the system's reason.
  if (!opened || !write_payloads(out, bitstream) || !out.commit()) {
    refuse_bad_input(file_name, [&] {
      if (out.error().empty()) KESTRO_ERROR("RBF file %s is not good to write", file_name.c_str());
      KESTRO_ERROR("RBF file %s is not good to write: %s", file_name.c_str(), out.error().c_str());
    });
  }
}
