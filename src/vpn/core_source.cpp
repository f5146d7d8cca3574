/*
 * Adapts a plain function that yields a core to the CoreSource interface, ignoring the document.
 */
#include "vpn/core_source.hpp"

namespace kestrune::vpn {
namespace {

class SingleCore final : public CoreSource {
 public:
  explicit SingleCore(CoreLibrarySource source) : source_(std::move(source)) {}
  std::expected<CoreLibrary*, CoreUnavailable> for_document(std::string_view) override { return current(); }
  std::expected<CoreLibrary*, CoreUnavailable> current() override {
    // Asked again on every call, so the function must keep returning the same pointer for single()
    // to be true.
    auto core = source_();
    if (!core) return std::unexpected(CoreUnavailable{CoreUnavailable::Kind::LibraryLoad, core.error()});
    return *core;
  }
  bool single() const override { return true; }

 private:
  CoreLibrarySource source_;
};

}  // namespace

std::shared_ptr<CoreSource> single_core(CoreLibrarySource source) {
  return std::make_shared<SingleCore>(std::move(source));
}

}  // namespace kestrune::vpn
