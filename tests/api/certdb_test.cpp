// The engineering-certificate database: the owner gate on a scripted
// console and clock, the printed rows, UIDs, row checks and refused
// certificates, then one list of store cases that both back ends pass: an
// SQLite file and a throwaway MariaDB server on a Unix socket.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "kestro_cert_builder.h"
#include "kestro_cert_store.h"
#include "kestro_chain_builder.h"
#include "kestro_mariadb_server.h"
#include "kestro_mgr.h"
#include "kestro_scratch_dir.h"
#include "kestro_test_command.h"
#include "kestro_test_support.h"
#include "rux_cfg_ini.h"

using namespace kestro_cert_builder;
using kestro_chain_builder::CHAIN;
using kestro_chain_builder::TEST_KEY;

namespace {
// Private scalars that are public on purpose: the key behind the "TESTING"
// label (SHA-384 of "kestro engineering certificate database test key") and
// the P-384 key of RFC 6979 A.2.6, behind the "TUSKAR" label.
const char TESTING_KEY[] =
    "D0DA79B2A4784E2D3A8BD0FEFFDCA2E6B6A3B113055CB02D580EB205EF3FD395A278E9FF146DD9F7AA629E10F43D87C8";
const char TUSKAR_KEY[] =
    "6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D896D5724E4C70A825F872C9EA60D2EDF5";

// The subject every gate mail must carry; GatePasswordMailAndTimeLimit compares each mail's
// subject against it.
const char SUBJECT[] = "Password to modify Engineering Cert database";
// One second on the scripted clock. The gate takes a password typed 120 * SECOND after the mail
// and refuses one typed at 121 * SECOND, which matches the 2-minute limit the console announces.
const uint64_t SECOND = 1000000000ULL;

// Console input word by word; a word may be made when it is read, so the
// test can type the password that was just mailed.
class SCRIPTED_INPUT : public std::streambuf {
 public:
  // The word is made only when the stream runs dry and asks for it. A word added before the gate
  // runs can therefore read the mail that the gate sends in between.
  void add(std::function<std::string()> word) { m_words.push_back(std::move(word)); }
  // A fixed word is kept as a lambda holding its own copy, so the caller's string may go away
  // before it is read.
  void add(const std::string& word) {
    m_words.push_back([word] { return word; });
  }

 protected:
  // The stream calls this whenever its get area is used up. Each call yields exactly one scripted
  // word as one line. With no words left it returns EOF, so a read past the script fails instead
  // of waiting on a real console.
  int_type underflow() override {
    if (m_words.empty()) return traits_type::eof();
    // The word's function runs here, at read time. The trailing newline ends the word for
    // getline-style reads.
    m_current = m_words.front()() + "\n";
    m_words.pop_front();
    // The get area points into m_current, which must outlive the reads of this word. That is why
    // it is a member and not a local.
    setg(&m_current[0], &m_current[0], &m_current[0] + m_current.size());
    // The first character is returned without being consumed, because setg already leaves the read
    // position on it.
    return traits_type::to_int_type(m_current[0]);
  }

 private:
  // A FIFO: words come out in the order the test added them.
  std::deque<std::function<std::string()>> m_words;
  std::string m_current;
};

// The password of the last recorded mail ("" when there is none).
std::string mailed_password() {
  // Only the newest mail counts, so a test that runs several gates always gets the latest
  // password.
  const std::vector<ZAV_COMMON_EMAIL_RECORD> mails = ZAV_COMMON::get_sent_emails();
  if (mails.empty()) return "";
  const std::string& body = mails.back().body;
  const std::string lead = "Password is \"";
  // The text between `Password is "` and the next double quote. For a body ending `Password is
  // "Ab12", which ...` this returns Ab12. A missing lead or a missing closing quote gives "".
  const size_t start = body.find(lead);
  if (start == std::string::npos) return "";
  const size_t end = body.find('"', start + lead.size());
  return end == std::string::npos ? "" : body.substr(start + lead.size(), end - start - lead.size());
}

// 32 letters and digits.
bool is_password(const std::string& text) {
  if (text.size() != 32) return false;
  // The cast keeps bytes above 0x7F from reaching isalnum as negative values, which the C library
  // does not accept.
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

BYTES uid_bytes(uint64_t uid) {
  BYTES out(8);
  // Big-endian: 0x0123456789ABCDEF gives 01 23 45 67 89 AB CD EF. This is the byte order
  // convert_uid_to_bytes returns and the order signed_cert writes the UID in.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<BYTE>(uid >> (56 - 8 * i));
  return out;
}
}  // namespace

// Settings, console, clock and mail of one test; certificates signed by the
// keys of the two labels.
class CertDbTest : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    // Set before any console or store call of the test.
    KESTRO_SETTING_MGR::set_standalone_exe(true);
    KESTRO_SETTING_MGR::set_test_assertion(true);
    cfg_remove_value("");
    // Every test starts on an SQLite file in its own scratch folder. Tests that want another store
    // change or remove this setting.
    cfg_set_value("KESTRO_CERT_DB_FILE", folder + "/certs.db");
    ZAV_COMMON::clear_sent_emails();
    // The buffer is made before the istream that reads from it. Replacing the buffer later also
    // needs in->rdbuf to be pointed at the new one.
    input.reset(new SCRIPTED_INPUT);
    in.reset(new std::istream(input.get()));
    KESTRO_CERT_DATABASE::set_console(in.get(), &out);
    // The clock returns the fixture's `now`, so a test moves time by adding to `now`, and a
    // password lambda can do this just before it answers.
    KESTRO_CERT_DATABASE::set_clock([this] { return now; });
  }
  // Console and clock are detached before the base teardown, because both point at this fixture's
  // members, which are destroyed with it.
  void TearDown() override {
    KESTRO_CERT_DATABASE::set_console(nullptr, nullptr);
    KESTRO_CERT_DATABASE::set_clock({});
    cfg_remove_value("");
    KestroTest::TearDown();
  }

  // The answers of one gate: the e-mail name, then the mailed password
  // typed `delay` seconds after the mail went out.
  void answer_gate(const std::string& email, uint64_t delay = 5) {
    // Queued in the order the gate reads: the name, then the password.
    input->add(email);
    // Runs only when the gate reads the password, after the mail exists. It first moves the clock
    // by `delay` seconds, so the default 5 stays well inside the 120-second limit.
    input->add([this, delay] {
      now += delay * SECOND;
      return mailed_password();
    });
  }

  // A signed ENGINEERING certificate of `uid` whose chain starts at `root`
  // and whose hash area carries that root's digest.
  BYTES signed_cert(const TEST_KEY& root, uint64_t uid = 0x0123456789ABCDEFULL, BYTE id_seed = 0x10) {
    CERT_PLAN plan;
    plan.family = "";
    // id_seed changes the device id while the UID stays the same. DuplicatesAreSkipped relies on
    // this to make a second certificate of one UID.
    plan.ids = {device_id(id_seed)};
    BYTES bytes = gen_cert(folder + "/made.cert", plan);
    const BYTES id = uid_bytes(uid);
    // The UID goes in big-endian at offset 0x40, over whatever gen_cert put there.
    std::memcpy(&bytes[0x40], id.data(), 8);
    const BYTES xy = root.xy();
    // A 48-byte digest of the root's public point, written at 0x80. get_family_label matches this
    // area against the known roots, so the root chosen here decides TESTING, TUSKAR or no family.
    const BYTES d = kestro_chain_builder::digest(xy.data(), xy.size(), 48);
    std::memcpy(&bytes[0x80], d.data(), d.size());
    // Resealed after the edits and before the chain is built, because final_entry takes the
    // certificate bytes as they are at that point.
    reseal(bytes.data());
    const TEST_KEY leaf("secp384r1");
    CHAIN chain;
    // Root, then a fresh leaf key, then the certificate as final entry. A new leaf is drawn on
    // every call.
    chain.root(root).public_key(leaf).final_entry(bytes.data());
    place_chain(bytes.data(), chain.bytes, 3);
    return bytes;
  }

  std::vector<std::string> errors() const {
    std::vector<std::string> texts;
    // Only messages of error type, in printed order. Tests compare the whole vector, so one extra
    // error fails them.
    for (const ZAV_COMMON_MSG_RECORD& m : printed)
      if (m.type == ZAV_COMMON_MSG_ERROR) texts.push_back(m.text);
    return texts;
  }
  bool printed_text(const std::string& text) const {
    // The whole text must match; a line that merely contains `text` does not count.
    for (const ZAV_COMMON_MSG_RECORD& m : printed)
      if (m.text == text) return true;
    return false;
  }

  ScratchDir scratch{"kestro_certdb_"};
  // No trailing slash, which is why every path below adds "/".
  const std::string folder = scratch.path();
  std::unique_ptr<SCRIPTED_INPUT> input;
  std::unique_ptr<std::istream> in;
  std::ostringstream out;
  // Starts at 1000 seconds rather than zero. Only the differences the password lambdas add matter
  // to the gate.
  uint64_t now = 1000 * SECOND;
  // Built from the fixed scalars above, so certificates signed in different tests share the same
  // two roots.
  const TEST_KEY testing_key{"secp384r1", TESTING_KEY};
  const TEST_KEY tuskar_key{"secp384r1", TUSKAR_KEY};
};

