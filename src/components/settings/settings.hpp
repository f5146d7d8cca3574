#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "app/page_model.hpp"
#include "components/settings/settings_api.hpp"
#include "platform/autostart.hpp"
#include "platform/dialogs.hpp"
#include "platform/elevation.hpp"
#include "storage/storage_data.hpp"
#include "vpn/core_library.hpp"

namespace kestrune::components {

struct SettingsDeps {
  std::shared_ptr<SettingsApi> api;
  platform::Elevation* elevation = nullptr;
  platform::Dialogs* dialogs = nullptr;
  // The tunnel core (loaded at the first call); blocking, called on the pool.
  std::function<std::expected<vpn::CoreLibrary*, std::string>()> core;
  // Ends this process once an elevated copy has been started (where elevation restarts).
  std::function<void()> exit_process;
  // The session's autostart entry; without it the "Launch at Login" switch is disabled.
  std::shared_ptr<platform::Autostart> autostart = nullptr;
};

// The settings page: proxy and connection modes (with the permission prompt where the choice
// needs administrator rights), language, About rows and logout. Every change shows at once and
// is stored at once; the theme is the frame's own command.
class Settings final : public app::PageModel {
 public:
  Settings(app::PageContext& context, SettingsDeps deps);
  ~Settings() override;

  const std::string& port_text() const { return port_text_; }

  void toggle_system_proxy();
  void toggle_local_proxy();
  void edit_port(std::string text);
  void set_connection_mode(storage::ConnectionMode mode);
  void set_language(storage::Language language);
  void logout();
  void set_launch_at_login(bool enabled);

 private:
  using Alive = std::shared_ptr<bool>;
  void add_commands();
  void sync();
  void store_proxy_mode(storage::ProxyMode mode);
  void save_later();
  // Asks for administrator rights on the pool; true for Yes.
  asio::awaitable<bool> ask_elevation();
  // Unlocks the switches once the question (and an authorisation after it) is over.
  void end_prompt(const Alive& alive);
  // True where the rights come from the tunnel helper and this process goes on (Linux).
  bool keeps_running() const;
  // Authorises the tunnel helper on the pool; a failure is shown to the user. True on success.
  asio::awaitable<bool> authorise_helper(Alive alive);
  asio::awaitable<void> save_and_restart();
  asio::awaitable<void> system_proxy_task(Alive alive, storage::ProxyMode previous, storage::ProxyMode next);
  asio::awaitable<void> connection_mode_task(Alive alive, storage::ConnectionMode previous);
  asio::awaitable<void> logout_task();
  asio::awaitable<void> launch_at_login_task(Alive alive, bool enabled);

  SettingsDeps deps_;
  std::string port_text_;
  std::optional<std::string> core_version_;
  bool prompting_ = false;
  bool logging_out_ = false;
  bool launch_at_login_ = false;
  bool writing_autostart_ = false;
  std::uint64_t watch_ = 0;  // profile and proxy mode
  Alive alive_ = std::make_shared<bool>(true);
};

// "System", "En", "ZhCN", "ZhTW", "Ja", "Ko"; any other value is `System`.
storage::Language language_from_option(std::string_view value);

// The factory the router uses for "/settings".
app::PageFactory settings_page(std::function<SettingsDeps(app::PageContext&)> deps);

}  // namespace kestrune::components
