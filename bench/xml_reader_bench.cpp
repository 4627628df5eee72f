// Reading and writing a large description: parse_xml beside a plain libxml2
// parse of the same bytes with the same options (validated: plus
// xmlSchemaValidateDoc), and write_xml beside a plain libxml2 save of the
// same document. Each benchmark times both sides in every iteration and
// reports them with their ratio (ours / plain; the goal is at most 1.5).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "../tests/description/xml_test_classes.h"
#include "kestro_common.h"
#include "zav_common.h"
#include "zav_common_xml_document.h"
#include "zav_common_xml_voren_assembler_auto_export.h"

namespace {

// Target size of each generated document. The generators stop appending once the text reaches this
// size, so the text ends slightly larger: by at most one appended line plus the closing tags. The
// reserve call adds 1 MiB of slack so the string should not need to reallocate while it grows.
constexpr size_t DOCUMENT_BYTES = 50u << 20;

// A description of at least 50 MB: addresses and comments under the root,
// and two data elements holding addresses of their own.
const std::string& document() {
  // Built once, on the first call, as a function-local static. Every benchmark and every iteration
  // then reads the same bytes, and later calls only return the cached text.
  static const std::string text = [] {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<voren name=\"bench\" version=\"0x2\">\n";
    out.reserve(DOCUMENT_BYTES + (1u << 20));
    // i is shared by the address lambda across the cram sections and the root section, so
    // coordinates and types keep cycling instead of restarting. For example, i = 100 gives x = 3
    // (100 % 97), y = 9 (100 % 13) and type "AIB" (100 % 3 = 1).
    size_t i = 0;
    const char* types[] = {"SECTOR", "AIB", "IO"};
    auto address = [&](const char* indent) {
      out += indent;
      out += "<address x=\"" + std::to_string(i % 97) + "\" y=\"" + std::to_string(i % 13) + "\" type=\"" +
             types[i % 3] + "\"/>\n";
      ++i;
    };
    // Each cram element is filled until the whole text reaches its bound. The first stops at a
    // quarter of DOCUMENT_BYTES (12.5 MiB), the second at half (25 MiB). The two cram elements
    // therefore hold about half the document, and root-level addresses fill the rest.
    for (int data = 0; data < 2; ++data) {
      out += "  <cram sof_label=\"main\" enable=\"ON\">" + std::to_string(data) + "\n";
      while (out.size() < (data + 1) * DOCUMENT_BYTES / 4) address("    ");
      out += "  </cram>\n";
    }
    // The lambda increments i before the check, so a comment_action follows every eighth address,
    // whenever the new i is a multiple of 8.
    while (out.size() < DOCUMENT_BYTES) {
      address("  ");
      if (i % 8 == 0) out += "  <comment_action>step " + std::to_string(i) + " of the run</comment_action>\n";
    }
    out += "</voren>\n";
    return out;
  }();
  return text;
}

// Per-process scratch directory under /tmp, named by pid so that runs happening at the same time
// do not share files. It is created once through the shell with mkdir -p. Any nonzero exit aborts
// the run, because the later steps write their files here.
const std::string& folder() {
  static const std::string path = [] {
    std::string p = "/tmp/kestro_xml_bench_" + std::to_string(::getpid());
    std::string command = "mkdir -p " + p;
    if (std::system(command.c_str()) != 0) std::abort();
    return p;
  }();
  return path;
}

// Writes the test schema into the scratch folder once and caches its path. If
// write_test_xml_schema returns false, the run aborts, since the validating benchmark needs the
// file.
const std::string& schema_path() {
  static const std::string path = [] {
    std::string p = folder() + "/test.xsd";
    if (!write_test_xml_schema(p)) std::abort();
    return p;
  }();
  return path;
}

// Elapsed steady-clock time in seconds, as a double. The benchmarks add these values over all
// iterations before averaging.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Page faults of the process so far. Touching fresh memory is costly here,
// and one side can leave the heap trimmed for the other: the counts show
// which side paid for it.
double page_faults() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  // Minor and major faults are added together. Callers only use the difference across one timed
  // span, so the absolute count never matters.
  return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

// Fault deltas for each side, summed over all iterations; report divides them by the iteration
// count.
struct FAULTS {
  double ours = 0;
  double plain = 0;
};

// Turns the totals into per-iteration averages. With 3 iterations, ours = 1.8 s and plain = 1.5 s,
// ours_s is 0.6, plain_s is 0.5 and ratio is 1.2. The ratio of the totals equals the ratio of the
// averages. MB is the document size in MiB.
void report(benchmark::State& state, double ours, double plain, const FAULTS& faults) {
  double n = static_cast<double>(state.iterations());
  state.counters["ours_s"] = ours / n;
  state.counters["plain_s"] = plain / n;
  state.counters["ours_faults"] = faults.ours / n;
  state.counters["plain_faults"] = faults.plain / n;
  state.counters["ratio"] = ours / plain;
  state.counters["MB"] = static_cast<double>(document().size()) / (1u << 20);
}

void BM_parse(benchmark::State& state) {
  // range(0) is 0 or 1, from the Arg calls at registration; 1 adds schema validation to both
  // sides.
  const bool validate = state.range(0) != 0;
  // Built before the clock runs: the first iteration of either side would
  // otherwise also time the making of the document or the schema file.
  const std::string& text = document();
  const std::string& schema = schema_path();
  TEST_XML_CLASSES classes;
  // Applied before the timed loop, so the setting is the same for every iteration of both sides.
  KESTRO_SETTING_MGR::set_memory_track(false);
  double ours = 0;
  double plain = 0;
  FAULTS faults;
  // The plain side runs first in each iteration, then ours. Each fault delta covers only its own
  // side's timed span, so if one side leaves the heap trimmed, the other side shows it as extra
  // faults.
  for (auto _ : state) {
    double faults_before = page_faults();
    auto start = std::chrono::steady_clock::now();
    {
      std::vector<ZAV_COMMON_XML_ISSUE> issues;
      xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
      xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), "bench.xml", nullptr,
                                        ZAV_COMMON_XML_DOCUMENT::parse_options());
      if (doc == nullptr) state.SkipWithError("plain parse failed");
      if (validate) {
        // The schema file is read inside the timed span on every iteration, matching the schema
        // path that parse_xml receives below.
        xmlSchemaPtr parsed = ZAV_COMMON_XML_DOCUMENT::read_schema_file(schema, issues);
        xmlSchemaValidCtxtPtr valid = xmlSchemaNewValidCtxt(parsed);
        if (xmlSchemaValidateDoc(valid, doc) != 0) state.SkipWithError("plain validation failed");
        xmlSchemaFreeValidCtxt(valid);
        xmlSchemaFree(parsed);
      }
      xmlFreeDoc(doc);
      xmlFreeParserCtxt(ctxt);
    }
    plain += seconds_since(start);
    faults.plain += page_faults() - faults_before;

