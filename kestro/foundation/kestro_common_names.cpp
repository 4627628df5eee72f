// Name rules shared by every subsystem.
#include "kestro_common.h"
#include "kestro_family_name.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");
}  // namespace

// Built on first call; every caller gets a reference to the same string.
const std::string& KESTRO_FAMILY_NAME::suffix() {
  static const std::string text = "_family";
  return text;
}

std::string KESTRO_FAMILY_NAME::pcf(const std::string& family) { return family + suffix(); }

// Lower-cases the whole name, then strips one trailing suffix; the strict size test keeps a name
// that is only the suffix. Example: "Alpha_FAMILY" gives "alpha" with the flag true, while
// "_family" comes back unchanged.
std::string KESTRO_COMMON::normalize_family_name(std::string name, bool* had_suffix) {
  if (had_suffix != nullptr) *had_suffix = false;
  stl_tolower(name);
  const std::string& suffix = KESTRO_FAMILY_NAME::suffix();
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    name.resize(name.size() - suffix.size());
    if (had_suffix != nullptr) *had_suffix = true;
  }
  return name;
}

// Either slash kind or ".." anywhere rejects the piece, so "a..b" fails too; an empty piece
// passes.
bool KESTRO_COMMON::is_safe_path_piece(const std::string& piece) {
  return piece.find('/') == std::string::npos && piece.find('\\') == std::string::npos &&
         piece.find("..") == std::string::npos;
}
