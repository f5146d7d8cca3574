/*
 * Keeps the demo accounts and their sign-in state in memory. Password, e-mail code, refresh and QR
 * sign-in all end in issue_tokens(), which stores a session under its refresh token; access tokens
 * are found by scanning those sessions. QR records have no timer: their state catches up with the
 * clock when qr_status() polls them. Apart from the constructor, public methods that touch shared
 * state lock mutex_, which is not recursive, so the private helpers rely on the caller's lock and
 * must not call back into those methods.
 */
#include "accounts.hpp"

#include <openssl/rand.h>

#include <fmt/format.h>

namespace kestrune::demo {
namespace {

// 30 days, 2,592,000 seconds, as reported to the client with each token pair.
constexpr int refresh_lifetime_seconds = 30 * 24 * 3600;
// Must be the id of a seeded account: otherwise step() would confirm a record without a
// login_result, which qr_status() dereferences.
constexpr std::int64_t qr_confirming_account = 1001;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(AccountBook::Clock::now().time_since_epoch()).count();
}

}  // namespace

// Gives two digits per byte, so 16 bytes make 32 characters; the zero padding keeps the length
// fixed, with 0x0a written as "0a".
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  RAND_bytes(buffer.data(), static_cast<int>(buffer.size()));
  std::string out;
  for (unsigned char b : buffer) out += fmt::format("{:02x}", b);
  return out;
}

AccountBook::AccountBook(std::chrono::seconds access_lifetime, QrTiming qr)
    : access_lifetime_(access_lifetime), qr_(qr) {
  // Plan ends are counted from construction, so each run starts with the same number of days left.
  const auto now = unix_now();
  accounts_ = {
      {1001, "demo", "demo1234", "demo@kestrune.example", 3, now + 20 * 86400},
      {1002, "free", "free1234", "free@kestrune.example", 1, std::nullopt},
      {1003, "mailonly", std::nullopt, "mailonly@kestrune.example", 2, now + 5 * 86400},
      {1004, "ultimate", "ultimate1234", "ultimate@kestrune.example", 4, now + 365 * 86400},
  };
}

// Adds a session without touching the account's others, so one account can be signed in several
// times. The lifetime in the answer is a duration in seconds, while the session keeps the absolute
// end.
nlohmann::json AccountBook::issue_tokens(const Account& account) {
  Session session{account.id, "at_" + random_hex(16), Clock::now() + access_lifetime_};
  const auto refresh = "rt_" + random_hex(16);
  nlohmann::json result = {{"id", account.id},
                           {"username", account.username},
                           {"access_token", session.access_token},
                           {"access_token_expire_in", static_cast<int>(access_lifetime_.count())},
                           {"refresh_token", refresh},
                           {"refresh_token_expire_in", refresh_lifetime_seconds}};
  // The move comes last because the answer above still reads the session's access token.
  sessions_[refresh] = std::move(session);
  return result;
}

// The pointer goes into accounts_, which does not grow or shrink after construction; use it only
// while mutex_ is held.
Account* AccountBook::find_by_email(const std::string& email) {
  for (auto& a : accounts_) {
    if (a.email == email) return &a;
  }
  return nullptr;
}

std::expected<nlohmann::json, Problem> AccountBook::password_login(const std::string& username,
                                                                   const std::string& password) {
  std::lock_guard lock(mutex_);
  for (const auto& a : accounts_) {
    // The name may also be the e-mail address. An account without a password matches nothing here,
    // not even an empty string.
    if ((a.username == username || a.email == username) && a.password && *a.password == password) {
      return issue_tokens(a);
    }
  }
  return std::unexpected(Problem{400, "Invalid credentials", "The user name or password is wrong."});
}

std::expected<std::pair<nlohmann::json, std::string>, Problem> AccountBook::send_email_code(const std::string& email) {
  std::lock_guard lock(mutex_);
  if (!find_by_email(email)) return std::unexpected(Problem{400, "Unknown address", "No account uses this address."});
  // Four random bytes give at most 4294967295, which fits an unsigned long even where that has 32
  // bits; the remainder is then 967295. Smaller results are padded, so 42 becomes "000042".
  const auto number = std::stoul(random_hex(4), nullptr, 16) % 1000000;
  auto code = fmt::format("{:06}", number);
  // Replaces an earlier code for the address, so only the newest one works.
  codes_[email] = code;
  return std::pair{nlohmann::json{{"resend", 60}, {"expire_in", 600}}, code};
}

