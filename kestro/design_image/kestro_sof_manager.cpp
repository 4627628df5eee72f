// The design-image manager: entries, loading, label equations and the
// release step. The derived forms live in kestro_sof_manager_derived.cpp.
#include "kestro_sof_manager.h"

#include <cstring>
#include <memory>

#include "kestro_common.h"
#include "kestro_common_dev.h"
#include "kestro_info.h"
#include "kestro_owned.h"
#include "kestro_sof_reader.h"
#include "kestro_sof_writer.h"
#include "rux_fio.h"
#include "rux_gen.h"
#include "zav_common.h"

namespace {

// The pending operation before the first term of an equation.
constexpr uint32_t NO_OPERATION = 0xFFFFFFFF;
// Operation codes below this are the byte-wise operators (OR .. XNOR).
constexpr uint32_t OPERATION_COUNT = 6;
// The operator characters of a normalised equation.
constexpr const char* OPERATOR_CHARS = "|&^!%*";

// compare with a length past the end of a shorter text compares unequal, so a text shorter than
// the prefix gives false.
bool begins_with(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

// The derived shapes, tested in this order; add_sof and evaluate share the
// recognition so an entry that was accepted is evaluated the same way.
enum class SOF_SHAPE { EQUATION, PMSF_EXTRACTION, WRITEBACK_EXTRACTION, BASE, DR_MASK };

// A prefix followed by at least one character.
bool has_prefix_and_more(const std::string& value, const char* prefix) {
  // Example: "@cram=pmsf:" on its own is not an extraction and, lacking other matches, is
  // recognised as an equation.
  return begins_with(value, prefix) && value.size() > strlen(prefix);
}

SOF_SHAPE recognise_shape(const std::string& value) {
  // The checks run from most specific to most general, and whatever matches nothing ends as
  // EQUATION.
  if (has_prefix_and_more(value, "@cram=pmsf:") || has_prefix_and_more(value, "@eram=pmsf:"))
    return SOF_SHAPE::PMSF_EXTRACTION;
  if (has_prefix_and_more(value, "@cram_hipi=pmsf:")) return SOF_SHAPE::PMSF_EXTRACTION;
  if (has_prefix_and_more(value, "@cram=writeback:") || has_prefix_and_more(value, "@eram=writeback:") ||
      has_prefix_and_more(value, "@regscan=writeback:"))
    return SOF_SHAPE::WRITEBACK_EXTRACTION;
  // BASE needs exactly one '+', with an "@eram=", "@cram=" or "@cram_hipi=" after it. Example:
  // "@base=A+@cram=pmsf:B" is BASE, while "@base=A+B+C" falls through.
  if (begins_with(value, "@base=")) {
    const size_t plus = value.find('+');
    if (plus != std::string::npos && value.find('+', plus + 1) == std::string::npos) {
      const std::string combined = value.substr(plus + 1);
      if (combined.find("@eram=") != std::string::npos || combined.find("@cram=") != std::string::npos ||
          combined.find("@cram_hipi=") != std::string::npos)
        return SOF_SHAPE::BASE;
    }
  }
  if (value == "FULLCHIP_CRAM_DR0_SET" || value == "FULLCHIP_CRAM_DR1_SET" ||
      has_prefix_and_more(value, "FULLCHIP_CRAM_DR0_SET:") || has_prefix_and_more(value, "FULLCHIP_CRAM_DR1_SET:"))
    return SOF_SHAPE::DR_MASK;
  return SOF_SHAPE::EQUATION;
}

// The evaluated image that a term of an equation names: a bracket part
// ("#<n>") of the equation or an entry of the manager. Owned by its entry;
// the label is not empty.
KESTRO_SOF_READER* term_reader(KESTRO_SOF_MANAGER& manager, const std::vector<KESTRO_SOF_INFO*>& local_sofs,
                               const std::string& label) {
  // A '#' label is looked up only among the bracket parts of the current equation. Each part
  // already has its reader, so nothing is evaluated here.
  if (label[0] == '#') {
    auto i = local_sofs.begin();
    while (i != local_sofs.end() && (*i)->label != label) ++i;
    KESTRO_CHECK_MSG(i != local_sofs.end(), "%s", "i != local_sofs.end()");
    KESTRO_CHECK_MSG((*i)->reader != nullptr, "%s", "(*i)->reader != NULL");
    return (*i)->reader;
  }
  // Any other label must name an entry exactly, and it is evaluated on demand. That may recurse
  // into further equations; a cycle is stopped by the processing check in evaluate.
  KESTRO_SOF_INFO* info = manager.find_info(label, false);
  KESTRO_CHECK_MSG(info != nullptr, "%s", "info != NULL");
  manager.evaluate(info);
  KESTRO_CHECK_MSG(info->reader != nullptr, "%s", "info->reader != NULL");
  return info->reader;
}

// Extends an equation's trace by one term: "~A" for the first, " OR ~B"
// for a later one.
void trace_term(std::string& trace, uint32_t operation, bool inverted, const std::string& label) {
  const char* not_sign = inverted ? "~" : "";
  // The first term has no operator before it, so only the optional "~" and the label are appended.
  if (operation == NO_OPERATION) {
    trace = stl_sprintf("%s%s%s", trace.c_str(), not_sign, label.c_str());
    return;
  }
  std::string operation_string;
  // get_sof_operation_string returns an empty string when the code has a name, so a code without a
  // name refuses the term.
  KESTRO_CHECK_MSG(get_sof_operation_string(operation, operation_string).empty(), "%s",
                   "get_sof_operation_string(operation, operation_string).empty()");
  trace = stl_sprintf("%s %s %s%s", trace.c_str(), operation_string.c_str(), not_sign, label.c_str());
}

// Adds one term of an equation to its fused result, with the checks, trace
// and evaluation point of KESTRO_SOF_MANAGER::apply_operation; the first
// term (no pending operation) starts the result.
void fold_term(KESTRO_SOF_MANAGER& manager, const std::vector<KESTRO_SOF_INFO*>& local_sofs, const std::string& label,
               bool inverted, uint32_t operation, std::unique_ptr<KESTRO_SOF_READER::FUSED_OPERATION>& fused,
               std::string& trace) {
  KESTRO_CHECK_MSG(!label.empty(), "%s", "m_info.size() && !label.empty()");
  // The first term starts the fused result from its image and inversion flag; a result already
  // started is refused.
  if (operation == NO_OPERATION) {
    KESTRO_CHECK_MSG(fused == nullptr, "%s", "*sof == NULL");
    trace_term(trace, operation, inverted, label);
    fused.reset(new KESTRO_SOF_READER::FUSED_OPERATION(term_reader(manager, local_sofs, label), inverted));
    return;
  }
  // A later term needs one of the six byte-wise codes and a result already started by an earlier
  // term.
  KESTRO_CHECK_MSG(operation < OPERATION_COUNT && fused != nullptr, "%s", "operation < 6 && *sof != NULL");
  trace_term(trace, operation, inverted, label);
  fused->add(operation, term_reader(manager, local_sofs, label), inverted);
}

}  // namespace

// Reserved labels: add_sof keeps them off .sof entries, PMSF_LABEL off operations and
// WRITEBACK_LABEL off .pmsf/.dmsf entries.
const char* const KESTRO_SOF_MANAGER::PMSF_LABEL = "I AM PMSF";
const char* const KESTRO_SOF_MANAGER::WRITEBACK_LABEL = "I AM WRITEBACK";

// ---------------------------------------------------------------------------
// Entries

KESTRO_SOF_INFO::KESTRO_SOF_INFO(const std::string& label_, const std::string& value_, bool is_operation_,
                                 bool swizzle_, KESTRO_SOF_READER* reader_, const std::string& output_file_,
                                 KESTRO_SOF_READER* external_reader_)
    : label(label_),
      value(value_),
      is_operation(is_operation_),
      swizzle(swizzle_),
      reader(reader_),
      output_file(output_file_),
      external_reader(external_reader_) {}

// When the reader is the caller's own reader, adopted by evaluate, it is left alone. Any other
// reader, loaded or computed, is freed here.
KESTRO_SOF_INFO::~KESTRO_SOF_INFO() {
  // The caller's reader stays with the caller.
  if (reader != external_reader) KESTRO_RELEASE_OBJECT(reader);
}

// No output file means nothing to write. An unevaluated entry only warns, so release_infos
// evaluates such entries first.
void KESTRO_SOF_INFO::write_output() {
  if (output_file.empty()) return;
  if (reader == nullptr) {
    KESTRO_INFO::warning(stl_sprintf("Skip writing SOF %s because equation is not evaluated", output_file.c_str()));
    return;
  }
  KESTRO_SOF_DEVICE_INFO* device_info = reader->get_device_info();
  KESTRO_SOF_WRITER writer(device_info->metadata_info.device_name, device_info->basic_info.device_pcf,
                           device_info->basic_info.family_pcf, reader->get_data_list(), output_file, swizzle);
}

// ---------------------------------------------------------------------------
// Manager

KESTRO_SOF_MANAGER::KESTRO_SOF_MANAGER(const std::string& xml_input, const std::string& device_pcf, bool swizzle)
    : m_device_pcf(device_pcf), m_swizzle(swizzle) {
  // A device PCF is required for every load, and the input name must end in ".xml"; gen_strcmp
  // returns 0 on a match.
  KESTRO_CHECK_MSG(!m_device_pcf.empty(), "%s", "!m_device_pcf.empty()");
  KESTRO_CHECK_MSG(gen_strcmp(ZAV_COMMON::get_extension(xml_input).c_str(), ".xml") == 0, "%s",
                   "gen_strcmp(ZAV_COMMON::get_extension(xml_input.c_str()), \".xml\") == 0");
}

KESTRO_SOF_MANAGER::~KESTRO_SOF_MANAGER() {
  // Only frees. An entry that a bulk release on an internal error already
  // freed is skipped by the tracker, so no entry is touched twice.
  while (!m_info.empty()) {
    // Entries are freed last first, the reverse of the order add_sof appended them.
    KESTRO_SOF_INFO* info = m_info.back();
    m_info.pop_back();
    KESTRO_RELEASE_OBJECT(info);
  }
}

void KESTRO_SOF_MANAGER::add_sof(const std::string& label, const std::string& value, bool is_operation,
                                 KESTRO_SOF_READER* external_reader, const std::string& output_file) {
  KESTRO_CHECK_MSG(!label.empty() && !value.empty(), "Label: %s, Value: %s", label.c_str(), value.c_str());
  // An equation must hold at least one operator or "~". Example: "A" alone is refused, while "~A"
  // and "A|B" pass; the derived shapes are exempt.
  if (is_operation) {
    KESTRO_CHECK_MSG(label != PMSF_LABEL, "%s", "label != \"I AM PMSF\"");
    KESTRO_CHECK_MSG(recognise_shape(value) != SOF_SHAPE::EQUATION || value.find_first_of("~|&^") != std::string::npos,
                     "Missing operator '~', '|', '&' and/or '^' in sof operation \"%s\"", value.c_str());
  } else if (ZAV_COMMON::match_extension(value, {".pmsf", ".dmsf"})) {
    KESTRO_CHECK_MSG(label != WRITEBACK_LABEL, "%s", "label != \"I AM WRITEBACK\"");
  } else {
    KESTRO_CHECK_MSG(ZAV_COMMON::match_extension(value, {".sof"}), "File %s must have extension \".sof\"",
                     value.c_str());
    KESTRO_CHECK_MSG(label != PMSF_LABEL && label != WRITEBACK_LABEL, "%s",
                     "label != \"I AM PMSF\" && label != \"I AM WRITEBACK\"");
  }
  // Labels are unique, so the first match in find_info is the only match.
  for (const KESTRO_SOF_INFO* info : m_info)
    KESTRO_CHECK_MSG(info->label != label, "Found duplicated SOF label %s", label.c_str());

  // Space is reserved before the entry exists, so push_back cannot reallocate once the entry is
  // made and tracked.
  m_info.reserve(m_info.size() + 1);
  // The reader starts null in every case, even with an external reader; evaluate fills it on first
  // use.
  KESTRO_SOF_INFO* info =
      new KESTRO_SOF_INFO(label, value, is_operation, m_swizzle, nullptr, output_file, external_reader);
  KESTRO_TRACK_OBJECT(info);
  m_info.push_back(info);
}

KESTRO_SOF_INFO* KESTRO_SOF_MANAGER::find_info(const std::string& label, bool allow_empty) {
  // With allow_empty false, an empty label or an unknown label is refused. With true, both fall
  // back to the first entry with a warning.
  KESTRO_CHECK_MSG(label.size() || allow_empty, "%s", "label.size() || allow_empty");
  if (!label.empty()) {
    for (KESTRO_SOF_INFO* info : m_info) {
      if (info->label == label) return info;
    }
  }
  KESTRO_CHECK_MSG(allow_empty, "Label %s cannot be found to complete the SOF operation", label.c_str());
  if (label.empty())
    KESTRO_INFO::warning("SOF label is not specified, use the first defined SOF file");
  else
    KESTRO_INFO::warning(
        stl_sprintf("Cannot match SOF label %s in database, use the first defined SOF file", label.c_str()));
  // The fallback needs at least one entry.
  KESTRO_CHECK_MSG(m_info.size(), "%s", "m_info.size()");
  return m_info.front();
}

// With no entries the result is null, which is accepted only when allow_null_sof is set. With
// entries, an unknown label falls back to the first entry.
KESTRO_SOF_READER* KESTRO_SOF_MANAGER::get_sof(const std::string& label, bool allow_null_sof) {
  KESTRO_SOF_READER* sof = nullptr;
  if (!m_info.empty()) {
    KESTRO_CHECK_MSG(label.size(), "%s", "label.size()");
    KESTRO_SOF_INFO* info = find_info(label, true);
    KESTRO_CHECK_MSG(info != nullptr, "%s", "info != NULL");
    evaluate(info);
    KESTRO_INFO::trace_at(2, 2, stl_sprintf("SOF Label: %s", info->label.c_str()));
    sof = info->reader;
  }
  KESTRO_CHECK_MSG(sof != nullptr || allow_null_sof, "%s", "sof != NULL || allow_null_sof");
  return sof;
}

KESTRO_SOF_READER* KESTRO_SOF_MANAGER::get_sof_reader(const std::string& label) {
  KESTRO_SOF_INFO* info = find_info(label, false);
  KESTRO_CHECK_MSG(info != nullptr, "%s", "info != NULL");
  evaluate(info);
  KESTRO_CHECK_MSG(info->reader != nullptr, "%s", "info->reader != NULL");
  return info->reader;
}

// evaluate is not called here, so the writeback entry must already have a reader from an earlier
// evaluation, or the call is refused.
KESTRO_SOF_READER* KESTRO_SOF_MANAGER::get_writeback_sof() {
  KESTRO_SOF_INFO* info = find_info(WRITEBACK_LABEL, false);
  KESTRO_CHECK_MSG(info != nullptr, "%s", "info != NULL");
  KESTRO_CHECK_MSG(info->reader != nullptr, "%s", "info->reader != NULL");
  return info->reader;
}

void KESTRO_SOF_MANAGER::evaluate(KESTRO_SOF_INFO* info) {
  KESTRO_CHECK_MSG(info != nullptr, "%s", "info != NULL");
  // An entry with an external reader is never loaded or computed; the caller's reader is adopted
  // on first use.
  if (info->external_reader != nullptr) {
    KESTRO_CHECK_MSG(!info->processing, "%s", "!info->processing");
    if (info->reader == nullptr) info->reader = info->external_reader;
    return;
  }
  // A reader already set is returned as is, so each entry is loaded or computed at most once.
  if (info->reader != nullptr) {
    KESTRO_CHECK_MSG(!info->processing, "%s", "!info->processing");
    return;
  }
  // A label that reaches itself through equations or derived forms ends here.
  KESTRO_CHECK_MSG(!info->processing, "%s", "!info->processing");
  info->processing = true;
  // File entries are loaded. Operation entries dispatch on the same recognise_shape that add_sof
  // used to accept them.
  if (!info->is_operation) {
    info->reader = load_sof(info->value);
    KESTRO_CHECK_MSG(info->reader != nullptr, "%s", "info->reader != NULL");
  } else {
    switch (recognise_shape(info->value)) {
      case SOF_SHAPE::PMSF_EXTRACTION:
        evaluate_pmsf_extraction(info);
        break;
      case SOF_SHAPE::WRITEBACK_EXTRACTION:
        evaluate_writeback_extraction(info);
        break;
      case SOF_SHAPE::BASE:
        evaluate_base(info);
        break;
      case SOF_SHAPE::DR_MASK:
        evaluate_dr_masks(info);
        break;
      case SOF_SHAPE::EQUATION:
        evaluate_equation(info);
        break;
    }
  }
  // Cleared once the reader is set, so later calls take the memoised path instead of the cycle
  // refusal.
  info->processing = false;
}

KESTRO_SOF_READER* KESTRO_SOF_MANAGER::load_sof(const std::string& file) {
  // Existence is checked before the reader is built, giving a clearer refusal than a failed read.
  KESTRO_CHECK_MSG(FIO_FILE_SYSTEM::exists(file.c_str()), "SOF file %s does not exist", file.c_str());
  KESTRO_OWNED_OBJECT<KESTRO_SOF_READER> sof =
      kestro_own_new(new KESTRO_SOF_READER(file, m_device_pcf, "", m_swizzle, false, 1, nullptr));
  KESTRO_CHECK_MSG(sof.get() != nullptr, "%s", "sof != NULL");
  KESTRO_SOF_DEVICE_INFO* device_info = sof->get_device_info();
  // An image error travels with the reader to the caller.
  if (!device_info->error_info.msg.empty()) return sof.take();

  const std::string& device_pcf = device_info->basic_info.device_pcf;
  const std::string& family_pcf = device_info->basic_info.family_pcf;
  const std::string& device_name = device_info->metadata_info.device_name;
  const bool is_dmsf = ZAV_COMMON::match_extension(file, {".dmsf"});
  // Trace: "a.dmsf" first sets the name and marks pending. A later "b.sof" is compared by PCF,
  // clears pending and gives the run its name. A later "c.sof" must match b's name. If a .sof came
  // first, a later .dmsf keeps that name.
  if (is_dmsf || m_dmsf_pending) {
    // A DMSF names its device by PCF, so the image after it is compared by
    // PCF and gives the run its device name.
    KESTRO_CHECK_MSG(device_pcf == m_device_pcf, "Previous device PCF is \"%s\", current device PCF is \"%s\"",
                     m_device_pcf.c_str(), device_pcf.c_str());
    if (is_dmsf) {
      if (m_sof_device_name.empty()) {
        m_dmsf_pending = true;
        m_sof_device_name = device_name;
      }
    } else {
      m_dmsf_pending = false;
      m_sof_device_name = device_name;
    }
  } else if (!m_sof_device_name.empty()) {
    KESTRO_CHECK_MSG(m_sof_device_name == device_name, "Previous device name is \"%s\", current device name is \"%s\"",
                     m_sof_device_name.c_str(), device_name.c_str());
  } else {
    m_sof_device_name = device_name;
  }
  // Every accepted image leaves a non-empty run device name, so an image whose own name is empty
  // is refused when it would set it.
  KESTRO_CHECK_MSG(!m_sof_device_name.empty(), "%s", "!m_sof_device_name.empty()");

  // An image without a device PCF skips both the PCF and the family check, with a warning; the
  // manager's PCF is used instead.
  if (device_pcf.empty()) {
    KESTRO_INFO::warning(stl_sprintf(
        "Cannot figure PCFs for part \"%s\", skip the PCF checking and use \"%s\" as PCF. Consult KESTRO owner to "
        "figure which device to use",
        m_sof_device_name.c_str(), m_device_pcf.c_str()));
  } else {
    KESTRO_CHECK_MSG(ZAV_COMMON::compare_string(device_pcf, m_device_pcf, false),
                     "Device you specify \"%s\" does not match the SOF (%s) device PCF \"%s\"", m_device_pcf.c_str(),
                     file.c_str(), device_pcf.c_str());
    KESTRO_CHECK_MSG(KESTRO_COMMON_DEV::natural_supported_family(family_pcf),
                     "SOF (%s) family PCF \"%s\" is not supported", file.c_str(), family_pcf.c_str());
  }
  // A DMSF's device name is its device PCF.
  if (is_dmsf) {
    KESTRO_CHECK_MSG(ZAV_COMMON::compare_string(device_name, m_device_pcf, false),
                     "DMSF (%s) should have part naming same as device PCF \"%s\", but found \"%s\"", file.c_str(),
                     m_device_pcf.c_str(), device_name.c_str());
  }
  return sof.take();
}

// ---------------------------------------------------------------------------
// Equations

void KESTRO_SOF_MANAGER::evaluate_equation(KESTRO_SOF_INFO* info) {
  // The checks and bracket resolution work on a copy, so whatever they do to the expression leaves
  // info->value unchanged.
  std::string expression = info->value;
  std::string error = check_label_expression(expression);
  if (!error.empty()) KESTRO_ERROR("%s", error.c_str());

  // The trace spells every operator by name: "A!~B" reads "A NOR ~B".
  std::string trace = stl_sprintf("Label %s equation => ", info->label.c_str());
  // Characters other than operators are copied into the trace unchanged; each operator character
  // is replaced by its name between spaces.
  for (char c : expression) {
    if (strchr(OPERATOR_CHARS, c) == nullptr) {
      trace += c;
      continue;
    }
    const std::string operation_string(1, c);
    std::string operation;
    KESTRO_CHECK_MSG(
        get_sof_operation_string(get_enum_from_string("SOF_OPERATION", operation_string), operation).empty(), "%s",
        "get_sof_operation_string(get_enum_from_string(\"SOF_OPERATION\", operation_string), operation).empty()");
    trace += " " + operation + " ";
  }
  KESTRO_INFO::trace_at(1, 0, trace);

  // original[n] holds the text of a bracket part and replacement[n] the "#<n>" label that now
  // stands for it in the expression.
  std::vector<std::string> original;
  std::vector<std::string> replacement;
  error = resolve_label_expression_brackets(expression, original, replacement);
  if (!error.empty()) KESTRO_ERROR("%s", error.c_str());

  // Innermost brackets first: each part becomes a temporary entry "#<n>"
  // that the later parts and the rest of the equation name.
  KESTRO_OWNED_OBJECT_LIST<KESTRO_SOF_INFO> local_sofs;
  for (size_t n = 0; n < original.size(); ++n) {
    const std::string& part = original[n];
    // A part whose text equals an existing temporary label is refused.
    for (const KESTRO_SOF_INFO* temp : local_sofs.list)
      KESTRO_CHECK_MSG(part != temp->label, "%s", "*o != (*l)->label");
    std::string part_trace = stl_sprintf("Temp SOF label %s %s : ", info->label.c_str(), replacement[n].c_str());
    // The part's image stays held here until the temporary entry takes it, so a refusal in between
    // releases it.
    KESTRO_OWNED_OBJECT<KESTRO_SOF_READER> sof(parse_equation(local_sofs.list, part, part_trace));
    KESTRO_INFO::trace_at(0, 3, part_trace);
    KESTRO_CHECK_MSG(sof.get() != nullptr, "%s", "sof != NULL");
    // The temporary entry has no external reader, so its destructor frees the image when
    // local_sofs is released on return.
    local_sofs.track(new KESTRO_SOF_INFO(replacement[n], part, true, m_swizzle, sof.take(), "", nullptr));
  }

  std::string label_trace = stl_sprintf("SOF label %s : ", info->label.c_str());
  // The rewritten expression names each bracket part by its "#<n>" label.
  info->reader = parse_equation(local_sofs.list, expression, label_trace);
  KESTRO_INFO::trace_at(0, 1, label_trace);
  KESTRO_CHECK_MSG(info->reader != nullptr, "%s", "info->reader != NULL");
}

// Trace "A&~#1": "A" gives label count 1. '&' checks 1 == 1, folds A as the first term and makes
// AND pending. '~' sets the inversion. "#1" gives label count 2. At the end 2 == 1+1, and ~#1 is
// folded with AND.
KESTRO_SOF_READER* KESTRO_SOF_MANAGER::parse_equation(std::vector<KESTRO_SOF_INFO*> local_sofs,
                                                      const std::string& equation, std::string& trace) {
  KESTRO_CHECK_MSG(m_info.size() && equation.size(), "%s", "m_info.size() && equation.size()");
  std::string label;
  bool inverted = false;
  bool must_be_label = false;
  bool must_not_be_operation = false;
  uint32_t label_count = 0;
  uint32_t opeation_count = 0;
  uint32_t operation = NO_OPERATION;
  // Each term is evaluated and checked where it ends, left to right; the
  // bytes are written once, after the last term.
  std::unique_ptr<KESTRO_SOF_READER::FUSED_OPERATION> fused;
  for (char c : equation) {
    // A second "~" is refused as such before the label check after "~".
    if (c == '~') {
      // Example: "~~A" is refused here, and "A~B" at the next check because a label is under way.
      KESTRO_CHECK_MSG(!inverted, "%s", "!inverted");
      KESTRO_CHECK_MSG(label.empty(), "%s", "label.empty()");
      inverted = true;
      must_be_label = true;
      must_not_be_operation = false;
    } else if (must_be_label) {
      // Only a label or a bracket part may follow "~".
      KESTRO_CHECK_MSG((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#', "%s",
                       "((*i) >= 'a' && (*i) <= 'z') || ((*i) >= 'A' && (*i) <= 'Z') || (*i) == '#'");
      KESTRO_CHECK_MSG(!must_not_be_operation && label.empty(), "%s", "!must_not_be_operation && label.empty()");
      ++label_count;
      label += c;
      must_be_label = false;
    } else if (strchr(OPERATOR_CHARS, c) != nullptr) {
      ++opeation_count;
      // Example: "A&&B" is refused at its second '&', where the operator count 2 no longer equals
      // the label count 1.
      KESTRO_CHECK_MSG(label_count == opeation_count, "%s", "label_count == opeation_count");
      KESTRO_CHECK_MSG(!must_be_label && !must_not_be_operation && !label.empty(), "%s",
                       "!must_be_label && !must_not_be_operation && !label.empty()");
      fold_term(*this, local_sofs, label, inverted, operation, fused, trace);
      // The operator is only recorded here; it is applied when the next term ends.
      operation = get_enum_from_string("SOF_OPERATION", std::string(1, c));
      must_not_be_operation = true;
      inverted = false;
      label.clear();
    } else {
      if (label.empty()) ++label_count;
      label += c;
      must_not_be_operation = false;
    }
  }
  KESTRO_CHECK_MSG(label_count == (opeation_count + 1), "%s", "label_count == (opeation_count + 1)");
  KESTRO_CHECK_MSG(!must_be_label && !must_not_be_operation && !label.empty(), "%s",
                   "!must_be_label && !must_not_be_operation && !label.empty()");
  fold_term(*this, local_sofs, label, inverted, operation, fused, trace);
  // The final fold always runs, so fused holds a started result when build is called.
  return fused->build();
}

void KESTRO_SOF_MANAGER::apply_operation(std::vector<KESTRO_SOF_INFO*> local_sofs, const std::string& label,
                                         bool inverted, KESTRO_SOF_READER** result, uint32_t operation,
                                         std::string& trace) {
  KESTRO_CHECK_MSG(m_info.size() && !label.empty(), "%s", "m_info.size() && !label.empty()");
  KESTRO_CHECK_MSG(result != nullptr, "%s", "result != NULL");
  // The first term starts the result as a copy of its image, complemented when inverted, so the
  // entry's own image is never modified.
  if (operation == NO_OPERATION) {
    KESTRO_CHECK_MSG(*result == nullptr, "%s", "*sof == NULL");
    trace_term(trace, operation, inverted, label);
    *result = get_sof_copy(local_sofs, label, inverted);
    return;
  }
  // A later term needs one of the six byte-wise codes and a result already started by an earlier
  // term.
  KESTRO_CHECK_MSG(operation < OPERATION_COUNT && *result != nullptr, "%s", "operation < 6 && *sof != NULL");
  trace_term(trace, operation, inverted, label);
  // The reader's operation only reads the other image, so a term that is not
  // inverted is combined straight from its entry's image; an inverted one
  // from a complemented copy.
  KESTRO_OWNED_OBJECT<KESTRO_SOF_READER> temp_sof;
  // The complemented copy lives only until the operation returns; its holder frees it then.
  if (inverted) temp_sof.reset(get_sof_copy(local_sofs, label, inverted));
  KESTRO_SOF_READER* term = inverted ? temp_sof.get() : term_reader(*this, local_sofs, label);
  KESTRO_CHECK_MSG(term != nullptr, "%s", "temp_sof != NULL");
  (*result)->apply_operation(operation, term);
}

KESTRO_SOF_READER* KESTRO_SOF_MANAGER::get_sof_copy(std::vector<KESTRO_SOF_INFO*> local_sofs, const std::string& label,
                                                    bool inverted) {
  KESTRO_CHECK_MSG(m_info.size() && !label.empty(), "%s", "m_info.size() && !label.empty()");
  // The copy is made from the term's image, so invert_data changes only the copy. The caller owns
  // the result.
  KESTRO_SOF_READER* source = term_reader(*this, local_sofs, label);
  KESTRO_OWNED_OBJECT<KESTRO_SOF_READER> sof = kestro_own_new(new KESTRO_SOF_READER(*source));
  KESTRO_CHECK_MSG(sof.get() != nullptr, "%s", "sof != NULL");
  if (inverted) sof->invert_data();
  return sof.take();
}

// ---------------------------------------------------------------------------
// Release

void KESTRO_SOF_MANAGER::release_infos() {
  // Every entry that needs output is evaluated before anything is freed. Equations can still reach
  // any entry, since the loop below frees entries as it goes.
  for (KESTRO_SOF_INFO* info : m_info) {
    if (info->output_file.empty() || info->reader != nullptr) continue;
    KESTRO_INFO::warning(stl_sprintf("Evaluate SOF Label %s because SOF need to be outputted", info->label.c_str()));
    evaluate(info);
  }
  while (!m_info.empty()) {
    KESTRO_SOF_INFO* info = m_info.back();
    info->write_output();
    // An entry with the caller's reader that nobody requested has no reader.
    KESTRO_CHECK_MSG(
        info->external_reader == nullptr || info->reader == nullptr || info->external_reader == info->reader, "%s",
        "external_reader == reader");
    // The entry leaves the list before it is freed, so the destructor never sees it again.
    m_info.pop_back();
    KESTRO_RELEASE_OBJECT(info);
  }
}