// The password is mailed, never shown, and must come back in time.
TEST_F(CertDbTest, GatePasswordMailAndTimeLimit) {
  struct CASE {
    uint64_t delay;
    bool right_password;
    bool allowed;
    const char* error;
  };
  // 120 seconds is the last one still accepted and 121 is too late. 32 'A's has the form of a
  // password but is not the mailed one, so it fails as invalid.
  const CASE cases[] = {
      {120, true, true, ""},
      {121, true, false, "Password has expired"},
      {1, false, false, "Invalid password"},
  };
  for (const CASE& c : cases) {
    // Mail, printed messages and console text are reset for each case, so the checks below see
    // only that case.
    ZAV_COMMON::clear_sent_emails();
    printed.clear();
    out.str("");
    input->add("first.last");
    // Taking `c` by reference is safe here, because the gate reads the word within this iteration.
    input->add([&] {
      now += c.delay * SECOND;
      return c.right_password ? mailed_password() : std::string(32, 'A');
    });
    std::string owner;
    // The UID is given in lower case; the mail body below shows it in upper case.
    EXPECT_EQ(KESTRO_CERT_DATABASE::verify_cert_database_user(owner, "0123456789abcdef"), c.allowed) << c.delay;
    EXPECT_EQ(owner, c.allowed ? "first.last" : "");
    EXPECT_EQ(errors(), c.allowed ? std::vector<std::string>{} : std::vector<std::string>{c.error});

    const std::vector<ZAV_COMMON_EMAIL_RECORD> mails = ZAV_COMMON::get_sent_emails();
    // One mail even in the refused cases: the password is mailed before the answer is checked.
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, SUBJECT);
    EXPECT_EQ(mails[0].extra_lines, std::vector<std::string>{"first.last"});
    const std::string password = mailed_password();
    EXPECT_TRUE(is_password(password)) << password;
    EXPECT_EQ(mails[0].body,
              "You are about to add engineering cert with UID of 0123456789ABCDEF into database. "
              "Password is \"" +
                  password + "\", which is valid for 2mins");
    // The password appears only in the mail, never on the console or among printed messages.
    EXPECT_EQ(out.str().find(password), std::string::npos);
    for (const std::string& text : printed_texts()) EXPECT_EQ(text.find(password), std::string::npos);
    EXPECT_NE(out.str().find("\nPassword will be sent to your SKELV email address\nEnter password (within 2mins) :\n"),
              std::string::npos);
  }
  // Two draws differ.
  ZAV_COMMON::clear_sent_emails();
  std::string owner;
  answer_gate("first.last");
  ASSERT_TRUE(KESTRO_CERT_DATABASE::verify_cert_database_user(owner, "0123456789ABCDEF"));
  answer_gate("first.last");
  owner.clear();
  ASSERT_TRUE(KESTRO_CERT_DATABASE::verify_cert_database_user(owner, "0123456789ABCDEF"));
  const std::vector<ZAV_COMMON_EMAIL_RECORD> mails = ZAV_COMMON::get_sent_emails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_NE(mails[0].body, mails[1].body);
}

