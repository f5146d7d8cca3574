#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::demo {

// An error answer in problem-details form.
struct Problem {
  int status;
  std::string title;
  std::string detail;
};

struct Account {
  std::int64_t id;
  std::string username;
  std::optional<std::string> password;  // absent: signs in by e-mail code or QR only
  std::string email;
  int plan;                                    // 1 Free .. 4 Ultimate
  std::optional<std::int64_t> plan_expire_at;  // Unix seconds
};

struct QrTiming {
  std::chrono::milliseconds scan_after{3000};
  std::chrono::milliseconds confirm_after{6000};
  std::chrono::seconds lifetime{120};
  bool automatic = true;  // false: only `advance_qr` moves a record on
};

// Accounts, sessions, e-mail codes and QR records of the demo service. Thread-safe.
class AccountBook {
 public:
  using Clock = std::chrono::system_clock;

  AccountBook(std::chrono::seconds access_lifetime, QrTiming qr);

  std::expected<nlohmann::json, Problem> password_login(const std::string& username, const std::string& password);
  // Returns the code so the service can print it.
  std::expected<std::pair<nlohmann::json, std::string>, Problem> send_email_code(const std::string& email);
  std::expected<nlohmann::json, Problem> email_login(const std::string& email, const std::string& code);
  // Rotates: the old refresh token stops working.
  std::expected<nlohmann::json, Problem> refresh(const std::string& refresh_token);
  void logout(const std::string& access_token);

  nlohmann::json new_qr_record();
  std::expected<nlohmann::json, Problem> qr_status(const std::string& uuid);
  // Waiting → Scanned → Confirmed; false for an unknown or finished record.
  bool advance_qr(const std::string& uuid);
  bool expire_qr(const std::string& uuid);

  // The account of a valid, unexpired access token.
  std::optional<Account> account_for(const std::string& access_token);
  nlohmann::json profile(const Account& account) const;
  std::expected<void, Problem> change_password(std::int64_t account_id, const std::string& password,
                                               const std::optional<std::string>& current);

  void expire_access_tokens();
  std::optional<std::string> last_code(const std::string& email) const;
  std::vector<Account> accounts() const;

 private:
  struct Session {
    std::int64_t account_id;
    std::string access_token;
    Clock::time_point access_expires;
  };
  enum class QrState { Waiting, Scanned, Confirmed, Expired };
  struct QrRecord {
    Clock::time_point created;
    Clock::time_point stepped;
    QrState state = QrState::Waiting;
    std::optional<nlohmann::json> login_result;
  };

  nlohmann::json issue_tokens(const Account& account);  // mutex_ held
  void settle(QrRecord& record);                        // mutex_ held
  void step(QrRecord& record);                          // mutex_ held
  Account* find_by_email(const std::string& email);

  mutable std::mutex mutex_;
  std::chrono::seconds access_lifetime_;
  QrTiming qr_;
  std::vector<Account> accounts_;
  std::map<std::string, Session> sessions_;   // by refresh token
  std::map<std::string, std::string> codes_;  // by e-mail address
  std::map<std::string, QrRecord> qr_records_;
};

std::string random_hex(std::size_t bytes);

}  // namespace kestrune::demo
