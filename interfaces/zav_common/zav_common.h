// zav_common: the tool family's common library (messages, strings, hex text,
// digests, CRC, zip, threads, folders). Our small implementation of the calls
// the library makes.
#pragma once
#include <cstdint>
#include <functional>
#include <streambuf>
#include <string>
#include <vector>

#include "rux_types.h"

// Message types of the printer. Warning, trace and error are raised by 4 in
// unit-test mode by the callers; the printer takes the value as given.
enum ZAV_COMMON_MSG_TYPE : uint32_t {
  ZAV_COMMON_MSG_INFO = 0,
  ZAV_COMMON_MSG_WARNING = 1,
  ZAV_COMMON_MSG_TRACE = 2,
  ZAV_COMMON_MSG_ERROR = 3,
  ZAV_COMMON_MSG_UT_WARNING = 5,
  ZAV_COMMON_MSG_UT_TRACE = 6,
  ZAV_COMMON_MSG_UT_ERROR = 7
};

// One printed message, as a capture sink records it.
struct ZAV_COMMON_MSG_RECORD {
  uint32_t type;
  uint32_t indent;
  std::string text;
};

class ZAV_COMMON_MSG {
 public:
  // Prints one message: information and traces to standard output, warnings
  // and errors to standard error, two blanks per indentation step. While a
  // capture sink is set the message is recorded there instead.
  static void print_msg(uint32_t type, uint32_t indent, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // Tests read what was printed through a sink; null stops capturing. The
  // sink is used from the calling thread only.
  static void set_capture(std::vector<ZAV_COMMON_MSG_RECORD>* sink);
};

// Recipients of notification mail, resolved from the INI settings by the
// mail service; 0 is the library's developer contact.
enum ZAV_COMMON_INI_EMAIL_ADDR_ENUM : uint32_t { ZAV_COMMON_INI_EMAIL_ADDR_DEVELOPER = 0 };

// One notification mail as it was handed over, all arguments verbatim.
struct ZAV_COMMON_EMAIL_RECORD {
  std::vector<ZAV_COMMON_INI_EMAIL_ADDR_ENUM> recipients;
  std::string subject;
  std::string body;
  bool automatic;
  std::string attachment;
  std::vector<std::string> extra_lines;
};

// One node of the generic message tree: a field name, the field's value in
// protobuf text form ("true", "7", "\"text\"", an enum name; empty for a
// message) and the owned children of a message, in order. The root's name is
// the message type's full name ("PB.OPTIONS"). A node deletes its children,
// last first.
struct ZAV_PROTOBUF {
  ZAV_PROTOBUF() = default;
  ZAV_PROTOBUF(const std::string& name_, const std::string& value_) : name(name_), value(value_) {}
  ZAV_PROTOBUF(const ZAV_PROTOBUF&) = delete;
  ZAV_PROTOBUF& operator=(const ZAV_PROTOBUF&) = delete;
  ~ZAV_PROTOBUF();

  std::string name;
  std::string value;
  std::vector<ZAV_PROTOBUF*> children;
};

namespace google {
namespace protobuf {
class Descriptor;
}  // namespace protobuf
}  // namespace google

class ZAV_COMMON {
 public:
  // Last component of a path ('/' or '\\' separated).
  static std::string get_filename(const std::string& path);

  // Installation folders, each with a trailing "/". The common programmer
  // folder holds the shipped programmer data: env KESTRO_PROGRAMMER_DIR,
  // else "programmer/" of gen_get_data_dir(). The unshipped programmer
  // folder: env KESTRO_UNSHIPPED_DIR, else "unshipped/" there; the flag is accepted
  // and ignored. The setters are for tests: a non-empty folder replaces the
  // resolution, "" restores it.
  static std::string zav_get_common_programmer();
  static void zav_set_common_programmer(const std::string& folder);
  static std::string zav_get_unshipped_programmer(bool flag);
  static void zav_set_unshipped_programmer(const std::string& folder);

