#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "app/page_model.hpp"
#include "async/sleeper.hpp"
#include "components/update_dialog/progress_throttle.hpp"
#include "components/update_dialog/updater_seam.hpp"
#include "platform/url_opener.hpp"

namespace kestrune::components {

// An installation the system's package manager owns: the program cannot replace its files, so
// an update on offer sends the user to the download page instead.
struct ManagedInstall {
  std::string download_page;
  platform::UrlOpener* opener = nullptr;
};

struct UpdateDialogDeps {
  std::shared_ptr<Updater> updater;
  std::shared_ptr<async::Sleeper> sleeper;
  // The shortest pause between two drawings of the same file's progress.
  std::chrono::milliseconds redraw_pause{100};
  std::optional<ManagedInstall> managed = std::nullopt;
};

// The modal update dialog over every page: offers an available update, runs it and follows
// its progress, and ends with the restart button or the error. It lives as long as the
// application, so leaving a page never stops an update.
class UpdateDialog final : public app::PageModel {
 public:
  UpdateDialog(app::PageContext& context, UpdateDialogDeps deps);
  ~UpdateDialog() override;

  // Dismisses the dialog when it may be dismissed; otherwise nothing.
  void close();
  // "Update Now": only while an update is on offer and its data is known.
  void start();
  // "Restart Now": only once the update is installed.
  void restart();
  // A managed installation's offer: opens the download page and sets the offer aside.
  void open_download_page();

 private:
  using Alive = std::shared_ptr<bool>;
  void add_commands();
  void on_state();
  void draw();
  void pause_redraws();
  asio::awaitable<void> run_update(Alive alive, updater::UpdateData data);

  UpdateDialogDeps deps_;
  ProgressThrottle throttle_;
  bool pausing_ = false;
  bool held_ = false;
  bool updating_ = false;
  std::uint64_t state_watch_ = 0;
  std::uint64_t language_watch_ = 0;
  Alive alive_ = std::make_shared<bool>(true);
};

// Brought up once with the application, beside every page.
app::PageFactory update_dialog_page(std::function<UpdateDialogDeps(app::PageContext&)> deps);

}  // namespace kestrune::components
