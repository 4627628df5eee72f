// For its scope, the library takes the fallbacks of the stand-ins' extra
// calls, as with device-side libraries that lack them.
#pragma once
#include "kestro_standin_extras.h"

class STANDIN_EXTRAS_OFF {
 public:
  STANDIN_EXTRAS_OFF() { KESTRO_STANDIN_EXTRAS::set_used(false); }
  ~STANDIN_EXTRAS_OFF() { KESTRO_STANDIN_EXTRAS::set_used(true); }
  STANDIN_EXTRAS_OFF(const STANDIN_EXTRAS_OFF&) = delete;
  STANDIN_EXTRAS_OFF& operator=(const STANDIN_EXTRAS_OFF&) = delete;
};