// Who may go on: the owner by exact name, the configured root user, and
// names the mail service may take; refusals send no mail.
TEST_F(CertDbTest, GateOwnersRootUserAndNames) {
  struct CASE {
    const char* owner;
    const char* typed;
    const char* root;  // "" : no root user configured
    bool allowed;
    const char* error;
    bool root_warning;
  };
  // Builds the refusal an owner mismatch prints; its argument is the name as typed.
  const auto belong = [](const std::string& typed) {
    return "Engineering cert with UID 0123456789ABCDEF is belong to a.b, you (" + typed +
           ") are not allowed to delete it";
  };
  const std::string name_rule = "The email user name must be 1 to 64 letters, digits, '.', '_' or '-'";
  // The owner match is exact, so A.B is not a.b. The root user works only under its exact
  // configured name and prints a warning. A quote, a comma or an '@' breaks the name rule, and a
  // null `error` selects that rule's text.
  const CASE cases[] = {
      {"a.b", "a.b", "", true, "", false},           {"a.b", "A.B", "", false, "A.B", false},
      {"a.b", "boss", "", false, "boss", false},     {"a.b", "boss", "boss", true, "", true},
      {"a.b", "Boss", "boss", false, "Boss", false}, {"", "x');", "", false, nullptr, false},
      {"", "name,other", "", false, nullptr, false}, {"", "a@b", "", false, nullptr, false},
  };
  for (const CASE& c : cases) {
    ZAV_COMMON::clear_sent_emails();
    printed.clear();
    // "" leaves no root user configured.
    cfg_set_value("KESTRO_CERT_DB_ROOT_USER", c.root);
    answer_gate(c.typed);
    // A non-empty owner puts the gate in deletion mode, where the typed name must match.
    std::string owner = c.owner;
    EXPECT_EQ(KESTRO_CERT_DATABASE::verify_cert_database_user(owner, "0123456789abcdef"), c.allowed) << c.typed;
    if (c.allowed) {
      EXPECT_EQ(owner, c.typed);
      EXPECT_EQ(ZAV_COMMON::get_sent_emails().size(), 1u);
      EXPECT_EQ(errors(), std::vector<std::string>{});
    } else {
      // A refusal leaves the caller's owner as it was.
      EXPECT_EQ(owner, c.owner);
      // Refusals come before the mail, so no password is sent for them.
      EXPECT_EQ(ZAV_COMMON::get_sent_emails().size(), 0u) << c.typed;
      const std::string error = c.error == nullptr ? name_rule : belong(c.error);
      EXPECT_EQ(errors(), std::vector<std::string>{error}) << c.typed;
      // The refused gate never read the queued password. A fresh buffer drops it, and `in` must be
      // pointed at that buffer because reset destroyed the old one.
      input.reset(new SCRIPTED_INPUT);  // the unread password
      in->rdbuf(input.get());
    }
    EXPECT_EQ(printed_text("This is root user"), c.root_warning) << c.typed;
  }
  // A deletion's mail says so.
  ZAV_COMMON::clear_sent_emails();
  // With an owner given, the mail is worded as a deletion.
  std::string owner = "a.b";
  answer_gate("a.b");
  ASSERT_TRUE(KESTRO_CERT_DATABASE::verify_cert_database_user(owner, "0123456789abcdef"));
  EXPECT_EQ(ZAV_COMMON::get_sent_emails().at(0).body.rfind(
                "You are about to delete engineering cert with UID of 0123456789ABCDEF from database.", 0),
            0u);
  // 65 characters, and no name at all.
  answer_gate(std::string(65, 'a'));
  owner.clear();
  EXPECT_FALSE(KESTRO_CERT_DATABASE::verify_cert_database_user(owner, "0123456789ABCDEF"));
  input.reset(new SCRIPTED_INPUT);
  in->rdbuf(input.get());
  // With nothing queued the read hits EOF, so the name comes back empty. That trips the internal
  // assertion rather than the name-rule error.
  expect_internal_error([&] { KESTRO_CERT_DATABASE::verify_cert_database_user(owner, "0123456789ABCDEF"); },
                        "email.size()");
}

TEST_F(CertDbTest, PrintedRowsAndUids) {
  struct ROW {
    std::vector<std::string> words;
    const char* line;
  };
  // The first column is padded to 13 characters after a leading blank, and the second to 21, each
  // ended by '|'. Control bytes, the backslash, DEL and bytes above 0x7F print as \xHH in upper
  // case, so the two bytes of é become \xC3\xA9. A 14-character family reaches past its column and
  // gets no padding.
  const ROW rows[] = {
      {{"family", "uid", "user"}, " family       |uid                  |user"},
      {{"TUSKAR", "0123456789ABCDEF", "a.b"}, " TUSKAR       |0123456789ABCDEF     |a.b"},
      // A word that reaches its column gets no blank.
      {{"ABCDEFGHIJKLMN", "0123456789012345678901", ""}, " ABCDEFGHIJKLMN|0123456789012345678901|"},
      // Stored texts cannot break the line or reach the terminal as controls.
      {{"TESTING", "0123456789ABCDEF", "a\nb\x1b[2J\\\x7f\xc3\xa9"},
       " TESTING      |0123456789ABCDEF     |a\\x0Ab\\x1B[2J\\x5C\\x7F\\xC3\\xA9"},
      {{"A\tB", "\r", "x"}, " A\\x09B       |\\x0D                 |x"},
  };
  for (const ROW& row : rows) {
    printed.clear();
    KESTRO_CERT_DATABASE::print_cert_row(row.words);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].text, row.line);
    EXPECT_EQ(printed[0].indent, 0u);  // the info offset, without the step
  }
  // Exactly three words are required; two trip the assertion.
  expect_internal_error([] { KESTRO_CERT_DATABASE::print_cert_row({"a", "b"}); }, "words.size() == 3");

  std::string uid = "0123456789abcdef";
  // The string is upper-cased in place and 8 big-endian bytes come back in a new[] array the
  // caller owns.
  std::unique_ptr<uint8_t[]> bytes(KESTRO_CERT_DATABASE::convert_uid_to_bytes(uid));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(uid, "0123456789ABCDEF");
  EXPECT_EQ(BYTES(bytes.get(), bytes.get() + 8), uid_bytes(0x0123456789ABCDEFULL));
  // Sixteen characters with a non-hex one give nullptr rather than an error.
  for (std::string bad : {"0123456789ABCDEG", "0x0123456789ABCD", "01234567 89ABCDE", "0123:4567:89ABCD"}) {
    std::unique_ptr<uint8_t[]> none(KESTRO_CERT_DATABASE::convert_uid_to_bytes(bad));
    EXPECT_EQ(none, nullptr) << bad;
  }
  std::string short_uid = "0123456789ABCDE";
  // A wrong length is an internal assertion, checked before the digits.
  expect_internal_error([&] { KESTRO_CERT_DATABASE::convert_uid_to_bytes(short_uid); }, "id.size() == 16");
  // The read checks the length first and then reports the failed conversion as a null byte array.
  expect_internal_error([] { KESTRO_MGR::read_cert_database("0123456789ABCDE", true, nullptr, nullptr); },
                        "id.size() == 16");
  expect_internal_error([] { KESTRO_MGR::read_cert_database("0123456789ABCDEG", true, nullptr, nullptr); },
                        "id_bytes != NULL");
}

