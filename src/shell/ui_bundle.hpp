#pragma once

#include <span>
#include <string_view>

namespace kestrune::shell {

// One file of the view bundle compiled into the program; both hosts serve these.
struct BundleFile {
  std::string_view path;  // "/index.html", "/app.ico"
  std::string_view mime;
  std::string_view content;
};

// Every bundled file; "/index.html" carries the script and the stylesheet sections inline.
std::span<const BundleFile> ui_bundle();

// The content of the file at `path` among `files`; empty when there is none.
inline std::string_view bundle_file(std::span<const BundleFile> files, std::string_view path) {
  for (const auto& f : files) {
    if (f.path == path) return f.content;
  }
  return {};
}

}  // namespace kestrune::shell
