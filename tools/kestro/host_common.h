// What every subcommand of the host shares: exit codes, the failures the host
// finds itself, and reading and writing whole files.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "kestro.h"
#include "kestro_common.h"
#include "run_files.h"
#include "rux_gen.h"
#include "rux_msg.h"
#include "rux_temporaries.h"
#include "rux_whole_file.h"
#include "zav_common.h"

namespace kestro_host {

constexpr int EXIT_CONTENT = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERNAL = 3;

// A failure the host finds itself; `code` is its exit status.
struct HOST_FAILURE {
  int code;
  std::string text;
};

[[noreturn]] inline void usage(const std::string& text) { throw HOST_FAILURE{EXIT_USAGE, text}; }
[[noreturn]] inline void content(const std::string& text) { throw HOST_FAILURE{EXIT_CONTENT, text}; }

// What is wrong with an input `file`, naming the file when `text` does not.
inline std::string about_file(const std::string& file, std::string text) {
  if (!file.empty() && text.find(file) == std::string::npos) text += " (in \"" + gen_shown_words(file) + "\")";
  return text;
}

// The whole text on one line: line breaks become blanks.
inline std::string one_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// The words of the run's command line that a line shows otherwise than as
// they were given (gen_words_shown_otherwise).
inline std::vector<std::string>& words_to_show() {
  static std::vector<std::string> words;
  return words;
}

// A name that a run derives from the user's words (the dump beside a
// bitstream), shown in the lines that others build (the library's) as the
// words of the command line are.
inline void show_in_lines(const std::string& name) {
  if (gen_shown_words(name) != name) words_to_show().push_back(name);
}

// A line for the user, whoever built it (the host, the library, the
// command-line parser): the words of the run's command line in it shown as
// gen_shown_words shows them (within bounds, escaped), on one line, and
// nothing else in it raw that could change a terminal.
inline std::string shown_line(const std::string& text) {
  return gen_shown_text(one_line(gen_shown_words_in(text, words_to_show())));
}

// The same for a text of several lines (an information line of the
// library's), whose line breaks stay.
inline std::string shown_lines(const std::string& text) {
  return gen_shown_text(gen_shown_words_in(text, words_to_show()), true);
}

// True when `text` reads as a failed check of code (an identifier, an
// expression) rather than as words: no two words (of letters and inner
// hyphens, or an option such as "--part") stand next to each other. Such a
// text needs a sentence of the host's before it.
inline bool is_bare_check(const std::string& text) {
  bool last_was_word = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string token = text.substr(start, end - start);
    while (!token.empty() && (token.back() == ',' || token.back() == '.' || token.back() == ':' || token.back() == ';'))
      token.pop_back();
    if (token.size() > 2 && token.compare(0, 2, "--") == 0) token.erase(0, 2);
    bool word = !token.empty() && token[0] != '-';
    for (char c : token) word = word && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-');
    if (word && last_was_word) return false;
    last_was_word = word;
    start = end + 1;
  }
  return true;
}

// An internal error of the library, in either of its forms (the plain
// std::runtime_error of the exception mode, or RUX_INTERNAL_ERROR); not a
// failure of the system such as a refused allocation, a worker thread that
// could not start or a call the library refuses in a forked child.
inline bool is_internal_error(const std::exception& error) {
  if (dynamic_cast<const KESTRO_RESOURCE_REFUSAL*>(&error) != nullptr) return false;
  if (dynamic_cast<const KESTRO_FORK_REFUSAL*>(&error) != nullptr) return false;
  return dynamic_cast<const RUX_INTERNAL_ERROR*>(&error) != nullptr || typeid(error) == typeid(std::runtime_error);
}

// An unsigned 64-bit number in decimal, "0x" hexadecimal or "0" octal, and
// nothing else: no sign, no blank, no value past 2^64 - 1.
inline bool read_u64(const std::string& text, uint64_t& value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long read = std::strtoull(text.c_str(), &end, 0);
  if (errno == ERANGE || end != text.c_str() + text.size()) return false;
  value = read;
  return true;
}

// An information line of the library as -v shows it: on stderr, with the
// library's own indent (capped like the library's).
inline void show_information_line(uint32_t indent, const std::string& text) {
  std::fprintf(stderr, "%*s%s\n", static_cast<int>((indent > 64 ? 64 : indent) * 2), "", shown_lines(text).c_str());
}