std::expected<nlohmann::json, Problem> AccountBook::email_login(const std::string& email, const std::string& code) {
  std::lock_guard lock(mutex_);
  auto it = codes_.find(email);
  auto* account = find_by_email(email);
  if (it == codes_.end() || it->second != code || !account) {
    return std::unexpected(Problem{400, "Invalid code", "The code is wrong or has expired."});
  }
  // Erased only after a match, so a code signs in once and a mistyped one can be tried again.
  codes_.erase(it);
  return issue_tokens(*account);
}

std::expected<nlohmann::json, Problem> AccountBook::refresh(const std::string& refresh_token) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(refresh_token);
  if (it == sessions_.end()) return std::unexpected(Problem{401, "Invalid refresh token", "Please sign in again."});
  // Copied before the erase destroys the session. The old access token lives in the same entry, so
  // it stops working together with the old refresh token.
  const auto account_id = it->second.account_id;
  sessions_.erase(it);
  for (const auto& a : accounts_) {
    if (a.id == account_id) return issue_tokens(a);
  }
  return std::unexpected(Problem{401, "Invalid refresh token", "Please sign in again."});
}

void AccountBook::logout(const std::string& access_token) {
  std::lock_guard lock(mutex_);
  // The map is keyed by refresh token, so the access token has to be searched for. Removing the
  // entry ends both tokens; an unknown one changes nothing.
  std::erase_if(sessions_, [&](const auto& entry) { return entry.second.access_token == access_token; });
}

std::optional<Account> AccountBook::account_for(const std::string& access_token) {
  std::lock_guard lock(mutex_);
  for (const auto& [refresh, session] : sessions_) {
    if (session.access_token != access_token) continue;
    // A token is already refused at the exact moment it expires. The session stays, so its refresh
    // token can still renew it.
    if (Clock::now() >= session.access_expires) return std::nullopt;
    for (const auto& a : accounts_) {
      if (a.id == session.account_id) return a;
    }
  }
  return std::nullopt;
}

nlohmann::json AccountBook::profile(const Account& account) const {
  // The VPN password is drawn anew on each call, so two profiles of one account differ. Plans 3
  // and 4 allow 5 connections, plans 1 and 2 allow 1.
  nlohmann::json vpn = {{"plan", account.plan},      {"username", fmt::format("vpn{}", account.id)},
                        {"password", random_hex(6)}, {"status", 1},
                        {"connection", 0},           {"connection_max", account.plan >= 3 ? 5 : 1}};
  // Holds an absolute Unix time, not a remaining duration, and the key is left out for an account
  // whose plan has no end.
  if (account.plan_expire_at) vpn["plan_expire_in"] = *account.plan_expire_at;
  return {{"id", account.id},
          {"account_type", 0},
          {"username", account.username},
          {"email", account.email},
          {"email_verified", true},
          {"mobile", nullptr},
          {"mobile_verified", false},
          {"real_name", nullptr},
          {"avatar_uri", nullptr},
          {"vpn", vpn},
          {"restricted", false},
          {"password_set", account.password.has_value()}};
}

std::expected<void, Problem> AccountBook::change_password(std::int64_t account_id, const std::string& password,
                                                          const std::optional<std::string>& current) {
  std::lock_guard lock(mutex_);
  for (auto& a : accounts_) {
    if (a.id != account_id) continue;
    // An account without a password can set its first one without giving a current one. This check
    // runs before the length check, so a wrong current password is the error reported when both
    // fail.
    if (a.password && (!current || *current != *a.password)) {
      return std::unexpected(Problem{400, "Wrong password", "The current password is wrong."});
    }
    if (password.size() < 6) return std::unexpected(Problem{400, "Weak password", "Use at least 6 characters."});
    a.password = password;
    return {};
  }
  return std::unexpected(Problem{400, "Unknown account", ""});
}