    faults_before = page_faults();
    start = std::chrono::steady_clock::now();
    // Same bytes, buffer name, schema path and validate flag as the plain side. release(root)
    // falls inside the span, so both sides are timed from bytes in to memory freed.
    ZAV_COMMON_XML_ELEMENT* root =
        ZAV_COMMON_XML::parse_xml(0, text.data(), text.size(), "bench.xml", schema, validate, "", "", "");
    if (root == nullptr) state.SkipWithError("parse_xml failed");
    ZAV_COMMON_XML_ELEMENT::release(root);
    ours += seconds_since(start);
    faults.ours += page_faults() - faults_before;
  }
  report(state, ours, plain, faults);
}
// Two runs, validate=0 and validate=1, each with exactly three iterations, so the averages in
// report always divide by 3.
BENCHMARK(BM_parse)->Arg(0)->Arg(1)->ArgName("validate")->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_write(benchmark::State& state) {
  TEST_XML_CLASSES classes;
  KESTRO_SETTING_MGR::set_memory_track(false);
  // Untimed setup: no schema path and no validation, because only the resulting tree is needed
  // here.
  ZAV_COMMON_XML_ELEMENT* root =
      ZAV_COMMON_XML::parse_xml(0, document().data(), document().size(), "bench.xml", "", false, "", "", "");
  // The same document as libxml2 holds it: our own output, parsed.
  std::string text = ZAV_COMMON_XML::get_xml_text(root);
  // doc lives across the whole loop and is freed after report. Both sides therefore serialize the
  // same content in every iteration.
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr,
                                ZAV_COMMON_XML_DOCUMENT::parse_options());
  std::string ours_path = folder() + "/ours.xml";
  std::string plain_path = folder() + "/plain.xml";
  double ours = 0;
  double plain = 0;
  FAULTS faults;
  for (auto _ : state) {
    double faults_before = page_faults();
    auto start = std::chrono::steady_clock::now();
    // Format argument 1 asks libxml2 for indented output; a negative return means the save failed.
    if (xmlSaveFormatFileEnc(plain_path.c_str(), doc, "UTF-8", 1) < 0) state.SkipWithError("plain save failed");
    plain += seconds_since(start);
    faults.plain += page_faults() - faults_before;
    faults_before = page_faults();
    start = std::chrono::steady_clock::now();
    // Both sides write into the same scratch folder and overwrite their own file on each
    // iteration.
    if (!ZAV_COMMON_XML::write_xml(root, ours_path)) state.SkipWithError("write_xml failed");
    ours += seconds_since(start);
    faults.ours += page_faults() - faults_before;
  }
  report(state, ours, plain, faults);
  // Frees both in-memory documents and deletes the two output files. The scratch folder itself
  // stays in place.
  xmlFreeDoc(doc);
  ZAV_COMMON_XML_ELEMENT::release(root);
  std::remove(ours_path.c_str());
  std::remove(plain_path.c_str());
}
BENCHMARK(BM_write)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// The description classes: a description of at least 50 MB read with
// parse_xml against the generated schema that the run looks up, beside a
// plain libxml2 parse and xmlSchemaValidateDoc of the same bytes.

