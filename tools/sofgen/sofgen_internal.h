// Helpers shared by the builder's sources and its command; not part of the
// builder's API.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "rux_types.h"
#include "zav_options.h"

std::string sofgen_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// KESTRO_SOFGEN_DATA_DIR when set, else the source tree's data/sofgen.
std::string sofgen_data_dir();
// Container kind of ".sof", ".pmsf" or ".dmsf"; false for anything else.
bool sofgen_container_kind(const std::string& kind, DWORD& out);
// A whole file of at most `limit` bytes; "" or an error text.
std::string sofgen_read_file(const std::string& path, uint64_t limit, std::vector<BYTE>& out);
// An options message in protobuf text format; the error names file and line.
std::string sofgen_read_options_file(const std::string& path, PB::OPTIONS& out);
