// Data generation of a section: the pass loop. Each pass sets up the block
// groups of the children it covers, lets the generator produce their data
// (block jobs on the job scheduler, then the groups' collection, each on
// bounded workers when the run allows; at one thread a bitstream's writer
// collects each group as it reaches it), hands the pass to the section
// writer, dumps golden data when asked and releases the blocks' input data.
#include <memory>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_database.h"
#include "kestro_family_var1.h"
#include "kestro_info.h"
#include "kestro_standin_extras.h"
#include "rux_thr.h"
#include "zav_common.h"
#include "zav_common_thread.h"
#include "zav_voren.h"

namespace {
typedef std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator CHILD_ITERATOR;

// How long a search for a free collection slot waits between looks.
const DWORD COLLECT_SLOT_WAIT_MS = 50;

// Numbers the golden-data folders of the process: the first dump goes to
// the folder itself, later ones to numbered subfolders.
DWORD g_golden_dump_counter = 0;

// The block groups of one pass, in creation order. The list owns them and
// deletes them last first, also when the pass stops on an error.
struct PASS_GROUPS {
  std::vector<VOREN_IBLOCK_GROUP*> list;
  PASS_GROUPS() = default;
  PASS_GROUPS(const PASS_GROUPS&) = delete;
  PASS_GROUPS& operator=(const PASS_GROUPS&) = delete;
  ~PASS_GROUPS() { release(); }
  void release() {
    while (!list.empty()) {
      delete list.back();  // null once the writer released it
      list.pop_back();
    }
  }
};

// The CRAM start-up pieces of one pass; what the writer left is released.
struct STARTUP_LIST {
  std::vector<KESTRO_DATA> items;
  STARTUP_LIST() = default;
  STARTUP_LIST(const STARTUP_LIST&) = delete;
  STARTUP_LIST& operator=(const STARTUP_LIST&) = delete;
  ~STARTUP_LIST() {
    for (auto i = items.rbegin(); i != items.rend(); ++i) KESTRO_RELEASE_ARRAY(i->data);
  }
};

// The worker slots of one group collection. The calling thread only starts
// workers and joins them; a worker only collects its own group. Left by an
// exception, every started worker is joined before the groups can go.
class GROUP_COLLECTORS {
 public:
  explicit GROUP_COLLECTORS(DWORD thread_count)
      : m_count(thread_count), m_threads(ZAV_COMMON_THREAD::create_threads(thread_count)) {
    if (m_threads == NULL) KESTRO_REFUSE_THREAD_START("threads != NULL");
  }
  ~GROUP_COLLECTORS() {
    if (m_threads != nullptr) (void)ZAV_COMMON_THREAD::wait_and_terminate_threads(m_threads, m_count, true);
  }
  GROUP_COLLECTORS(const GROUP_COLLECTORS&) = delete;
  GROUP_COLLECTORS& operator=(const GROUP_COLLECTORS&) = delete;

  // Collects each group on a worker, in list order. Once a failure is known
  // no further worker starts; the first failure is raised after every
  // started worker has ended.
  void run(const std::vector<VOREN_IBLOCK_GROUP*>& groups) {
    for (VOREN_IBLOCK_GROUP* group : groups) {
      if (!wait_for_free_slot()) break;
      const DWORD active = ZAV_COMMON_THREAD::get_active_thread(m_threads, m_count, COLLECT_SLOT_WAIT_MS);
      if (!(active < m_count)) {
        m_failure.keep("active < thread_count");
        break;
      }
      if (!(m_threads[active] == 0)) {
        m_failure.keep("threads[active] == 0");
        break;
      }
      m_threads[active] = thr_thread_create(KESTRO_FAMILY_VAR1::group_collect_entry, group, 0);
      if (!(m_threads[active] != 0)) {
        m_failure.keep_no_thread("threads[active] != 0");
        break;
      }
    }
    const std::string worker_error = ZAV_COMMON_THREAD::wait_and_terminate_threads(m_threads, m_count, true);
    if (!worker_error.empty()) m_failure.keep(worker_error);
    KESTRO_RAISE_WORKER_FAILURE(m_failure);
  }

 private:
  // Waits until a slot is free, joining the workers that end meanwhile, so
  // that a failure is known before the next worker would start. False once
  // a worker has failed.
  bool wait_for_free_slot() {
    for (;;) {
      join_ended();
      if (!m_failure.empty()) return false;
      for (DWORD i = 0; i < m_count; ++i)
        if (m_threads[i] == nullptr) return true;
      thr_thread_wait_any(m_threads, m_count, COLLECT_SLOT_WAIT_MS);
    }
  }

