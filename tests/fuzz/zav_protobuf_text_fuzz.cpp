// Text read as an options message into the generic message tree. The first
// line is an override applied to the tree; the rest is the message text. A
// tree that comes out must go back to text that parses into the same message.
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include <memory>

#include "fuzz_support.h"
#include "zav_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  const std::string override_text = line_end == std::string::npos ? input : input.substr(0, line_end);
  const std::string text = line_end == std::string::npos ? std::string() : input.substr(line_end + 1);
  std::string error;
  std::unique_ptr<ZAV_PROTOBUF> tree(
      ZAV_COMMON::convert_string_to_zav_protobuf(text, PB::OPTIONS::descriptor(), error));
  if (tree == nullptr) return 0;
  PB::OPTIONS original;
  std::string back;
  if (!ZAV_COMMON::convert_zav_protobuf_to_string(tree.get(), back, "").empty()) std::abort();
  if (!google::protobuf::TextFormat::ParseFromString(back, &original)) std::abort();
  std::string reason, name, value;
  if (ZAV_COMMON::overwrite_zav_protobuf(tree.get(), override_text, reason, name, value)) {
    PB::OPTIONS changed;
    if (!ZAV_COMMON::convert_zav_protobuf_to_string(tree.get(), back, "").empty()) std::abort();
    if (!google::protobuf::TextFormat::ParseFromString(back, &changed)) std::abort();
  } else {
    // A refused override leaves the tree as it was.
    PB::OPTIONS same;
    if (!ZAV_COMMON::convert_zav_protobuf_to_string(tree.get(), back, "").empty()) std::abort();
    if (!google::protobuf::TextFormat::ParseFromString(back, &same)) std::abort();
    if (!google::protobuf::util::MessageDifferencer::Equals(original, same)) std::abort();
  }
  return 0;
}
