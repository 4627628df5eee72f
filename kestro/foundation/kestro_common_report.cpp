// The one failure path and the message collector.
#include <cstdarg>
#include <cstdlib>
#include <stdexcept>

#include "kestro_common.h"
#include "kestro_info.h"
#include "rux_thr.h"
#include "zav_common.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

}  // namespace

std::string assertion(const char* file, uint32_t line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = stl_vsprintf(format, args);
  va_end(args);

  // A worker only formats: the calling thread raises the error again after
  // the join, with everything below.
  if (thr_is_worker_thread()) {
    if (KESTRO_SETTING_MGR::get_assertion()) return result;
    throw std::runtime_error(result);
  }

  bool test_assertion = KESTRO_SETTING_MGR::get_test_assertion();
  bool assertion_on = KESTRO_SETTING_MGR::get_assertion();
  bool standalone = KESTRO_SETTING_MGR::is_standalone_exe();
  if (!test_assertion && assertion_on) {
    if (standalone) {
      std::string combined = stl_sprintf("File: %s, Line: %d\n%s", ZAV_COMMON::get_filename(file ? file : "").c_str(),
                                         static_cast<int>(line), result.c_str());
      KESTRO_INFO::error(combined);
    }
    // The failed request is abandoned: its tracked blocks go now, and their
    // owners' later releases become no-ops.
    KESTRO_SETTING_MGR::delete_all_mem_ptr(false);
    if (standalone) std::exit(-1);
  }
  if (assertion_on) return result;
  // Exception mode: the caller catches and carries on, so its live blocks
  // stay alive.
  KESTRO_SETTING_MGR::set_assertion_error(result);
  throw std::runtime_error(result);
}

void kestro_refuse_thread_start(const char* file, uint32_t line, const char* check) {
  try {
    MSG_INTERNAL_ERROR::report(assertion(file, line, "%s", check).c_str(), "KESTRO", file, static_cast<int>(line));
  } catch (const RUX_INTERNAL_ERROR& error) {
    throw KESTRO_RESOURCE_REFUSAL(error);
  } catch (const std::runtime_error& error) {
    // The exception mode's plain error, raised by assertion itself.
    throw KESTRO_RESOURCE_REFUSAL(RUX_INTERNAL_ERROR(error.what(), "KESTRO", file, static_cast<int>(line)));
  }
}

void kestro_refuse_setting(const char* file, uint32_t line, KESTRO_SETTING_REFUSAL::KIND kind, const char* check) {
  try {
    MSG_INTERNAL_ERROR::report(assertion(file, line, "%s", check).c_str(), "KESTRO", file, static_cast<int>(line));
  } catch (const RUX_INTERNAL_ERROR& error) {
    throw KESTRO_SETTING_REFUSAL(error, kind);
  } catch (const std::runtime_error& error) {
    // The exception mode's plain error, raised by assertion itself.
    throw KESTRO_SETTING_REFUSAL(RUX_INTERNAL_ERROR(error.what(), "KESTRO", file, static_cast<int>(line)), kind);
  }
}

void KESTRO_WORKER_FAILURE::raise(const char* file, uint32_t line) const {
  if (m_text.empty()) return;
  if (m_no_thread) kestro_refuse_thread_start(file, line, m_text.c_str());
  MSG_INTERNAL_ERROR::report(assertion(file, line, "%s", m_text.c_str()).c_str(), "KESTRO", file,
                             static_cast<int>(line));
}

void add_message(std::vector<KESTRO_MSG>* messages, uint8_t type, uint32_t indent, const char* format, ...) {
  if (messages == nullptr && indent == 0xFFFFFFFF) return;
  KESTRO_CHECK(type == 0 || type == 1);
  va_list args;
  va_start(args, format);
  std::string text = stl_vsprintf(format, args);
  va_end(args);
  if (messages != nullptr) messages->push_back({type, text});
  if (indent != 0xFFFFFFFF && KESTRO_SETTING_MGR::is_standalone_exe()) {
    if (type == 1)
      KESTRO_INFO::warning(text);
    else
      KESTRO_INFO::print_relative(indent, text);
  }
}
