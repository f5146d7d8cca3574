/*
 * Forwards core calls over the link as requests and turns each answer into the core's own style of
 * result. A failure on the way is kept in failure_, which get_message tells before it asks the
 * helper; a later code answer clears it. Calls on the link run outside mutex_, which guards
 * failure_ alone.
 */
#include "helper_client/helper_core.hpp"

#include "vpn/utf8.hpp"

namespace kestrune::helper_client {
namespace {

std::string refusal_text(const helper::answer::Refusal& refusal) {
  std::string text = "the tunnel helper refused the call: " + std::string(helper::describe(refusal.error));
  if (!refusal.detail.empty()) text += " (" + vpn::utf8_lossy(refusal.detail) + ")";
  return text;
}

}  // namespace

void HelperCore::remember(std::string failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
}

std::int32_t HelperCore::code_call(helper::Request request) {
  auto answer = link_->call(request);
  if (!answer) {
    remember(answer.error());
    return -1;
  }
  if (auto* code = std::get_if<helper::answer::Code>(&*answer)) {
    std::lock_guard lock(mutex_);
    // Cleared for a non-zero code as well: then the core itself failed, and get_message has to
    // fetch the core's own text.
    failure_.reset();
    return code->value;
  }
  if (auto* refusal = std::get_if<helper::answer::Refusal>(&*answer)) {
    remember(refusal_text(*refusal));
  } else {
    remember("the tunnel helper answered out of turn");
  }
  return -1;
}

// The text, null, or nothing when the call failed.
std::optional<std::optional<std::string>> HelperCore::text_call(helper::Call call) {
  auto answer = link_->call(helper::Request{call, {}});
  if (!answer) {
    remember(answer.error());
    return std::nullopt;
  }
  if (auto* text = std::get_if<helper::answer::Text>(&*answer)) {
    // An inner null is an answer too: the helper replied that there is no text.
    if (!text->value) return std::optional<std::string>();
    return std::optional<std::string>(vpn::utf8_lossy(*text->value));
  }
  if (auto* refusal = std::get_if<helper::answer::Refusal>(&*answer)) remember(refusal_text(*refusal));
  return std::nullopt;
}

std::int32_t HelperCore::set_config(const char* document) {
  return code_call(helper::Request{helper::Call::SetConfig, document ? document : ""});
}

std::int32_t HelperCore::start_box() { return code_call(helper::Request{helper::Call::StartBox, {}}); }

std::int32_t HelperCore::stop_box() { return code_call(helper::Request{helper::Call::StopBox, {}}); }

std::string HelperCore::get_message() {
  {
    // The lock must end with this block: text_call may lock the same mutex through `remember`, and
    // std::mutex does not allow that twice in one thread.
    std::lock_guard lock(mutex_);
    if (failure_) return *failure_;
  }
  auto text = text_call(helper::Call::GetMessage);
  if (!text) {
    std::lock_guard lock(mutex_);
    return failure_.value_or(std::string());
  }
  return text->value_or(std::string());
}

std::string HelperCore::get_status() {
  auto text = text_call(helper::Call::GetStatus);
  // A failed call and a null text both read as an empty status.
  if (!text || !*text) return {};
  return **text;
}

std::optional<std::string> HelperCore::get_version() {
  auto text = text_call(helper::Call::GetVersion);
  if (!text) return std::nullopt;
  return *text;
}

}  // namespace kestrune::helper_client
