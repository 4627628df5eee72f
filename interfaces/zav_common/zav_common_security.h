// zav_common encoded texts and files.
//
// This is obfuscation, not protection: the encoding keeps lists and names
// from being read at a glance, but anyone with this source (and the keyword)
// can decode them. Nothing secret may rely on it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class ZAV_COMMON_SECURITY {
 public:
  // Format values of the file decoder.
  static constexpr int FORMAT_BINARY = 1;  // any bytes
  static constexpr int FORMAT_TEXT = 2;    // text: no zero byte allowed

  // Failure codes of the file decoder (0 is success).
  static constexpr int FAIL_NONE = 0;
  static constexpr int FAIL_UNREADABLE = 1;  // the file cannot be read
  static constexpr int FAIL_BAD_HEADER = 2;  // too short or wrong magic
  static constexpr int FAIL_BAD_LENGTH = 3;  // stored length differs from the file
  static constexpr int FAIL_BAD_CHECK = 4;   // wrong keyword or damaged content
  static constexpr int FAIL_BAD_FORMAT = 5;  // unknown format value
  static constexpr int FAIL_NOT_TEXT = 6;    // a zero byte in a text

  // A name as one upper-case hex text (a check word and the masked bytes).
  static std::string encode_string_data_string(const std::string& text);
  // The text back, or an empty text when `encoded` is malformed or damaged.
  static std::string decode_string_data_string(const std::string& encoded);

  // Encoded file image: "ZCOB", the text length and a check word (both
  // 32-bit little-endian), then the text masked by a stream derived from
  // `keyword`.
  static std::vector<uint8_t> encode_data(const std::string& text, const std::string& keyword);
  static std::string decode_data(const uint8_t* data, uint64_t size, const std::string& keyword, int& fail_reason,
                                 int format);

  // Writes the encoded image of `text` to `path`; false when it cannot.
  static bool encode_data_to_file(const std::string& path, const std::string& text, const std::string& keyword);
  // Reads and decodes `path`. On failure the result is empty and
  // `fail_reason` names the cause.
  static std::string decode_data_from_file(const std::string& path, const std::string& keyword, int& fail_reason,
                                           int format);
};
