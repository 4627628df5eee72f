#include "kestro_voren_thread_mgr.h"

#include <exception>
#include <new>

#include "kestro_common.h"
#include "kestro_jobs.h"
#include "kestro_owned.h"

KESTRO_VOREN_THREAD_BLOCK::KESTRO_VOREN_THREAD_BLOCK(const std::string& name, VOREN_IBLOCK* block)
    : id(nullptr), name(name), block(block) {
  KESTRO_CHECK(!name.empty() && block != NULL);
}

KESTRO_VOREN_THREAD_MGR::KESTRO_VOREN_THREAD_MGR() {}

KESTRO_VOREN_THREAD_MGR::~KESTRO_VOREN_THREAD_MGR() noexcept(false) {
  const bool queued = !m_block_list.empty();
  release_blocks();
  // While another error unwinds, a second one would end the process.
  if (queued && std::uncaught_exceptions() == 0) KESTRO_ERROR("%s", "m_block_list.size() == 0");
}

void KESTRO_VOREN_THREAD_MGR::add_block(const std::string& name, VOREN_IBLOCK* block) {
  KESTRO_CHECK(!name.empty() && block != NULL);
  // Room first, so a record once tracked is always in the list.
  m_block_list.reserve(m_block_list.size() + 1);
  KESTRO_VOREN_THREAD_BLOCK* b = new (std::nothrow) KESTRO_VOREN_THREAD_BLOCK(name, block);
  KESTRO_CHECK(b != NULL);
  KESTRO_TRACK_OBJECT(b);
  m_block_list.push_back(b);
}

void KESTRO_VOREN_THREAD_MGR::check_empty() { KESTRO_CHECK(m_block_list.size() == 0); }

void KESTRO_VOREN_THREAD_MGR::release_blocks() {
  for (KESTRO_VOREN_THREAD_BLOCK*& b : m_block_list) KESTRO_RELEASE_OBJECT(b);
  m_block_list.clear();
}

int KESTRO_VOREN_THREAD_MGR::thread_entry(void* argument) {
  VOREN_IBLOCK* block = static_cast<VOREN_IBLOCK*>(argument);
  KESTRO_CHECK(block != NULL);
  KESTRO_CHECK(block->process(true));
  return 0;
}

void KESTRO_VOREN_THREAD_MGR::run(DWORD thread_count) {
  KESTRO_CHECK(thread_count > 0);
  // Every record goes when the run ends, also on a failure: the jobs that
  // started are joined first (the runner), the rest never start.
  KESTRO_CLEANUP release([this] { release_blocks(); });
  std::vector<KESTRO_JOB> jobs;
  jobs.reserve(m_block_list.size());
  for (KESTRO_VOREN_THREAD_BLOCK* block : m_block_list) {
    KESTRO_CHECK(block != NULL);
    jobs.push_back(KESTRO_JOB{thread_entry, block->block, &block->name});
  }
  KESTRO_JOBS runner(thread_count, "block->id != 0", KESTRO_JOBS::ONE_PER_NAME);
  runner.run(jobs);
}
