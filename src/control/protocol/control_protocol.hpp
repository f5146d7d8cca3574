#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

// The control socket's messages: one JSON object per line each way. The command line sends
// one request and reads one reply:
//   {"v":1,"cmd":"connect","server":"Singapore 1"}
//   {"ok":true,"result":{...}}  or  {"ok":false,"error":{"code":"...","message":"...","candidates":[...],"plan":null}}
// A second start's knock is the bare line "activate", taken as "show".
namespace kestrune::control {

inline constexpr int protocol_version = 1;
inline constexpr std::size_t max_line_bytes = 64 * 1024;
inline constexpr std::size_t max_server_argument_bytes = 256;

enum class Verb { Status, Connect, Disconnect, Servers, Show, Quit };
std::string_view verb_name(Verb verb);
std::optional<Verb> verb_from_name(std::string_view name);

struct Request {
  Verb verb = Verb::Status;
  std::optional<std::string> server;  // connect: a server's name or id; absent: the selected one
  bool known_only = false;            // servers: the list the client has, without loading one
  bool operator==(const Request&) const = default;
};

enum class RequestError { Malformed, UnsupportedVersion, UnknownCommand, InvalidArguments };
std::string_view describe(RequestError error);

std::expected<Request, RequestError> decode_request(std::string_view line);
// One line, '\n' included.
std::string encode_request(const Request& request);

// What the running client reports.
enum class TunnelState { Disconnected, Connecting, Connected, Disconnecting, Error };
enum class RoutingMode { Smart, Global };

struct ProxySetting {
  bool tun = false;
  bool mixed = false;
  std::uint16_t mixed_port = 0;
  bool operator==(const ProxySetting&) const = default;
};

struct Traffic {
  std::int64_t upload = 0;
  std::int64_t download = 0;
  std::uint32_t connections = 0;
  bool operator==(const Traffic&) const = default;
};

struct Status {
  bool signed_in = false;
  std::optional<std::string> user;  // absent until the profile has been read
  TunnelState state = TunnelState::Disconnected;
  std::optional<std::string> server;    // the server of the tunnel while connected
  std::optional<std::string> selected;  // the server a connect would use
  std::optional<std::string> error;     // the error state's text
  RoutingMode mode = RoutingMode::Smart;
  ProxySetting proxy;
  Traffic traffic;
  bool operator==(const Status&) const = default;
};

struct ServerEntry {
  std::string name;
  std::optional<std::int64_t> id;
  std::optional<std::string> city;
  std::optional<std::string> country;
  std::optional<std::uint64_t> latency_ms;  // a measurement
  bool timed_out = false;
  std::uint64_t tier = 0;  // the plan the server needs; 0 without one
  bool locked = false;
  bool selected = false;
  bool operator==(const ServerEntry&) const = default;
};

struct ServerList {
  std::vector<ServerEntry> servers;
  bool operator==(const ServerList&) const = default;
};

struct Shown {
  std::optional<std::string> url;  // the browser mode's address; a window has none
  bool operator==(const Shown&) const = default;
};

struct Ended {
  bool operator==(const Ended&) const = default;
};

enum class FailureCode {
  BadRequest,
  NotSignedIn,
  UnknownServer,
  ServerLocked,
  NoServer,
  ConnectFailed,
  Failed,
  ListUnavailable,
  TimedOut,
};
std::string_view failure_code_name(FailureCode code);
std::optional<FailureCode> failure_code_from_name(std::string_view name);

struct Failure {
  FailureCode code = FailureCode::Failed;
  std::string message;                  // the running client's own text, in its language
  std::vector<std::string> candidates;  // UnknownServer: the close names
  std::optional<std::uint64_t> plan;    // ServerLocked: the plan the server needs
  bool operator==(const Failure&) const = default;
};

using Reply = std::variant<Status, ServerList, Shown, Ended, Failure>;

// Which result a request's reply carries.
enum class ResultKind { Status, ServerList, Shown, Ended };
ResultKind result_kind(Verb verb);

enum class ReplyError { Malformed, WrongResult };
std::expected<Reply, ReplyError> decode_reply(std::string_view line, Verb verb);
std::string encode_reply(const Reply& reply);

// The documented shapes, also what `--json` prints.
nlohmann::json to_json(const Status& status);
nlohmann::json to_json(const ServerList& list);
nlohmann::json to_json(const Shown& shown);
nlohmann::json to_json(const Failure& failure);

std::string_view tunnel_state_name(TunnelState state);

}  // namespace kestrune::control
