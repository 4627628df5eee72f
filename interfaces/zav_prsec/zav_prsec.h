// zav_prsec: the PMSF legality check. A partial image's sectors are checked
// against the SMSF image they are meant for; every finding is queued as one
// message, which the caller takes after a failed check.
#pragma once
#include <string>

#include "rux_types.h"

class POF_SECTORS;

class PRSEC_IFACTORY {
 public:
  virtual ~PRSEC_IFACTORY();
  // Drops the messages of an earlier check, checks the PMSF sectors against
  // the SMSF file and queues one message per finding; true when none.
  virtual bool check(POF_SECTORS* pmsf, const std::string& smsf_path) = 0;
  // Messages not yet taken.
  virtual DWORD get_error_count() const = 0;
  // The oldest pending message; "" when none.
  virtual std::string get_next_error() = 0;
};

// The process-wide factory; never null and never deleted.
PRSEC_IFACTORY* prsec_get_factory();
// For tests: `f` answers instead of the stand-in from now on; null restores
// the stand-in. Returns the factory that answered before.
PRSEC_IFACTORY* prsec_override_factory(PRSEC_IFACTORY* f);
