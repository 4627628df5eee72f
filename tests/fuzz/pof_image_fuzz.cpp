// The design-image stand-in's readers over arbitrary bytes in memory
// transports. What read_sof accepts must write and read back; a refusal
// leaves the holders empty.
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "zav_pof.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  const std::vector<BYTE> bytes(data, data + size);
  POF_IIO_FACTORY* io = pof_get_io_factory();

  POF_TRANSPORT metadata_in(bytes);
  std::unique_ptr<POF_METADATA> metadata(io->new_metadata());
  if (!io->read_metadata(&metadata_in, metadata.get()) && !metadata->get_device_name().empty()) __builtin_trap();

  POF_TRANSPORT in(bytes);
  std::unique_ptr<POF_SECTORS> sectors(io->new_sectors());
  if (!io->read_sof(&in, sectors.get())) {
    if (io->get_last_error().empty()) __builtin_trap();
    return 0;
  }
  std::vector<BYTE> written;
  POF_TRANSPORT_WRITER out(&written);
  if (!io->write_sof(&out, sectors.get(), sectors->get_container_version(), 0,
                     static_cast<int>(sectors->get_container_kind())))
    __builtin_trap();
  POF_TRANSPORT again_in(written);
  std::unique_ptr<POF_SECTORS> again(io->new_sectors());
  if (!io->read_sof(&again_in, again.get())) __builtin_trap();
  std::vector<BYTE> rewritten;
  POF_TRANSPORT_WRITER again_out(&rewritten);
  if (!io->write_sof(&again_out, again.get(), again->get_container_version(), 0,
                     static_cast<int>(again->get_container_kind())) ||
      rewritten != written)
    __builtin_trap();
  return 0;
}
