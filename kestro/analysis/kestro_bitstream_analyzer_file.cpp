// File analysis for people: a ".dat" text dump of every block, in full or
// with CMF images, hash blocks and firmware runs folded into summary lines,
// or the repaired bitstream followed by the dump of what was written.
#include <cstdio>
#include <memory>

#include "kestro_analysis_print.h"
#include "kestro_bitstream_analyzer.h"
#include "rux_whole_file.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

constexpr BYTE FULL_DUMP = 0;
constexpr BYTE NUMBERED_SUMMARY = 1;

// The dump's text stream: everything written goes through the whole-file
// writer, so the file appears only complete and a failure leaves an older
// dump untouched.
class DAT_OUTPUT {
 public:
  DAT_OUTPUT() = default;
  DAT_OUTPUT(const DAT_OUTPUT&) = delete;
  DAT_OUTPUT& operator=(const DAT_OUTPUT&) = delete;
  // A stream not committed is dropped with its temporary.
  ~DAT_OUTPUT() {
    if (m_stream != nullptr) std::fclose(m_stream);
  }

  // False, with error(), when the file cannot be made (a full disk, no inode
  // left, a read-only file system); its missing folders are made by the
  // writer, as for every output. With `files`, the dump is a file of that
  // set.
  bool open(const std::string& path, RUX_WHOLE_FILE_SET* files) {
    std::string named = path;
    ZAV_COMMON::change_folder_slash(named);
    if (files != nullptr) {
      m_file = files->open(named);
      if (m_file == nullptr) {
        m_error = files->error();
        return false;
      }
    } else {
      m_file = &m_own;
      if (!m_own.open(named, false, 0666, RUX_FILE_MODE::KEEP_REPLACED, RUX_MISSING_FOLDERS::MAKE)) return false;
    }
    const cookie_io_functions_t io = {nullptr, &DAT_OUTPUT::write, nullptr, nullptr};
    m_stream = fopencookie(this, "w", io);
    KESTRO_CHECK_MSG(m_stream != nullptr, "Cannot open a stream on the dump file %s", path.c_str());
    return true;
  }
  FILE* stream() const { return m_stream; }
  // True once a write to the file failed (a full disk, a file-size limit):
  // nothing more reaches the file, and commit() fails with the reason.
  bool failed() const { return m_failed; }
  // Flushes and closes the stream, then completes the file; a file of a set
  // is staged, and the set's commit renames it.
  bool commit() {
    FILE* stream = m_stream;
    m_stream = nullptr;
    const bool closed = std::fclose(stream) == 0;
    if (!closed || m_failed) return false;
    return m_file == &m_own ? m_own.commit() : m_file->stage();
  }
  const std::string& error() const { return m_file != nullptr ? m_file->error() : m_error; }

 private:
  // The stream takes every byte, so the dump's text steps never meet a
  // failed write of their own: the writer's failure, with its reason, is
  // the one reported.
  static ssize_t write(void* cookie, const char* data, size_t size) {
    DAT_OUTPUT* self = static_cast<DAT_OUTPUT*>(cookie);
    if (!self->m_failed && !self->m_file->write(data, size)) self->m_failed = true;
    return static_cast<ssize_t>(size);
  }

  RUX_WHOLE_FILE m_own;
  // m_own, or a file of a set.
  RUX_WHOLE_FILE* m_file = nullptr;
  std::string m_error;
  FILE* m_stream = nullptr;
  bool m_failed = false;
};

void put_line(FILE* output, const std::string& line) {
  KESTRO_CHECK_MSG(std::fputs((line + "\n").c_str(), output) != EOF, "Failed to write the dump line \"%s\"",
                   line.c_str());
}

bool is_hash_block(KESTRO_BISTREAM_BLOCK_TYPE type) {
  return type == KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK ||
         type == KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK;
}
bool is_firmware_run_data(KESTRO_BISTREAM_BLOCK_TYPE type) {
  return type == KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK || type == KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK;
}
bool is_firmware_block(KESTRO_BISTREAM_BLOCK_TYPE type) {
  return type == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK || type == KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK ||
         is_firmware_run_data(type);
}

