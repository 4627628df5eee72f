// One call at a time: the entry points of KESTRO_MGR share process-wide state
// (the allocation tracker, the PR frame ranges, the golden-dump list and
// counter, the option keyword, the write-back registry), so a call from a
// second thread while another thread's call runs is refused rather than left
// to race. The thread whose call runs may call in again: entry points call
// other entry points. Each public entry point holds one of these for its
// whole run.
//
// A child process forked while a thread of its parent was inside a call
// refuses every call: that call's locks stay held there and its workers do
// not exist. A child forked while no call ran starts with the turn free.
#pragma once

class KESTRO_MGR_CALL {
 public:
  // The internal error of a refused call (source file "kestro_mgr").
  static constexpr const char BUSY_TEXT[] =
      "KESTRO_MGR serves one call at a time per process: another thread's call is still running";
  // The text of KESTRO_FORK_REFUSAL, raised for every call in a child forked
  // while the library was busy.
  static constexpr const char FORKED_TEXT[] =
      "KESTRO_MGR serves no call in this process: the library was busy in a thread of the parent when this process "
      "was forked, and such a child may only exec";

  // Takes the process's turn, or refuses with BUSY_TEXT when another thread
  // holds it, or with FORKED_TEXT in a child forked while a call ran.
  KESTRO_MGR_CALL();
  // Gives the turn back when the thread's outermost call ends.
  ~KESTRO_MGR_CALL();
  KESTRO_MGR_CALL(const KESTRO_MGR_CALL&) = delete;
  KESTRO_MGR_CALL& operator=(const KESTRO_MGR_CALL&) = delete;
};