// A warning or error line of the library as the library prints it ("Warning:
// ", "Error: "), shown as shown_lines shows a text.
inline void show_library_line(const char* prefix, uint32_t indent, const std::string& text) {
  std::fprintf(stderr, "%*s%s%s\n", static_cast<int>((indent > 64 ? 64 : indent) * 2), "", prefix,
               shown_lines(text).c_str());
  std::fflush(stderr);
}

// The items of a list as one text, "a, b, c"; with `last`, "a, b or c".
inline std::string join(const std::vector<std::string>& items, const std::string& last = ", ") {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : i + 1 == items.size() ? last : ", ") + items[i];
  return text;
}

// A sentence of the host's with the library's text after it: in
// parentheses when that text is a bare check, else after a colon.
inline std::string with_library_text(const std::string& sentence, const std::string& text) {
  return is_bare_check(text) ? sentence + " (" + text + ")" : sentence + ": " + text;
}

// What kind of input a file is, from its extension, to name it in a
// sentence.
inline std::string input_kind(const std::string& file) {
  static const std::pair<std::vector<std::string>, const char*> kinds[] = {
      {{".rbf"}, "bitstream"},
      {{".cmf"}, "CMF image"},
      {{".fw"}, "firmware image"},
      {{".cert"}, "certificate"},
      {{".dat"}, "dump"},
      {{".sof", ".pmsf", ".dmsf"}, "design image"},
      {{".wbf", ".wbftxt"}, "write-back message"},
      {{".xml"}, "document"},
      {{".hex", ".ihex"}, "boot loader"},
      {{".zip"}, "firmware archive"},
      {{".zsg"}, "key chain"},
      {{".zpk"}, "key-ladder file"},
  };
  for (const auto& kind : kinds) {
    if (ZAV_COMMON::match_extension(file, kind.first)) return kind.second;
  }
  return "file";
}

// A refusal of the library's whose text is a bare check as a sentence that
// names the file and says what is wrong (`words` when given, said of the
// file), the check following in parentheses; any other text as it is, with
// the file when it does not name it.
inline std::string refusal_sentence(const std::string& file, const std::string& text, const std::string& words = "") {
  if (!is_bare_check(text)) return about_file(file, text);
  const std::string subject = file.empty() ? "the input" : input_kind(file) + " \"" + gen_shown_words(file) + "\"";
  if (!words.empty()) return subject + " " + words + " (" + text + ")";
  // Checks whose failure says one thing of the input.
  static const std::pair<const char*, const char*> known[] = {
      {"file_size > 0 && file_data != NULL", "is empty or cannot be read whole"},
      {"google::protobuf::TextFormat::ParseFromString(wb_string, wb)", "is not a write-back message in text form"},
      {"magic_num == 0x62294895 || magic_num == 0x97566593",
       "starts with neither a CMF image nor a section descriptor"},
      {"index == size", "holds a section that runs past the end of the file"},
      {"file_type == 8", "is no certificate"},
      {"DWORD(qspi_table->device_settings.size()) <= (qspi_table->attribute.flash_count_minus_one + 1)",
       "holds more device settings than it has flashes"},
      {"qspi_data_size <= 208", "holds a table larger than the 208 bytes a descriptor keeps for it"},
  };
  const char* said = "is malformed";
  for (const auto& check : known) {
    if (text == check.first) said = check.second;
  }
  return subject + " " + said + " (" + text + ")";
}

inline void need_extension(const std::string& file, const std::vector<std::string>& extensions,
                           const std::string& what) {
  if (ZAV_COMMON::match_extension(file, extensions)) return;
  std::vector<std::string> quoted;
  for (const std::string& e : extensions) quoted.push_back("\"" + e + "\"");
  usage(what + " \"" + gen_shown_words(file) + "\" must have the extension " + join(quoted, " or "));
}

// What a node that is no regular file is, to name it in a sentence.
inline std::string node_kind(mode_t mode) { return std::string("a ") + rux_node_kind(mode); }

// Which nodes a reader of an input takes: only a regular file (the library's
// readers take the file's size before they read it), or a FIFO too (a
// shell's process substitution), which the reader reads as a stream to its
// end.
enum class INPUT_NODE { REGULAR_FILE, FILE_OR_FIFO };

