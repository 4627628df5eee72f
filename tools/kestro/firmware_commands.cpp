// The subcommands of firmware and flash blocks: firmware (from an official
// archive), cmf-count, cmf-pointers, cmf-sig-hash and io-flash.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "block_kind.h"
#include "host_subcommands.h"
#include "kestro_common.h"
#include "kestro_mgr.h"
#include "kestro_tables.h"
#include "qspi_table.h"
#include "zav_common.h"

namespace kestro_host {

namespace {

struct FIRMWARE_ARGS {
  std::string family;
  std::string device_pcf;
  std::string name;
  std::string sha = "SHA_384";
  std::string type = "PROD";
  std::string output;
};

int run_firmware(const FIRMWARE_ARGS& a, const GLOBAL&) {
  need_extension(a.name, {".fw", ".cmf"}, "firmware");
  need_extension(a.output, {ZAV_COMMON::get_extension(a.name)}, "output");
  check_run_files(RUN_FILES().output("-o", a.output));
  // Only a family's own name, in any letter case: the archives are named by
  // it.
  std::string family = a.family;
  stl_tolower(family);
  if (family.empty() || KESTRO_MGR::get_family_name(family) != family)
    usage("--family \"" + gen_shown_words(a.family) + "\" is no family: choose " + family_choices());
  if (!KESTRO_COMMON::is_safe_path_piece(a.device_pcf))
    usage("--device-pcf \"" + gen_shown_words(a.device_pcf) + "\" must be a name, not a path");
  uint32_t size = 0;
  std::string message;
  std::unique_ptr<uint8_t[]> data(
      KESTRO_MGR::get_official_firmware(a.family, a.device_pcf, a.name, a.sha, size, message, a.type));
  if (!data) content(message.empty() ? "no such firmware" : message);
  write_file(a.output, std::vector<uint8_t>(data.get(), data.get() + size));
  written(a.output, std::to_string(size) + " bytes of " + gen_shown_words(a.device_pcf) + "/" + gen_shown_words(a.sha) +
                        "/" + gen_shown_words(a.name));
  return 0;
}

struct CMF_ARGS {
  std::string file;
  std::string output;
  uint32_t count = 0;
  std::vector<std::string> pointers;
  std::vector<std::string> rsu_pointers;
  std::string source;
  bool digest = false;
};

// ---- the blocks a patch takes, read and their kinds checked before anything
// changes

// A block that a signature block can be: one that holds its CRC, or one not
// filled yet (only zeros).
bool is_signature_block(const uint8_t* block) {
  const BLOCK_KIND kind = block_kind(block);
  return kind == BLOCK_KIND::SIGNATURE_BLOCK || kind == BLOCK_KIND::ZEROS;
}

void check_signature_block(const std::string& file, const std::vector<uint8_t>& block) {
  if (!is_signature_block(block.data()))
    content("\"" + file + "\" must be a signature block, but it holds " + block_kind_words(block.data()));
}

// A CMF image: its CMF descriptor first (checked as soon as that block has
// arrived, before the rest is read), at least two blocks, whole blocks only,
// below 4 GiB, and its signature block second, which holds the flash fields.
// Read into one buffer, the one the patch changes and the output is written
// from.
std::vector<uint8_t> read_cmf_image(const std::string& file) {
  const auto size_check = [&](uint64_t size) {
    if (size >= 2 * _4K_SIZE_ && size % _4K_SIZE_ == 0) return std::string();
    return "CMF image \"" + file + "\" must be at least 8192 bytes and a multiple of 4096, but has " +
           std::to_string(size);
  };
  const auto first_block = [&](const uint8_t* block) {
    if (block_kind(block) != BLOCK_KIND::CMF_DESCRIPTOR)
      content("CMF image \"" + file + "\" must start with a CMF descriptor, but its first block holds " +
              block_kind_words(block));
  };
  std::vector<uint8_t> image = read_file(file, size_check, MOST_INPUT_BYTES, first_block);
  if (!is_signature_block(image.data() + _4K_SIZE_))
    content("CMF image \"" + file + "\" must hold its signature block second, but its second block holds " +
            block_kind_words(image.data() + _4K_SIZE_));
  return image;
}

std::vector<uint8_t> read_exact(const std::string& file, size_t size, const std::string& what) {
  return read_file(
      file,
      [&](uint64_t file_size) {
        if (file_size == size) return std::string();
        return what + " \"" + file + "\" must be " + std::to_string(size) + " bytes, but has " +
               std::to_string(file_size);
      },
      size);
}

// The main-image count of a CMF image, in its second block.
constexpr uint32_t CMF_IMAGE_COUNT_OFFSET = 0x1F00;

int run_cmf_count(const CMF_ARGS& a, const GLOBAL&) {
  const std::string output = a.output.empty() ? a.file : a.output;
  check_run_files(in_place_or_o(RUN_FILES().input("file", a.file), "the CMF image (in place)", a.output));
  std::vector<uint8_t> bytes = read_cmf_image(a.file);
  // Images are added one at a time; 0 starts over. The count is read once
  // the blocks' kinds are known.
  const uint64_t stored = get_dword(&bytes[CMF_IMAGE_COUNT_OFFSET]);
  if (a.count != 0 && stored + 1 != a.count)
    usage("--count " + std::to_string(a.count) + " does not follow the count of \"" + gen_shown_words(a.file) +
          "\", which holds " + std::to_string(stored) + " main images: give " +
          (stored < 4 ? std::to_string(stored + 1) + " to add the next one, or " : std::string()) + "0 to start over");
  refuse_bad_input(a.file, [&] { KESTRO_MGR::update_cmf_main_image_count(bytes.data(), a.count); });
  write_file(output, bytes);
  written(output, "main image count " + std::to_string(a.count));
  return 0;
}

// Flash addresses of 64 bits, read strictly.
std::vector<uint64_t> flash_addresses(const std::vector<std::string>& texts, const std::string& option) {
  std::vector<uint64_t> values;
  for (const std::string& text : texts) {
    uint64_t value = 0;
    if (!read_u64(text, value))
      usage(option + " \"" + gen_shown_words(text) +
            "\" is no unsigned 64-bit number (decimal, 0x hexadecimal, or octal with a leading 0)");
    values.push_back(value);
  }
  return values;
}

int run_cmf_pointers(const CMF_ARGS& a, const GLOBAL&) {
  if (a.pointers.empty() && a.rsu_pointers.empty()) usage("give --pointer or --rsu-pointer");
  const std::string output = a.output.empty() ? a.file : a.output;
  check_run_files(in_place_or_o(RUN_FILES().input("file", a.file), "the CMF image (in place)", a.output));
  if (a.pointers.size() > 4) usage("at most 4 --pointer values");
  if (a.rsu_pointers.size() > 14) usage("at most 14 --rsu-pointer values");
  const std::vector<uint64_t> pointers = flash_addresses(a.pointers, "--pointer");
  const std::vector<uint64_t> rsu_pointers = flash_addresses(a.rsu_pointers, "--rsu-pointer");
  std::vector<uint8_t> bytes = read_cmf_image(a.file);
  KESTRO_MGR::update_cmf_main_image_pointers(bytes.data(), pointers, rsu_pointers);
  write_file(output, bytes);
  const auto count = [](size_t n, const std::string& what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  written(output, count(pointers.size(), "main image pointer") + " and " +
                      count(rsu_pointers.size(), "remote-update pointer") + " set");
  return 0;
}

int run_cmf_sig_hash(const CMF_ARGS& a, const GLOBAL&) {
  const std::string output = a.output.empty() ? a.file : a.output;
  check_run_files(in_place_or_o(RUN_FILES().input("file", a.file).input("--source", a.source),
                                "the signature block (in place)", a.output));
  std::vector<uint8_t> block = read_exact(a.file, _4K_SIZE_, "signature block");
  // The source is a whole block to hash, or a digest of 48 bytes to copy.
  const std::vector<uint8_t> source =
      read_exact(a.source, a.digest ? 48 : _4K_SIZE_, a.digest ? "digest" : "source block");
  check_signature_block(a.file, block);
  // A signature block signs the descriptor before it; a digest is bytes.
  if (!a.digest && block_kind(source.data()) != BLOCK_KIND::CMF_DESCRIPTOR &&
      block_kind(source.data()) != BLOCK_KIND::MAIN_DESCRIPTOR)
    content("--source \"" + a.source +
            "\" must be a block that a signature block signs (a CMF descriptor or a main descriptor), but it holds " +
            block_kind_words(source.data()));
  KESTRO_MGR::update_cmf_hash_in_signature_block(block.data(), source.data(), !a.digest);
  write_file(output, block);
  written(output, (a.digest ? "signature block with the digest in " : "signature block with the digest of ") +
                      gen_shown_words(a.source));
  return 0;
}

struct IO_FLASH_ARGS {
  std::string descriptor;
  std::string signature;
  std::string table;
  std::string output;
  std::string signature_output;
  // The user's word that the section has no signature block: nothing in the
  // main descriptor tells a section with one from a section without.
  bool no_signature_block = false;
};

// What is wrong with a block that the QSPI table cannot go into, when it is
// a main descriptor of another section; "" when it is the IO section's.
std::string descriptor_fault(const std::vector<uint8_t>& block) {
  const char* name = reinterpret_cast<const char*>(&block[KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_OFFSET]);
  const std::string section(name, strnlen(name, KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_SIZE));
  if (section == "IO") return "";
  return "is " + block_kind_words(block.data()) + ", and the QSPI table goes into the IO section's";
}

int run_io_flash(const IO_FLASH_ARGS& a, const GLOBAL&) {
  // The main descriptor goes alone only when the user says that its section
  // has no signature block: a signature block left behind would keep the
  // old descriptor's digest, and the bitstream would no longer verify.
  const bool alone = a.no_signature_block;
  if (a.signature.empty() && !alone)
    usage("give the signature block of main descriptor \"" + gen_shown_words(a.descriptor) +
          "\" too (the item right behind the descriptor), or --no-signature-block for a section without one");
  if (!a.signature.empty() && alone)
    usage("--no-signature-block says that the section of \"" + gen_shown_words(a.descriptor) +
          "\" has no signature block, but \"" + gen_shown_words(a.signature) + "\" is given as its signature block");
  if (alone && !a.signature_output.empty())
    usage("--signature-output \"" + gen_shown_words(a.signature_output) +
          "\" needs the signature block: with --no-signature-block the main descriptor goes alone");
  const std::string output = a.output.empty() ? a.descriptor : a.output;
  const std::string signature_output = a.signature_output.empty() ? a.signature : a.signature_output;
  // Each output walked once, before any work; each block may take the
  // place of the one it is made from, and of nothing else the run reads.
  RUN_FILES checked;
  checked.input("descriptor", a.descriptor).input("--table", a.table);
  if (a.output.empty())
    checked.in_place("the descriptor (in place)", "descriptor");
  else
    checked.output("-o", a.output, "descriptor");
  if (!alone) {
    checked.input("signature", a.signature);
    if (a.signature_output.empty())
      checked.in_place("the signature block (in place)", "signature");
    else
      checked.output("--signature-output", a.signature_output, "signature");
  }
  check_run_files(checked);
  std::vector<uint8_t> descriptor = read_exact(a.descriptor, _4K_SIZE_, "main descriptor block");
  // The library renews the digest of a signature block with the table; for
  // the descriptor alone that is a scratch block, never written.
  std::vector<uint8_t> signature =
      alone ? std::vector<uint8_t>(_4K_SIZE_, 0) : read_exact(a.signature, _4K_SIZE_, "signature block");
  if (block_kind(descriptor.data()) != BLOCK_KIND::MAIN_DESCRIPTOR)
    content("\"" + a.descriptor + "\" must be the IO section's main descriptor, but it holds " +
            block_kind_words(descriptor.data()));
  // The first hash block, which no patch may change, is the item right
  // behind the descriptor of a section without a signature block, or one
  // item further in a section with one: the two blocks cannot tell which.
  if (!alone && is_first_hash_block(signature.data(), descriptor.data()))
    content("\"" + a.signature + "\" is the first hash block of the section of main descriptor \"" + a.descriptor +
            "\", not its signature block: the signature block of a section is the item right behind its main "
            "descriptor; for a section without one (its first hash block right behind the main descriptor), give "
            "--no-signature-block");
  if (!alone) check_signature_block(a.signature, signature);
  // A signature block that is filled holds its own descriptor's digest: one
  // of another section (the CORE's, the CMF image's) would be overwritten
  // with the IO descriptor's, and its own section then fails its check.
  if (!alone && !signature_block_signs(signature.data(), descriptor.data()))
    content("signature block \"" + a.signature +
            "\" belongs to another section's descriptor: the digest it holds is not that of the main descriptor \"" +
            a.descriptor + "\"");
  need_extension(a.table, {".xml"}, "QSPI table");
  need_file(a.table);
  QSPI_TABLE table;
  {
    // The document's errors go into the one failure line.
    ERROR_LINES errors;
    try {
      table = read_qspi_table_file(a.table);
    } catch (const KESTRO_INPUT_REFUSAL& refusal) {
      if (errors.lines.empty()) throw;
      throw KESTRO_INPUT_REFUSAL(std::string(refusal.what()) + ": " + errors.lines.front(), refusal.source());
    }
  }
  // With the table checked, what is refused now is the descriptor's.
  try {
    refuse_bad_input(a.descriptor, [&] {
      KESTRO_MGR::update_io_main_descriptor_flash_info(descriptor.data(), signature.data(), table.get());
    });
  } catch (const KESTRO_INPUT_REFUSAL& refusal) {
    const std::string fault = descriptor_fault(descriptor);
    if (fault.empty()) throw;
    throw KESTRO_INPUT_REFUSAL("main descriptor block \"" + a.descriptor + "\" " + fault + " (" + refusal.what() + ")",
                               a.descriptor);
  }
  // Both blocks or neither, each folder held once.
  OUTPUT_SET files;
  files.add(output, descriptor.data(), descriptor.size());
  if (!alone) files.add(signature_output, signature.data(), signature.size());
  files.commit();
  if (alone) {
    written(output, "QSPI table of " + gen_shown_words(a.table));
    return 0;
  }
  written(output, "QSPI table of " + gen_shown_words(a.table) + ", with its signature block " +
                      gen_shown_words(signature_output));
  return 0;
}

}  // namespace

SUBCOMMAND declare_firmware(CLI::App& app) {
  auto a = std::make_shared<FIRMWARE_ARGS>();
  CLI::App* firmware = app.add_subcommand("firmware", "Extract a firmware file of a device from an official archive");
  firmware->add_option("--family", a->family, "Family: " + family_choices())->required();
  firmware->add_option("--device-pcf", a->device_pcf, "Device PCF")->required();
  firmware->add_option("--file", a->name, "Firmware file name (.fw or .cmf)")->required();
  firmware->add_option("--sha", a->sha, "SHA_256 or SHA_384")
      ->capture_default_str()
      ->check(CLI::IsMember({"SHA_256", "SHA_384"}));
  firmware->add_option("--type", a->type, "Archive kind: PROD, TEST, SECURE or DEBUG")
      ->capture_default_str()
      ->check(CLI::IsMember({"PROD", "TEST", "SECURE", "DEBUG"}, CLI::ignore_case));
  firmware->add_option("-o,--output", a->output, "Output file (same extension)")->required();
  return subcommand(firmware, a, run_firmware);
}

SUBCOMMAND declare_cmf_count(CLI::App& app) {
  auto a = std::make_shared<CMF_ARGS>();
  CLI::App* cmf_count = app.add_subcommand("cmf-count", "Set the main image count of a CMF image's flash block");
  cmf_count->add_option("file", a->file, "CMF image")->required();
  cmf_count->add_option("--count", a->count, "Image count (0 starts over)")->required()->check(CLI::Range(0, 4));
  cmf_count->add_option("-o,--output", a->output, "Output (default: in place)");
  return subcommand(cmf_count, a, run_cmf_count);
}

SUBCOMMAND declare_cmf_pointers(CLI::App& app) {
  auto a = std::make_shared<CMF_ARGS>();
  CLI::App* cmf_pointers = app.add_subcommand("cmf-pointers", "Set the image pointers of a CMF image's flash block");
  cmf_pointers->add_option("file", a->file, "CMF image")->required();
  cmf_pointers->add_option("--pointer", a->pointers, "Main image pointer, a 64-bit flash address (repeat, at most 4)");
  cmf_pointers->add_option("--rsu-pointer", a->rsu_pointers,
                           "Remote-update pointer, a 64-bit flash address (repeat, at most 14)");
  cmf_pointers->add_option("-o,--output", a->output, "Output (default: in place)");
  return subcommand(cmf_pointers, a, run_cmf_pointers);
}

SUBCOMMAND declare_cmf_sig_hash(CLI::App& app) {
  auto a = std::make_shared<CMF_ARGS>();
  CLI::App* cmf_sig = app.add_subcommand("cmf-sig-hash", "Put a CMF hash into a signature block");
  cmf_sig->add_option("file", a->file, "Signature block (4096 bytes)")->required();
  cmf_sig->add_option("--source", a->source, "Block to hash (4096 bytes)")->required();
  cmf_sig->add_flag("--digest", a->digest, "The source is a 48-byte digest to copy");
  cmf_sig->add_option("-o,--output", a->output, "Output (default: in place)");
  return subcommand(cmf_sig, a, run_cmf_sig_hash);
}

SUBCOMMAND declare_io_flash(CLI::App& app) {
  auto a = std::make_shared<IO_FLASH_ARGS>();
  CLI::App* io_flash = app.add_subcommand("io-flash", "Put a QSPI table into an IO main descriptor block");
  io_flash->add_option("descriptor", a->descriptor, "IO main descriptor block (4096 bytes)")->required();
  io_flash->add_option("signature", a->signature,
                       "Its signature block (4096 bytes): the item right behind the main descriptor");
  io_flash->add_option("--table", a->table, "QSPI table (.xml, root <qspi_table>)")->required();
  io_flash->add_option("-o,--output", a->output, "Output descriptor (default: in place)");
  io_flash->add_option("--signature-output", a->signature_output, "Output signature (default: in place)");
  io_flash->add_flag("--no-signature-block", a->no_signature_block,
                     "The section has no signature block (its description turns the signature descriptor off): "
                     "the main descriptor goes alone");
  return subcommand(io_flash, a, run_io_flash);
}

}  // namespace kestro_host
