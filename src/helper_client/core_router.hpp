#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "helper_client/tunnel_helper.hpp"
#include "vpn/core_source.hpp"

namespace kestrune::helper_client {

// True when the core document has an inbound of type "tun".
bool has_tun_inbound(std::string_view document);

// The two homes of the core: this process (documents without the TUN inbound, or a process that
// may create TUN devices itself) and the tunnel helper (the TUN inbound without those rights).
class CoreRouter final : public vpn::CoreSource {
 public:
  CoreRouter(bool elevated, std::shared_ptr<TunnelHelper> helper, vpn::CoreLibrarySource in_process);

  std::expected<vpn::CoreLibrary*, vpn::CoreUnavailable> for_document(std::string_view document) override;
  std::expected<vpn::CoreLibrary*, vpn::CoreUnavailable> current() override;

 private:
  std::expected<vpn::CoreLibrary*, vpn::CoreUnavailable> local();

  bool elevated_;
  std::shared_ptr<TunnelHelper> helper_;
  vpn::CoreLibrarySource in_process_;
  std::atomic<bool> on_helper_{false};
};

}  // namespace kestrune::helper_client