nlohmann::json AccountBook::new_qr_record() {
  std::lock_guard lock(mutex_);
  auto uuid = random_hex(16);
  const auto now = Clock::now();
  qr_records_[uuid] = QrRecord{now, now, QrState::Waiting, std::nullopt};
  return {{"uuid", uuid}, {"url", fmt::format("kestrune://qr-login?uuid={}", uuid)}};
}

// Moves one state forward. Reaching Confirmed issues the tokens once and keeps them in the record;
// a finished record keeps its state.
void AccountBook::step(QrRecord& record) {
  record.stepped = Clock::now();
  if (record.state == QrState::Waiting) {
    record.state = QrState::Scanned;
  } else if (record.state == QrState::Scanned) {
    record.state = QrState::Confirmed;
    for (const auto& a : accounts_) {
      if (a.id == qr_confirming_account) record.login_result = issue_tokens(a);
    }
  }
}

// Expiry is tested first, so a record first polled after its lifetime expires even though its
// confirm time has passed too. A confirmed record does not expire.
void AccountBook::settle(QrRecord& record) {
  const auto now = Clock::now();
  if (record.state != QrState::Confirmed && now - record.created >= qr_.lifetime) {
    record.state = QrState::Expired;
    return;
  }
  if (!qr_.automatic) return;
  // Two separate tests, so one late poll can take both steps: with the default 3 s and 6 s, a
  // first poll at 7 s goes from Waiting through Scanned to Confirmed.
  if (record.state == QrState::Waiting && now - record.created >= qr_.scan_after) step(record);
  if (record.state == QrState::Scanned && now - record.created >= qr_.confirm_after) step(record);
}

std::expected<nlohmann::json, Problem> AccountBook::qr_status(const std::string& uuid) {
  std::lock_guard lock(mutex_);
  auto it = qr_records_.find(uuid);
  if (it == qr_records_.end()) return std::unexpected(Problem{400, "Unknown QR record", ""});
  auto& record = it->second;
  settle(record);
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(qr_.lifetime - (Clock::now() - record.created));
  nlohmann::json out;
  switch (record.state) {
    case QrState::Waiting:
      out = {{"status", 0}, {"expir", std::max<std::int64_t>(0, left.count())}};
      break;
    case QrState::Scanned:
      out = {{"status", 1},
             {"expir", std::max<std::int64_t>(0, left.count())},
             {"client_type", 10},
             {"client_ip", "127.0.0.1"},
             {"client_ip_description", "Loopback"},
             {"client_ua", "KestruneDemoPhone/1.0"}};
      break;
    case QrState::Confirmed:
      // The stored result is returned, so repeated polls give the same tokens instead of opening
      // more sessions.
      out = {{"status", 2}, {"login_result", *record.login_result}, {"client_type", 10}};
      break;
    case QrState::Expired:
      out = {{"status", -1}};
      break;
  }
  return out;
}

bool AccountBook::advance_qr(const std::string& uuid) {
  std::lock_guard lock(mutex_);
  auto it = qr_records_.find(uuid);
  if (it == qr_records_.end() || it->second.state == QrState::Confirmed || it->second.state == QrState::Expired) {
    return false;
  }
  // Steps at once, whatever scan_after and confirm_after say.
  step(it->second);
  return true;
}

bool AccountBook::expire_qr(const std::string& uuid) {
  std::lock_guard lock(mutex_);
  auto it = qr_records_.find(uuid);
  // A confirmed record has already issued its tokens and cannot be expired; expiring an expired
  // one again still returns true.
  if (it == qr_records_.end() || it->second.state == QrState::Confirmed) return false;
  it->second.state = QrState::Expired;
  return true;
}

void AccountBook::expire_access_tokens() {
  std::lock_guard lock(mutex_);
  // account_for() refuses a token from its end time on, so setting that to now is enough. Refresh
  // tokens keep working.
  for (auto& [refresh, session] : sessions_) session.access_expires = Clock::now();
}

std::optional<std::string> AccountBook::last_code(const std::string& email) const {
  std::lock_guard lock(mutex_);
  auto it = codes_.find(email);
  if (it == codes_.end()) return std::nullopt;
  return it->second;
}

std::vector<Account> AccountBook::accounts() const {
  std::lock_guard lock(mutex_);
  // The copy is made before the lock is released, so the caller can read it freely.
  return accounts_;
}

}  // namespace kestrune::demo
