/*
 * Runs page models in step with the current route. The host watches the store's route and, when it
 * changes, destroys the old page's models and builds the new ones from the registry's factories,
 * while resident models are built once and last as long as the host. A model starts coroutines on
 * the app executor and keeps a cancellation signal for each, and the shared `alive_` flag tells a
 * task that ends late whether the model still exists.
 */
#include "app/page_model.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>

#include "log/log.hpp"

namespace kestrune::app {

PageModel::PageModel(PageContext& context, std::string name) : context_(context), name_(std::move(name)) {}

PageModel::~PageModel() {
  *alive_ = false;
  // The signals stay alive in the tasks' completion handlers until each task ends.
  auto tasks = std::move(tasks_);
  // `alive_` is already false, so a completion handler that runs from here on leaves `tasks_`
  // alone.
  for (auto& [id, signal] : tasks) signal->emit(asio::cancellation_type::all);
  commands_.clear();
  context_.store.remove_page_state(name_);
}

void PageModel::publish(nlohmann::json state) { context_.store.set_page_state(name_, std::move(state)); }

void PageModel::add_command(std::string name, CommandHandler handler) {
  auto registration = context_.commands.add(name, std::move(handler));
  if (!registration) {
    spdlog::error("[Pages] {}: {}", name_, registration.error());
    return;
  }
  commands_.push_back(std::move(*registration));
}

void PageModel::spawn(std::function<asio::awaitable<void>()> task) {
  // Ids only count up, so a task that ends late cannot erase the entry of a newer one.
  auto id = next_task_++;
  auto signal = std::make_shared<asio::cancellation_signal>();
  tasks_.emplace(id, signal);
  asio::co_spawn(context_.app, std::move(task),
                 asio::bind_cancellation_slot(
                     signal->slot(), [this, id, signal, alive = alive_, page = name_](std::exception_ptr error) {
                       // `this` may be gone by now, which is why the flag and the page name are
                       // captured as copies and the flag is tested first.
                       if (*alive) tasks_.erase(id);
                       if (!error) return;
                       try {
                         std::rethrow_exception(error);
                       } catch (const std::system_error& e) {
                         // This is how a cancelled wait ends when its page goes away, so it is not
                         // logged as a failure.
                         if (e.code() == asio::error::operation_aborted) return;
                         spdlog::error("[Pages] {} task failed: {}", page, e.what());
                       } catch (const std::exception& e) {
                         spdlog::error("[Pages] {} task failed: {}", page, e.what());
                       } catch (...) {
                         spdlog::error("[Pages] {} task failed", page);
                       }
                     }));
}

const std::vector<PageFactory>& PageRegistry::for_route(Route route) const {
  // The function returns a reference, so a route without factories needs an empty list that
  // outlives the call.
  static const std::vector<PageFactory> none;
  auto it = factories_.find(route);
  return it == factories_.end() ? none : it->second;
}

PageHost::PageHost(PageContext& context, const PageRegistry& registry) : context_(context), registry_(registry) {
  SliceSet on;
  on.set(static_cast<std::size_t>(Slice::Route));
  // Residents are built before the first `sync`, so they exist before any page model. A factory
  // may return null, which adds no model.
  for (const auto& factory : registry_.resident()) {
    if (auto model = factory(context_)) resident_.push_back(std::move(model));
  }
  watch_ = context_.store.watch(on, [this] { sync(); });
  sync();
}

PageHost::~PageHost() {
  // The watch's callback uses `this`, so it is withdrawn before the models go.
  context_.store.unsubscribe(watch_);
  tear_down();
  while (!resident_.empty()) resident_.pop_back();
}

void PageHost::tear_down() {
  // Newest first, so a later model never outlives one it was built after.
  while (!models_.empty()) models_.pop_back();
}

void PageHost::sync() {
  auto route = context_.store.route();
  // `shown_` is empty at first, so the first call always builds; later, a notification without a
  // change of route keeps the models and their state.
  if (shown_ == route) return;
  tear_down();
  // Recorded before the factories run, so a nested call for the same route returns above instead
  // of building the models twice.
  shown_ = route;
  for (const auto& factory : registry_.for_route(route)) {
    if (auto model = factory(context_)) models_.push_back(std::move(model));
  }
}

}  // namespace kestrune::app
