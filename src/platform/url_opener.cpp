/*
 * Checks web addresses by their text alone and words the opener's errors; nothing is resolved or
 * launched here.
 */
#include "platform/url_opener.hpp"

#include <algorithm>
#include <cctype>

namespace kestrune::platform {

std::string_view describe(OpenUrlError error) {
  switch (error) {
    case OpenUrlError::NotWebAddress:
      return "not a web address";
    case OpenUrlError::LaunchFailed:
      break;
  }
  return "the browser could not be started";
}

bool is_web_address(std::string_view url) {
  auto rest = url;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else {
    return false;
  }
  if (rest.empty() || rest.front() == '/') return false;
  return std::none_of(url.begin(), url.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and pass as <= 0x20; the cast
    // keeps UTF-8 text from being refused.
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

}  // namespace kestrune::platform
