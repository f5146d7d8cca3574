/*
 * Picks the core for each document: the tunnel helper when the document has a TUN inbound, this
 * process is not elevated and a helper is set, else the core in this process. for_document stores
 * the choice in on_helper_, and current() follows it without choosing again.
 */
#include "helper_client/core_router.hpp"

#include <nlohmann/json.hpp>

namespace kestrune::helper_client {

bool has_tun_inbound(std::string_view document) {
  // With exceptions off, broken JSON gives a discarded value, which is no object, so such a
  // document stays in this process.
  auto json = nlohmann::json::parse(document, nullptr, false);
  if (!json.is_object()) return false;
  auto inbounds = json.find("inbounds");
  if (inbounds == json.end() || !inbounds->is_array()) return false;
  for (const auto& inbound : *inbounds) {
    if (!inbound.is_object()) continue;
    auto type = inbound.find("type");
    if (type != inbound.end() && type->is_string() && type->get<std::string>() == "tun") return true;
  }
  return false;
}

CoreRouter::CoreRouter(bool elevated, std::shared_ptr<TunnelHelper> helper, vpn::CoreLibrarySource in_process)
    : elevated_(elevated), helper_(std::move(helper)), in_process_(std::move(in_process)) {}

std::expected<vpn::CoreLibrary*, vpn::CoreUnavailable> CoreRouter::local() {
  auto core = in_process_();
  if (!core) return std::unexpected(vpn::CoreUnavailable{vpn::CoreUnavailable::Kind::LibraryLoad, core.error()});
  return *core;
}

std::expected<vpn::CoreLibrary*, vpn::CoreUnavailable> CoreRouter::for_document(std::string_view document) {
  if (elevated_ || !helper_ || !has_tun_inbound(document)) {
    on_helper_ = false;
    return local();
  }
  // Set before the helper is asked, so current() stays with the helper even if this call fails.
  // helper_ is not null here, which current() relies on.
  on_helper_ = true;
  return helper_->core();
}

std::expected<vpn::CoreLibrary*, vpn::CoreUnavailable> CoreRouter::current() {
  if (!on_helper_) return local();
  // A helper that stopped is not started again here: only a new document asks for that.
  if (auto* core = helper_->last_core()) return core;
  return std::unexpected(vpn::CoreUnavailable{vpn::CoreUnavailable::Kind::Helper, "the tunnel helper is not running"});
}

}  // namespace kestrune::helper_client