// An input that exists, can be read and is a node its reader takes; anything
// else is refused with what it is, from its status alone: nothing opens a
// FIFO or device that the reader would then wait on.
inline void need_file(const std::string& file, INPUT_NODE node = INPUT_NODE::REGULAR_FILE) {
  if (access(file.c_str(), R_OK) != 0)
    content("cannot read \"" + gen_shown_words(file) + "\": " + std::strerror(errno));
  struct stat status {};
  if (stat(file.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return;
  if (node == INPUT_NODE::FILE_OR_FIFO && S_ISFIFO(status.st_mode)) return;
  std::string text =
      input_kind(file) + " \"" + gen_shown_words(file) + "\" is " + node_kind(status.st_mode) + ", not a regular file";
  if (S_ISFIFO(status.st_mode))
    text += ": its reader takes the size of the file before it reads it, and a FIFO has none";
  content(text);
}

// Two outputs of one run that name one file, each named by its option (or
// by the words for an output the subcommand names itself), refused: the
// later write would take the place of the earlier one.
[[noreturn]] inline void refuse_one_file(const std::string& first, const std::string& first_path,
                                         const std::string& second, const std::string& second_path,
                                         const std::string& how = "") {
  const std::string own = ": give each output a file of its own";
  if (first_path == second_path)
    usage(first + " and " + second + " name one file, \"" + gen_shown_words(first_path) + "\"" + own);
  usage(first + " \"" + gen_shown_words(first_path) + "\" and " + second + " \"" + gen_shown_words(second_path) +
        "\" name one file" + (how.empty() ? "" : ": " + how) + own);
}

// An output `option` "`path`" that lands on the run's input `input`,
// refused: the run would replace what it reads.
[[noreturn]] inline void refuse_over_input(const std::string& option, const std::string& path,
                                           const std::string& input) {
  usage(option + " \"" + gen_shown_words(path) + "\" and the " + input_kind(input) + " \"" + gen_shown_words(input) +
        "\" that this run reads name one file: give the output a file of its own");
}

// The files of a run (RUN_FILES), checked before any work: an output that
// cannot be written is refused with exit 1 and one line naming it (a node
// that is no regular file, a link on the way that may not be followed, a
// folder that takes no new file, a folder still to be made whose name its
// file system takes no folder by); two outputs that land on one file are
// refused with exit 2, and so is an output that lands on an input it may
// not be. Each output's missing folders are made when it is written, from
// the folder this check found, where the file then lands. Where each output
// lands, in the order declared.
inline std::vector<RUX_FILE_PLACE> check_run_files(RUN_FILES& files) {
  const RUN_FILES::FINDING found = files.check();
  const std::vector<RUN_FILES::OUTPUT>& outputs = files.outputs();
  switch (found.kind) {
    case RUN_FILES::FINDING::KIND::NONE:
      break;
    case RUN_FILES::FINDING::KIND::UNWRITABLE:
      content(found.text);
    case RUN_FILES::FINDING::KIND::ONE_FILE:
      refuse_one_file(outputs[found.output].option, outputs[found.output].path, outputs[found.other].option,
                      outputs[found.other].path);
    case RUN_FILES::FINDING::KIND::OVER_INPUT:
      refuse_over_input(outputs[found.output].option, outputs[found.output].path, files.inputs()[found.other].path);
  }
  return files.places();
}

// `files` with the output that -o names (`output`), which may be the input
// "file", or without -o that input's own file, used in place and named by
// `words`.
inline RUN_FILES& in_place_or_o(RUN_FILES& files, const std::string& words, const std::string& output) {
  return output.empty() ? files.in_place(words, "file") : files.output("-o", output, "file");
}

// An output of the library's writer of dumps (and of the bitstreams it
// repairs), which reads a backslash in a name as a folder separator: a name
// that holds one would be written as another file, so it is refused before
// any work. `option` names the output, or words it when the run named it
// itself from an input (`derived`).
inline void refuse_separated_by_library(const std::string& option, const std::string& path, bool derived) {
  if (path.find('\\') == std::string::npos) return;
  usage(option + " \"" + gen_shown_words(path) +
        "\" holds a backslash, which the library's writer of dumps reads as a folder separator, so it would write "
        "another file: give the output another name" +
        (derived ? " with -o" : ""));
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string error;
  if (!rux_write_whole_file(path, bytes.data(), bytes.size(), &error, 0666, RUX_FILE_MODE::KEEP_REPLACED,
                            RUX_MISSING_FOLDERS::MAKE))
    content(error);
}

// Files written all or nothing (RUX_WHOLE_FILE_SET): a failed write leaves
// no new file and every earlier file as it was, and ends the run with a
// line naming the file and the reason.
class OUTPUT_SET {
 public:
  void add(const std::string& path, const uint8_t* data, size_t size) {
    const std::pair<const void*, size_t> part(data, size);
    if (!m_files.add(path, &part, 1)) content(m_files.error());
  }
  // The file `name` in `folder` (found, and named `shown` in sentences, by
  // its caller), its links followed from there.
  void add_in(const std::shared_ptr<const RUX_FOLDER>& folder, const std::string& shown, const std::string& name,
              const uint8_t* data, size_t size) {
    const std::pair<const void*, size_t> part(data, size);
    if (!m_files.add(name, &part, 1, folder, shown)) content(m_files.error());
  }
  // A file of the items' bytes, one after the other, never gathered into
  // one buffer first.
  void add_items(const std::string& path, const std::vector<KESTRO_DATA>& items) {
    std::vector<std::pair<const void*, size_t>> parts;
    parts.reserve(items.size());
    for (const KESTRO_DATA& item : items) parts.emplace_back(item.data, item.size);
    if (!m_files.add(path, parts.data(), parts.size())) content(m_files.error());
  }
  // The renames, and then `after` (may be null), under one interrupt hold.
  // An interrupt waits for the last one, so it never leaves half a set in
  // place.
  void commit(const std::function<void()>& after = nullptr) {
    if (!m_files.commit(after)) content(m_files.error());
  }

 private:
  RUX_WHOLE_FILE_SET m_files;
};

// One file of the items' bytes, written all or nothing.
inline void write_items(const std::string& path, const std::vector<KESTRO_DATA>& items) {
  OUTPUT_SET file;
  file.add_items(path, items);
  file.commit();
}

// What is wrong with an input of `size` bytes, from its size alone; "" when
// it is worth reading.
typedef std::function<std::string(uint64_t size)> SIZE_CHECK;

// The binary inputs the host reads itself are below 4 GiB.
constexpr uint64_t MOST_INPUT_BYTES = 0xFFFFFFFFull;

// An input the host reads itself, open: a regular file, or a FIFO read as a
// stream. Anything else was refused before it was opened.
class INPUT_FILE {
 public:
  explicit INPUT_FILE(const std::string& path) : m_path(path) {
    need_file(path, INPUT_NODE::FILE_OR_FIFO);
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (m_fd < 0 || ::fstat(m_fd, &status) != 0) failed();
    if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode))
      content("\"" + gen_shown_words(path) + "\" is " + node_kind(status.st_mode) + ", not a regular file");
    m_stream = !S_ISREG(status.st_mode);
    m_size = m_stream ? 0 : static_cast<uint64_t>(status.st_size);
  }
  INPUT_FILE(const INPUT_FILE&) = delete;
  INPUT_FILE& operator=(const INPUT_FILE&) = delete;
  ~INPUT_FILE() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // A FIFO: no size before it is read.
  bool stream() const { return m_stream; }
  // A regular file's size.
  uint64_t size() const { return m_size; }
  // Up to `want` bytes into `into`, fewer only at the end of the input.
  size_t read(uint8_t* into, size_t want) {
    size_t got = 0;
    while (got < want) {
      const ssize_t n = ::read(m_fd, into + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed();
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return got;
  }
  // Up to `want` bytes from `offset` of a regular file.
  size_t read_at(uint64_t offset, uint8_t* into, size_t want) {
    if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) failed();
    return read(into, want);
  }
  // `count` bytes stepped over in a stream; false when it ends first.
  bool skip(uint64_t count) {
    uint8_t piece[_4K_SIZE_];
    while (count > 0) {
      const size_t want = count < sizeof(piece) ? static_cast<size_t>(count) : sizeof(piece);
      if (read(piece, want) != want) return false;
      count -= want;
    }
    return true;
  }

 private:
  [[noreturn]] void failed() const {
    content("cannot read \"" + gen_shown_words(m_path) + "\": " + std::strerror(errno));
  }

  std::string m_path;
  int m_fd = -1;
  bool m_stream = false;
  uint64_t m_size = 0;
};

// An input of `size` bytes (of more, for a stream) over the `most` it may
// have.
[[noreturn]] inline void refuse_too_large(const std::string& path, uint64_t size, uint64_t most, bool stream) {
  content("cannot read \"" + gen_shown_words(path) + "\": it has " + (stream ? "more than " : "") +
          std::to_string(stream ? most : size) + " bytes, and this input has at most " + std::to_string(most));
}

// What is wrong with the first block (4096 bytes) of an input, refused by
// throwing; it sees the block as soon as it has arrived.
typedef std::function<void(const uint8_t* block)> FIRST_BLOCK_CHECK;

// The whole of an input file in one buffer of its size. `check`, when given,
// sees a regular file's size before anything is read, and a stream's once it
// has ended. A file of more than `most` bytes is refused before it is read,
// a stream as soon as more has arrived. With `first_block`, that check comes
// first, once the input's first block is in and before anything else is read
// (only the limit is checked before it): a stream that starts wrong is
// refused after its first block, as a file that starts wrong is.
inline std::vector<uint8_t> read_file(const std::string& path, const SIZE_CHECK& check = nullptr,
                                      uint64_t most = MOST_INPUT_BYTES,
                                      const FIRST_BLOCK_CHECK& first_block = nullptr) {
  INPUT_FILE file(path);
  const auto refuse_size = [&](uint64_t size) {
    const std::string refusal = check ? check(size) : std::string();
    if (!refusal.empty()) content(refusal);
    if (size > most) refuse_too_large(path, size, most, false);
  };
  std::vector<uint8_t> bytes;
  if (!file.stream()) {
    const uint64_t size = file.size();
    size_t got = 0;
    if (first_block) {
      if (size > most) refuse_too_large(path, size, most, false);
      if (size >= _4K_SIZE_) {
        bytes.resize(_4K_SIZE_);
        got = file.read(bytes.data(), bytes.size());
        if (got != bytes.size()) content("cannot read \"" + gen_shown_words(path) + "\": it ended before its size");
        first_block(bytes.data());
      }
    }
    refuse_size(size);
    bytes.resize(static_cast<size_t>(size));
    if (file.read(bytes.data() + got, bytes.size() - got) != bytes.size() - got)
      content("cannot read \"" + gen_shown_words(path) + "\": it ended before its size");
    return bytes;
  }
  // A stream grows its buffer as it arrives, its first block alone first,
  // and is read no further than one byte past `most`.
  size_t got = 0;
  bool first_checked = !first_block;
  while (got <= most) {
    const uint64_t room = most + 1 - got;
    const uint64_t piece = first_checked ? uint64_t{1} << 20 : _4K_SIZE_ - got;
    bytes.resize(got + static_cast<size_t>(room < piece ? room : piece));
    got += file.read(bytes.data() + got, bytes.size() - got);
    if (got < bytes.size()) break;
    if (!first_checked && got == _4K_SIZE_) {
      first_checked = true;
      first_block(bytes.data());
    }
  }
  bytes.resize(got);
  if (got > most) refuse_too_large(path, got, most, true);
  refuse_size(got);
  return bytes;
}

// Block `index` (4096 bytes) of an input file, and nothing else of it: a
// regular file's size is checked first (a file of more than `most` bytes is
// refused before anything is read), a stream is read up to that block.
// `missing` words the refusal of a file without that block.
inline std::vector<uint8_t> read_block(const std::string& path, uint64_t index, const std::string& missing,
                                       uint64_t most = MOST_INPUT_BYTES) {
  INPUT_FILE file(path);
  const uint64_t offset = index * _4K_SIZE_;
  std::vector<uint8_t> block(_4K_SIZE_);
  if (!file.stream()) {
    if (file.size() > most) refuse_too_large(path, file.size(), most, false);
    if (index >= most / _4K_SIZE_ || offset + _4K_SIZE_ > file.size()) content(missing);
    if (file.read_at(offset, block.data(), block.size()) != block.size()) content(missing);
    return block;
  }
  if (index >= most / _4K_SIZE_ || !file.skip(offset) || file.read(block.data(), block.size()) != block.size())
    content(missing);
  return block;
}

}  // namespace kestro_host
