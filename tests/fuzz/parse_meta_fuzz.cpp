// Meta descriptions over arbitrary bytes: strict and lenient parsing, and the
// sectors object built from what parses. A strict meta must build sectors
// that write and read back; a refusal always leaves a last-error text.
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "pof_wire.pb.h"
#include "zav_pof.h"

namespace {

// Section bytes a meta declares; building larger ones only slows the run.
uint64_t declared_bytes(const std::vector<BYTE>& bytes) {
  POF_WIRE::META message;
  if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return UINT64_MAX;
  uint64_t total = 0;
  for (const POF_WIRE::SECTOR_RECORD& r : message.sectors())
    for (const POF_WIRE::SECTION_TYPE& t : r.types()) total += t.size();
  return total;
}

// Every sector of a built object has data and every declared section.
void check_built(const POF_META& meta, POF_SECTORS& sectors) {
  if (sectors.get_sector_count() != meta.get_sector_count() ||
      sectors.get_type_sector_count() != meta.get_sector_count())
    __builtin_trap();
  for (DWORD i = 0; i < sectors.get_sector_count(); ++i) {
    const POF_SECTOR* sector = sectors.get_sector(i);
    if (!sector->has_data() || sector->get_section_set() != sectors.get_type_sector(i)->get_section_set())
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  const std::vector<BYTE> bytes(data, data + size);
  POF_IIO_FACTORY* io = pof_get_io_factory();

  std::unique_ptr<POF_META> lenient(io->parse_meta(bytes, false));
  if (lenient == nullptr && io->get_last_error().empty()) __builtin_trap();
  std::unique_ptr<POF_META> strict(io->parse_meta(bytes, true));
  if (strict == nullptr) {
    if (io->get_last_error().empty()) __builtin_trap();
  } else if (lenient == nullptr) {
    __builtin_trap();  // the strict rules only add to the lenient ones
  }
  if (lenient == nullptr || declared_bytes(bytes) > (16u << 20)) return 0;

  for (bool keep : {false, true}) {
    lenient->prepare(keep);
    std::unique_ptr<POF_SECTORS> built(io->build_sectors(lenient.get()));
    if (built == nullptr) {
      // Only a lenient payload of another size is refused.
      if (!keep || strict != nullptr || io->get_last_error().empty()) __builtin_trap();
      continue;
    }
    check_built(*lenient, *built);
    if (strict == nullptr) continue;
    // The writer reads record texts up to a zero byte and so refuses one in
    // the comment; the debug writer sets its own comment anyway.
    built->set_device_name("fuzz");
    built->set_comment("fuzz");
    std::vector<BYTE> written;
    POF_TRANSPORT_WRITER out(&written);
    if (!io->write_sof(&out, built.get(), 0, 0, 3)) __builtin_trap();
    POF_TRANSPORT in(written);
    std::unique_ptr<POF_SECTORS> back(io->new_sectors());
    if (!io->read_sof(&in, back.get()) || back->get_sector_count() != strict->get_sector_count()) __builtin_trap();
  }
  return 0;
}
