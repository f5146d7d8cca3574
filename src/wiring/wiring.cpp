#include "wiring/wiring.hpp"

#include <cstdlib>
#include <memory>

#include "api/base_url.hpp"
#include "api/client.hpp"
#include "app/storage_settings.hpp"
#include "build_config.hpp"
#include "components/login/login.hpp"
#include "components/login/login_api.hpp"
#include "i18n/resolve.hpp"
#include "updater/update_manager.hpp"
#include "vpn/connection.hpp"

namespace kestrune::wiring {

app::ServiceBuilders service_builders(asio::any_io_executor pool) {
  return {
      .api_client =
          [pool](app::Settings& settings) -> std::shared_ptr<api::ApiClient> {
            auto* stored = dynamic_cast<app::StorageSettings*>(&settings);
            if (stored == nullptr) return nullptr;
            api::ApiClient::Options options{
                .pool = pool,
                .transport = {},
                .resolve_language = [](i18n::Language language) { return i18n::resolve_language(language); },
                .base_path = {},
            };
            return std::make_shared<api::ApiClient>(api::ApiClient::create(stored->storage(), std::move(options)));
          },
      .vpn_manager = [pool] { return std::make_shared<vpn::VpnManager>(pool); },
      .update_manager = [pool] { return updater::UpdateManager::create(updater::configured_update_url(), pool); },
  };
}

std::string web_base_url() {
  if (const char* value = std::getenv("KESTRUNE_WEB_BASE")) {
    if (auto checked = api::check_base_url(value)) return *checked;
  }
  return std::string(build::web_base_url);
}

app::PageRegistry page_registry(platform::UrlOpener& opener) {
  app::PageRegistry pages;
  auto sleeper = std::make_shared<components::SteadySleeper>();
  pages.add(app::Route::LoginPage,
            components::login_page([sleeper, &opener, url = web_base_url() + "/login"](app::PageContext& context) {
              // The one client of the run, so a sign-in's tokens reach every later call.
              auto api = std::make_shared<components::ClientLoginApi>(*context.services.api_client);
              return components::LoginDeps{api, sleeper, &opener, url};
            }));
  return pages;
}

}  // namespace kestrune::wiring
