/*
 * Reports an internal error by throwing RUX_INTERNAL_ERROR, with each null argument passed on as
 * an empty string.
 */
#include "rux_msg.h"

void MSG_INTERNAL_ERROR::report(const char* text, const char* module, const char* file, int line) {
  throw RUX_INTERNAL_ERROR(text ? text : "", module ? module : "", file ? file : "", line);
}
