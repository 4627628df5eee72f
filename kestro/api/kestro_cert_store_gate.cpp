// The owner gate of the certificate database, its messages, the printed
// table row and the UID check.
//
// The gate asks for an e-mail user name, lets the certificate's owner (or,
// for a certificate being added, anybody) or the configured root user go
// on, and mails a one-time password to that name that must be typed back
// within two minutes. The password is drawn from a cryptographic random
// source, compared in constant time and timed on a monotonic clock; it
// appears in the recorded mail only.
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <iostream>

#include "kestro_cert_store.h"
#include "kestro_common.h"
#include "kestro_crypto.h"
#include "kestro_info.h"
#include "rux_cfg_ini.h"
#include "zav_common.h"

namespace {
constexpr size_t PASSWORD_SIZE = 32;
// 62 letters and digits; a random byte is taken when it is below the
// largest multiple of 62 that fits a byte, so every character is equally
// likely.
constexpr char PASSWORD_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned PASSWORD_ALPHABET_SIZE = sizeof(PASSWORD_ALPHABET) - 1;
constexpr unsigned PASSWORD_BYTE_LIMIT = 256 - 256 % PASSWORD_ALPHABET_SIZE;
// Two minutes and just under one second, in nanoseconds.
constexpr uint64_t PASSWORD_LIFETIME_NS = 120999999999ULL;
// E-mail user names: what the mail service takes as the local part.
constexpr size_t MAX_EMAIL_NAME = 64;
// Table columns: the bars stand at these line lengths.
constexpr size_t FIRST_COLUMN_END = 14;
constexpr size_t SECOND_COLUMN_END = 36;

struct CONSOLE {
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
  std::function<uint64_t()> clock;
};
CONSOLE& console() {
  static CONSOLE state;
  return state;
}
std::istream& console_in() { return console().in != nullptr ? *console().in : std::cin; }
std::ostream& console_out() { return console().out != nullptr ? *console().out : std::cout; }
uint64_t monotonic_ns() {
  if (console().clock) return console().clock();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Letters, digits, '.', '_' and '-', 1 to 64 of them: nothing else reaches
// the mail service.
bool is_email_name(const std::string& name) {
  if (name.empty() || name.size() > MAX_EMAIL_NAME) return false;
  for (char c : name) {
    // ASCII only, whatever the locale says is a letter.
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// Keeps a typed password off the screen: terminal echo is off while the
// process's own terminal is the console, and restored on every path; input
// already typed is kept.
class ECHO_OFF {
 public:
  explicit ECHO_OFF(bool own_console) {
    if (!own_console || isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
    termios quiet = m_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    m_active = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  ECHO_OFF(const ECHO_OFF&) = delete;
  ECHO_OFF& operator=(const ECHO_OFF&) = delete;
  ~ECHO_OFF() {
    if (m_active) tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
  }
  bool active() const { return m_active; }

 private:
  termios m_saved{};
  bool m_active = false;
};

// A text that holds a secret, wiped when it goes.
struct SECRET_TEXT {
  std::string text;
  SECRET_TEXT() = default;
  SECRET_TEXT(const SECRET_TEXT&) = delete;
  SECRET_TEXT& operator=(const SECRET_TEXT&) = delete;
  ~SECRET_TEXT() {
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  }
};

void draw_password(std::string& password) {
  password.assign(PASSWORD_SIZE, ' ');
  uint8_t bytes[64];
  size_t filled = 0;
  while (filled < PASSWORD_SIZE) {
    KESTRO_CHECK_MSG(kestro_crypto::random_bytes(bytes, sizeof(bytes)), "%s", "RAND_bytes(password) == 1");
    for (size_t i = 0; i < sizeof(bytes) && filled < PASSWORD_SIZE; ++i)
      if (bytes[i] < PASSWORD_BYTE_LIMIT) password[filled++] = PASSWORD_ALPHABET[bytes[i] % PASSWORD_ALPHABET_SIZE];
  }
  OPENSSL_cleanse(bytes, sizeof(bytes));
}

bool same_password(const std::string& expected, const std::string& typed) {
  return typed.size() == expected.size() && CRYPTO_memcmp(expected.data(), typed.data(), expected.size()) == 0;
}

std::string upper_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
}  // namespace

void KESTRO_CERT_DATABASE::set_console(std::istream* in, std::ostream* out) {
  console().in = in;
  console().out = out;
}

void KESTRO_CERT_DATABASE::set_clock(std::function<uint64_t()> clock) { console().clock = std::move(clock); }

void KESTRO_CERT_DATABASE::info(const std::string& text) { KESTRO_INFO::print_relative(1, text); }

uint8_t* KESTRO_CERT_DATABASE::convert_uid_to_bytes(std::string& uid) {
  KESTRO_CHECK_MSG(uid.size() == 16, "%s", "id.size() == 16");
  uid = upper_case(uid);
  // The converter skips separators; a UID is digits only.
  for (char c : uid)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return nullptr;
  return ZAV_COMMON::convert_standard_hex_string_to_byte_array(uid, 8, nullptr, false, nullptr);
}

std::string KESTRO_CERT_DATABASE::printable(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte <= 0x7E && byte != '\\')
      shown += c;
    else
      shown += stl_sprintf("\\x%02X", byte);
  }
  return shown;
}

void KESTRO_CERT_DATABASE::print_cert_row(const std::vector<std::string>& words) {
  KESTRO_CHECK_MSG(words.size() == 3, "%s", "words.size() == 3");
  std::string line = " " + printable(words[0]);
  if (line.size() < FIRST_COLUMN_END) line.resize(FIRST_COLUMN_END, ' ');
  line += "|" + printable(words[1]);
  if (line.size() < SECOND_COLUMN_END) line.resize(SECOND_COLUMN_END, ' ');
  line += "|" + printable(words[2]);
  if (KESTRO_SETTING_MGR::is_standalone_exe())
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, KESTRO_SETTING_MGR::get_info_offset(), "%s", line.c_str());
}

bool KESTRO_CERT_DATABASE::verify_cert_database_user(std::string& owner, std::string uid) {
  uid = upper_case(uid);
  std::ostream& out = console_out();
  std::istream& in = console_in();
  out << "\n"
      << "Enter the user name of your email address, for example first_name.last_name (without the @ and the mail "
         "domain):"
      << "\n"
      << std::flush;
  std::string email;
  in >> email;
  KESTRO_CHECK_MSG(email.size(), "%s", "email.size()");
  if (!is_email_name(email)) {
    KESTRO_INFO::error("The email user name must be 1 to 64 letters, digits, '.', '_' or '-'");
    return false;
  }

  bool root_user = false;
  if (!owner.empty() && owner != email) {
    // Exact and case-sensitive; no root user unless one is configured.
    const std::string root = cfg_get_value("KESTRO_CERT_DB_ROOT_USER", "");
    if (root.empty() || email != root) {
      KESTRO_INFO::error(
          stl_sprintf("Engineering cert with UID %s is belong to %s, you (%s) are not allowed to delete it",
                      uid.c_str(), printable(owner).c_str(), email.c_str()));
      return false;
    }
    root_user = true;
  }
  if (root_user) {
    out << "\n" << std::flush;
    KESTRO_INFO::warning("This is root user");
  }
  out << "\nPassword will be sent to your SKELV email address" << std::flush;

  SECRET_TEXT password;
  draw_password(password.text);
  SECRET_TEXT body;
  body.text = stl_sprintf(
      "You are about to %s engineering cert with UID of %s %s database. Password is \"%s\", which is valid for 2mins",
      owner.empty() ? "add" : "delete", uid.c_str(), owner.empty() ? "into" : "from", password.text.c_str());
  if (!ZAV_COMMON::send_auto_email_file({ZAV_COMMON_INI_EMAIL_ADDR_DEVELOPER},
                                        "Password to modify Engineering Cert database", body.text, false, "",
                                        {email})) {
    KESTRO_INFO::error("Fail to send the password email");
    return false;
  }

  const uint64_t sent = monotonic_ns();
  SECRET_TEXT typed;
  {
    // Off before the prompt, so nothing typed after it is echoed.
    ECHO_OFF echo_off(console().in == nullptr);
    out << "\nEnter password (within 2mins) :\n" << std::flush;
    in >> typed.text;
    // The line end typed after the password was not echoed either.
    if (echo_off.active()) out << "\n" << std::flush;
  }
  if (!same_password(password.text, typed.text)) {
    KESTRO_INFO::error("Invalid password");
    return false;
  }
  if (monotonic_ns() - sent > PASSWORD_LIFETIME_NS) {
    KESTRO_INFO::error("Password has expired");
    return false;
  }
  owner = email;
  return true;
}
