#include "kestro_voren_thread_mgr.h"

#include <algorithm>
#include <exception>
#include <new>
#include <thread>

#include "kestro_common.h"

namespace {
typedef std::vector<KESTRO_VOREN_THREAD_BLOCK*> JOB_LIST;
}  // namespace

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
  JOB_LIST running_blocks;
  std::vector<std::string> running_block_types;
  // Raised once every started job is joined and every record released:
  // raising earlier would leave workers on blocks their owner may free.
  KESTRO_WORKER_FAILURE failure;

  while (m_block_list.size() > 0 || running_blocks.size() > 0) {
    // Start pass: queue order, one job per name, at most thread_count alive.
    if (failure.empty() && running_blocks.size() < thread_count) {
      std::vector<DWORD> indexes;
      for (DWORD i = 0; i < DWORD(m_block_list.size()); ++i) {
        KESTRO_VOREN_THREAD_BLOCK* block = m_block_list[i];
        if (block == NULL) {
          failure.keep("block != NULL");
          break;
        }
        if (std::find(running_block_types.begin(), running_block_types.end(), block->name) != running_block_types.end())
          continue;
        if (block->id != 0) {
          failure.keep("block->id == 0");
          break;
        }
        running_block_types.push_back(block->name);
        running_blocks.push_back(block);
        indexes.push_back(i);
        block->id = thr_thread_create(thread_entry, block->block, 0);
        // A job that never started is joined (as ended) by the poll below.
        if (block->id == 0) {
          failure.keep_no_thread("block->id != 0");
          break;
        }
        if (running_blocks.size() >= thread_count) break;
      }
      for (; indexes.size() > 0; indexes.pop_back()) {
        if (!(indexes.back() < DWORD(m_block_list.size()))) {
          failure.keep("indexes.back() < DWORD(m_block_list.size())");
          continue;
        }
        m_block_list.erase(m_block_list.begin() + indexes.back());
      }
      if (running_blocks.size() != running_block_types.size())
        failure.keep("running_blocks.size() == running_block_types.size()");
    }
    // After a failure nothing else starts.
    if (!failure.empty()) release_blocks();

    // Poll pass: join every job that has ended, in start order.
    std::vector<DWORD> indexes;
    for (DWORD i = 0; i < DWORD(running_blocks.size()); ++i) {
      KESTRO_VOREN_THREAD_BLOCK* block = running_blocks[i];
      if (thr_thread_is_running(block->id)) continue;
      const std::string error = thr_thread_wait(block->id);
      block->id = nullptr;
      if (!error.empty()) failure.keep(error);
      auto name = std::find(running_block_types.begin(), running_block_types.end(), block->name);
      if (name != running_block_types.end())
        running_block_types.erase(name);
      else
        failure.keep("i != running_block_types.end()");
      indexes.push_back(i);
    }
    const bool joined_any = indexes.size() > 0;
    for (; indexes.size() > 0; indexes.pop_back()) {
      if (!(indexes.back() < DWORD(running_blocks.size()))) {
        failure.keep("indexes.back() < DWORD(running_blocks.size())");
        continue;
      }
      KESTRO_VOREN_THREAD_BLOCK* done = running_blocks[indexes.back()];
      running_blocks.erase(running_blocks.begin() + indexes.back());
      KESTRO_RELEASE_OBJECT(done);
    }
    if (running_blocks.size() != running_block_types.size())
      failure.keep("running_blocks.size() == running_block_types.size()");
    if (!failure.empty()) release_blocks();
    // Give the workers the processor while they run.
    if (!joined_any) std::this_thread::yield();
  }
  KESTRO_RAISE_WORKER_FAILURE(failure);
}