// A stored row is checked before its bytes are used.
TEST_F(CertDbTest, RowChecks) {
  // Two 4K blocks are 8192 bytes, written as two hex digits each: 16384 digits.
  const std::string digits(16384, 'A');
  struct CASE {
    KESTRO_CERT_ROW row;
    const char* error;
  };
  // The family must be exactly TESTING or TUSKAR in upper case. The user must not be empty. The
  // certificate needs exactly 16384 digits, and any non-hex pair leaves no certificate bytes. Only
  // the first row passes.
  const CASE cases[] = {
      {{"TESTING", "0123456789ABCDEF", "a.b", digits}, "<no error>"},
      {{"tuskar", "0123456789ABCDEF", "a.b", digits}, "words.at(0) == \"TESTING\" || words.at(0) == \"TUSKAR\""},
      {{"TUSKAR", "0123456789ABCDEF", "", digits}, "words.at(1).size()"},
      {{"TUSKAR", "0123456789ABCDEF", "a.b", digits.substr(1)}, "words.at(2).size() == (4 * _4K_SIZE_)"},
      {{"TUSKAR", "0123456789ABCDEF", "a.b", std::string(16382, 'A') + "GG"}, "cert_data != NULL"},
      {{"TUSKAR", "0123456789ABCDEF", "a.b", std::string(16382, 'A') + "__"}, "cert_data != NULL"},
  };
  for (const CASE& c : cases) {
    // check_cert_row hands back a new[] array, deleted at once. error_text yields "<no error>"
    // when nothing was raised.
    EXPECT_EQ(error_text([&] { delete[] KESTRO_CERT_DATABASE::check_cert_row(c.row); }), c.error) << c.row.family;
  }
}

// Certificates that are no signed ENGINEERING certificate of a known root
// are refused before the store or the gate is reached.
TEST_F(CertDbTest, AddRefusesOtherCertificates) {
  CERT_PLAN debug;
  // A flag that is not the engineering one, so this certificate is refused before its signature or
  // root is looked at.
  debug.flag = 0x1000000;
  debug.with_challenge = true;
  debug.ids.clear();
  const BYTES debug_cert = gen_cert(folder + "/debug.cert", debug);
  const BYTES unsigned_cert = gen_cert(folder + "/unsigned.cert", CERT_PLAN{});
  const TEST_KEY stranger("secp384r1");
  // A proper signature under a root that is neither label's key.
  const BYTES stranger_cert = signed_cert(stranger);
  const auto add = [](const BYTES& cert) {
    return error_text([&] { KESTRO_MGR::add_cert_database(cert.data(), DWORD(cert.size()), ""); });
  };
  EXPECT_EQ(add(debug_cert), "The certificate flag is 0x01000000, which is not an engineering cert");
  EXPECT_EQ(add(unsigned_cert), "Cannot store unsigned certificate with UID of 0123456789ABCDEF");
  EXPECT_EQ(add(stranger_cert), "Cannot store certificate because root hash does not match any family");
  // A length other than two 4K blocks trips the input assertion.
  EXPECT_EQ(add(BYTES(100)), "data != NULL && size == (2 * _4K_SIZE_)");
  EXPECT_EQ(error_text([&] { KESTRO_MGR::add_cert_database(folder + "/missing.cert", ""); }),
            "ZAV_COMMON::match_extension(file, {\".cert\"}) && FIO_FILE_SYSTEM::exists(file.c_str())");
  // None of these refusals reached the gate, so no mail went out.
  EXPECT_TRUE(ZAV_COMMON::get_sent_emails().empty());
  // The label comes from the root digest signed_cert writes at 0x80.
  EXPECT_EQ(KESTRO_CERT_DATABASE::get_family_label(signed_cert(testing_key).data()), "TESTING");
  EXPECT_EQ(KESTRO_CERT_DATABASE::get_family_label(signed_cert(tuskar_key).data()), "TUSKAR");
  // The writer's engineering digest of the first family is the "TUSKAR" one.
  EXPECT_EQ(KESTRO_CERT_DATABASE::get_family_label(unsigned_cert.data()), "TUSKAR");
}

// A store that cannot be opened says which and why; nothing else happens.
TEST_F(CertDbTest, StoreThatCannotBeOpened) {
  cfg_remove_value("KESTRO_CERT_DB_FILE");
  // With no store setting the read returns nullptr and prints one error naming both settings.
  EXPECT_EQ(KESTRO_MGR::read_cert_database("0123456789ABCDEF", true, nullptr, nullptr), nullptr);
  EXPECT_EQ(errors(), std::vector<std::string>{"No certificate database: set KESTRO_CERT_DB_FILE (SQLite file) or "
                                               "KESTRO_CERT_DB_MYSQL_CONFIG (server configuration file)"});
  printed.clear();
  const std::string missing = folder + "/no/such/folder/certs.db";
  // A folder that does not exist; SQLite's own reason follows the store name.
  cfg_set_value("KESTRO_CERT_DB_FILE", missing);
  KESTRO_MGR::query_cert_database();
  EXPECT_EQ(errors(), std::vector<std::string>{"Cannot open certificate database (SQLite file " + missing +
                                               "): unable to open database file"});
  // A file that is no database.
  printed.clear();
  const std::string text_file = folder + "/text.db";
  // 4096 bytes of text that SQLite refuses as a database. The addition is refused at opening,
  // before the gate, so no mail is sent.
  std::ofstream(text_file) << std::string(4096, 'x');
  cfg_set_value("KESTRO_CERT_DB_FILE", text_file);
  const BYTES cert = signed_cert(testing_key);
  KESTRO_MGR::add_cert_database(cert.data(), DWORD(cert.size()), "");
  EXPECT_EQ(errors(), std::vector<std::string>{"Cannot open certificate database (SQLite file " + text_file +
                                               "): file is not a database"});
  EXPECT_TRUE(ZAV_COMMON::get_sent_emails().empty());
}

