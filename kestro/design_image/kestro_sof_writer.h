// Writes design images. Each constructor does one whole job; the caller
// destroys the object right after construction:
// - a debug image of a device, built from the device's meta description and
//   filled with a reader's data records;
// - a copy of an image whose boot-loader record (ptag 62) is replaced, added
//   or removed;
// - a copy of an image that carries generated bitstreams (ptag 61) after
//   their version record (ptag 60).
// Every output is written whole: a failed job leaves an earlier file as it
// was.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestro.h"
#include "kestro_sof_helper.h"
#include "zav_holv.h"

// Records of a design image that carries bitstreams: the version record
// first, then the bitstream set; written by the embedding and read back by
// the reader handles.
constexpr uint16_t KESTRO_SOF_EMBEDDED_VERSION_PTAG = 60;
constexpr uint16_t KESTRO_SOF_EMBEDDED_PTAG = 61;
// The one version of those records, and the header of each carried item:
// 16-bit type, 32-bit size, then the bytes.
constexpr uint32_t KESTRO_SOF_EMBEDDED_VERSION = 1;
constexpr uint32_t KESTRO_SOF_EMBEDDED_ITEM_SIZE_OFFSET = 2;
constexpr uint32_t KESTRO_SOF_EMBEDDED_ITEM_HEADER_SIZE = 6;
static_assert(KESTRO_SOF_EMBEDDED_ITEM_SIZE_OFFSET + 4 == KESTRO_SOF_EMBEDDED_ITEM_HEADER_SIZE,
              "the bytes follow the size");

// Design-image library objects, used by pointer only.
class POF_IIO_FACTORY;
class POF_META;
class POF_SECTORS;

class KESTRO_SOF_WRITER {
 public:
  // Debug image: the device's meta description (chosen by the device and
  // family PCF) filled with `data` (records named "klmm" are skipped) and
  // written to `output_file`. With `swizzle` the records hold swizzled
  // bytes, so the image is unswizzled before it is written.
  KESTRO_SOF_WRITER(const std::string& device_name, const std::string& device_holv, const std::string& family_holv,
                    const std::vector<KESTRO_SOF_DATA*>* data, const std::string& output_file, bool swizzle);
  // Boot-loader embedding: `input_file` copied to `output_file` with its
  // boot-loader record replaced by `bootloaders`, appended when it has none,
  // or removed when the list is empty.
  KESTRO_SOF_WRITER(const std::string& input_file, const std::string& output_file,
                    const std::vector<ZAV_KESTRO_BOOTLOADER>& bootloaders);
  // Bitstream embedding: `input_file` copied to `output_file` with the full
  // and IO bitstream items (the IO list may be empty) and the device
  // information stored in records 60 and 61, replaced in place or appended.
  KESTRO_SOF_WRITER(const std::string& input_file, const std::string& output_file,
                    const std::vector<KESTRO_DATA>* full_data, const std::vector<KESTRO_DATA>* io_data,
                    const KESTRO_SOF_DEVICE_INFO* info);
  // Releases the meta description and the sector object when present.
  ~KESTRO_SOF_WRITER();
  KESTRO_SOF_WRITER(const KESTRO_SOF_WRITER&) = delete;
  KESTRO_SOF_WRITER& operator=(const KESTRO_SOF_WRITER&) = delete;

 private:
  // Debug image steps.
  void load_meta();
  void build_sectors();
  void fill_sof_data(const std::vector<KESTRO_SOF_DATA*>* data);
  // The bytes of the first section whose sector type is `type_name` at (x, y)
  // and whose block is `data_name`, with its size (and col and row when
  // asked); null with size 0 when none matches. `sectors` defaults to
  // m_sectors.
  uint8_t* find_sector_data(const std::string& type_name, const std::string& data_name, uint32_t x, uint32_t y,
                            uint32_t& size, POF_SECTORS* sectors = nullptr, uint32_t* col = nullptr,
                            uint32_t* row = nullptr);
  std::string get_creator() const;
  void set_comment(const std::string& comment);
  void write_out();

  // Bitstream embedding: the items as {16-bit type, 32-bit size, bytes} one
  // after another, in a new tracked array of `size` bytes.
  uint8_t* add_kestro_data(const std::vector<KESTRO_DATA>* data, uint32_t& size);

  std::string m_device_name;
  std::string m_device_holv;
  std::string m_family_holv;
  std::string m_output_file;
  bool m_swizzle = false;
  POF_IIO_FACTORY* m_io_factory = nullptr;
  // Owned, so that a constructor that fails still frees them (the sectors
  // first, as they were built from the meta description).
  std::unique_ptr<POF_META> m_sof_protobuf;
  std::unique_ptr<POF_SECTORS> m_sectors;
};