// Two main sections full of sends, data with sectors and frame ranges,
// casts and comments, after inputs and settings.
const std::string& description_document() {
  // Cached like document(). It opens with fixed input_file, settings and bitstream headers, then
  // two sections of repeated step groups.
  static const std::string text = [] {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<voren>\n  <input_file>\n"
        "    <sof_file label=\"MAIN\" file=\"design.sof\"/>\n  </input_file>\n"
        "  <settings hash=\"SHA_384\" swizzle_sof=\"BA_ON\"/>\n  <bitstream>\n";
    out.reserve(DOCUMENT_BYTES + (1u << 20));
    // step drives every generated value in a group. For step = 100: x is "3", y is "9", the second
    // ipc_data is 100 and end_frame is 100 % 4096 = 100. except_address swaps x and y.
    uint32_t step = 0;
    for (const char* section : {"io_main_section", "fpga_main_section"}) {
      out += std::string("    <") + section + " hash=\"SHA_384\" compression=\"OFF\">\n";
      // The first section (its name starts with 'i') grows until the text reaches half of
      // DOCUMENT_BYTES. The second grows until the whole text reaches DOCUMENT_BYTES. Each section
      // thus gets roughly 25 MiB, and step carries on from one to the next.
      while (out.size() < (section[0] == 'i' ? DOCUMENT_BYTES / 2 : DOCUMENT_BYTES)) {
        std::string x = std::to_string(step % 97);
        std::string y = std::to_string(step % 13);
        out +=
            "      <cnoc_send_action direction=\"WEST\" sync_after=\"1\">\n"
            "        <command_header format=\"WRINC\" message=\"UNICAST\" x=\"" +
            x + "\" y=\"" + y +
            "\" tlen=\"2\"/>\n"
            "        <ipc_data>0x1004</ipc_data>\n        <ipc_data>" +
            std::to_string(step) +
            "</ipc_data>\n      </cnoc_send_action>\n"
            "      <cram sof_label=\"MAIN\" two_d_compression=\"TARGET_ON\" cnoc4=\"tristate\">\n"
            "        <info x=\"" +
            x + "\" y=\"" + y + "\" cnoc_x=\"" + y + "\" gen_start_frame=\"0\" bitline_opcode=\"LUT2_OR\">\n" +
            "          <active start_frame=\"0\" end_frame=\"" + std::to_string(step % 4096) +
            "\"/>\n        </info>\n      </cram>\n"
            "      <multicast_action type=\"IO.ALL\">\n        <except_address x=\"" +
            y + "\" y=\"" + x + "\"/>\n        <address x=\"" + x + "\" y=\"" + y +
            "\" type=\"IO\"/>\n      </multicast_action>\n"
            "      <comment_action>step " +
            std::to_string(step) + " of the run</comment_action>\n";
        ++step;
      }
      out += std::string("    </") + section + ">\n";
    }
    out += "  </bitstream>\n</voren>\n";
    return out;
  }();
  return text;
}