// A read or a deletion never makes or changes the SQLite file: a missing
// file stays missing, and a file that is no store (a byte that SQLite would
// take for an empty database, or a database without the table) is refused
// unchanged, by an addition too.
TEST_F(CertDbTest, ReadsNeverWriteTheFile) {
  // Reads the whole file as bytes; a missing file gives "".
  const auto bytes_of = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string one_byte = folder + "/one.db", other = folder + "/other.db", missing = folder + "/missing.db";
  std::ofstream(one_byte) << "x";
  sqlite3* db = nullptr;
  // A real SQLite database that has a table, but not the store's table.
  ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes (text TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // A snapshot taken to prove below that no call changed the file.
  const std::string other_bytes = bytes_of(other);
  struct CASE {
    std::string file;
    std::string reason;
  };
  const CASE cases[] = {
      {missing, "unable to open database file"},
      {one_byte, "file is not a database"},
      {other, "not a certificate store (no such table: CERT_TABLE)"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.file);
    cfg_set_value("KESTRO_CERT_DB_FILE", c.file);
    const std::string error = "Cannot open certificate database (SQLite file " + c.file + "): " + c.reason;
    printed.clear();
    // Query, read and delete each print the same error, hence three equal entries.
    KESTRO_MGR::query_cert_database();
    EXPECT_EQ(KESTRO_MGR::read_cert_database("0123456789ABCDEF", true, nullptr, nullptr), nullptr);
    EXPECT_FALSE(KESTRO_MGR::delete_cert_database("0123456789ABCDEF", ""));
    EXPECT_EQ(errors(), std::vector<std::string>(3, error));
  }
  // A failed open does not create the missing file.
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(bytes_of(one_byte), "x");
  EXPECT_EQ(bytes_of(other), other_bytes);
  // Only an addition makes a store, and not over a file that is none.
  const BYTES cert = signed_cert(testing_key);
  cfg_set_value("KESTRO_CERT_DB_FILE", one_byte);
  printed.clear();
  // The addition is refused on the one-byte file too, and the file keeps its single byte.
  KESTRO_MGR::add_cert_database(cert.data(), DWORD(cert.size()), "");
  EXPECT_EQ(errors(), std::vector<std::string>{"Cannot open certificate database (SQLite file " + one_byte +
                                               "): file is not a database"});
  EXPECT_EQ(bytes_of(one_byte), "x");
  EXPECT_TRUE(ZAV_COMMON::get_sent_emails().empty());
}

// The server configuration file: only its owner may read it, and every line
// is a known setting; no reason shows a value.
TEST_F(CertDbTest, ServerConfigurationFile) {
  KESTRO_CERT_DB_CONFIG config;
  std::string error;
  // Shows the accepted syntax: a section line, comments starting with '#' or ';', and blanks
  // around keys and values that are dropped. The value is split at the first '=' only, so `p=w d`
  // keeps its inner '=' and blank. Port and the 1 of ssl_verify_server_cert are parsed into
  // numbers and a bool.
  ASSERT_TRUE(KESTRO_CERT_STORE::parse_mysql_config("c.cnf",
                                                    "[client]\n# comment\n; comment\n host = db.example \nport=3307\n"
                                                    "socket=/run/s.sock\ndatabase = certs\nuser = kestro\n"
                                                    "password = p=w d\nssl-ca = /ca.pem\nssl_verify_server_cert = 1\n",
                                                    config, error))
      << error;
  EXPECT_EQ(config.host, "db.example");
  EXPECT_EQ(config.port, 3307u);
  EXPECT_EQ(config.socket, "/run/s.sock");
  EXPECT_EQ(config.database, "certs");
  EXPECT_EQ(config.user, "kestro");
  EXPECT_EQ(config.password, "p=w d");
  EXPECT_EQ(config.ssl_ca, "/ca.pem");
  EXPECT_TRUE(config.ssl_verify_server_cert);

  struct CASE {
    const char* text;
    const char* error;
  };
  // A misspelt key, a line without '=', a port above 65535, a port with letters and a boolean
  // other than 1 all count as unknown lines, and the line is counted from 1. A missing database or
  // user is reported after parsing. No reason quotes the line's value.
  const CASE cases[] = {
      {"database=d\nuser=u\npasword = secret\n", "c.cnf line 3 is not a known \"key = value\" setting"},
      {"database=d\nuser=u\nsecret\n", "c.cnf line 3 is not a known \"key = value\" setting"},
      {"database=d\nuser=u\nport=70000\n", "c.cnf line 3 is not a known \"key = value\" setting"},
      {"database=d\nuser=u\nport=33x\n", "c.cnf line 3 is not a known \"key = value\" setting"},
      {"database=d\nuser=u\nssl_verify_server_cert=yes\n", "c.cnf line 3 is not a known \"key = value\" setting"},
      {"user=u\n", "c.cnf names no database"},
      {"database=d\npassword=p\n", "c.cnf names no user"},
  };
  for (const CASE& c : cases) {
    KESTRO_CERT_DB_CONFIG other;
    EXPECT_FALSE(KESTRO_CERT_STORE::parse_mysql_config("c.cnf", c.text, other, error)) << c.text;
    EXPECT_EQ(error, c.error);
  }

  const std::string file = folder + "/server.cnf";
  std::ofstream(file) << "database = d\nuser = u\npassword = secret\n";
  // Any read bit for group or others is refused, and the mode is printed in octal.
  for (mode_t mode : {0644, 0640, 0604}) {
    chmod(file.c_str(), mode);
    EXPECT_FALSE(KESTRO_CERT_STORE::read_mysql_config(file, config, error)) << mode;
    EXPECT_EQ(error, stl_sprintf("%s holds credentials and must be readable by its owner only (mode %03o)",
                                 file.c_str(), unsigned(mode)));
  }
  chmod(file.c_str(), 0600);
  EXPECT_TRUE(KESTRO_CERT_STORE::read_mysql_config(file, config, error)) << error;
  // A directory is refused as not a regular file.
  EXPECT_FALSE(KESTRO_CERT_STORE::read_mysql_config(folder, config, error));
  EXPECT_EQ(error, folder + " is not a regular file");

  // The store named by the setting refuses it too, naming the store.
  chmod(file.c_str(), 0640);
  cfg_set_value("KESTRO_CERT_DB_MYSQL_CONFIG", file);
  KESTRO_MGR::query_cert_database();
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].rfind("Cannot open certificate database (MariaDB/MySQL server of " + file + "): ", 0), 0u);
  EXPECT_EQ(errors()[0].find("secret"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Store cases that both back ends pass.

namespace {
#ifdef KESTRO_WITH_MARIADB
// The program's server stops when the test program ends.
class MARIADB_ENVIRONMENT : public testing::Environment {
 public:
  // Stops the shared server once, after every test of the program has run.
  void TearDown() override { program_server().stop(); }
};
// Registered at static initialisation. The variable exists only for that call, hence
// [[maybe_unused]].
[[maybe_unused]] testing::Environment* const mariadb_environment =
    testing::AddGlobalTestEnvironment(new MARIADB_ENVIRONMENT);
#endif
}  // namespace

// Runs every store test twice, on "sqlite" and on "mariadb".
class CertDbStoreTest : public CertDbTest, public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    CertDbTest::SetUp();
    // The SQLite run keeps the file setting made by CertDbTest::SetUp.
    if (std::string(GetParam()) != "mariadb") return;
    // Without a server the MariaDB run is skipped. An installed server that cannot be used fails
    // instead.
    if (!mariadb_absent().empty()) GTEST_SKIP() << mariadb_absent();
    const std::string why = fresh_mariadb();
    ASSERT_TRUE(why.empty()) << "the MariaDB server is installed but cannot be used: " << why;
    config_file = folder + "/server.cnf";
    // Mode 0600 is set because read_mysql_config refuses anything wider. The SQLite file setting
    // stays, and store_name shows the server configuration is the store used then.
    std::ofstream(config_file) << "[client]\nsocket = " << program_server().socket()
                               << "\ndatabase = kestro\nuser = kestro_user\npassword = Secret-Pass-42\n";
    chmod(config_file.c_str(), 0600);
    cfg_set_value("KESTRO_CERT_DB_MYSQL_CONFIG", config_file);
  }
  std::unique_ptr<KESTRO_CERT_STORE> store() {
    std::string error;
    // A new store is opened on each call, with CREATE access.
    std::unique_ptr<KESTRO_CERT_STORE> opened = KESTRO_CERT_STORE::open(KESTRO_CERT_STORE::ACCESS::CREATE, error);
    EXPECT_NE(opened, nullptr) << error;
    return opened;
  }
  std::vector<KESTRO_CERT_ROW> rows() {
    std::vector<KESTRO_CERT_ROW> listed;
    std::string error;
    EXPECT_TRUE(store()->list(listed, error)) << error;
    return listed;
  }
  // Answers the gate before adding, because adding runs the gate.
  void add(const BYTES& cert, const std::string& email) {
    answer_gate(email);
    KESTRO_MGR::add_cert_database(cert.data(), DWORD(cert.size()), "ignored");
  }
  bool mariadb() const { return std::string(GetParam()) == "mariadb"; }
  // The store's name as it appears inside the error texts.
  std::string store_name() const {
    return mariadb() ? "MariaDB/MySQL server of " + config_file : "SQLite file " + folder + "/certs.db";
  }
  // Runs one statement on the store's database outside the library; "" or
  // why not.
  std::string run_sql(const std::string& statement) {
    std::string error;
    if (mariadb()) {
#ifdef KESTRO_WITH_MARIADB
      MYSQL* db = mysql_init(nullptr);
      if (mysql_real_connect(db, nullptr, "kestro_user", "Secret-Pass-42", "kestro", 0,
                             program_server().socket().c_str(), 0) == nullptr ||
          mysql_query(db, statement.c_str()) != 0)
        error = mysql_error(db);
      mysql_close(db);
#endif
      return error;
    }
    sqlite3* db = nullptr;
    char* message = nullptr;
    if (sqlite3_open((folder + "/certs.db").c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
      error = message != nullptr ? message : sqlite3_errmsg(db);
    // sqlite3_free and sqlite3_close both accept null, so they run on every path.
    sqlite3_free(message);
    sqlite3_close(db);
    return error;
  }

  std::string config_file;
};

// Add, list, read back (any letter case), save to a file and delete.
TEST_P(CertDbStoreTest, AddReadListAndDelete) {
  const BYTES first = signed_cert(testing_key);
  // A second UID under the other root, so the listing shows both families.
  const BYTES second = signed_cert(tuskar_key, 0x00000000000000A5ULL);
  add(first, "first.last");
  EXPECT_TRUE(printed_text("Successfully add cert"));
  const std::string file = folder + "/second.cert";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(second.data()), second.size());
  answer_gate("other.user");
  // The same addition from a .cert file, with its own gate.
  KESTRO_MGR::add_cert_database(file, "ignored");
  EXPECT_EQ(ZAV_COMMON::get_sent_emails().size(), 2u);
  EXPECT_EQ(errors(), std::vector<std::string>{});

  // In this test the listing comes in ascending UID text: 00000000000000A5 before
  // 0123456789ABCDEF.
  const std::vector<KESTRO_CERT_ROW> listed = rows();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].uid, "00000000000000A5");
  EXPECT_EQ(listed[0].family, "TUSKAR");
  EXPECT_EQ(listed[0].user, "other.user");
  EXPECT_EQ(listed[1].family, "TESTING");
  printed.clear();
  KESTRO_MGR::query_cert_database();
  // A header, a rule of 71 dashes, then one escaped line per row, in the listing's order.
  EXPECT_EQ(printed_texts(),
            (std::vector<std::string>{" family       |uid                  |user", std::string(71, '-'),
                                      " TUSKAR       |00000000000000A5     |other.user",
                                      " TESTING      |0123456789ABCDEF     |first.last"}));

  // The stored column is upper-case hexadecimal text of the bytes.
  bool found = false;
  KESTRO_CERT_ROW row;
  std::string error;
  ASSERT_TRUE(store()->find("0123456789ABCDEF", found, row, error)) << error;
  ASSERT_TRUE(found);
  // The column stores all 8192 bytes as upper-case hex without separators.
  EXPECT_EQ(row.cert, ZAV_COMMON::convert_byte_array_to_standard_hex_string(first.data(), 8192, false, false));

  printed.clear();
  std::string family, user;
  // A lower-case UID finds the row stored in upper case.
  std::unique_ptr<uint8_t[]> read(KESTRO_MGR::read_cert_database("0123456789abcdef", true, &family, &user));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(BYTES(read.get(), read.get() + 8192), first);
  EXPECT_EQ(family, "TESTING");
  EXPECT_EQ(user, "first.last");
  EXPECT_TRUE(printed_text("Successfully read cert (family: TESTING, user: first.last)"));
  const std::string saved = folder + "/saved.cert";
  // This overload writes the certificate to a file and returns whether it did.
  EXPECT_TRUE(KESTRO_MGR::read_cert_database("00000000000000a5", saved, false, nullptr, nullptr));
  EXPECT_EQ(read_file(saved), second);

  printed.clear();
  // An unknown UID prints "Cert not found" for both overloads and creates no file.
  EXPECT_EQ(KESTRO_MGR::read_cert_database("1111111111111111", true, nullptr, nullptr), nullptr);
  EXPECT_FALSE(KESTRO_MGR::read_cert_database("1111111111111111", folder + "/none.cert", true, nullptr, nullptr));
  EXPECT_EQ(printed_texts(), (std::vector<std::string>{"Cert not found", "Cert not found"}));
  EXPECT_FALSE(std::filesystem::exists(folder + "/none.cert"));

  // The owner deletes; the certificate is saved first.
  printed.clear();
  answer_gate("first.last");
  const std::string kept = folder + "/kept.cert";
  // The certificate is written to `kept` before the row goes.
  EXPECT_TRUE(KESTRO_MGR::delete_cert_database("0123456789abcdef", kept));
  EXPECT_TRUE(printed_text("Successfully delete cert"));
  EXPECT_EQ(read_file(kept), first);
  EXPECT_EQ(ZAV_COMMON::get_sent_emails().back().body.rfind(
                "You are about to delete engineering cert with UID of 0123456789ABCDEF from database.", 0),
            0u);
  ASSERT_EQ(rows().size(), 1u);
  printed.clear();
  // The second delete finds no row and stops before any gate. No answers were queued, and only
  // "Cert not found" is printed.
  EXPECT_FALSE(KESTRO_MGR::delete_cert_database("0123456789ABCDEF", ""));
  EXPECT_EQ(printed_texts(), std::vector<std::string>{"Cert not found"});
}

