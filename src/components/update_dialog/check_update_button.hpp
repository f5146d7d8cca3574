#pragma once

#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>

#include "app/page_model.hpp"
#include "async/sleeper.hpp"
#include "components/update_dialog/updater_seam.hpp"

namespace kestrune::components {

struct CheckUpdateButtonDeps {
  std::shared_ptr<Updater> updater;
  std::shared_ptr<async::Sleeper> sleeper;
  // How long "Already up to date" stays before the button offers a check again.
  std::chrono::milliseconds up_to_date_for{3000};
};

// The settings page's update button: its label follows the shared update state, and a click
// runs the manual check, whose outcome opens the update dialog.
class CheckUpdateButton final : public app::PageModel {
 public:
  CheckUpdateButton(app::PageContext& context, CheckUpdateButtonDeps deps);
  ~CheckUpdateButton() override;

  void check();

 private:
  using Alive = std::shared_ptr<bool>;
  void draw();
  asio::awaitable<void> run_check(Alive alive);

  CheckUpdateButtonDeps deps_;
  bool checking_ = false;
  bool showing_up_to_date_ = false;
  std::uint64_t watch_ = 0;
  Alive alive_ = std::make_shared<bool>(true);
};

app::PageFactory check_update_button_page(std::function<CheckUpdateButtonDeps(app::PageContext&)> deps);

}  // namespace kestrune::components
