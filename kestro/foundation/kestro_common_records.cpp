// KESTRO_BYTE, KESTRO_CMD_ARG and the library's file streams.
#include <algorithm>
#include <cstring>

#include "kestro_common.h"
#include "rux_fio.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");
}

// The fill byte overwrites the zeroed block that allocate creates; s must be nonzero because
// allocate makes no block for zero.
KESTRO_BYTE::KESTRO_BYTE(uint32_t s, uint8_t fill, bool track) : tracked(track) {
  KESTRO_CHECK(s > 0);
  allocate(s);
  std::memset(data, fill, size);
}

KESTRO_BYTE::~KESTRO_BYTE() {
  // A release that finds a broken tracker must not escape the destructor.
  try {
    release();
  } catch (...) {  // never-throw release
  }
}

// The source keeps its type, dims and tracked values but loses its block (null, size 0), so its
// later release finds is_valid false and frees nothing.
KESTRO_BYTE::KESTRO_BYTE(KESTRO_BYTE&& other) noexcept
    : data(other.data), size(other.size), type(other.type), dims(other.dims), tracked(other.tracked) {
  other.data = nullptr;
  other.size = 0;
}

// Self-assignment is skipped because releasing first would free the very block about to be taken
// over.
KESTRO_BYTE& KESTRO_BYTE::operator=(KESTRO_BYTE&& other) noexcept {
  if (this != &other) {
    try {
      release();
    } catch (...) {  // never-throw release
    }
    data = other.data;
    size = other.size;
    type = other.type;
    dims = other.dims;
    tracked = other.tracked;
    other.data = nullptr;
    other.size = 0;
  }
  return *this;
}

// A half-set pair (pointer without size or the reverse) fails the check instead of returning
// false.
bool KESTRO_BYTE::is_valid() const {
  if (data != nullptr && size > 0) return true;
  KESTRO_CHECK(data == NULL && size == 0);
  return false;
}

// Any old block goes first; the new one starts zeroed and is registered with the tracker only when
// tracked is set.
void KESTRO_BYTE::allocate(uint32_t s) {
  if (is_valid()) release();
  if (s == 0) return;
  data = new uint8_t[s]();
  size = s;
  if (tracked) KESTRO_TRACK_ARRAY(data);
}

// The end is summed in 64 bits so a large i plus s cannot wrap below size. Example: size 16, i 12,
// s 4 passes; s 5 fails.
void KESTRO_BYTE::set_data(const uint8_t* d, uint32_t s, uint32_t i) {
  KESTRO_CHECK(d != NULL && s > 0);
  KESTRO_CHECK(i < size);
  KESTRO_CHECK_MSG(static_cast<uint64_t>(i) + s <= size, "%s", "(i + s) <= size");
  std::memcpy(data + i, d, s);
}

// A tracked block goes back through the tracker so its record is removed too; an untracked one is
// deleted directly.
void KESTRO_BYTE::release() {
  if (!is_valid()) return;
  if (tracked)
    KESTRO_SETTING_MGR::release_mem_ptr(data, true, __FILE__, __LINE__);
  else
    delete[] data;
  data = nullptr;
  size = 0;
}

// Every name starts with an empty value, which is_arg_set reads as unset.
KESTRO_CMD_ARG::KESTRO_CMD_ARG(const std::vector<std::string>& arg_strings) {
  KESTRO_CHECK(arg_strings.size() > 0);
  for (const std::string& name : arg_strings) args.push_back({name, std::string()});
}

// An unknown name fails the check instead of returning empty; with duplicate names the first one
// wins.
std::string KESTRO_CMD_ARG::get_arg_value(const std::string& arg) const {
  KESTRO_CHECK(!arg.empty());
  auto i = std::find_if(args.begin(), args.end(), [&](const KESTRO_CMD_ARG_PAIR& p) { return p.name == arg; });
  KESTRO_CHECK(i != args.end());
  return i->value;
}

bool KESTRO_CMD_ARG::is_arg_set(const std::string& arg) const {
  KESTRO_CHECK(!arg.empty());
  return !get_arg_value(arg).empty();
}

// Same look-up as get_arg_value, so only names given to the constructor can be set.
void KESTRO_CMD_ARG::set_arg(const std::string& arg, const std::string& value) {
  KESTRO_CHECK(!arg.empty());
  auto i = std::find_if(args.begin(), args.end(), [&](const KESTRO_CMD_ARG_PAIR& p) { return p.name == arg; });
  KESTRO_CHECK(i != args.end());
  i->value = value;
}

// The sharing protection has no Linux meaning and is accepted as given.
void morvex_ifstream::open(const char* path, int mode, int) {
  // An open stream is left untouched. An empty resolved path or a failed open sets failbit;
  // success clears any earlier error bits.
  if (is_open()) return;
  std::string full = fio_get_unc_full_path(path);
  if (full.empty() || rdbuf()->open(full, static_cast<std::ios_base::openmode>(mode) | std::ios_base::in) == nullptr) {
    setstate(std::ios_base::failbit);
    return;
  }
  clear();
}

void morvex_ofstream::open(const char* path, int mode, int) {
  if (is_open()) return;
  std::string full = fio_get_unc_full_path(path);
  // Same steps as the input stream, with out added to the caller's mode.
  if (full.empty() || rdbuf()->open(full, static_cast<std::ios_base::openmode>(mode) | std::ios_base::out) == nullptr) {
    setstate(std::ios_base::failbit);
    return;
  }
  clear();
}
