#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "helper_client/helper_link.hpp"
#include "vpn/core_library.hpp"

namespace kestrune::helper_client {

// The tunnel core in a running helper, behind the same six calls as the core in this process.
// A helper that stopped or refused fails each call as the core would: a non-zero result, the
// reason as the message, and no status.
class HelperCore final : public vpn::CoreLibrary {
 public:
  explicit HelperCore(std::shared_ptr<HelperLink> link) : link_(std::move(link)) {}

  std::int32_t set_config(const char* document) override;
  std::int32_t start_box() override;
  std::int32_t stop_box() override;
  std::string get_message() override;
  std::string get_status() override;
  std::optional<std::string> get_version() override;

  bool alive() const { return link_->alive(); }
  pid_t pid() const { return link_->pid(); }
  const std::optional<std::string>& load_error() const { return link_->load_error(); }

 private:
  std::int32_t code_call(helper::Request request);
  std::optional<std::optional<std::string>> text_call(helper::Call call);
  void remember(std::string failure);

  std::shared_ptr<HelperLink> link_;
  std::mutex mutex_;
  // Why the last call failed on the way, told by the next `get_message`.
  std::optional<std::string> failure_;
};

}  // namespace kestrune::helper_client
