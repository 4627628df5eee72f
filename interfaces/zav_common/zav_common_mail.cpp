// Notification mail as a recorder: the library may run on machines without
// any mail set-up, and a miss in a look-up must never block or leak data to
// the network. Mails are kept in memory and optionally spooled to a folder.
#include <unistd.h>

#include <deque>
#include <mutex>

#include "rux_mem.h"
#include "rux_whole_file.h"
#include "zav_common.h"

namespace {

// A long-running host keeps only the latest mails, so a repeating miss
// cannot grow memory without bound.
constexpr size_t MAX_KEPT_EMAILS = 256;

struct MAIL_STATE {
  std::mutex lock;
  std::deque<ZAV_COMMON_EMAIL_RECORD> sent;
  std::string spool_folder;
  uint64_t sequence = 0;
};

MAIL_STATE& mail_state() {
  static MAIL_STATE state;
  return state;
}

std::string mail_text(const ZAV_COMMON_EMAIL_RECORD& mail) {
  std::string text = "To:";
  for (ZAV_COMMON_INI_EMAIL_ADDR_ENUM r : mail.recipients) text += stl_sprintf(" %u", static_cast<unsigned>(r));
  text += "\nSubject: " + mail.subject + "\n";
  text += std::string("Automatic: ") + (mail.automatic ? "yes" : "no") + "\n";
  if (!mail.attachment.empty()) text += "Attachment: " + mail.attachment + "\n";
  text += "\n" + mail.body + "\n";
  for (const std::string& line : mail.extra_lines) text += line + "\n";
  return text;
}

// One whole file per mail.
bool spool(const std::string& folder, uint64_t sequence, const std::string& text) {
  std::string name = stl_sprintf("%s/kestro_mail_%ld_%llu.txt", folder.c_str(), static_cast<long>(getpid()),
                                 static_cast<unsigned long long>(sequence));
  return rux_write_whole_file(name, text.data(), text.size());
}

}  // namespace

bool ZAV_COMMON::send_auto_email_file(const std::vector<ZAV_COMMON_INI_EMAIL_ADDR_ENUM>& recipients,
                                      const std::string& subject, const std::string& body, bool automatic,
                                      const std::string& attachment, const std::vector<std::string>& extra_lines) {
  ZAV_COMMON_EMAIL_RECORD mail{recipients, subject, body, automatic, attachment, extra_lines};
  MAIL_STATE& state = mail_state();
  std::lock_guard<std::mutex> guard(state.lock);
  uint64_t sequence = state.sequence++;
  bool written = state.spool_folder.empty() || spool(state.spool_folder, sequence, mail_text(mail));
  state.sent.push_back(std::move(mail));
  if (state.sent.size() > MAX_KEPT_EMAILS) state.sent.pop_front();
  return written;
}

std::vector<ZAV_COMMON_EMAIL_RECORD> ZAV_COMMON::get_sent_emails() {
  MAIL_STATE& state = mail_state();
  std::lock_guard<std::mutex> guard(state.lock);
  return std::vector<ZAV_COMMON_EMAIL_RECORD>(state.sent.begin(), state.sent.end());
}

void ZAV_COMMON::clear_sent_emails() {
  MAIL_STATE& state = mail_state();
  std::lock_guard<std::mutex> guard(state.lock);
  state.sent.clear();
}

void ZAV_COMMON::set_email_spool_folder(const std::string& folder) {
  MAIL_STATE& state = mail_state();
  std::lock_guard<std::mutex> guard(state.lock);
  state.spool_folder = folder;
}