// Deleting takes the owner or the root user; refusals change nothing.
TEST_P(CertDbStoreTest, DeleteOnlyByOwnerOrRootUser) {
  const BYTES cert = signed_cert(testing_key);
  add(cert, "a.b");
  ZAV_COMMON::clear_sent_emails();
  printed.clear();
  // Only the name is queued, since the owner check refuses before the password would be read.
  input->add("A.B");
  EXPECT_TRUE(KESTRO_MGR::delete_cert_database("0123456789ABCDEF", ""));
  EXPECT_EQ(errors(), std::vector<std::string>{"Engineering cert with UID 0123456789ABCDEF is belong to a.b, you "
                                               "(A.B) are not allowed to delete it"});
  EXPECT_TRUE(ZAV_COMMON::get_sent_emails().empty());
  // A late password keeps it too.
  answer_gate("a.b", 121);
  EXPECT_TRUE(KESTRO_MGR::delete_cert_database("0123456789ABCDEF", ""));
  ASSERT_EQ(rows().size(), 1u);

  cfg_set_value("KESTRO_CERT_DB_ROOT_USER", "db.admin");
  printed.clear();
  // The root user may delete a row owned by someone else, and a warning is printed first.
  answer_gate("db.admin");
  EXPECT_TRUE(KESTRO_MGR::delete_cert_database("0123456789ABCDEF", ""));
  EXPECT_TRUE(printed_text("This is root user"));
  EXPECT_TRUE(printed_text("Successfully delete cert"));
  EXPECT_TRUE(rows().empty());
}

