// A listener of printed messages for a host program: it may show them
// another way (a progress line) or drop them (a quiet run).
#pragma once
#include <cstdint>
#include <string>

// Called for each message that print_msg would print, with no lock of the
// printer held, so it may print or fork; messages printed by several threads
// at once reach it at once. True when it took the message (nothing is
// printed). A capture sink comes first.
using ZAV_COMMON_MSG_LISTENER = bool (*)(uint32_t type, uint32_t indent, const std::string& text);

// Null restores plain printing.
void zav_common_msg_set_listener(ZAV_COMMON_MSG_LISTENER listener);
