// The common start of the assembler tests: an argument, a test assembler of
// type PROBE on it, and (for a shipped device) the bitstream description and
// scripted generator of a set-up made as a run makes it before its sections.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "family_var1_probe.h"
#include "family_var1_setup.h"
#include "kestro_test_support.h"
#include "scripted_generator.h"

template <class PROBE = FAMILY_VAR1_PROBE>
class FamilyVar1Fixture : public KestroTest {
 protected:
  // The assembler goes before its description and the test's settings.
  void TearDown() override {
    assembler.reset();
    root.reset();
    KestroTest::TearDown();
  }

  // A fresh assembler for `device`; the argument's other fields stay as the
  // test set them.
  PROBE& new_assembler(const std::string& device) {
    assembler.reset();
    argument.device_pcf = device;
    assembler.reset(new PROBE(&argument));
    return *assembler;
  }

  // A fresh assembler for `device`, set up for the bitstream description
  // `description` (kept as `root`) with the run generator of `generators`
  // (the scripted factory when null).
  void set_up_shipped(const std::string& device, const std::string& description = minimal_bitstream_description(),
                      VOREN_IGEN_FACTORY* generators = nullptr) {
    new_assembler(device);
    root = parse_family_var1_description(description);
    ASSERT_NE(root, nullptr);
    setup_shipped_device(*assembler, root.get(), generators != nullptr ? generators : &factory);
  }

  SCRIPTED_GENERATOR_SCRIPT script;
  SCRIPTED_GENERATOR_LOG log;
  SCRIPTED_VOREN_FACTORY factory{&script, &log};
  KESTRO_TUSKAR_ARG argument;
  FAMILY_VAR1_DESCRIPTION root;
  std::unique_ptr<PROBE> assembler;
};