  // Joins the workers that have ended; the first error is kept.
  void join_ended() {
    for (DWORD i = 0; i < m_count; ++i) {
      if (m_threads[i] == nullptr || thr_thread_is_running(m_threads[i])) continue;
      const std::string error = thr_thread_wait(m_threads[i]);
      m_threads[i] = nullptr;
      if (!error.empty()) m_failure.keep(error);
    }
  }

  DWORD m_count;
  THR_THREAD_STRUCT** m_threads;
  KESTRO_WORKER_FAILURE m_failure;
};

// Sets an assembler flag for the rest of one pass; it is clear again once
// the pass ends, also by an error.
class PASS_FLAG {
 public:
  PASS_FLAG(bool& flag, bool value) : m_flag(flag) { m_flag = value; }
  ~PASS_FLAG() { m_flag = false; }
  PASS_FLAG(const PASS_FLAG&) = delete;
  PASS_FLAG& operator=(const PASS_FLAG&) = delete;

 private:
  bool& m_flag;
};

// Section kinds whose passes must cover the whole section unless a pass
// restarts.
bool is_one_pass_kind(const std::string& kind) {
  return kind == "IO" || kind == "HPIO" || kind == "DCIO" || kind == "CORE";
}

// Whether a pass ends with a golden dump, which reads the blocks' input.
bool wants_golden_dump(bool is_fw_file, const std::string& dump_golden) {
  return !is_fw_file && !dump_golden.empty() && dump_golden != "OFF";
}

// The end of a pass whose blocks were given input data: the golden dump
// (bitstreams only, unless dump_golden is empty or "OFF"), then each
// block's input released, last first.
void dump_and_release_block_data(const KESTRO_FAMILY_VAR1* owner, VOREN_IGENERATOR* generator, bool is_fw_file,
                                 const std::string& dump_golden) {
  typedef KESTRO_FAMILY_VAR1::GOLDEN_DUMP_ENTRY ENTRY;
  std::vector<ENTRY>& golden = KESTRO_FAMILY_VAR1::M_KESTRO_GOLDEN_DUMP_LIST();
  bool any = false;
  for (const ENTRY& entry : golden) any = any || entry.owner == owner;
  if (!any) return;

  if (wants_golden_dump(is_fw_file, dump_golden)) {
    std::string folder;
    if (g_golden_dump_counter == 0) {
      folder = dump_golden;
      KESTRO_INFO::print_relative(0, "Dumping golden data ...");
    } else {
      folder = stl_sprintf("%s/%u/", dump_golden.c_str(), g_golden_dump_counter);
      if (KESTRO_SETTING_MGR::is_standalone_exe()) {
        ZAV_COMMON_MSG::print_msg(
            KESTRO_SETTING_MGR::is_unit_test() ? ZAV_COMMON_MSG_UT_WARNING : ZAV_COMMON_MSG_WARNING, 0,
            "Dumping golden data at folder %s ...", folder.c_str());
      }
    }
    generator->dump_golden_data(folder);
    ++g_golden_dump_counter;
  }

  // Only this assembler's arrays: another one's belong to its own passes.
  for (size_t i = golden.size(); i-- > 0;) {
    if (golden[i].owner != owner) continue;
    VOREN_IGENERATOR* array_generator = golden[i].array->get_generator();
    KESTRO_CHECK(array_generator != NULL);
    VOREN_IBLOCK* block = array_generator->get_block(golden[i].data_name, 0);
    KESTRO_CHECK_MSG(block != NULL, "%s block is not supported by VOREN yet", golden[i].data_name.c_str());
    block->set_data(golden[i].data_type, NULL, 0, NULL);
    array_generator->get_mgr_param()->tk_2d_compression = 0;
    golden.erase(golden.begin() + i);
  }
  generator->end_golden_dump(0);
}
}  // namespace

void KESTRO_FAMILY_VAR1::release_block_inputs() {
  for (auto i = m_tracked_arrays.rbegin(); i != m_tracked_arrays.rend(); ++i) KESTRO_RELEASE_ARRAY(*i);
  m_tracked_arrays.clear();
}

int KESTRO_FAMILY_VAR1::group_collect_entry(void* argument) {
  VOREN_IBLOCK_GROUP* group = static_cast<VOREN_IBLOCK_GROUP*>(argument);
  KESTRO_CHECK(group != NULL);
  group->collect(true);
  return 0;
}

