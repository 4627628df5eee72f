// Name rules shared by every subsystem.
#include "kestro_common.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");
}  // namespace

const std::string& KESTRO_COMMON::family_suffix() {
  static const std::string suffix = "_family";
  return suffix;
}

std::string KESTRO_COMMON::family_pcf_name(const std::string& family) { return family + family_suffix(); }

bool KESTRO_COMMON::is_safe_path_piece(const std::string& piece) {
  return piece.find('/') == std::string::npos && piece.find('\\') == std::string::npos &&
         piece.find("..") == std::string::npos;
}