  // The parts list beside the module: gen_get_module_path() + "/zav_parts.txt",
  // whether or not it exists; the flag is ignored.
  static std::string zav_try_get_zav_parts(bool flag);
  // The file's exact bytes in a new[] buffer (no terminator) that the caller
  // releases with delete[]; null with `size` 0 when the file cannot be read
  // or is larger than 16 MiB (a parts list is a few hundred lines).
  static BYTE* read_zav_parts(const std::string& path, DWORD& size);
  // The whole of a regular file in a new[] buffer (`data`) that the caller
  // releases with delete[]; an empty file gives null with `size` 0 and true.
  // False, with null and 0, when the file cannot be opened or read or is
  // 4 GiB or larger.
  static bool zav_open_input_bin_file(const std::string& file, BYTE*& data, DWORD& size);
  // The stand-in's own: the same read, looking before it reads. `check` gets
  // the file's size and its first min(size, head_size) bytes before the rest
  // is read or a buffer of the file's size is allocated; false from it
  // refuses the file. False too when `check` refused.
  static bool zav_open_input_bin_file(
      const std::string& file, BYTE*& data, DWORD& size, size_t head_size,
      const std::function<bool(uint64_t size, const BYTE* head, size_t head_bytes)>& check);
  // The same for the file `file` opened in the folder `folder_fd` (a path
  // without a folder, for the *at calls), so that a folder renamed meanwhile
  // changes nothing.
  static bool zav_open_input_bin_file_in(
      int folder_fd, const std::string& file, BYTE*& data, DWORD& size, size_t head_size,
      const std::function<bool(uint64_t size, const BYTE* head, size_t head_bytes)>& check);
  // A debug dump (".dat") back to the bytes it shows. Every line begins with
  // eight hexadecimal digits, one 32-bit word stored little-endian, followed
  // by the line end ("\n" or "\r\n") or " //" and a comment; the lines come
  // in whole 4 KB blocks of 1024. Returns a new[] buffer of 4 bytes a line
  // that the caller releases with delete[], its byte count in `size`. Any
  // other line (a "????????" summary line too) or a line count that is not a
  // non-zero multiple of 1024 gives null with `size` 0 and the reason, naming
  // the line, in `error` (may be null); never a part of the bytes.
  static BYTE* convert_dat_to_rbf(const char* text, uint64_t text_size, DWORD& size, std::string* error = nullptr);
  // The same for the whole text of `file`.
  static BYTE* convert_dat_to_rbf(const std::string& file, DWORD& size, std::string* error = nullptr);
  // Writes `size` bytes of `data` as `rows` lines of `bits_per_row` '0'/'1'
  // characters, each line ended by "\n"; bit i of the buffer is bit (i % 8)
  // of byte i / 8, and line r holds bits r * bits_per_row onwards, first bit
  // first. The file is written whole (rux_write_whole_file). False, with the
  // reason in `error` (may be null), when the rows need more bits than the
  // buffer holds or the file cannot be written.
  static bool print_bin_text_file(const std::string& file, const BYTE* data, uint64_t size, DWORD rows,
                                  DWORD bits_per_row, std::string* error = nullptr);
  // A user data file: the bytes a generator block takes instead of design-
  // image data, and their count in bits. `binary` true: the file's exact
  // bytes, 8 bits a byte. `binary` false: hexadecimal text in our own format:
  //   - lines end in "\n" or "\r\n"; "//" starts a comment that runs to the
  //     line end (so the "// Frame Size:" and "// Delay:" header lines are
  //     comments); blank lines are skipped;
  //   - the rest of a line is words of 1 to 8 hexadecimal digits (either
  //     case, no "0x"), separated by blanks or tabs; each word is one 32-bit
  //     value, zero-extended, stored little-endian, 32 bits a word.
  //   So "00000001 2 // two words" gives 01 00 00 00 02 00 00 00, 64 bits.
  // Returns a new[] buffer that the caller releases with delete[]; null, with
  // `bit_count` 0 and the reason (naming the line) in `error` (may be null),
  // when the file cannot be read, holds no data or breaks the format.
  static BYTE* parse_icd_file(const std::string& file, bool binary, uint64_t& bit_count, std::string* error = nullptr);
  // The text form of parse_icd_file over `text_size` bytes of text.
  static BYTE* parse_icd_text(const char* text, uint64_t text_size, uint64_t& bit_count, std::string* error = nullptr);
  // A zlib stream of `size` bytes at `level` (0 to 9), as zlib's compress2
  // makes it, in a new[] buffer that the caller releases with delete[], its
  // length in `out_size`. Null with `out_size` 0 when zlib refuses or the
  // stream would not fit a 32-bit count.
  static BYTE* zlib_compress(const BYTE* data, DWORD size, DWORD& out_size, int level);
  // A number text to a 32-bit value: decimal, or with `allow_hex` also
  // "0x"-prefixed hexadecimal; blanks around it are ignored and a leading '-'
  // is taken only with `allow_negative`. `valid` (may be null) tells whether
  // the whole text was a number that fits; on failure the result is 0 and
  // `error` (may be null) gets the reason.
  static DWORD convert_string_to_dword(const std::string& text, bool allow_hex, bool* valid, std::string* error,
                                       bool allow_negative);
  // `value` as upper-case hex text of at least `digits` digits (zero-padded),
  // with a "0x" prefix when `prefix` is set: (16, 4, true) gives "0x0010".
  static std::string convert_dword_to_hex_string(uint32_t value, uint32_t digits, bool prefix);

