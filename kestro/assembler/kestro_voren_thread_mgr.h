// The job scheduler of a data-generation pass: generator blocks queued as
// named jobs and processed on at most `thread_count` workers, never two jobs
// of one name at once (the blocks of one sector array share a name).
//
// Only the calling thread touches the scheduler, its lists and its job
// records; a worker only processes its own block. A failure on a worker is
// kept there and raised on the calling thread once every worker is joined.
#pragma once
#include <string>
#include <vector>

#include "rux_thr.h"
#include "rux_types.h"
#include "zav_voren.h"

// One job: a generator block (owned by its generator) under its job name.
struct KESTRO_VOREN_THREAD_BLOCK {
  // Refuses an empty name or a null block.
  KESTRO_VOREN_THREAD_BLOCK(const std::string& name, VOREN_IBLOCK* block);

  // The worker running the job: kept by the job runner, so null here.
  THR_THREAD_STRUCT* id;
  std::string name;
  VOREN_IBLOCK* block;
};

class KESTRO_VOREN_THREAD_MGR {
 public:
  KESTRO_VOREN_THREAD_MGR();
  // Raises "m_block_list.size() == 0" for a job still queued, unless an
  // exception is already unwinding; queued records are released either way.
  ~KESTRO_VOREN_THREAD_MGR() noexcept(false);
  KESTRO_VOREN_THREAD_MGR(const KESTRO_VOREN_THREAD_MGR&) = delete;
  KESTRO_VOREN_THREAD_MGR& operator=(const KESTRO_VOREN_THREAD_MGR&) = delete;

  // Queues a job (tracked record); starts nothing.
  void add_block(const std::string& name, VOREN_IBLOCK* block);
  // Processes every queued job and returns when all have been joined. On a
  // failure no further job starts; the running ones are joined, every record
  // is released and the first failure is raised here.
  void run(DWORD thread_count);
  // Internal error while a job is still queued.
  void check_empty();
  // Releases the queued records without running them, for an owner that is
  // being torn down after a failed pass.
  void release_blocks();

  // The worker function: processes the block it is given; returns 0.
  static int thread_entry(void* block);

 protected:
  // Jobs not started yet, in queue order.
  std::vector<KESTRO_VOREN_THREAD_BLOCK*> m_block_list;
};
