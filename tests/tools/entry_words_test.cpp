// The first word of a command line that neither program knows: the refusal
// names it, with the subcommands it may have meant (within two edits, or
// that it begins), or where the choices are listed; exit status 2 and
// nothing on stdout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro_host_fixture.h"

namespace {

class EntryWordTest : public KestroHostTest {};

TEST_F(EntryWordTest, UnknownFirstWordsAreNamedWithTheirLikelyMeaning) {
  struct CASE {
    const char* program;
    std::vector<std::string> args;
    std::string line;  // the whole of stderr's first line
  } cases[] = {
      {KESTRO_HOST_COMMAND, {"verif", "a1.rbf"}, "kestro: unknown subcommand \"verif\"; did you mean \"verify\"?"},
      {KESTRO_HOST_COMMAND, {"--bogus"}, "kestro: unknown option \"--bogus\"; kestro --help lists the options"},
      {KESTRO_HOST_COMMAND, {"-V"}, "kestro: unknown option \"-V\"; kestro --version prints the version"},
      // Joined short flags are read one by one.
      {KESTRO_HOST_COMMAND, {"-vvV"}, "kestro: unknown option \"-V\"; kestro --version prints the version"},
      {KESTRO_HOST_COMMAND,
       {"frobnicate", "a1.rbf"},
       "kestro: unknown subcommand \"frobnicate\"; kestro --help lists the subcommands"},
      // A prefix names every subcommand it begins, nearest first.
      {KESTRO_HOST_COMMAND,
       {"cmf"},
       "kestro: unknown subcommand \"cmf\"; did you mean \"cmf-count\", \"cmf-pointers\" or \"cmf-sig-hash\"?"},
      // The value of an option before the subcommand is not taken for one.
      {KESTRO_HOST_COMMAND,
       {"--threads", "4", "--programmer-dir=/x", "-v", "verfy"},
       "kestro: unknown subcommand \"verfy\"; did you mean \"verify\"?"},
      // A subcommand's own subcommands, after its options.
      {KESTRO_HOST_COMMAND,
       {"cert", "--cert-db", "certs.db", "lst"},
       "kestro cert: unknown subcommand \"lst\"; did you mean \"list\"?"},
      {KESTRO_SOFGEN_COMMAND,
       {"imag", "--device", "tk5"},
       "kestro_sofgen: unknown subcommand \"imag\"; did you mean \"image\"?"},
      {KESTRO_SOFGEN_COMMAND,
       {"-V"},
       "kestro_sofgen: unknown option \"-V\"; kestro_sofgen --version prints the version"},
      {KESTRO_SOFGEN_COMMAND,
       {"--bogus", "image"},
       "kestro_sofgen: unknown option \"--bogus\"; kestro_sofgen --help lists the options"},
      {KESTRO_SOFGEN_COMMAND,
       {"xyzzy"},
       "kestro_sofgen: unknown subcommand \"xyzzy\"; kestro_sofgen --help lists the subcommands"},
  };
  for (const CASE& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(c.program + line);
    const RUN r = run(c.program, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.line);
    EXPECT_EQ(r.out, "");
  }
}

// A known subcommand keeps its own refusals: the first word is not blamed.
TEST_F(EntryWordTest, KnownSubcommandsKeepTheirOwnRefusals) {
  const RUN r = kestro({"verify", "--bogus", path("a1.rbf")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.find("unknown subcommand"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--bogus"), std::string::npos) << r.err;
}

}  // namespace
