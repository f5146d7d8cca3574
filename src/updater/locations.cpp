/*
 * Builds the names and addresses an update works with and decides which paths may be used for
 * files. The URL builders take the time as an argument, so equal inputs give equal URLs. An
 * override of the service address is used only if it passes its check, and the build setting is
 * the fallback. The path check works on text alone and follows no links, so code that writes
 * through existing folders needs a separate check for those.
 */
#include "updater/locations.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "build_config.hpp"
#include "url/override_url.hpp"

namespace kestrune::updater {
namespace {

std::string_view trim_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string platform_tag() { return fmt::format("{}_{}", build::os, build::arch); }

std::int64_t unix_time_now() {
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which is raised to 0 to keep a minus sign out
  // of the URLs.
  return std::max<std::int64_t>(seconds, 0);
}

std::string manifest_url(std::string_view update_url, std::string_view tag, std::int64_t unix_time) {
  return fmt::format("{}/manifest.{}.json?t={}", trim_trailing_slashes(update_url), tag, unix_time);
}

// "lib/a.so" becomes "lib/a.so.zst?t=100". Nothing is percent-encoded, so a '?' or '#' in the path
// would change the meaning of the URL.
std::string download_url(std::string_view base_url, std::string_view path, std::int64_t unix_time) {
  return fmt::format("{}?t={}", fmt::format("{}/{}.zst", trim_trailing_slashes(base_url), path), unix_time);
}

std::string resolve_update_url(std::string_view build_url, std::optional<std::string_view> override_url) {
  // An override that is set but empty counts as not set.
  if (!override_url || override_url->empty()) return std::string(build_url);
  auto checked = url::check_override_url(*override_url);
  if (!checked) return std::string(build_url);
  // Returns the text that the check produced, not the raw override.
  return std::move(*checked);
}

// Only the last extension is replaced, so "a.tar.gz" with "bak" gives "a.tar.bak". The dot is
// added if `extension` lacks one, and an empty `extension` just removes the old one.
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension) {
  auto out = path;
  out.replace_extension(extension);
  return out;
}

// Refuses absolute forms first, then walks the components. Installation and journal recovery both
// rely on it before they join a path to the installation folder.
bool is_safe_relative_path(std::string_view path) {
  // System calls end a path at a NUL, so the file opened would differ from the path that was
  // checked.
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  if (path.front() == '/' || path.front() == '\\') return false;
  // Applies on every platform and to any first character, so a file named "a:b" is refused on
  // Linux too.
  if (path.size() >= 2 && path[1] == ':') return false;  // drive letter or drive-relative
  // Both separators count: the same manifest serves the Windows build.
  int depth = 0;
  std::size_t start = 0;
  // The bound includes size() so that an empty part after a final separator is still visited;
  // `start` then becomes size() + 1 and ends the loop. "a//./b" gives the parts "a", "", "." and
  // "b", with a depth of 2.
  while (start <= path.size()) {
    auto end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    // Refused wherever it stands, even in "a/../b", which would stay inside.
    if (part == "..") return false;
    if (!part.empty() && part != ".") ++depth;
    start = end + 1;
  }
  // A depth of 0 means that no real name was found, as in "." or "./.". A trailing separator is
  // refused because it names a folder, not a file.
  return depth > 0 && !path.ends_with('/') && !path.ends_with('\\');
}

// The number is printed whether or not it is known, so 599 gives "599 <unknown status code>".
std::string http_status_text(int code) {
  std::string_view reason;
  // clang-format off
  switch (code) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    // Also taken for 0, the status of an HttpOutcome when no response arrived.
    default: reason = "<unknown status code>"; break;
  }
  // clang-format on
  return fmt::format("{} {}", code, reason);
}

}  // namespace kestrune::updater