// A second copy of a stored UID is not added; the same first block is fine.
TEST_P(CertDbStoreTest, DuplicatesAreSkipped) {
  const BYTES cert = signed_cert(testing_key);
  add(cert, "a.b");
  ZAV_COMMON::clear_sent_emails();
  printed.clear();
  // The same bytes again: a note is printed, and no gate or mail follows.
  KESTRO_MGR::add_cert_database(cert.data(), DWORD(cert.size()), "");
  EXPECT_TRUE(printed_text(
      "Duplicated cert. Skip adding the cert into database, but it is OK since first 4K block are identical"));
  // Another certificate of the same UID (another device).
  const BYTES other = signed_cert(testing_key, 0x0123456789ABCDEFULL, 0x40);
  KESTRO_MGR::add_cert_database(other.data(), DWORD(other.size()), "");
  EXPECT_EQ(errors(), std::vector<std::string>{"Duplicated cert. Skip adding the cert into database, you need to "
                                               "delete the exisiting cert first, in order to add a new one"});
  EXPECT_TRUE(ZAV_COMMON::get_sent_emails().empty());
  ASSERT_EQ(rows().size(), 1u);
  // The row and its owner are unchanged.
  EXPECT_EQ(rows()[0].user, "a.b");
}

// Typed text reaches the database only as values: a name made to break a
// statement is refused at the gate, and quotes stored in a row come back as
// they were.
TEST_P(CertDbStoreTest, TextIsNeverPartOfAStatement) {
  const BYTES cert = signed_cert(testing_key);
  // The name is read first and refused. The three words after it are never read.
  input->add("x');");
  input->add("DROP");
  input->add("TABLE");
  input->add("CERT_TABLE;--");
  KESTRO_MGR::add_cert_database(cert.data(), DWORD(cert.size()), "");
  EXPECT_EQ(errors(), std::vector<std::string>{"The email user name must be 1 to 64 letters, digits, '.', '_' or '-'"});
  EXPECT_TRUE(ZAV_COMMON::get_sent_emails().empty());

  const std::string quoted = "o'brien\"); DROP TABLE CERT_TABLE;--";
  std::string error;
  // Inserted straight into the store, without the gate, to put quotes and a statement-like text
  // into a stored value.
  ASSERT_TRUE(store()->insert({"TESTING", "0123456789ABCDEF", quoted,
                               ZAV_COMMON::convert_byte_array_to_standard_hex_string(cert.data(), 8192, false, false)},
                              error))
      << error;
  std::string user;
  std::unique_ptr<uint8_t[]> read(KESTRO_MGR::read_cert_database("0123456789ABCDEF", false, nullptr, &user));
  EXPECT_NE(read, nullptr);
  EXPECT_EQ(user, quoted);
  const std::vector<KESTRO_CERT_ROW> listed = rows();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].user, quoted);
  // The table refuses rows that break its rules.
  for (const KESTRO_CERT_ROW& bad : {KESTRO_CERT_ROW{"OTHER", "1111111111111111", "a", std::string(16384, '0')},
                                     KESTRO_CERT_ROW{"TESTING", "111111111111111f", "a", std::string(16384, '0')},
                                     KESTRO_CERT_ROW{"TESTING", "1111111111111111", "", std::string(16384, '0')},
                                     KESTRO_CERT_ROW{"TESTING", "1111111111111111", "a", std::string(16383, '0')},
                                     KESTRO_CERT_ROW{"TESTING", "0123456789ABCDEF", "a", std::string(16384, '0')}}) {
    error.clear();
    EXPECT_FALSE(store()->insert(bad, error)) << bad.family << bad.uid;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(rows().size(), 1u);
}

// A stored certificate is checked again when it is read.
TEST_P(CertDbStoreTest, CorruptedRowsStopTheRead) {
  const BYTES cert = signed_cert(testing_key);
  const std::string digits = ZAV_COMMON::convert_byte_array_to_standard_hex_string(cert.data(), 8192, false, false);
  std::string error;
  // Valid digits stored under another UID. The UID inside the certificate no longer matches the
  // row.
  ASSERT_TRUE(store()->insert({"TESTING", "1111111111111111", "a.b", digits}, error)) << error;
  expect_internal_error([] { KESTRO_MGR::read_cert_database("1111111111111111", false, nullptr, nullptr); },
                        "Certificate corrupted (UID -> 1111111111111111): Data in cert shows UID of 0123456789ABCDEF");
  const BYTES unsigned_cert = gen_cert(folder + "/unsigned.cert", CERT_PLAN{});
  ASSERT_TRUE(
      store()->insert({"TUSKAR", "0123456789ABCDEF", "a.b",
                       ZAV_COMMON::convert_byte_array_to_standard_hex_string(unsigned_cert.data(), 8192, false, false)},
                      error))
      << error;
  // The delete checks the row before it reaches the gate, so the corruption is raised without any
  // answers queued.
  expect_internal_error(
      [] { KESTRO_MGR::delete_cert_database("0123456789ABCDEF", ""); },
      "Certificate corrupted (UID -> 0123456789ABCDEF): Impossible unsigned certificate being stored");
  // Refused reads leave both crafted rows in place.
  EXPECT_EQ(rows().size(), 2u);
}

