// Shared records of the library's boundary: collected messages, bitstream
// items and the owned byte buffer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One message collected for the host: type 0 information, 1 warning.
struct KESTRO_MSG {
  uint8_t type;
  std::string text;
};

// Kind codes of a returned bitstream item: 1 for a follow-on block, or the
// section kind on the first block of a section. 0 and 12 bound the range.
enum KESTRO_DATA_TYPE : uint32_t {
  KESTRO_DATA_TYPE_DO_NOT_USE_MIN = 0,
  KESTRO_DATA_TYPE_NEXT = 1,
  KESTRO_DATA_TYPE_CMF = 2,
  KESTRO_DATA_TYPE_IO = 3,
  KESTRO_DATA_TYPE_CORE = 4,
  KESTRO_DATA_TYPE_PR = 5,
  KESTRO_DATA_TYPE_ASIC = 6,
  KESTRO_DATA_TYPE_HPIO = 7,
  KESTRO_DATA_TYPE_DCIO = 8,
  KESTRO_DATA_TYPE_HPS = 9,
  KESTRO_DATA_TYPE_TEST = 10,
  KESTRO_DATA_TYPE_CERT = 11,
  KESTRO_DATA_TYPE_DO_NOT_USE_MAX = 12
};

// One bitstream item returned to the host; it owns its bytes (a multiple of
// 4096).
struct KESTRO_DATA {
  uint32_t size;
  uint8_t* data;
  uint32_t type;
};

// Items held until they are handed out: whatever the holder still has when it
// goes is freed, so a failed call never leaves a part of a result behind.
struct KESTRO_DATA_ITEMS {
  std::vector<KESTRO_DATA> list;
  KESTRO_DATA_ITEMS() = default;
  KESTRO_DATA_ITEMS(const KESTRO_DATA_ITEMS&) = delete;
  KESTRO_DATA_ITEMS& operator=(const KESTRO_DATA_ITEMS&) = delete;
  ~KESTRO_DATA_ITEMS() {
    for (KESTRO_DATA& item : list) delete[] item.data;
  }
  // The items leave the holder, which is empty afterwards.
  std::vector<KESTRO_DATA> hand_out() {
    std::vector<KESTRO_DATA> out;
    out.swap(list);
    return out;
  }
  // Appends the items to `target`; the holder is empty afterwards.
  void hand_to(std::vector<KESTRO_DATA>& target) {
    target.insert(target.end(), list.begin(), list.end());
    list.clear();
  }
};

// An owned byte buffer that can register itself with the allocation tracker.
// `data` and `size` are both set or both empty.
class KESTRO_BYTE {
 public:
  KESTRO_BYTE(uint32_t s, uint8_t fill, bool tracked);
  ~KESTRO_BYTE();
  // Owns its buffer: no copies, moves hand the buffer over.
  KESTRO_BYTE(const KESTRO_BYTE&) = delete;
  KESTRO_BYTE& operator=(const KESTRO_BYTE&) = delete;
  KESTRO_BYTE(KESTRO_BYTE&& other) noexcept;
  KESTRO_BYTE& operator=(KESTRO_BYTE&& other) noexcept;

  bool is_valid() const;
  void allocate(uint32_t s);
  void set_data(const uint8_t* d, uint32_t s, uint32_t i);
  void release();

  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t dims = 0;
  bool tracked = false;
};
