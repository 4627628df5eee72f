// The common layer's CRC register, hex text and the mail recorder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kestro_scratch_dir.h"
#include "zav_common.h"

namespace {

// The check bytes are 9 characters, so the call covers 72 bits from bit 0, with a register seeded
// with all ones and the polynomial 0x04C11DB7; the raw register comes back, not its complement.
TEST(ZavCommonCrc, CheckValueOfTheRegister) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  uint32_t reg = ZAV_COMMON::msb_calculate_crc32(check, 0, 72, 0xFFFFFFFF, 0x04C11DB7, true);
  EXPECT_EQ(0x0376E6E7u, reg);
  // The complement is what a descriptor stores.
  EXPECT_EQ(0xFC891918u, ~reg);
  // Starting at a bit inside a byte gives the same as the shifted bytes.
  const uint8_t shifted[] = {0x0F, '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // Start bit 8 skips the leading 0x0F byte, so the same 72 bits pass through the register and the
  // result must equal the first call's.
  EXPECT_EQ(reg, ZAV_COMMON::msb_calculate_crc32(shifted, 8, 72, 0xFFFFFFFF, 0x04C11DB7, true));
}

TEST(ZavCommonHex, BytesToText) {
  const uint8_t bytes[] = {0x01, 0xAB, 0xFF};
  // The two calls flip both flags at once: one gives lower-case digits in input order, the other
  // upper-case digits with the bytes reversed, so neither flag is pinned down on its own here.
  EXPECT_EQ("01abff", ZAV_COMMON::convert_byte_array_to_standard_hex_string(bytes, 3, true, false));
  EXPECT_EQ("FFAB01", ZAV_COMMON::convert_byte_array_to_standard_hex_string(bytes, 3, false, true));
}

// The sent-mail recorder and the spool folder are process-wide state, so every test starts with an
// empty recorder and leaves no spool folder set for the next one.
class MailTest : public ::testing::Test {
 protected:
  void SetUp() override { ZAV_COMMON::clear_sent_emails(); }
  void TearDown() override {
    ZAV_COMMON::set_email_spool_folder("");
    ZAV_COMMON::clear_sent_emails();
  }
};

TEST_F(MailTest, RecordsEveryArgument) {
  // One mail with every argument set to something distinct, so each field of the record can be
  // matched to the argument that filled it.
  EXPECT_TRUE(ZAV_COMMON::send_auto_email_file({ZAV_COMMON_INI_EMAIL_ADDR_DEVELOPER}, "subject", "body", true, "a.txt",
                                               {"line"}));
  std::vector<ZAV_COMMON_EMAIL_RECORD> mails = ZAV_COMMON::get_sent_emails();
  ASSERT_EQ(1u, mails.size());
  EXPECT_EQ(1u, mails[0].recipients.size());
  EXPECT_EQ("subject", mails[0].subject);
  EXPECT_EQ("body", mails[0].body);
  EXPECT_TRUE(mails[0].automatic);
  EXPECT_EQ("a.txt", mails[0].attachment);
  EXPECT_EQ(std::vector<std::string>{"line"}, mails[0].extra_lines);
  ZAV_COMMON::clear_sent_emails();
  EXPECT_TRUE(ZAV_COMMON::get_sent_emails().empty());
}

TEST_F(MailTest, KeepsOnlyTheLatestMails) {
  // 300 mails against a recorder that keeps 256: the oldest 300 − 256 = 44 are dropped, so bodies
  // "44" through "299" remain, oldest first.
  for (int i = 0; i < 300; ++i) ZAV_COMMON::send_auto_email_file({}, "s", std::to_string(i), false, "", {});
  std::vector<ZAV_COMMON_EMAIL_RECORD> mails = ZAV_COMMON::get_sent_emails();
  ASSERT_EQ(256u, mails.size());
  EXPECT_EQ("44", mails.front().body);
  EXPECT_EQ("299", mails.back().body);
}

TEST_F(MailTest, SpoolFolderGetsOneFilePerMail) {
  ScratchDir spool("kestro_mail_test_");
  const std::string& folder = spool.path();
  ZAV_COMMON::set_email_spool_folder(folder);
  EXPECT_TRUE(ZAV_COMMON::send_auto_email_file({ZAV_COMMON_INI_EMAIL_ADDR_DEVELOPER}, "KESTRO notification",
                                               "text of the mail", true, "", {}));
  // Spool files are named <folder>/kestro_mail_<pid>_<n>.txt, where n is a sequence number.
  std::string name = folder + "/kestro_mail_" + std::to_string(getpid()) + "_";
  // The sequence number is process-wide; find the one file written.
  std::string found;
  // Earlier tests in the same process may already have advanced the sequence, so up to 1000
  // numbers are tried until the one existing file turns up.
  for (int i = 0; i < 1000 && found.empty(); ++i) {
    std::ifstream in(name + std::to_string(i) + ".txt");
    if (in.good()) found = name + std::to_string(i) + ".txt";
  }
  ASSERT_FALSE(found.empty());
  std::ifstream in(found);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_NE(std::string::npos, content.str().find("Subject: KESTRO notification\n"));
  EXPECT_NE(std::string::npos, content.str().find("\ntext of the mail\n"));
}

TEST_F(MailTest, UnwritableSpoolStillRecords) {
  ZAV_COMMON::set_email_spool_folder("/nonexistent/kestro/spool");
  // The send reports failure because the spool file cannot be written, yet the mail is still kept
  // by the recorder.
  EXPECT_FALSE(ZAV_COMMON::send_auto_email_file({}, "s", "b", true, "", {}));
  EXPECT_EQ(1u, ZAV_COMMON::get_sent_emails().size());
}

}  // namespace