  // The 1-based index of the first of `extensions` that `path` ends in, 0
  // for none (letter case counts, as file names do here; an empty extension
  // never matches).
  static uint32_t match_extension_index(const std::string& path, const std::vector<std::string>& extensions);
  // The extension of the last path component with its dot (".sof"); empty
  // when that component has no dot.
  static std::string get_extension(const std::string& path);
  // True when match_extension_index finds one of `extensions`.
  static bool match_extension(const std::string& path, const std::vector<std::string>& extensions);
  // `path` with its ending `from` replaced by `to`; empty when `path` does
  // not end in `from`. A name that is nothing but `from` (".rbf") is a name
  // like any other, and becomes `to`.
  static std::string change_extension(const std::string& path, const std::string& from, const std::string& to);
  // Turns every '\\' of `path` into '/', in place.
  static void change_folder_slash(std::string& path);
  // Creates the folder that holds the file `path` (and its parents) when it
  // is missing. Returns that folder ("." for a bare name), or an empty text
  // when it cannot be created.
  static std::string create_folder(const std::string& path);

  // Splits `text` at `delimiter`.
  //   trim:          strip blanks and tabs around each item;
  //   keep_empty:    keep items that are empty (after trimming);
  //   max_items:     at most this many items; the last one holds the rest of
  //                  the text (0xFFFFFFFF: no limit);
  //   skip_items:    items equal to one of these are dropped;
  //   quote:         a one-character text; delimiters between two quotes do
  //                  not split (empty: no quoting);
  //   whole_delimiter: true, the delimiter is matched as a whole text; false,
  //                  any one of its characters splits.
  static std::vector<std::string> split_string(const std::string& text, const std::string& delimiter, bool trim,
                                               bool keep_empty, uint32_t max_items,
                                               const std::vector<std::string>& skip_items, const std::string& quote,
                                               bool whole_delimiter);

  // The bytes up to the first zero byte, at most `count` of them, as text.
  static std::string get_null_termination_string(const uint8_t* data, uint32_t count);
  // Text of a packed tool version word. Our own format: bits 24-31 major,
  // bits 20-23 minor, bits 16-19 update; bits 0-15 are not part of the
  // version. The text is "<major>.<minor>.<update>" in decimal, so
  // 0x135A0000 reads "19.5.10".
  static std::string get_taviron_full_version_string(uint32_t version);
  // The version word of a dotted "<major>.<minor>.<update>" text, the
  // inverse of get_taviron_full_version_string: "24.1.2" gives 0x18120000.
  // Each part is decimal and must fit its field (major below 256, minor and
  // update below 16); `valid` (may be null) tells whether the text was such a
  // version; on failure the result is 0 and `error` (may be null) gets the
  // reason.
  static uint32_t get_taviron_version(const std::string& text, bool* valid = nullptr, std::string* error = nullptr);
  // The version word of this build (rux_ver's version in the layout above),
  // so a build of 19.5.10 gives 0x135A0000.
  static uint32_t get_taviron_full_version();

  // Equality of two texts; `case_sensitive` false ignores ASCII letter case.
  static bool compare_string(const std::string& a, const std::string& b, bool case_sensitive);
  // Membership of `a` in `list` under compare_string.
  static bool compare_strings(const std::string& a, const std::vector<std::string>& list, bool case_sensitive);

