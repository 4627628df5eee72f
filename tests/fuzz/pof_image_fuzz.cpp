// The design-image stand-in's readers over arbitrary bytes in memory
// transports. What read_sof accepts must write and read back; a refusal
// leaves the holders empty. The same bytes as a file, read by a reader that
// steps over the records it does not interpret (reading them for the CRC-16
// alone), give the same image without them, or the same refusal.
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "rux_wep.h"
#include "zav_pof.h"

namespace {

// The file read by a reader that only looks; false with `error` set.
bool read_looking(const std::string& file, POF_SECTORS& sectors, std::string& error) {
  POF_IIO_FACTORY* io = pof_get_io_factory();
  sectors.set_keep_extra_records(false);
  WEP_ZIFSTREAM stream;
  stream.open(file.c_str());
  std::unique_ptr<POF_TRANSPORT> transport(pof_get_transport_factory()->create_transport(&stream));
  const bool read = transport != nullptr && io->read_sof(transport.get(), &sectors);
  error = io->get_last_error();
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  const std::vector<BYTE> bytes(data, data + size);
  POF_IIO_FACTORY* io = pof_get_io_factory();

  POF_TRANSPORT metadata_in(bytes);
  std::unique_ptr<POF_METADATA> metadata(io->new_metadata());
  if (!io->read_metadata(&metadata_in, metadata.get()) && !metadata->get_device_name().empty()) __builtin_trap();

  POF_TRANSPORT in(bytes);
  std::unique_ptr<POF_SECTORS> sectors(io->new_sectors());
  const bool read = io->read_sof(&in, sectors.get());
  const std::string error = io->get_last_error();
  if (!read && error.empty()) __builtin_trap();
  const std::string file = kestro_fuzz_write_file("pof_image.sof", data, size);
  if (!file.empty()) {
    std::unique_ptr<POF_SECTORS> looked(io->new_sectors());
    std::string looked_error;
    if (read_looking(file, *looked, looked_error) != read || looked_error != error) __builtin_trap();
    if (read && (!looked->get_extra_records().empty() || looked->get_device_name() != sectors->get_device_name() ||
                 looked->get_sector_count() != sectors->get_sector_count() ||
                 looked->get_vsections().size() != sectors->get_vsections().size() ||
                 looked->get_crc().get_value() != sectors->get_crc().get_value()))
      __builtin_trap();
  }
  if (!read) return 0;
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
