// Byte strings written as sums in the tests: a + b is a followed by b.
#pragma once
#include <vector>

#include "zav_common.h"

inline std::vector<BYTE> operator+(std::vector<BYTE> a, const std::vector<BYTE>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
