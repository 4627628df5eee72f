// Helpers shared by the builder's sources and its command; not part of the
// builder's API.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "rux_types.h"
#include "zav_options.h"

namespace google {
namespace protobuf {
class MessageLite;
}
}  // namespace google

std::string sofgen_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// KESTRO_SOFGEN_DATA_DIR when set, else the source tree's data/sofgen.
std::string sofgen_data_dir();
// Container kind of ".sof", ".pmsf" or ".dmsf"; false for anything else.
bool sofgen_container_kind(const std::string& kind, DWORD& out);
// A whole file of at most `limit` bytes; "" or an error text.
std::string sofgen_read_file(const std::string& path, uint64_t limit, std::vector<BYTE>& out);
// Why the input at `path` cannot be read, after a read of it failed: the
// system's reason, or what kind of node it is.
std::string sofgen_unreadable(const std::string& path);
// "" when the shipped file at `path` holds exactly `expected`, else why not.
std::string sofgen_compare_shipped(const std::string& path, uint64_t limit, const std::vector<BYTE>& expected);
// `f`'s answer, or the text of what it threw (after `prefix`) as the error.
template <class F>
std::string sofgen_guarded(F&& f, const char* prefix = "") {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return "Out of memory";
  } catch (const std::exception& e) {
    return prefix + std::string(e.what());
  }
}
// Protobuf wire form with deterministic serialisation, so that equal content
// gives equal bytes; false when the message does not serialise whole.
bool sofgen_serialise(const google::protobuf::MessageLite& message, std::vector<BYTE>& out);
// An options message in protobuf text format; the error names file and line.
std::string sofgen_read_options_file(const std::string& path, PB::OPTIONS& out);