// A store without the table is no store to read: the reads say so and make
// nothing; the first addition makes the table.
TEST_P(CertDbStoreTest, ReadsFindNoStoreWithoutTheTable) {
  // An empty file, which SQLite takes for an empty database.
  if (!mariadb()) std::ofstream(folder + "/certs.db").close();  // an empty database
  // Two rounds show the first round created nothing the second could find.
  for (int round = 0; round < 2; ++round) {
    printed.clear();
    KESTRO_MGR::query_cert_database();
    EXPECT_EQ(KESTRO_MGR::read_cert_database("0123456789ABCDEF", true, nullptr, nullptr), nullptr);
    // One error from the query and one from the read.
    ASSERT_EQ(errors().size(), 2u);
    for (const std::string& error : errors()) {
      EXPECT_EQ(error.rfind("Cannot open certificate database (" + store_name() + "): not a certificate store (", 0),
                0u)
          << error;
    }
  }
  if (!mariadb()) {
    // The reads left the file at zero bytes.
    EXPECT_EQ(std::filesystem::file_size(folder + "/certs.db"), 0u);
  }
  // The first addition creates the table, and the row is listed.
  add(signed_cert(testing_key), "a.b");
  EXPECT_EQ(rows().size(), 1u);
}

// Rows that did not come through the library (a table without the checks):
// one that breaks the row rules is refused as that row, and the stored texts
// print escaped, one row per line.
TEST_P(CertDbStoreTest, CraftedRowsAreRefusedAndPrintedEscaped) {
  // A table with the store's column names but without its checks, so the inserts below accept any
  // family and any text.
  ASSERT_EQ(run_sql("CREATE TABLE CERT_TABLE (family VARCHAR(16) NOT NULL, uid VARCHAR(16) NOT NULL PRIMARY KEY, "
                    "`user` VARCHAR(255) NOT NULL, cert TEXT NOT NULL)"),
            "");
  const BYTES cert = signed_cert(testing_key);
  const std::string digits = ZAV_COMMON::convert_byte_array_to_standard_hex_string(cert.data(), 8192, false, false);
  // A user text that would print as a second, fake row and clear the screen if shown raw.
  const std::string forged = "evil\n TESTING      |FFFFFFFFFFFFFFFF     |forged\x1b[2J";
  std::string error;
  ASSERT_TRUE(store()->insert({"BOGUS", "1111111111111111", "a.b", digits}, error)) << error;
  ASSERT_TRUE(store()->insert({"TESTING", "0123456789ABCDEF", forged, digits}, error)) << error;

  // The read raises a refusal whose text is the failed row check and whose source names the row
  // and the store.
  try {
    delete[] KESTRO_MGR::read_cert_database("1111111111111111", true, nullptr, nullptr);
    ADD_FAILURE() << "the row was not refused";
  } catch (const KESTRO_INPUT_REFUSAL& refusal) {
    EXPECT_STREQ(refusal.what(), "words.at(0) == \"TESTING\" || words.at(0) == \"TUSKAR\"");
    EXPECT_EQ(refusal.source(), "row 1111111111111111 of " + store_name());
  }

  // The newline and ESC shown as \x0A and \x1B, so the fake row stays on its own line.
  const std::string shown = "evil\\x0A TESTING      |FFFFFFFFFFFFFFFF     |forged\\x1B[2J";
  printed.clear();
  KESTRO_MGR::query_cert_database();
  // The BOGUS row is listed although a read refuses it. The forged user takes up one line only.
  EXPECT_EQ(printed_texts(),
            (std::vector<std::string>{" family       |uid                  |user", std::string(71, '-'),
                                      " TESTING      |0123456789ABCDEF     |" + shown,
                                      " BOGUS        |1111111111111111     |a.b"}));
  // The read shows the owner escaped and hands it back as stored.
  printed.clear();
  std::string user;
  std::unique_ptr<uint8_t[]> read(KESTRO_MGR::read_cert_database("0123456789ABCDEF", true, nullptr, &user));
  EXPECT_NE(read, nullptr);
  // The user is returned as stored. Only what is printed is escaped.
  EXPECT_EQ(user, forged);
  EXPECT_EQ(printed_texts(), std::vector<std::string>{"Successfully read cert (family: TESTING, user: " + shown + ")"});
}

// The parameter string becomes the test-name suffix: sqlite and mariadb.
INSTANTIATE_TEST_SUITE_P(Stores, CertDbStoreTest, testing::Values("sqlite", "mariadb"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

#ifndef KESTRO_WITH_MARIADB
// Without the client library the server store is refused by name, and the
// SQLite store is untouched by it.
TEST_F(CertDbTest, WithoutMariaDbSupportTheServerStoreIsRefused) {
  const std::string file = folder + "/server.cnf";
  // The socket does not exist. The reason names the missing build support rather than a connection
  // failure.
  std::ofstream(file) << "socket = /nowhere\ndatabase = kestro\nuser = kestro_user\npassword = Secret\n";
  chmod(file.c_str(), 0600);
  std::string error;
  EXPECT_EQ(KESTRO_CERT_STORE::open_mysql(file, KESTRO_CERT_STORE::ACCESS::CREATE, error), nullptr);
  EXPECT_EQ(error,
            "Cannot open certificate database (MariaDB/MySQL server of " + file + "): not built with MariaDB support");
}
#endif

// A server that refuses the account: the reason names the store, never the
// account's name or password.
TEST_F(CertDbTest, MariaDbRefusedAccount) {
  if (!mariadb_absent().empty()) GTEST_SKIP() << mariadb_absent();
  const std::string why = fresh_mariadb();
  ASSERT_TRUE(why.empty()) << "the MariaDB server is installed but cannot be used: " << why;
  const std::string file = folder + "/wrong.cnf";
  // The right account with a wrong password.
  std::ofstream(file) << "socket = " << program_server().socket()
                      << "\ndatabase = kestro\nuser = kestro_user\npassword = Wrong\n";
  chmod(file.c_str(), 0600);
  std::string error;
  EXPECT_EQ(KESTRO_CERT_STORE::open_mysql(file, KESTRO_CERT_STORE::ACCESS::CREATE, error), nullptr);
  // The reason starts with the store's name and carries the server's access refusal. It shows
  // neither the account name nor the password.
  EXPECT_EQ(error.rfind("Cannot open certificate database (MariaDB/MySQL server of " + file + "): ", 0), 0u) << error;
  EXPECT_NE(error.find("Access denied"), std::string::npos) << error;
  EXPECT_EQ(error.find("kestro_user"), std::string::npos) << error;
  EXPECT_EQ(error.find("Wrong"), std::string::npos) << error;
}
