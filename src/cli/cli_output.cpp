/*
 * Turns control replies into the text shown in a terminal, with wording taken from the language
 * table. Status becomes labelled lines, the server list an aligned table and a failure one or two
 * lines. The table is measured in terminal columns rather than bytes, so names in Chinese,
 * Japanese or Korean still line up. Nothing is printed here: each render function returns a string
 * ending in a newline.
 */
#include "cli/cli_output.hpp"

#include "i18n/quantities.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace kestrune::cli {
namespace {

using control::FailureCode;
using control::TunnelState;

std::string tr(Text key, i18n::Language language) { return std::string(text(key, language)); }

template <typename... Args>
std::string trf(Text key, i18n::Language language, Args&&... args) {
  // The pattern is known only at run time, so each translation must keep placeholders that fit the
  // arguments of its callers.
  return fmt::format(fmt::runtime(text(key, language)), std::forward<Args>(args)...);
}

Text state_text(TunnelState state) {
  switch (state) {
    case TunnelState::Connecting:
      return Text::state_connecting;
    case TunnelState::Connected:
      return Text::state_connected;
    case TunnelState::Disconnecting:
      return Text::state_disconnecting;
    case TunnelState::Error:
      return Text::state_error;
    case TunnelState::Disconnected:
      return Text::state_disconnected;
  }
  return Text::state_disconnected;
}

// Terminal columns of a UTF-8 text: wide East Asian characters take two.
std::size_t columns(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xE4 is below 0xF0 and starts three bytes.
    std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    // The shift keeps just the payload bits of the lead byte. For "中" (E4 B8 AD), 0xE4 & 0x0F is
    // 4, and adding six bits from each following byte gives 0x4E2D, which counts as two columns.
    char32_t code = length == 1 ? byte : byte & (0x7F >> length);
    // The second condition keeps a sequence cut off at the end of the text from reading past it.
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // Everything below 0x1100 takes one column, and everything from 0x1F300 up, which includes
    // most emoji, takes two.
    width += (code >= 0x1100 &&
              (code <= 0x115F || (code >= 0x2E80 && code <= 0xA4CF) || (code >= 0xAC00 && code <= 0xD7A3) ||
               (code >= 0xF900 && code <= 0xFAFF) || (code >= 0xFE30 && code <= 0xFE4F) ||
               (code >= 0xFF00 && code <= 0xFF60) || (code >= 0xFFE0 && code <= 0xFFE6) || code >= 0x1F300))
                 ? 2
                 : 1;
    i += length;
  }
  return width;
}

std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  // The comparison comes first because the unsigned difference would wrap around for a text wider
  // than the column. Padding "中" to 8 appends 6 spaces, although it has 3 bytes.
  out.append(width > columns(text) ? width - columns(text) : 0, ' ');
  return out;
}

}  // namespace

std::string_view plan_text(std::uint64_t plan, i18n::Language language) {
  switch (plan) {
    case 2:
      return text(Text::plan_basic, language);
    case 3:
      return text(Text::plan_plus, language);
    case 4:
      return text(Text::plan_ultimate, language);
    // Covers level 1 and also any unknown level, including the 0 that render_failure passes when
    // the reply names no plan.
    default:
      return text(Text::plan_free, language);
  }
}

std::string render_status(const control::Status& s, i18n::Language language) {
  std::string out;
  if (!s.signed_in) {
    out += tr(Text::signed_out, language);
  } else if (s.user && !s.user->empty()) {
    out += trf(Text::signed_in_as, language, *s.user);
  } else {
    out += tr(Text::signed_in, language);
  }
  out += "\n";
  auto tunnel = tr(state_text(s.state), language);
  // This is the server in use, whereas the label_server line below shows the selected one; the two
  // may differ.
  if (s.state == TunnelState::Connected && s.server) tunnel += " — " + *s.server;
  if (s.state == TunnelState::Error && s.error) tunnel += " — " + *s.error;
  out += fmt::format("{}: {}\n", text(Text::label_tunnel, language), tunnel);
  out +=
      fmt::format("{}: {}\n", text(Text::label_server, language), s.selected ? *s.selected : tr(Text::none, language));
  out += fmt::format("{}: {}\n", text(Text::label_mode, language),
                     text(s.mode == control::RoutingMode::Global ? Text::mode_global : Text::mode_smart, language));
  // Both proxies can be on at once and are then joined with " + "; with neither, the line says
  // none.
  std::vector<std::string> proxies;
  if (s.proxy.tun) proxies.push_back(tr(Text::proxy_tun, language));
  if (s.proxy.mixed) proxies.push_back(trf(Text::proxy_mixed, language, s.proxy.mixed_port));
  out += fmt::format("{}: {}\n", text(Text::label_proxy, language),
                     proxies.empty() ? tr(Text::none, language) : fmt::format("{}", fmt::join(proxies, " + ")));
  // The traffic line, with its connection count, is left out in every other tunnel state.
  if (s.state == TunnelState::Connected) {
    out += fmt::format("{}: {}\n", text(Text::label_traffic, language),
                       trf(Text::traffic_line, language, i18n::format_bytes(s.traffic.upload),
                           i18n::format_bytes(s.traffic.download), s.traffic.connections));
  }
  return out;
}

