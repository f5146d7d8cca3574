#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "app/app.hpp"
#include "control/protocol/control_protocol.hpp"

namespace kestrune::control {

// What the host does for `show` and `quit`.
struct ControlHooks {
  // Raises the window; the browser mode answers with its address instead.
  std::function<Shown()> show;
  // Ends the client; called once the reply has gone out.
  std::function<void()> quit;
};

// Carries out the command line's requests in the running client, through the same commands
// the view sends: a terminal connect navigates, selects and presses Connect as a user would,
// so the window shows it and the procedure writes its usual lines. App thread only.
class ControlService {
 public:
  ControlService(app::App& app, asio::any_io_executor executor, ControlHooks hooks);
  ~ControlService();
  ControlService(const ControlService&) = delete;
  ControlService& operator=(const ControlService&) = delete;

  // Every wait of one request ends by `patience`; the command line usually gives up first.
  asio::awaitable<Reply> handle(Request request);
  void quit();

  Status status() const;

  static constexpr std::chrono::seconds patience{120};

 private:
  using Deadline = std::chrono::steady_clock::time_point;
  asio::awaitable<Reply> connect(std::optional<std::string> wanted, Deadline deadline);
  asio::awaitable<Reply> disconnect(Deadline deadline);
  asio::awaitable<Reply> servers(Deadline deadline);

  // True once `done` holds; false at the deadline or when the client is going away.
  asio::awaitable<bool> wait_until(std::function<bool()> done, Deadline deadline);
  // Lets the end of the turn run: the store publishes and the pages of a new route come up.
  asio::awaitable<void> settle();
  asio::awaitable<bool> navigate(std::string path);
  // Loads the list through the server list page, as a visit does; the failure when it fails.
  asio::awaitable<std::optional<Failure>> load_list(Deadline deadline);
  asio::awaitable<bool> idle(Deadline deadline);
  // Presses a button of the current page; false when the page does not offer it.
  bool press(std::string_view command, const nlohmann::json& args = nlohmann::json::object());
  asio::awaitable<Reply> finish_procedure(Deadline deadline, FailureCode code);
  // The list entry `wanted` names, as the key to select, or why there is none.
  std::optional<Failure> choose(const std::string& wanted, std::optional<std::int64_t>& target) const;
  // Presses Select on the server list page.
  bool select(std::int64_t key);

  Failure failure(FailureCode code, std::string message = {}) const;
  ServerList server_list() const;
  bool signed_in() const;

  app::App& app_;
  asio::any_io_executor executor_;
  ControlHooks hooks_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune::control
