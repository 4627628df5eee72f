// zlib compression of one buffer in one call.
#include <zlib.h>

#include <memory>

#include "zav_common.h"

// A null buffer with a non-zero size is refused before anything is allocated, and out_size stays
// 0.
BYTE* ZAV_COMMON::zlib_compress(const BYTE* data, DWORD size, DWORD& out_size, int level) {
  out_size = 0;
  if (data == nullptr && size > 0) return nullptr;
  const uLong bound = compressBound(size);
  // A bound above 32 bits could not be reported through the DWORD out_size, so that input is
  // refused.
  if (bound > 0xFFFFFFFFul) return nullptr;
  std::unique_ptr<BYTE[]> out(new BYTE[bound]);
  uLongf length = bound;
  static const Bytef empty = 0;
  // For null data of size 0, a static byte gives zlib a non-null source. On any zlib failure the
  // unique_ptr frees the buffer.
  if (compress2(out.get(), &length, data != nullptr ? data : &empty, size, level) != Z_OK) return nullptr;
  out_size = static_cast<DWORD>(length);
  // The result comes from new[], so whoever receives it releases it with delete[].
  return out.release();
}
