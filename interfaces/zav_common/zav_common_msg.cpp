#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "rux_mem.h"
#include "zav_common.h"
#include "zav_common_msg_listener.h"

namespace {
std::vector<ZAV_COMMON_MSG_RECORD>* g_sink = nullptr;
std::mutex g_print_mutex;
ZAV_COMMON_MSG_LISTENER g_listener = nullptr;
}  // namespace

void zav_common_msg_set_listener(ZAV_COMMON_MSG_LISTENER listener) {
  std::lock_guard<std::mutex> lock(g_print_mutex);
  g_listener = listener;
}

void ZAV_COMMON_MSG::set_capture(std::vector<ZAV_COMMON_MSG_RECORD>* sink) { g_sink = sink; }

void ZAV_COMMON_MSG::print_msg(uint32_t type, uint32_t indent, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = stl_vsprintf(format, args);
  va_end(args);
  if (g_sink != nullptr) {
    g_sink->push_back({type, indent, text});
    return;
  }
  // The listener is called with no lock held, so that one that prints or
  // forks leaves no lock held behind it.
  ZAV_COMMON_MSG_LISTENER listener = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_print_mutex);
    listener = g_listener;
  }
  if (listener != nullptr && listener(type, indent, text)) return;
  const char* prefix = "";
  FILE* out = stdout;
  switch (type % 4) {
    case ZAV_COMMON_MSG_WARNING:
      prefix = "Warning: ";
      out = stderr;
      break;
    case ZAV_COMMON_MSG_ERROR:
      prefix = "Error: ";
      out = stderr;
      break;
    default:
      break;
  }
  // Indentation is capped so a wrapped offset cannot print gigabytes of blanks.
  uint32_t steps = indent > 64 ? 64 : indent;
  std::lock_guard<std::mutex> lock(g_print_mutex);
  std::fprintf(out, "%*s%s%s\n", static_cast<int>(steps * 2), "", prefix, text.c_str());
  std::fflush(out);
}
