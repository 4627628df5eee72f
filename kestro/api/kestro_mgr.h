// The public interface of the library: KESTRO_MGR, a holder of static entry
// points that host programs call. Opaque handles (design-image readers, ASIC
// write-back runs) cross this boundary as pointers that belong to the caller
// until the matching release call. Every entry point follows the failure
// convention of kestro_common.h: a broken precondition is an internal error
// whose source file is "kestro_mgr".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kestro.h"

class KESTRO_MGR {
 public:
  KESTRO_MGR() = delete;

  // Each concern declares its entry points in one block below, named after its
  // source file kestro_mgr_<concern>.cpp.
};
