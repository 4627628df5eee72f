// The tool version fields of a main descriptor, packed from the tool version
// word (bits 24-31 major, 20-23 minor, 16-19 update, 0-11 build): the
// version field keeps the major byte and spreads minor and update one nibble
// apart; the build number is the low 12 bits.
#pragma once
#include <cstdint>

constexpr uint32_t kestro_main_descriptor_tool_version(uint32_t version) {
  return (version & 0xFF000000u) | ((version >> 4) & 0x000F0000u) | ((version >> 8) & 0x00000F00u);
}
constexpr uint32_t kestro_main_descriptor_tool_build_number(uint32_t version) { return version & 0xFFFu; }

static_assert(kestro_main_descriptor_tool_version(0x12345678) == 0x12030400, "major, minor and update placed");
static_assert(kestro_main_descriptor_tool_build_number(0x12345678) == 0x678, "the build number is the low 12 bits");