// Generates the data of the children [start_child, end_child) of one
// section of `voren` (the description root) pass by pass and hands each
// pass to the section writer; `start_child` ends at `end_child`. A pass
// runs the generator's block jobs (on the job scheduler when the run's
// thread count is above 1), collects its groups (on up to thread-count
// workers when it is 2 or more; at 1 in a bitstream, the writer collects
// each group just before its blocks), writes the pass's blocks, dumps golden
// data when the settings ask for it and releases the blocks' input data.
// A failure on a worker is raised here once every worker has ended.
void KESTRO_FAMILY_VAR1::generate_section_data(bool is_fw_file, ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren,
                                               ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings,
                                               CHILD_ITERATOR& start_child, CHILD_ITERATOR end_child) {
  if (start_child == end_child) return;
  KESTRO_CHECK(voren != NULL && settings != NULL);
  KESTRO_CHECK(m_generator != NULL && m_database != NULL && m_tracker != NULL);
  const DWORD thread_count = m_argument->thread_count;
  // Ends a pass's cut on workers, also when the pass stops on an error.
  struct PASS_CUTS {
    explicit PASS_CUTS(std::shared_ptr<GROUP_CUTS>& cuts) : cuts(cuts) {}
    PASS_CUTS(const PASS_CUTS&) = delete;
    PASS_CUTS& operator=(const PASS_CUTS&) = delete;
    ~PASS_CUTS() { end(); }
    void end() { cuts.reset(); }
    std::shared_ptr<GROUP_CUTS>& cuts;
  };
  // The pass position: where the set-up of the next pass begins.
  CHILD_ITERATOR child = start_child;
  while (start_child != end_child) {
    const CHILD_ITERATOR pass_begin = start_child;
    bool restart = false;
    m_tracker->pass_data_flags = 0;
    PASS_GROUPS groups;
    // Declared after the groups: the copies still running end before the
    // groups whose outputs they read can go.
    PASS_CUTS cuts(m_group_cuts);
    setup_data(groups.list, child, end_child, voren, settings, restart);

    // Block jobs: on the scheduler's workers when the run has more than one
    // thread; the generator runs what is left itself.
    KESTRO_INFO::print_relative(0, "Do all blocks ...");
    if (thread_count > 1) {
      m_voren_thread_mgr.run(thread_count);
      m_generator->end_threaded_run();
    }
    m_generator->run_all_blocks();
    m_voren_thread_mgr.check_empty();

    // At one thread a bitstream pass collects each group only when the
    // writer reaches it: the group's outputs are cut and given back to the
    // generator before the next group is collected into the same memory,
    // instead of the whole pass's outputs standing in fresh pages at once.
    const PASS_FLAG collect_late(m_collect_groups_late, thread_count < 2 && !is_fw_file);
    if (!groups.list.empty()) {
      KESTRO_INFO::print_relative(0, "Collecting all groups data ...");
      if (thread_count < 2) {
        if (!m_collect_groups_late)
          for (VOREN_IBLOCK_GROUP* group : groups.list) group->collect(false);
      } else {
        // The outputs' memory is taken here rather than on the workers, so
        // that the blocks cut from the outputs later reuse it.
        for (VOREN_IBLOCK_GROUP* group : groups.list) KESTRO_STANDIN_EXTRAS::reserve_thread_data(*group);
        GROUP_COLLECTORS collectors(thread_count);
        collectors.run(groups.list);
      }
      // The 4 KB blocks of the groups are copied on workers, ahead of the
      // writer that takes them in order.
      if (thread_count > 1) start_group_cuts(groups.list, thread_count);
    }

    // Collected groups hold their own outputs: unless a golden dump or a
    // group still to be collected reads the blocks' input, the blocks let go
    // of it now and it is freed before the writer cuts the outputs into
    // blocks. Its pages stay with the allocator, which hands them to those
    // blocks: returning them would only make the blocks fault fresh pages in
    // again.
    const bool release_after_writing =
        m_collect_groups_late || wants_golden_dump(is_fw_file, settings->attribute.dump_golden);
    if (!release_after_writing) {
      dump_and_release_block_data(this, m_generator, is_fw_file, settings->attribute.dump_golden);
      release_block_inputs();
    }

    // The writer turns [start_child, child) into blocks and moves
    // start_child on; each group goes once its blocks are cut, so the
    // collected outputs and the new blocks are not all resident together.
    if (is_fw_file) {
      create_section_bitstream(start_child, child, voren, groups.list, settings, NULL, NULL);
    } else {
      STARTUP_LIST startup;
      create_cram_startup(startup.items, start_child, child, settings->attribute.group_descriptor);
      create_section_bitstream(start_child, child, voren, groups.list, settings, NULL, &startup.items);
    }
    cuts.end();
    groups.release();

    if (release_after_writing) {
      dump_and_release_block_data(this, m_generator, is_fw_file, settings->attribute.dump_golden);
      release_block_inputs();
    }

    if (is_one_pass_kind(m_tracker->bitstream_type_name)) KESTRO_CHECK(restart || start_child == end_child);
    // A pass that covers no child would repeat forever.
    KESTRO_CHECK_MSG(start_child != pass_begin, "%s", "Data generation pass covered no child element");
    m_generator->end_section_pass();
    m_database->clear_sector_data_marks();
  }
}
