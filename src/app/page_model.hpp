#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/error.hpp>
#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "app/route.hpp"
#include "app/store.hpp"
#include "async/blocking.hpp"

namespace kestrune::app {

class Router;
struct AppState;

// What a page model may reach: the shared values, the navigator, the command table,
// the app thread and the worker pool, and the long-lived services.
struct PageContext {
  Store& store;
  Router& router;
  CommandRegistry& commands;
  asio::any_io_executor app;
  asio::any_io_executor pool;
  AppState& services;
};

// One page's (or dialog's) own state and tasks. It exists while its route is current:
// destroying it cancels its tasks, withdraws its commands and removes its published state.
//
// A cancelled task resumes once more, with its pending wait failing (operation_aborted),
// after the model is gone: it must then only unwind, never touch the model. Waits that
// cannot be cancelled (pool work) go through `blocking`, which fails the same way.
class PageModel {
 public:
  PageModel(PageContext& context, std::string name);
  virtual ~PageModel();
  PageModel(const PageModel&) = delete;
  PageModel& operator=(const PageModel&) = delete;

  const std::string& name() const { return name_; }
  std::size_t running_tasks() const { return tasks_.size(); }

 protected:
  PageContext& context() { return context_; }
  Store& store() { return context_.store; }
  // Published under pages.<name>.
  void publish(nlohmann::json state);
  // A command that exists as long as this model; a clash is a programming error and is logged.
  void add_command(std::string name, CommandHandler handler);
  void spawn(std::function<asio::awaitable<void>()> task);

  template <typename F>
  asio::awaitable<std::invoke_result_t<F>> blocking(F fn) {
    auto alive = alive_;
    auto pool = context_.pool;
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      co_await async::run_blocking(pool, std::move(fn));
      if (!*alive) throw std::system_error(asio::error::operation_aborted);
    } else {
      auto result = co_await async::run_blocking(pool, std::move(fn));
      if (!*alive) throw std::system_error(asio::error::operation_aborted);
      co_return result;
    }
  }

 private:
  PageContext& context_;
  std::string name_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::uint64_t next_task_ = 0;
  std::map<std::uint64_t, std::shared_ptr<asio::cancellation_signal>> tasks_;
  std::vector<CommandRegistration> commands_;
};

using PageFactory = std::function<std::unique_ptr<PageModel>(PageContext&)>;

// Which page models each route brings up, in creation order. Page issues add theirs.
// Resident models (dialogs over every page) are brought up once and stay for the whole run.
class PageRegistry {
 public:
  void add(Route route, PageFactory factory) { factories_[route].push_back(std::move(factory)); }
  void add_resident(PageFactory factory) { resident_.push_back(std::move(factory)); }
  const std::vector<PageFactory>& for_route(Route route) const;
  const std::vector<PageFactory>& resident() const { return resident_; }

 private:
  std::map<Route, std::vector<PageFactory>> factories_;
  std::vector<PageFactory> resident_;
};

// Follows the current route: brings up its page models and tears down the previous ones.
class PageHost {
 public:
  PageHost(PageContext& context, const PageRegistry& registry);
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  const std::vector<std::unique_ptr<PageModel>>& current() const { return models_; }
  const std::vector<std::unique_ptr<PageModel>>& resident() const { return resident_; }

 private:
  void sync();
  void tear_down();
  PageContext& context_;
  const PageRegistry& registry_;
  std::uint64_t watch_ = 0;
  std::optional<Route> shown_;
  std::vector<std::unique_ptr<PageModel>> models_;
  std::vector<std::unique_ptr<PageModel>> resident_;
};

}  // namespace kestrune::app
