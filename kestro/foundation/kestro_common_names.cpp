// Name rules shared by every subsystem.
#include "kestro_common.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

constexpr char FAMILY_SUFFIX[] = "_family";
constexpr size_t FAMILY_SUFFIX_SIZE = sizeof(FAMILY_SUFFIX) - 1;
}  // namespace

std::string KESTRO_COMMON::normalize_family_name(std::string name, bool* had_suffix) {
  if (had_suffix != nullptr) *had_suffix = false;
  stl_tolower(name);
  if (name.size() > FAMILY_SUFFIX_SIZE &&
      name.compare(name.size() - FAMILY_SUFFIX_SIZE, FAMILY_SUFFIX_SIZE, FAMILY_SUFFIX) == 0) {
    name.resize(name.size() - FAMILY_SUFFIX_SIZE);
    if (had_suffix != nullptr) *had_suffix = true;
  }
  return name;
}

bool KESTRO_COMMON::is_safe_path_piece(const std::string& piece) {
  return piece.find('/') == std::string::npos && piece.find('\\') == std::string::npos &&
         piece.find("..") == std::string::npos;
}
