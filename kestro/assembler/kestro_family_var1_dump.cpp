// The readable dump of a run's sections, "<output>.debug.dat".
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kestro_bitstream_format.h"
#include "kestro_common.h"
#include "kestro_family_var1.h"
#include "rux_whole_file.h"
#include "zav_common.h"

namespace {

// Numbers the 4 KB blocks of the dump titles; runs on across the sections of
// one run and starts again with the next run's first section. Process-wide:
// two runs of one process must not dump at the same time.
unsigned long g_debug_block_index = 0;

// The dump of one section is built in memory first, so that the file only
// ever receives whole sections.
class MEMORY_TEXT {
 public:
  MEMORY_TEXT() : m_file(open_memstream(&m_text, &m_size)) {}
  ~MEMORY_TEXT() {
    if (m_file != nullptr) std::fclose(m_file);
    std::free(m_text);
  }
  MEMORY_TEXT(const MEMORY_TEXT&) = delete;
  MEMORY_TEXT& operator=(const MEMORY_TEXT&) = delete;

  FILE* file() const { return m_file; }
  // Ends the text; false when the stream failed.
  bool finish() {
    bool ok = m_file != nullptr && std::fflush(m_file) == 0 && !std::ferror(m_file);
    if (m_file != nullptr && std::fclose(m_file) != 0) ok = false;
    m_file = nullptr;
    return ok;
  }
  const char* text() const { return m_text; }
  size_t size() const { return m_size; }

 private:
  char* m_text = nullptr;
  size_t m_size = 0;
  FILE* m_file;
};

}  // namespace

// Writes the text dump of the current section to "<output>.debug.dat":
// a new file (block numbers from 0) or, with `append`, onto the dump of the
// run's earlier sections.
void KESTRO_FAMILY_VAR1::write_debug_bitstream(DWORD hash_size, bool append) {
  KESTRO_CHECK(m_argument != NULL);
  std::string hex_file = m_argument->output;
  KESTRO_CHECK(m_section_bitstream != NULL);
  KESTRO_CHECK(hex_file.size() && m_section_bitstream->size());
  hex_file += ".debug.dat";
  if (KESTRO_SETTING_MGR::is_standalone_exe())
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, KESTRO_SETTING_MGR::get_info_offset(),
                              "Writing debug bitstream %s ...", hex_file.c_str());

  MEMORY_TEXT dump;
  FILE* output = dump.file();
  KESTRO_CHECK(output != NULL);
  if (!append) g_debug_block_index = 0;
  for (const KESTRO_BITSTREAM_BLOCK& block : *m_section_bitstream)
    KESTRO_BITSTREAM_FORMAT::debug_bitstream(output, block, g_debug_block_index, hash_size, m_argument->family_pcf,
                                             &KESTRO_FAMILY_VAR1::describe_sector, m_database);
  if (!dump.finish()) KESTRO_ERROR("Could not write the debug bitstream %s", hex_file.c_str());

  // A new dump replaces the old file only once it is complete; an append
  // that fails is cut back, so the file never holds half a section.
  RUX_WHOLE_FILE file;
  if (!file.open(hex_file, append) || !file.write(dump.text(), dump.size()) || !file.commit())
    KESTRO_ERROR("Could not write the debug bitstream %s: %s", hex_file.c_str(),
                 rux_error_reason(file.error(), hex_file).c_str());
}
