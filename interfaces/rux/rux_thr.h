// rux_thr: worker threads of the base thread library.
#pragma once

// True on a worker thread started by this layer (or by the common library's
// thread slots). Internal errors raised there only format and throw: the
// tracker, the settings and the process belong to the calling thread, which
// raises the stored error again after joining its workers.
bool thr_is_worker_thread();

// Marks the current thread as a worker for its lifetime (used by the thread
// layers when they start a worker).
void thr_mark_worker_thread(bool worker);
