#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vpn/core_library.hpp"

namespace kestrune::vpn {

// Why no core could serve a call.
struct CoreUnavailable {
  enum class Kind {
    LibraryLoad,  // the library did not load (here or in the helper)
    Helper,       // the privileged helper could not be started or reached
  };
  Kind kind = Kind::LibraryLoad;
  std::string message;
};

// Where the core lives: in this process, or in the tunnel helper for documents that need rights
// this process lacks. Calls block; callers run them on the worker pool.
class CoreSource {
 public:
  virtual ~CoreSource() = default;
  // The core that takes `document`; the following calls go to the same core.
  virtual std::expected<CoreLibrary*, CoreUnavailable> for_document(std::string_view document) = 0;
  // The core of the last document (this process's before any).
  virtual std::expected<CoreLibrary*, CoreUnavailable> current() = 0;
  // True when every call goes to one core for the whole run, so a running core stays the same.
  virtual bool single() const { return false; }
};

// Where the manager gets a single core from; the default is the process-wide binding.
using CoreLibrarySource = std::function<std::expected<CoreLibrary*, std::string>()>;

// One core for every document.
std::shared_ptr<CoreSource> single_core(CoreLibrarySource source);

}  // namespace kestrune::vpn