  // Hex text (optional "0x" prefix; blanks, '_' and ':' between digits are
  // ignored) to bytes, first byte first; `reverse` gives the last byte first.
  // With `size` above 0 the text must hold exactly `size` bytes. Returns a
  // new[] buffer that the caller releases with delete[], or null on a bad
  // text; `out_size` (may be null) receives the byte count and `error` (may
  // be null) the reason of a failure. The digits are copied once; the copy is
  // wiped before it is freed, since the text may be a key.
  static uint8_t* convert_standard_hex_string_to_byte_array(const std::string& text, uint32_t size, uint32_t* out_size,
                                                            bool reverse, std::string* error);
  // Bytes to hex text, two digits a byte, first byte first (`reverse`: last
  // byte first); `lower_case` true gives "0-9a-f", false "0-9A-F". No prefix,
  // no blanks.
  static std::string convert_byte_array_to_standard_hex_string(const uint8_t* data, uint32_t size, bool lower_case,
                                                               bool reverse);

  // Groups of numbers from a text in the one form "a,b;c,d": groups are
  // separated by ';', the numbers of a group by ','; blanks are ignored and
  // empty groups skipped; numbers are decimal or "0x" hexadecimal.
  // `group_size` is the count a group should hold; groups are returned as
  // written, so the caller's size check refuses a group of another count. A
  // group holding something that is not a 32-bit number comes back empty.
  static std::vector<std::vector<uint32_t>> get_dword_groups(const std::string& text, uint32_t group_size);

  // Reads a text file as lines without their line ends ("\n", "\r\n").
  //   max_lines:  stop after this many lines (0: every line);
  //   trim:       strip blanks and tabs around each line;
  //   skip_empty: drop lines that are empty (after trimming).
  // False (and no lines) when the file cannot be read or is 4 GiB or larger.
  // The file may hold key text: the read buffer is wiped before it is freed.
  static bool zav_open_input_file(const std::string& path, std::vector<std::string>& lines, uint32_t max_lines,
                                  bool trim, bool skip_empty = false);

  // Machine-unique information: the SHA-256 digest (32 bytes) of a project
  // label and the machine id, never the id itself. The id is the first line
  // of /etc/machine-id (or /var/lib/dbus/machine-id). Returns a new[] buffer
  // that the caller wipes and releases with delete[], with `size` set; null
  // and size 0 when no id can be read. The flag is accepted and ignored. The
  // digest is read once and kept until zav_set_machine_id_file is called.
  static uint8_t* get_unique_info(bool flag, uint32_t& size);
  // For tests: read the id from this file instead ("" restores the system's
  // files; a missing file means no machine information).
  static void zav_set_machine_id_file(const std::string& path);
  // Real-time clock in nanoseconds since 1970.
  static uint64_t get_nano_time();
  // For tests: a non-zero value is returned by get_nano_time instead of the
  // clock; 0 restores the clock.
  static void zav_set_nano_time(uint64_t fixed);

  // Digests (standard SHA-2 of the bytes) in a new[] buffer that the caller
  // releases with delete[]. get_block_sha picks SHA-256, SHA-384 or SHA-512 by
  // digest length 32, 48 or 64; any other length gives null.
  static uint8_t* get_block_sha(const uint8_t* data, uint64_t size, uint32_t length);
  static uint8_t* get_block_sha256(const uint8_t* data, uint64_t size);
  static uint8_t* get_block_sha384(const uint8_t* data, uint64_t size);
  static uint8_t* get_block_sha512(const uint8_t* data, uint64_t size);
  // A 32-bit word of cryptographically strong random bytes (OpenSSL
  // RAND_bytes); a failed draw is an internal error.
  static uint32_t get_random_dword();

  // MSB-first CRC-32 over `bit_count` bits of `data` from bit `bit_index`
  // (bits of a byte taken most significant first). Returns the register as
  // it stands after the last bit (no final XOR); with `final_flag` false the
  // register is returned complemented, so chained calls can feed it back.
  // The library calls it with (data, 0, n, 0xFFFFFFFF, 0x04C11DB7, true):
  // "123456789" gives 0x0376E6E7.
  static uint32_t msb_calculate_crc32(const uint8_t* data, uint64_t bit_index, uint64_t bit_count, uint32_t initial,
                                      uint32_t polynomial, bool final_flag);