// The summary line of a firmware run of `run` blocks that ends before block
// `counter`.
std::string firmware_line(bool numbers, unsigned long counter, unsigned long run, const std::string& name) {
  if (numbers)
    return stl_sprintf("???????? // Firmware { Block #%d => #%d - %s }", int(counter - run), int(counter - 1),
                       name.c_str());
  return stl_sprintf("???????? // Firmware { %s }", name.c_str());
}
}  // namespace

void KESTRO_BITSTREAM_ANALYZER::analyze_file(std::string input_file, std::string output_file, std::string family,
                                             DWORD thread_count, bool repair, bool quiet, BYTE dump_mode) {
  analyze_file_in(std::move(input_file), std::move(output_file), std::move(family), thread_count, repair, quiet,
                  dump_mode, nullptr, std::string(), nullptr);
}

void KESTRO_BITSTREAM_ANALYZER::analyze_file_in(std::string input_file, std::string output_file, std::string family,
                                                DWORD thread_count, bool repair, bool quiet, BYTE dump_mode,
                                                const std::shared_ptr<const RUX_FOLDER>& folder,
                                                const std::string& read_name, RUX_WHOLE_FILE_SET* files) {
  // Whatever the analysis of the input refuses is the input file's fault;
  // the dump's own failures (writing it) are not.
  std::unique_ptr<KESTRO_BITSTREAM_ANALYZER> input;
  KESTRO_OWNED_BLOCKS blocks;
  DWORD file_type = 0;
  refuse_bad_input(input_file, [&] {
    input.reset(
        new KESTRO_BITSTREAM_ANALYZER(input_file, family, thread_count, repair, true, quiet, folder.get(), read_name));
    file_type = input->get_file_type();
    KESTRO_CHECK_MSG((file_type & ~15u) == 0, "%s", "(file_type & ~15) == 0");
    KESTRO_CHECK_MSG((file_type & 15) != 0, "%s", "(file_type & 15) != 0");
    input->get_bitstream(blocks.list, true);
  });
  KESTRO_BITSTREAM_ANALYZER& analyzer = *input;

  if (!ZAV_COMMON::match_extension(output_file, {".dat"})) {
    KESTRO_CHECK_MSG(repair, "%s", "repair");
    const bool rbf = ZAV_COMMON::match_extension(output_file, {".rbf"});
    const std::string dump_file = ZAV_COMMON::change_extension(output_file, rbf ? ".rbf" : ".fw", ".dat");
    // Checked before anything is written: the repaired file is dumped next.
    KESTRO_CHECK_MSG(!dump_file.empty(), "Repaired file %s must be an .rbf or .fw file", output_file.c_str());
    // A firmware image keeps its manifest: the MFST block it was read with
    // closes the written image again.
    std::vector<KESTRO_BITSTREAM_BLOCK> written = blocks.list;
    if (file_type & FILE_TYPE_FIRMWARE) {
      KESTRO_CHECK(analyzer.m_mfest_block.size() == _4K_SIZE_);
      written.push_back(KESTRO_BITSTREAM_BLOCK(KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK, _4K_SIZE_,
                                               analyzer.m_mfest_block.data(), false, "MFST"));
    }
    // The repaired file and its dump are one set: both are written under
    // their temporary names, the repaired bytes read back from the
    // temporary and dumped beside it, and both renamed into place together,
    // so a failure or an interrupt leaves both earlier files or both new
    // ones.
    RUX_WHOLE_FILE_SET pair;
    const RUX_WHOLE_FILE& staged = KESTRO_BITSTREAM_FORMAT::stage_rbf(output_file, written, pair);
    blocks.release();
    if (KESTRO_SETTING_MGR::is_standalone_exe())
      ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, KESTRO_SETTING_MGR::get_info_offset(), "%s", "");
    // The repaired bytes are the input's but for its checks: what their
    // dump refuses is the input's fault.
    try {
      analyze_file_in(output_file, dump_file, family, thread_count, false, quiet, FULL_DUMP, staged.folder(),
                      staged.temporary(), &pair);
    } catch (const KESTRO_INPUT_REFUSAL& refusal) {
      if (refusal.source() != output_file) throw;
      throw KESTRO_INPUT_REFUSAL(refusal, input_file);
    }
    if (!pair.commit()) {
      refuse_bad_input(output_file, [&] {
        KESTRO_ERROR("RBF file %s is not good to write: %s", output_file.c_str(), pair.error().c_str());
      });
    }
    return;
  }

  KESTRO_CHECK_MSG(!repair, "%s", "!repair");
  DAT_OUTPUT output;
  // A dump that cannot be made is refused as that file, as a failed write
  // is.
  if (!output.open(output_file, files)) {
    refuse_bad_input(output_file, [&] {
      KESTRO_ERROR("Fail to open file %s for writing: %s", output_file.c_str(),
                   rux_error_reason(output.error(), output_file).c_str());
    });
  }
  FILE* const file = output.stream();
  // Summary lines fold CMF images, hash blocks and firmware runs of an
  // ".rbf" input only.
  const bool summary = dump_mode != FULL_DUMP && ZAV_COMMON::match_extension(input_file, {".rbf"});
  const bool numbers = dump_mode == NUMBERED_SUMMARY;
  const unsigned long hash_byte_size = analyzer.get_hash() == ZAV_COMMON_XML_ENUM_SHA_384 ? 48 : 32;
  unsigned long counter = 0;
  unsigned long run = 0;
  std::string firmware_name;
  // Each block's bytes go as soon as it is written; a failed write ends the
  // dump.
  for (KESTRO_BITSTREAM_BLOCK& block : blocks.list) {
    if (output.failed()) break;
    if (!firmware_name.empty() && !is_firmware_run_data(block.type)) {
      put_line(file, firmware_line(numbers, counter, run, firmware_name));
      firmware_name.clear();
      run = 0;
    }
    if (!summary ||
        !(block.type == KESTRO_CPU_BISTREAM_CMF_BLOCK || is_hash_block(block.type) || is_firmware_block(block.type))) {
      // The fields a block's dump decodes are the input's.
      refuse_bad_input(input_file, [&] {
        KESTRO_BITSTREAM_FORMAT::debug_bitstream(file, block, counter, hash_byte_size, family, nullptr, nullptr);
      });
    } else if (block.type == KESTRO_CPU_BISTREAM_CMF_BLOCK) {
      KESTRO_CHECK_MSG(block.size > 0 && (block.size % _4K_SIZE_) == 0, "CMF image of %u bytes is not whole blocks",
                       block.size);
      const unsigned long count = block.size / _4K_SIZE_;
      if (numbers) {
        put_line(file, stl_sprintf("???????? // CMF { Block #%d => #%d - Routing: CPU }", int(counter),
                                   int(counter + count - 1)));
        counter += count;
      } else {
        put_line(file, "???????? // CMF { Routing: CPU }");
      }
    } else if (is_hash_block(block.type)) {
      if (numbers) {
        put_line(file, stl_sprintf("???????? // Hash Block { Block #%d - Routing: CPU }", int(counter)));
        ++counter;
      } else {
        put_line(file, "???????? // Hash Block { Routing: CPU }");
      }
    } else {
      if (block.type == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK || block.type == KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK)
        firmware_name = KESTRO_COMMON::search_firmware_name(block.data, block.size);
      ++run;
      if (numbers) ++counter;
    }
    KESTRO_RELEASE_ARRAY(block.data);
  }
  blocks.release();
  if (!firmware_name.empty()) put_line(file, firmware_line(numbers, counter, run, firmware_name));
  // A file that cannot be written is refused as that file, not as a fault
  // of the program; the old dump stays as it was.
  if (!output.commit()) {
    refuse_bad_input(output_file, [&] {
      KESTRO_ERROR("Failed to write dump file %s: %s", output_file.c_str(),
                   output.error().empty() ? "write failed" : rux_error_reason(output.error(), output_file).c_str());
    });
  }
}