std::string render_servers(const control::ServerList& list, i18n::Language language) {
  if (list.servers.empty()) return tr(Text::no_list, language) + "\n";
  struct Row {
    std::string mark, name, city, latency, plan;
  };
  // The headings are the first row, so they take part in the width calculation and translated
  // headings cannot break the alignment.
  std::vector<Row> rows{{"", tr(Text::column_name, language), tr(Text::column_city, language),
                         tr(Text::column_latency, language), tr(Text::column_plan, language)}};
  for (const auto& e : list.servers) {
    // A measured latency wins over the timeout flag; with neither, the test counts as still
    // running.
    std::string latency = e.latency_ms  ? fmt::format("{} ms", *e.latency_ms)
                          : e.timed_out ? tr(Text::latency_timeout, language)
                                        : tr(Text::latency_testing, language);
    std::string plan(plan_text(e.tier, language));
    if (e.locked) plan += " (" + tr(Text::locked, language) + ")";
    rows.push_back({e.selected ? "*" : "", e.name, e.city.value_or("-"), std::move(latency), std::move(plan)});
  }
  // Only these three columns need a width: the mark is one character and the plan comes last, so
  // it is not padded.
  std::size_t name_width = 0, city_width = 0, latency_width = 0;
  for (const auto& r : rows) {
    name_width = std::max(name_width, columns(r.name));
    city_width = std::max(city_width, columns(r.city));
    latency_width = std::max(latency_width, columns(r.latency));
  }
  std::string out;
  for (const auto& r : rows) {
    // An empty mark becomes a space, which keeps unselected rows and the heading level with the
    // row marked "*".
    auto line = fmt::format("{} {}  {}  {}  {}", r.mark.empty() ? " " : r.mark, padded(r.name, name_width),
                            padded(r.city, city_width), padded(r.latency, latency_width), r.plan);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

std::string render_failure(const control::Failure& f, i18n::Language language) {
  switch (f.code) {
    case FailureCode::NotSignedIn:
      return tr(Text::not_signed_in, language) + "\n";
    // Suggests close names when the reply has some, and otherwise points to the server list.
    case FailureCode::UnknownServer: {
      auto out = trf(Text::unknown_server, language, f.message) + "\n";
      if (f.candidates.empty()) return out + tr(Text::list_hint, language) + "\n";
      return out + trf(Text::close_names, language, fmt::join(f.candidates, ", ")) + "\n";
    }
    case FailureCode::ServerLocked:
      // Without a plan in the reply the text names the free plan.
      return trf(Text::server_locked, language, f.message, plan_text(f.plan.value_or(0), language)) + "\n";
    case FailureCode::NoServer:
      return tr(Text::no_server, language) + "\n";
    case FailureCode::ConnectFailed:
      return trf(Text::connect_failed, language, f.message) + "\n";
    case FailureCode::ListUnavailable:
      return trf(Text::list_unavailable, language, f.message) + "\n";
    case FailureCode::TimedOut:
      return tr(Text::client_gave_up, language) + "\n";
    case FailureCode::BadRequest:
      return trf(Text::refused, language, f.message) + "\n";
    case FailureCode::Failed:
      // Leaves the switch for the general wording below, which also serves a code outside the
      // enumerators.
      break;
  }
  return (f.message.empty() ? tr(Text::failed_plain, language) : trf(Text::failed, language, f.message)) + "\n";
}

}  // namespace kestrune::cli
