// Label expressions: the check and normal form, the bracket resolution and
// the check of bracket-free parts.
#include <string>
#include <vector>

#include "fuzz_support.h"

// Byte 0: 0 check the expression (and resolve its brackets when it passes),
// 1 check it as a bracket-free part, 2 resolve its brackets as given, 3 name
// the operation code of byte 1. The rest: the expression.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size == 0) return 0;
  std::string expression(reinterpret_cast<const char*>(data + 1), size - 1);
  kestro_fuzz_guard([&] {
    std::vector<std::string> original, replacement;
    switch (data[0] % 4) {
      case 0:
        if (check_label_expression(expression).empty())
          resolve_label_expression_brackets(expression, original, replacement);
        break;
      case 1:
        check_label_sub_expression(expression);
        break;
      case 2:
        resolve_label_expression_brackets(expression, original, replacement);
        break;
      default: {
        std::string name;
        get_sof_operation_string(size > 1 ? data[1] : 0, name);
        break;
      }
    }
  });
  return 0;
}