void BM_parse_description(benchmark::State& state) {
  const bool validate = state.range(0) != 0;
  // The schema path is passed to both sides, as in BM_parse. It is only read when validate is 1.
  const std::string schema = ZAV_COMMON::zav_get_common_programmer() + "xsd/tuskar_bitstream_asm_rbf.xsd";
  const std::string& bytes = description_document();
  // The description classes serve their tags for this benchmark only.
  std::vector<std::pair<ZAV_COMMON_XML_ENUM, ZAV_COMMON_XML_CONSTRUCTOR>> previous;
  for (const auto& kind : zav_common_xml_voren_assembler_kinds())
    for (ZAV_COMMON_XML_ENUM tag : kind.tags) previous.emplace_back(tag, ZAV_COMMON_XML::set_constructor(tag, nullptr));
  // Registration comes after the clearing, so the description classes serve those tags during the
  // timed parses.
  zav_common_xml_voren_assembler_register();
  KESTRO_SETTING_MGR::set_memory_track(false);
  double ours = 0;
  double plain = 0;
  // Unlike BM_parse, this loop records no page faults. Its counters are set directly below instead
  // of through report.
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    {
      std::vector<ZAV_COMMON_XML_ISSUE> issues;
      xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
      xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), "description.xml", nullptr,
                                        ZAV_COMMON_XML_DOCUMENT::parse_options());
      if (doc == nullptr) state.SkipWithError("plain parse failed");
      if (validate) {
        xmlSchemaPtr parsed = ZAV_COMMON_XML_DOCUMENT::read_schema_file(schema, issues);
        xmlSchemaValidCtxtPtr valid = xmlSchemaNewValidCtxt(parsed);
        if (xmlSchemaValidateDoc(valid, doc) != 0) state.SkipWithError("plain validation failed");
        xmlSchemaFreeValidCtxt(valid);
        xmlSchemaFree(parsed);
      }
      xmlFreeDoc(doc);
      xmlFreeParserCtxt(ctxt);
    }
    plain += seconds_since(start);

    start = std::chrono::steady_clock::now();
    ZAV_COMMON_XML_ELEMENT* root =
        ZAV_COMMON_XML::parse_xml(0, bytes.data(), bytes.size(), "description.xml", schema, validate, "", "", "");
    if (root == nullptr) state.SkipWithError("parse_xml failed");
    ZAV_COMMON_XML_ELEMENT::release(root);
    ours += seconds_since(start);
  }
  // Puts every saved constructor back, so later benchmarks in the same process see the tags as
  // they were before this one.
  for (const auto& entry : previous) ZAV_COMMON_XML::set_constructor(entry.first, entry.second);
  double n = static_cast<double>(state.iterations());
  state.counters["ours_s"] = ours / n;
  state.counters["plain_s"] = plain / n;
  state.counters["ratio"] = ours / plain;
  state.counters["MB"] = static_cast<double>(bytes.size()) / (1u << 20);
}
BENCHMARK(BM_parse_description)->Arg(0)->Arg(1)->ArgName("validate")->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
