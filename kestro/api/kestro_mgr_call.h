// One call at a time: the entry points of KESTRO_MGR share process-wide state
// (the allocation tracker, the PR frame ranges, the golden-dump list and
// counter, the option keyword, the write-back registry), so a call from a
// second thread while another thread's call runs is refused rather than left
// to race. The thread whose call runs may call in again: entry points call
// other entry points. Each public entry point holds one of these for its
// whole run.
#pragma once

class KESTRO_MGR_CALL {
 public:
  // The internal error of a refused call (source file "kestro_mgr").
  static constexpr const char BUSY_TEXT[] =
      "KESTRO_MGR serves one call at a time per process: another thread's call is still running";

  // Takes the process's turn, or refuses with BUSY_TEXT when another thread
  // holds it.
  KESTRO_MGR_CALL();
  // Gives the turn back when the thread's outermost call ends.
  ~KESTRO_MGR_CALL();
  KESTRO_MGR_CALL(const KESTRO_MGR_CALL&) = delete;
  KESTRO_MGR_CALL& operator=(const KESTRO_MGR_CALL&) = delete;
};
