#include "rux_thr.h"

namespace {
thread_local bool t_worker = false;
}

bool thr_is_worker_thread() { return t_worker; }
void thr_mark_worker_thread(bool worker) { t_worker = worker; }
