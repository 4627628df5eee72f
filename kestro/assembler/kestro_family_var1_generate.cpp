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
#include "kestro_jobs.h"
#include "kestro_standin_extras.h"
#include "zav_common.h"
#include "zav_voren.h"

namespace {
typedef std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator CHILD_ITERATOR;

// Numbers the golden-data folders of the process: the first dump goes to
// the folder itself, later ones to numbered subfolders.
DWORD g_golden_dump_counter = 0;

// The workers of one group collection. The calling thread only starts
// workers and joins them; a worker only collects its own group. Left by an
// exception, every started worker is joined before the groups can go.
class GROUP_COLLECTORS {
 public:
  explicit GROUP_COLLECTORS(DWORD thread_count) : m_jobs(thread_count, "threads[active] != 0") {}
  GROUP_COLLECTORS(const GROUP_COLLECTORS&) = delete;
  GROUP_COLLECTORS& operator=(const GROUP_COLLECTORS&) = delete;

  // Collects each group on a worker, in list order. Once a failure is known
  // no further worker starts; the first failure is raised after every
  // started worker has ended.
  void run(const std::vector<VOREN_IBLOCK_GROUP*>& groups) {
    std::vector<KESTRO_JOB> jobs;
    jobs.reserve(groups.size());
    for (VOREN_IBLOCK_GROUP* group : groups) jobs.push_back(KESTRO_JOB{KESTRO_FAMILY_VAR1::group_collect_entry, group});
    m_jobs.run(jobs);
  }

 private:
  KESTRO_JOBS m_jobs;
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
      KESTRO_INFO::warning("Dumping golden data at folder " + folder + " ...");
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

// How a pass of `thread_count` threads collects and cuts its groups.
KESTRO_FAMILY_VAR1::GROUP_COLLECTION group_collection(DWORD thread_count, bool is_fw_file) {
  typedef KESTRO_FAMILY_VAR1::GROUP_COLLECTION COLLECTION;
  if (thread_count > 1) return COLLECTION::ON_WORKERS;
  return is_fw_file ? COLLECTION::BEFORE_WRITING : COLLECTION::IN_WRITER;
}
}  // namespace

void KESTRO_FAMILY_VAR1::DATA_PASS::release() {
  for (auto i = startup.rbegin(); i != startup.rend(); ++i) KESTRO_RELEASE_ARRAY(i->data);
  startup.clear();
  // The copies still running read the outputs of the groups.
  cuts.reset();
  while (!groups.empty()) {
    delete groups.back();  // null once the writer deleted it
    groups.pop_back();
  }
}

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
// sets up its groups, runs the generator's block jobs (on the job scheduler
// when the run's thread count is above 1), collects its groups as its record
// says (DATA_PASS in kestro_family_var1.h, with the memory plan), writes the
// pass's blocks, dumps golden data when the settings ask for it and releases
// the blocks' input data. A failure on a worker is raised here once every
// worker has ended.
void KESTRO_FAMILY_VAR1::generate_section_data(bool is_fw_file, ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren,
                                               ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings,
                                               CHILD_ITERATOR& start_child, CHILD_ITERATOR end_child) {
  if (start_child == end_child) return;
  KESTRO_CHECK(voren != NULL && settings != NULL);
  KESTRO_CHECK(m_generator != NULL && m_database != NULL && m_tracker != NULL);
  const DWORD thread_count = m_argument->thread_count;
  const GROUP_COLLECTION collection = group_collection(thread_count, is_fw_file);
  const std::string& dump_golden = settings->attribute.dump_golden;
  // A golden dump and a group collected inside the writer read the blocks'
  // input after the writer has started.
  const bool release_after_writing =
      collection == GROUP_COLLECTION::IN_WRITER || wants_golden_dump(is_fw_file, dump_golden);
  // The pass position: where the set-up of the next pass begins.
  CHILD_ITERATOR child = start_child;
  while (start_child != end_child) {
    const CHILD_ITERATOR pass_begin = start_child;
    bool restart = false;
    m_tracker->pass_data_flags = 0;
    DATA_PASS pass(collection, !is_fw_file, release_after_writing);
    setup_data(pass.groups, child, end_child, voren, settings, restart);

    // Block jobs: on the scheduler's workers when the run has more than one
    // thread; the generator runs what is left itself.
    KESTRO_INFO::print_relative(0, "Do all blocks ...");
    if (thread_count > 1) {
      m_voren_thread_mgr.run(thread_count);
      m_generator->end_threaded_run();
    }
    m_generator->run_all_blocks();
    m_voren_thread_mgr.check_empty();

    if (!pass.groups.empty()) {
      KESTRO_INFO::print_relative(0, "Collecting all groups data ...");
      if (collection == GROUP_COLLECTION::BEFORE_WRITING) {
        for (VOREN_IBLOCK_GROUP* group : pass.groups) group->collect(false);
      } else if (collection == GROUP_COLLECTION::ON_WORKERS) {
        // The outputs' memory comes from the calling thread, not from the
        // collectors' heaps (see DATA_PASS).
        for (VOREN_IBLOCK_GROUP* group : pass.groups) KESTRO_STANDIN_EXTRAS::reserve_thread_data(*group);
        GROUP_COLLECTORS collectors(thread_count);
        collectors.run(pass.groups);
        start_group_cuts(pass, thread_count);
      }
    }

    // Collected groups hold their own outputs, so the blocks let go of their
    // input now unless it is read later (see DATA_PASS for where its pages go).
    if (!pass.release_after_writing) {
      dump_and_release_block_data(this, m_generator, is_fw_file, dump_golden);
      release_block_inputs();
    }

    // The writer turns [start_child, child) into blocks and moves
    // start_child on; each group goes once its blocks are cut, so the
    // collected outputs and the new blocks are not all resident together.
    if (pass.is_bitstream) create_cram_startup(pass.startup, start_child, child, settings->attribute.group_descriptor);
    create_section_bitstream(start_child, child, voren, pass, settings);
    pass.release();

    if (pass.release_after_writing) {
      dump_and_release_block_data(this, m_generator, is_fw_file, dump_golden);
      release_block_inputs();
    }

    if (is_one_pass_kind(m_tracker->bitstream_type_name)) KESTRO_CHECK(restart || start_child == end_child);
    // A pass that covers no child would repeat forever.
    KESTRO_CHECK_MSG(start_child != pass_begin, "%s", "Data generation pass covered no child element");
    m_generator->end_section_pass();
    m_database->clear_sector_data_marks();
  }
}
