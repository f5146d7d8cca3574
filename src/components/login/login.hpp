#pragma once

#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "app/page_model.hpp"
#include "async/sleeper.hpp"
#include "components/login/login_api.hpp"
#include "components/login/login_state.hpp"
#include "platform/url_opener.hpp"

namespace kestrune::components {

struct LoginDeps {
  std::shared_ptr<LoginApi> api;
  std::shared_ptr<async::Sleeper> sleeper;
  platform::UrlOpener* opener = nullptr;
  std::string register_url;  // the service website's "/login" page
};

// The sign-in page: password, e-mailed code and QR code. Owns the code countdown and the
// QR status poll; both end with the page.
class Login final : public app::PageModel {
 public:
  Login(app::PageContext& context, LoginDeps deps);
  ~Login() override;

  const LoginState& state() const { return state_; }

  void select_method(LoginMethod method);
  void submit_password(std::string username, std::string password);
  void submit_email(std::string email, std::string code);
  void send_code(std::string email);
  void retry_qr();

 private:
  using Alive = std::shared_ptr<bool>;

  void add_commands();
  void sync();
  void start_qr_load();
  asio::awaitable<void> sign_in(Alive alive, bool by_email, std::string first, std::string second);
  asio::awaitable<void> request_code(Alive alive, std::string email);
  asio::awaitable<void> countdown_task(Alive alive);
  asio::awaitable<void> open_register(Alive alive);
  asio::awaitable<void> qr_load(Alive alive);
  asio::awaitable<void> qr_poll_task(Alive alive);
  asio::awaitable<bool> qr_poll_once(Alive alive);
  // Fetches a record to replace one that expired; `early` names the early replacement.
  asio::awaitable<void> qr_replace(Alive alive, bool early);
  asio::awaitable<void> qr_confirmed(Alive alive, api::models::LoginResponseModel result);
  void set_qr_record(const api::models::QrCodeScanRecordUuidModel& record);
  void enter_signed_in(const std::string& username, std::int64_t id);

  LoginDeps deps_;
  LoginState state_;
  bool qr_fetching_ = false;  // a get-uuid request is under way
  Alive alive_ = std::make_shared<bool>(true);
};

// The factory the router uses for "/login".
app::PageFactory login_page(std::function<LoginDeps(app::PageContext&)> deps);

}  // namespace kestrune::components