  // Design-image CRC-16 (reflected polynomial 0x1021, shift-right form
  // 0x8408): the running value starts at `init`; with `final` the result is
  // its ones' complement, so pieces chained through `init` and complemented
  // at the end equal one call. "123456789" from 0xFFFF gives 0x906E final.
  // `table` is accepted and ignored; `data` may be null only for `count` 0.
  static WORD calculate_sof_crc16(const BYTE* data, DWORD count, WORD init, bool final, const WORD* table = nullptr);
  // The running value over two pieces from the values of each: `first` is
  // the running value after the first piece (any start, no final
  // complement), `second` the running value of the second piece of
  // `second_count` bytes started at 0. Equals calculate_sof_crc16 over the
  // second piece started at `first`, without reading it.
  static WORD combine_sof_crc16(WORD first, WORD second, uint64_t second_count);

  // Notification mail. Nothing goes over a network: each mail is recorded
  // (the most recent ones are kept for get_sent_emails) and, when a spool
  // folder is set, also written there as one text file. Returns false only
  // when a spool file could not be written.
  static bool send_auto_email_file(const std::vector<ZAV_COMMON_INI_EMAIL_ADDR_ENUM>& recipients,
                                   const std::string& subject, const std::string& body, bool automatic,
                                   const std::string& attachment, const std::vector<std::string>& extra_lines);
  static std::vector<ZAV_COMMON_EMAIL_RECORD> get_sent_emails();
  static void clear_sent_emails();
  // Empty: no spool files (the default).
  static void set_email_spool_folder(const std::string& folder);

  // The generic message tree (zav_common_protobuf.cpp).
  // A new tree of `text` (protobuf text format of a message of `type`), which
  // the caller deletes; null with the reason in `error` when it does not parse.
  static ZAV_PROTOBUF* convert_string_to_zav_protobuf(const std::string& text, const google::protobuf::Descriptor* type,
                                                      std::string& error);
  // Applies one override to the tree. The syntax: a dotted field path, "=",
  // a value. A repeated field's entry is chosen by index ("sectors[2].state=1");
  // enum values are given by name; a string value is the text after "=" as
  // it is; booleans are "true" or "false". A field that the image does not
  // set yet is created. Example: "device.sdm.seu_enable=true". Fills the
  // option name (the path) and the value; false, with the reason (unknown
  // field, index out of range, a value the field's type refuses), leaves the
  // tree as it was.
  static bool overwrite_zav_protobuf(ZAV_PROTOBUF* tree, const std::string& override_text, std::string& reason,
                                     std::string& option_name, std::string& value);
  // The tree in protobuf text format; every line starts with `indent`.
  // Returns "" on success, else the error text.
  static std::string convert_zav_protobuf_to_string(const ZAV_PROTOBUF* tree, std::string& text,
                                                    const std::string& indent);

  // Patch log: a text file named by zav_set_patch_log (env KESTRO_PATCH_LOG;
  // none by default, so no patch is logged). Each line is a key followed by
  // a name ("kestro_patch_xml: fix_1.xml"); the last line of `key` counts.
  // True, with the name, when a non-empty name is logged for the key. The
  // numeric arguments and the flag are accepted and ignored.
  static bool check_patch_log(const std::string& key, DWORD reserved, bool flag, std::string& name, DWORD index);
  // For tests: "" restores the resolution.
  static void zav_set_patch_log(const std::string& path);

  // --- thread count of a run
  // A run never starts more workers than this, whatever the caller asks.
  static constexpr int MAX_RUN_THREADS = 64;
  // Normalises a caller's worker count in place: a value below 1 becomes the
  // number of cores of the machine (1 when that cannot be told), and the
  // result is capped at MAX_RUN_THREADS and at the process's thread cap
  // (thr_set_thread_cap). The flag is accepted and ignored.
  static void get_thread_count(int& thread_count, bool flag);
  // --- end of thread count of a run
};

// A read-only stream buffer over a caller's bytes: the get area is exactly
// [begin, end); nothing else is overridden.
class ZAV_COMMON_MEMBUF : public std::streambuf {
 public:
  ZAV_COMMON_MEMBUF(char* begin, char* end) { setg(begin, begin, end); }
};
