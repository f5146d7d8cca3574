/*
 * Runs the sign-in page. Commands check their JSON arguments and call the page's methods, which
 * change `state_` or spawn a coroutine, and `sync` publishes the state as one JSON value. Two
 * coroutines start with the page: one counts down the delay before another e-mail code, the other
 * polls the scan record named by `qr_uuid`. Coroutines hold their own copy of the `alive_` flag
 * and must read it after a co_await before they touch the page. Password, e-mail and QR sign-in
 * all finish in `enter_signed_in`.
 */
#include "components/login/login.hpp"

#include <chrono>

#include "app/router.hpp"
#include "app/state.hpp"
#include "components/login/qr_image.hpp"
#include "log/log.hpp"

namespace kestrune::components {
namespace {

using namespace std::chrono_literals;
using api::models::QrCodeScanStatus;
using app::CommandError;

// Assumed lifetime of a new scan record, and of a waiting one whose status carries no remaining
// time.
constexpr std::int32_t fresh_record_seconds = 300;
constexpr std::int32_t refresh_below_seconds = 10;
constexpr std::uint8_t failures_before_stop = 2;  // the third failure in a row stops polling

// Call it after `has_exactly`: reading a missing key from a const json with `[]` is undefined.
bool string_arg(const nlohmann::json& args, const char* key) {
  return args[key].is_string() && !args[key].get_ref<const std::string&>().empty();
}

}  // namespace

// No QR record is requested here, since the page opens on the password form; the poll task idles
// until `select_method` brings one in.
Login::Login(app::PageContext& context, LoginDeps deps) : PageModel(context, "login"), deps_(std::move(deps)) {
  spdlog::info("[Login] Component mounted");
  add_commands();
  sync();
  spawn([this, alive = alive_] { return countdown_task(alive); });
  spawn([this, alive = alive_] { return qr_poll_task(alive); });
}

// The coroutines share ownership of the flag, so they can still read it once the page is gone.
Login::~Login() { *alive_ = false; }

void Login::add_commands() {
  add_command("login.select_method", [this](const nlohmann::json& args) -> std::expected<void, CommandError> {
    if (!app::has_exactly(args, {"method"}) || !args["method"].is_string()) {
      return std::unexpected(CommandError::InvalidArguments);
    }
    // An unknown name is refused before any state changes.
    auto method = method_from_name(args["method"].get_ref<const std::string&>());
    if (!method) return std::unexpected(CommandError::InvalidArguments);
    select_method(*method);
    return {};
  });
  add_command("login.submit_password", [this](const nlohmann::json& args) -> std::expected<void, CommandError> {
    if (!app::has_exactly(args, {"username", "password"}) || !string_arg(args, "username") ||
        !string_arg(args, "password")) {
      return std::unexpected(CommandError::InvalidArguments);
    }
    submit_password(args["username"], args["password"]);
    return {};
  });
  add_command("login.submit_email", [this](const nlohmann::json& args) -> std::expected<void, CommandError> {
    if (!app::has_exactly(args, {"email", "code"}) || !string_arg(args, "email") || !string_arg(args, "code")) {
      return std::unexpected(CommandError::InvalidArguments);
    }
    submit_email(args["email"], args["code"]);
    return {};
  });
  add_command("login.send_code", [this](const nlohmann::json& args) -> std::expected<void, CommandError> {
    if (!app::has_exactly(args, {"email"}) || !string_arg(args, "email")) {
      return std::unexpected(CommandError::InvalidArguments);
    }
    send_code(args["email"]);
    return {};
  });
  add_command("login.retry_qr", [this](const nlohmann::json& args) -> std::expected<void, CommandError> {
    if (!app::has_exactly(args, {})) return std::unexpected(CommandError::InvalidArguments);
    retry_qr();
    return {};
  });
  add_command("login.open_register", [this](const nlohmann::json& args) -> std::expected<void, CommandError> {
    if (!app::has_exactly(args, {})) return std::unexpected(CommandError::InvalidArguments);
    spawn([this, alive = alive_] { return open_register(alive); });
    return {};
  });
}

asio::awaitable<void> Login::open_register(Alive alive) {
  // The pool closure uses only this pointer and its own copy of the address, no page member,
  // because the page may be destroyed while it runs.
  auto* opener = deps_.opener;
  if (opener == nullptr) co_return;
  // Starting the browser forks; that belongs on the pool, not the app thread. The work is a
  // named local because GCC 12 destroys a temporary closure in a co_await expression twice.
  auto open = [opener, url = deps_.register_url] { return opener->open(url); };
  auto opened = co_await blocking(std::move(open));
  if (!*alive) co_return;
  if (!opened) spdlog::error("[Login] Could not open the register page");
}

void Login::sync() { publish(to_json(state_, deps_.register_url)); }

// Leaving the QR form clears `qr_active` but keeps the record, so polling pauses and can resume
// with the same uuid.
void Login::select_method(LoginMethod method) {
  state_.login_method = method;
  state_.error_message.reset();
  state_.qr_active = method == LoginMethod::QrCode;
  // A held record is polled again on return; only a missing one is fetched.
  if (state_.qr_active && !state_.qr_uuid && !qr_fetching_) start_qr_load();
  sync();
}

void Login::submit_password(std::string username, std::string password) {
  // A submit during a running sign-in is dropped without an error message.
  if (state_.is_loading) return;
  spawn([this, alive = alive_, u = std::move(username), p = std::move(password)]() mutable {
    return sign_in(alive, false, std::move(u), std::move(p));
  });
}

void Login::submit_email(std::string email, std::string code) {
  if (state_.is_loading) return;
  spawn([this, alive = alive_, e = std::move(email), c = std::move(code)]() mutable {
    return sign_in(alive, true, std::move(e), std::move(c));
  });
}

void Login::send_code(std::string email) {
  // The same condition is published as `can_send_code`; keep the two in step.
  if (state_.is_sending_code || state_.countdown >= 1) return;
  spawn([this, alive = alive_, e = std::move(email)]() mutable { return request_code(alive, std::move(e)); });
}

// Clearing the uuid also makes a status answer still under way stale, so `qr_poll_once` ignores
// it. Clearing the failure count allows three new failures before polling stops again.
void Login::retry_qr() {
  if (qr_fetching_) return;
  state_.qr_failures = 0;
  state_.qr_uuid.reset();
  state_.qr_image.reset();
  start_qr_load();
  sync();
}

void Login::start_qr_load() {
  state_.qr_state = qr_state::Loading{};
  // Set before the coroutine is spawned, so a second call of `select_method` or `retry_qr` cannot
  // start another request; `qr_load` clears it when the answer arrives.
  qr_fetching_ = true;
  spawn([this, alive = alive_] { return qr_load(alive); });
}

// The user is in the store before the router moves, so the Home route is entered with the sign-in
// already recorded.
void Login::enter_signed_in(const std::string& username, std::int64_t id) {
  store().set_auth(app::LoggedIn{username, id});
  context().router.navigate(app::Route::Home);
}

// Serves two forms: `first` and `second` are e-mail and code if `by_email` is set, else username
// and password.
asio::awaitable<void> Login::sign_in(Alive alive, bool by_email, std::string first, std::string second) {
  state_.is_loading = true;
  state_.error_message.reset();
  sync();
  // The coroutine's own reference keeps the API object alive through the request even if the page
  // and its `deps_` are destroyed. The other request coroutines do the same.
  auto api = deps_.api;
  // Two statements: GCC 12 miscompiles co_await inside a conditional expression.
  LoginApi::Login result = std::unexpected(api::ApiError::Network);
  if (by_email) {
    result = co_await api->email_login(std::move(first), std::move(second));
  } else {
    result = co_await api->password_login(std::move(first), std::move(second));
  }
  if (!*alive) co_return;
  if (result) {
    enter_signed_in(result->username, result->id);
  } else {
    // The user sees one message for any API error; the kind of error goes to the log.
    state_.error_message = ShownText::key("error_login_failed");
    if (by_email) {
      spdlog::error("Email login error: {}", api::debug_name(result.error()));
    } else {
      spdlog::error("Login error: {}", api::debug_name(result.error()));
    }
  }
  state_.is_loading = false;
  sync();
}

asio::awaitable<void> Login::request_code(Alive alive, std::string email) {
  state_.is_sending_code = true;
  state_.error_message.reset();
  sync();
  auto api = deps_.api;
  auto result = co_await api->email_login_send_code(std::move(email));
  if (!*alive) co_return;
  if (result) {
    // The server sets the delay before the next code. After a failure the countdown stays as it
    // was, so the user can ask again at once.
    state_.countdown = result->resend;
  } else {
    state_.error_message = ShownText::key("login_send_code_failed");
    spdlog::error("Send email code error: {}", api::debug_name(result.error()));
  }
  state_.is_sending_code = false;
  sync();
}

// Ticks once a second for the life of the page, not from the moment a code is sent, so the first
// second of a countdown may be shorter. It publishes only on a change: 1 becomes 0 and is shown,
// then the ticks are silent.
asio::awaitable<void> Login::countdown_task(Alive alive) {
  auto sleeper = deps_.sleeper;
  for (;;) {
    co_await sleeper->sleep(1s);
    if (!*alive) co_return;
    if (state_.countdown >= 1) {
      --state_.countdown;
      sync();
    }
  }
}

void Login::set_qr_record(const api::models::QrCodeScanRecordUuidModel& record) {
  state_.qr_uuid = record.uuid;
  // An address the encoder cannot take leaves the previous image in place.
  if (auto image = qr_data_url(record.url)) state_.qr_image = std::move(*image);
}

asio::awaitable<void> Login::qr_load(Alive alive) {
  auto api = deps_.api;
  auto record = co_await api->get_qr_code_uuid();
  if (!*alive) co_return;
  // Cleared whatever the outcome, or a failed request would block `retry_qr` for good.
  qr_fetching_ = false;
  if (!record) {
    spdlog::error("Failed to get QR code: {}", api::debug_name(record.error()));
    // There is no uuid at this point, so polling idles until the user retries or selects the QR
    // form again.
    state_.qr_state = qr_state::Error{ShownText::literal("获取二维码失败"), state_.qr_failures};
  } else {
    set_qr_record(*record);
    state_.qr_state = qr_state::Waiting{fresh_record_seconds};
    state_.qr_failures = 0;
  }
  sync();
}

// Awaited from inside the poll task, so no status is asked for meanwhile. The caller has already
// dropped the expired uuid and image; if the request fails they stay empty, and polling idles
// until a retry or a new selection of the QR form.
asio::awaitable<void> Login::qr_replace(Alive alive, bool early) {
  qr_fetching_ = true;
  auto api = deps_.api;
  auto record = co_await api->get_qr_code_uuid();
  if (!*alive) co_return;
  qr_fetching_ = false;
  if (record) {
    set_qr_record(*record);
    state_.qr_state = qr_state::Waiting{fresh_record_seconds};
  } else if (early) {
    spdlog::error("Failed to refresh QR code: {}", api::debug_name(record.error()));
    state_.qr_state = qr_state::Error{ShownText::literal("刷新二维码失败"), 0};
  } else {
    spdlog::error("Failed to get new QR code: {}", api::debug_name(record.error()));
    state_.qr_state = qr_state::Error{ShownText::literal("获取新二维码失败"), 0};
  }
  sync();
}

// The tokens must be saved before the user counts as signed in. If saving fails, the error carries
// 0 failures, which does not pause polling, so a later status answer can lead here again.
asio::awaitable<void> Login::qr_confirmed(Alive alive, api::models::LoginResponseModel result) {
  auto api = deps_.api;
  auto saved = co_await api->save_tokens(result.access_token, result.refresh_token);
  if (!*alive) co_return;
  if (saved) {
    enter_signed_in(result.username, result.id);
    state_.is_loading = false;
  } else {
    spdlog::error("Failed to save tokens: {}", api::debug_name(saved.error()));
    state_.qr_state = qr_state::Error{ShownText::key("error_login_failed"), 0};
  }
  sync();
}

// Asks for the status once and returns whether polling should go on. The caller must make sure
// `qr_uuid` is set. False ends the poll task for good: the page is gone or the user is signed in.
asio::awaitable<bool> Login::qr_poll_once(Alive alive) {
  // A copy, because `retry_qr` may reset the member during the request, and the answer is compared
  // with it afterwards.
  const auto uuid = *state_.qr_uuid;
  auto api = deps_.api;
  auto status = co_await api->check_qr_code_status(uuid);
  if (!*alive) co_return false;
  // A retry or a replacement while the answer travelled makes it stale.
  if (state_.qr_uuid != uuid) co_return true;

  if (!status) {
    spdlog::error("Failed to check QR code status: {}", api::debug_name(status.error()));
    // The first two failures in a row, with `before` at 0 and 1, only count up and leave the shown
    // state alone. The third has `before` at 2, stores 3 and shows the error; 3 is above
    // `failures_before_stop`, so the poll task pauses.
    const auto before = state_.qr_failures;
    if (before < UINT8_MAX) state_.qr_failures = static_cast<std::uint8_t>(before + 1);
    if (before >= failures_before_stop) {
      state_.qr_state = qr_state::Error{ShownText::literal("网络错误，请重试"), state_.qr_failures};
      sync();
    }
    co_return true;
  }

  // An answer of whatever status breaks the row of failures.
  state_.qr_failures = 0;
  switch (status->status) {
    case QrCodeScanStatus::Expired:
      state_.qr_state = qr_state::Expired{};
      state_.qr_uuid.reset();
      state_.qr_image.reset();
      sync();
      co_await qr_replace(alive, false);
      break;
    case QrCodeScanStatus::Waiting: {
      const auto left = status->expir.value_or(fresh_record_seconds);
      // 10 seconds left still count as waiting; at 9 the record is replaced early, so the user
      // does not scan a code about to run out.
      if (left >= refresh_below_seconds) {
        state_.qr_state = qr_state::Waiting{left};
        break;
      }
      spdlog::info("QR code expiring in {} seconds, refreshing...", left);
      state_.qr_state = qr_state::Expired{};
      state_.qr_uuid.reset();
      state_.qr_image.reset();
      // Publishes the expired state before the request for a new record, which may take a while.
      sync();
      co_await qr_replace(alive, true);
      break;
    }
    case QrCodeScanStatus::Scanned:
      state_.qr_state = qr_state::Scanned{};
      break;
    case QrCodeScanStatus::Confirmed:
      if (!status->login_result) {
        state_.qr_state = qr_state::Error{ShownText::literal("登录信息为空"), 0};
        break;
      }
      co_await qr_confirmed(alive, *status->login_result);
      if (!*alive) co_return false;
      // Signed in: the page is on its way out; asking again would sign in twice.
      if (std::holds_alternative<app::LoggedIn>(store().auth())) co_return false;
      break;
  }
  // The replacement above suspends, so the page may have gone since the first check.
  if (!*alive) co_return false;
  sync();
  co_return true;
}

// Looks every 500 ms for something to poll and, once there is, waits a second before each request.
// A scanned code is still polled, since the confirmation comes after it.
asio::awaitable<void> Login::qr_poll_task(Alive alive) {
  auto sleeper = deps_.sleeper;
  for (;;) {
    const bool selected = state_.qr_active && state_.login_method == LoginMethod::QrCode;
    const auto* error = std::get_if<qr_state::Error>(&state_.qr_state);
    // An error pauses polling only past the failure limit; errors made with 0 failures do not, as
    // long as a uuid is held.
    const bool paused = std::holds_alternative<qr_state::Loading>(state_.qr_state) ||
                        std::holds_alternative<qr_state::Expired>(state_.qr_state) ||
                        (error != nullptr && error->failures > failures_before_stop);
    if (!selected || !state_.qr_uuid || paused) {
      co_await sleeper->sleep(500ms);
      if (!*alive) co_return;
      continue;
    }
    co_await sleeper->sleep(1s);
    if (!*alive) co_return;
    // The user may have switched forms or retried during the sleep, and `qr_poll_once` needs a
    // uuid.
    if (!state_.qr_active || state_.login_method != LoginMethod::QrCode || !state_.qr_uuid) continue;
    if (!co_await qr_poll_once(alive)) co_return;
  }
}

// `deps` is kept in the factory and called again for each page it creates.
app::PageFactory login_page(std::function<LoginDeps(app::PageContext&)> deps) {
  return [deps = std::move(deps)](app::PageContext& context) -> std::unique_ptr<app::PageModel> {
    return std::make_unique<Login>(context, deps(context));
  };
}

}  // namespace kestrune::components
