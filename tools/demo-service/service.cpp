/*
 * Runs an HTTP server that records POST requests to its installed paths and answers them either
 * normally or with a failure chosen per path. A request is logged first, then checked against the
 * behaviour map, and only if no canned answer applies is its body parsed and handed to the
 * endpoint's handler, which draws on the account book or the server table. Routes are installed
 * during construction, before start() binds the port and launches the listening thread. One mutex
 * guards the behaviours, the slow delay, the request log and console output; it is released before
 * a handler runs, because handlers may print.
 */
#include "service.hpp"

#include <algorithm>
#include <cctype>
#include <functional>

#include <fmt/format.h>
#include <httplib.h>
#include <zlib.h>

#include "servers.hpp"

namespace kestrune::demo {
namespace {

constexpr const char* json_type = "application/json; charset=utf-8";

// `text` in the gzip format at the best compression.
std::string gzip(const std::string& text) {
  // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own. deflateBound
  // needs the initialised stream and gives an upper limit for the output, so a single deflate call
  // with Z_FINISH has room to complete. The input length must fit in uInt, and total_out has to be
  // read before deflateEnd.
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string lower(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

void send_problem(httplib::Response& res, const Problem& problem) {
  nlohmann::json body = {{"type", fmt::format("https://kestrune.example/problems/{}", problem.status)},
                         {"title", problem.title},
                         {"status", problem.status}};
  // An empty detail leaves the member out altogether instead of sending an empty string.
  if (!problem.detail.empty()) body["detail"] = problem.detail;
  res.status = problem.status;
  res.set_content(body.dump(), "application/problem+json");
}

void send_json(httplib::Response& res, const nlohmann::json& body) {
  res.status = 200;
  res.set_content(body.dump(), json_type);
}

// The key each endpoint's "missing keys" answer leaves out.
std::string key_to_drop(const std::string& path) {
  static const std::map<std::string, std::string> keys = {
      {"/api/authentication/password_login", "refresh_token"},
      {"/api/authentication/email_login", "refresh_token"},
      {"/api/authentication/login_refresh", "refresh_token"},
      {"/api/authentication/email_login_send_code", "resend"},
      {"/api/authenticationqrcode/get_uuid", "url"},
      {"/api/authenticationqrcode/get_uuid_status", "status"},
      {"/api/server/server_list", "servers"},
      {"/api/user/profile", "vpn"},
  };
  // A path without an entry yields an empty string.
  auto it = keys.find(path);
  return it == keys.end() ? std::string() : it->second;
}

std::optional<std::string> bearer(const httplib::Request& req) {
  const auto value = req.get_header_value("Authorization");
  // The match is case-sensitive and includes the space, so "Bearer abc" gives "abc" while "bearer
  // abc" gives nothing.
  if (!value.starts_with("Bearer ")) return std::nullopt;
  return value.substr(7);
}

std::optional<std::string> string_field(const nlohmann::json& body, const char* key) {
  // A body that failed to parse arrives as null and ends here as a missing field, just like a
  // number or null stored under the key. An empty string still counts as present.
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

nlohmann::json server_list() {
  nlohmann::json servers = nlohmann::json::array();
  for (const auto& s : demo_servers) {
    // The key port is published twice, as api_port and connect_port, and the probe port as
    // ping_port. These must match what the UDP side binds for the same server, whereas 443 and
    // 1194 are fixed for the whole list.
    servers.push_back({{"id", s.id},
                       {"type", s.type},
                       {"tier", s.tier},
                       {"name", s.name},
                       {"country_code", s.country_code},
                       {"country", s.country},
                       {"region", s.region},
                       {"city", s.city},
                       {"load_percent", s.load_percent},
                       {"domain", fmt::format("{}.servers.kestrune.example", s.id)},
                       {"ip", s.ip},
                       {"port", 443},
                       {"openvpn_port", 1194},
                       {"api_port", s.key_port},
                       {"ping_port", s.probe_port},
                       {"connect_port", s.key_port},
                       {"connection", 0},
                       {"connection_limit", 1000},
                       {"is_customization", false}});
  }
  return {{"servers", servers}};
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  // Stored names were lowered when the request was recorded, so lowering the argument makes the
  // lookup ignore case. If a header was sent several times, which of its values comes back is
  // unspecified; read the multimap itself to see them all.
  auto it = headers.find(lower(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// The parameter is moved away first, so the account book takes its settings from options_. That
// works because options_ is declared before accounts_ and is therefore built earlier; swapping the
// declarations would read an unbuilt member.
DemoService::DemoService(Options options)
    : options_(std::move(options)),
      accounts_(options_.access_lifetime, options_.qr),
      server_(std::make_unique<httplib::Server>()) {
  install_routes();
}

// A std::thread that is still joinable when destroyed terminates the process, and the listening
// thread also uses server_, so it has to end before the members go.
DemoService::~DemoService() { stop(); }

bool DemoService::start() {
  // Both ways of binding end in one number: the port in use, or -1 on failure. Binding happens
  // before the thread starts, so port() and base_url() already hold the real port when start()
  // returns.
  port_ = options_.port == 0 ? server_->bind_to_any_port(options_.host)
                             : (server_->bind_to_port(options_.host, options_.port) ? options_.port : -1);
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // httplib's stop() acts only on a running server, so start() waits for the loop to come up;
  // otherwise an immediate stop() could be lost and its join would hang. The wait is limited to
  // 5000 naps of at least 1 ms, roughly five seconds or more.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void DemoService::stop() {
  // The joinable check makes a second stop(), or one without a successful start(), do nothing. The
  // server must be told to stop before the join, since the thread returns only when listening
  // ends.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string DemoService::base_url() const { return fmt::format("http://{}:{}", options_.host, port_); }

void DemoService::set_behaviour(const std::string& path, Behaviour behaviour) {
  std::lock_guard lock(mutex_);
  // The path must equal a routed path exactly to have an effect. The setting stays until it is
  // replaced or reset, except for Unauthorized401Once, which its first request removes.
  behaviours_[path] = behaviour;
}

void DemoService::set_slow_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  slow_delay_ = delay;
}

void DemoService::reset_behaviours() {
  std::lock_guard lock(mutex_);
  // The slow delay is kept; only the per-path choices go.
  behaviours_.clear();
}

std::vector<RecordedRequest> DemoService::requests() const {
  std::lock_guard lock(mutex_);
  // The copy is made under the lock, so a caller can walk through it while server threads go on
  // appending.
  return requests_;
}

std::size_t DemoService::count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // Requests that got a switched failure count too, because recording comes before the behaviour
  // is applied.
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(), [&](const RecordedRequest& r) { return r.path == path; }));
}

void DemoService::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::optional<Behaviour> DemoService::take_behaviour(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = behaviours_.find(path);
  // Lookup and removal share one lock, so of two simultaneous requests only one can take a single
  // 401; the other finds no entry and is answered normally. A stored Normal is treated like no
  // entry.
  if (it == behaviours_.end() || it->second == Behaviour::Normal) return std::nullopt;
  const auto behaviour = it->second;
  if (behaviour == Behaviour::Unauthorized401Once) behaviours_.erase(it);
  return behaviour;
}

void DemoService::print(const std::string& line) {
  // The mutex is not recursive, so callers must have released it before printing.
  if (!options_.console) return;
  std::lock_guard lock(mutex_);
  *options_.console << line << std::endl;
}

void DemoService::install_routes() {
  using Handler = std::function<void(const httplib::Request&, httplib::Response&, const nlohmann::json&)>;

  // Records the request, applies a switched behaviour, else runs the endpoint's own logic.
  auto route = [this](const std::string& path, Handler handler) {
    // The path and handler are captured by copy because httplib keeps this lambda long after
    // install_routes has returned.
    server_->Post(path, [this, path, handler](const httplib::Request& req, httplib::Response& res) {
      RecordedRequest recorded{path, {}, req.body};
      for (const auto& [name, value] : req.headers) recorded.headers.emplace(lower(name), value);
      {
        // The inner scope frees the mutex before print and take_behaviour, which each lock it
        // again.
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(recorded));
      }
      print(fmt::format("POST {}", path));

      const auto behaviour = take_behaviour(path);
      if (behaviour) {
        switch (*behaviour) {
          case Behaviour::Unauthorized401Once:
          // Both cases answer alike: the one-time entry has already been erased by take_behaviour,
          // so nothing is left to undo here.
          case Behaviour::Unauthorized401Always:
            res.status = 401;
            res.set_content("[]", json_type);
            return;
          case Behaviour::ProblemDetails400:
            send_problem(res, {400, "Bad Request", "Switched to fail by a test."});
            return;
          case Behaviour::ProblemDetails500:
            send_problem(res, {500, "Internal Server Error", "Switched to fail by a test."});
            return;
          case Behaviour::HtmlSuccess:
            res.status = 200;
            res.set_content("<html><body>Down for maintenance</body></html>", "text/html");
            return;
          case Behaviour::MalformedJson:
            res.status = 200;
            res.set_content("{\"servers\": [ {\"id\": 1,", json_type);
            return;
          case Behaviour::Dropped:
            // The response announces 1024 bytes, but the provider fails on its first call without
            // writing any, so the client is left with a body shorter than promised.
            res.set_content_provider(1024, "application/json",
                                     [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
          case Behaviour::Drip:
            // Leading blanks are valid JSON, and each one beats a low-speed limit of 1 byte/s.
            res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
              // sink.done() is not called, so the body has no end and stops only when a write
              // fails, for instance after the client has gone. Until then the request occupies one
              // of the server's worker threads.
              std::this_thread::sleep_for(std::chrono::milliseconds(200));
              return sink.write(" ", 1);
            });
            return;
          case Behaviour::Bomb: {
            // Sent gzip-encoded whatever the client asked for: 64 KiB on the wire.
            static const std::string bomb = gzip(std::string(64 * 1024 * 1024, ' '));
            res.status = 200;
            res.set_header("Content-Encoding", "gzip");
            res.set_content_provider(bomb.size(), "application/json",
                                     [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                       // One call hands over at most 65536 bytes; httplib calls
                                       // again with a higher offset until the announced size is
                                       // reached.
                                       return sink.write(bomb.data() + offset, std::min<std::size_t>(length, 65536));
                                     });
            return;
          }
          case Behaviour::Slow: {
            std::chrono::milliseconds delay;
            {
              // The delay is copied out so that the sleep happens without the mutex; holding it
              // would stall other requests and the setters. Afterwards the break leads on to the
              // normal handler.
              std::lock_guard lock(mutex_);
              delay = slow_delay_;
            }
            std::this_thread::sleep_for(delay);
            break;
          }
          // The real handler has to run first, since the key is removed from its finished answer
          // further down.
          case Behaviour::MissingKeys:
          case Behaviour::Normal:
            break;
        }
      }

      // Parsing with exceptions off marks bad or empty input as discarded, which becomes null for
      // the handler. Endpoints that ignore their body therefore still work with an empty one.
      const auto body = nlohmann::json::parse(req.body, nullptr, false);
      handler(req, res, body.is_discarded() ? nlohmann::json() : body);

      // Error answers pass through unchanged. With a 200 from the server list, {"servers": [...]}
      // becomes {}.
      if (behaviour == Behaviour::MissingKeys && res.status == 200) {
        auto answer = nlohmann::json::parse(res.body, nullptr, false);
        if (answer.is_object()) answer.erase(key_to_drop(path));
        res.set_content(answer.dump(), json_type);
      }
    });
  };

  auto reply = [](httplib::Response& res, const std::expected<nlohmann::json, Problem>& result) {
    if (result) {
      send_json(res, *result);
    } else {
      send_problem(res, result.error());
    }
  };

  // The handlers capture reply by value because they outlive this function. Missing or non-string
  // fields are refused with 400 before the account book is asked.
  route("/api/authentication/password_login", [this, reply](auto&, auto& res, const nlohmann::json& body) {
    const auto username = string_field(body, "username");
    const auto password = string_field(body, "password");
    if (!username || !password) return send_problem(res, {400, "Bad Request", "username and password are required."});
    reply(res, accounts_.password_login(*username, *password));
  });

  route("/api/authentication/email_login_send_code", [this](auto&, auto& res, const nlohmann::json& body) {
    const auto email = string_field(body, "email");
    if (!email) return send_problem(res, {400, "Bad Request", "email is required."});
    auto sent = accounts_.send_email_code(*email);
    if (!sent) return send_problem(res, sent.error());
    // The result is a pair: its first half is the client's JSON answer, its second the code
    // printed here. Without a console this line shows nothing.
    print(fmt::format("E-mail code for {}: {}", *email, sent->second));
    send_json(res, sent->first);
  });

  route("/api/authentication/email_login", [this, reply](auto&, auto& res, const nlohmann::json& body) {
    const auto email = string_field(body, "email");
    const auto code = string_field(body, "code");
    if (!email || !code) return send_problem(res, {400, "Bad Request", "email and code are required."});
    reply(res, accounts_.email_login(*email, *code));
  });

  route("/api/authentication/login_refresh", [this, reply](auto&, auto& res, const nlohmann::json& body) {
    const auto token = string_field(body, "refresh_token");
    if (!token) return send_problem(res, {400, "Bad Request", "refresh_token is required."});
    reply(res, accounts_.refresh(*token));
  });

  route("/api/authentication/logout", [this](const httplib::Request& req, auto& res, const nlohmann::json&) {
    // The answer is 200 with an empty body whether or not a bearer token was sent.
    if (auto token = bearer(req)) accounts_.logout(*token);
    res.status = 200;
  });

  route("/api/authenticationqrcode/get_uuid",
        [this](auto&, auto& res, const nlohmann::json&) { send_json(res, accounts_.new_qr_record()); });

  route("/api/authenticationqrcode/get_uuid_status", [this, reply](auto&, auto& res, const nlohmann::json& body) {
    const auto uuid = string_field(body, "uuid");
    if (!uuid) return send_problem(res, {400, "Bad Request", "uuid is required."});
    reply(res, accounts_.qr_status(*uuid));
  });

  route("/api/server/server_list", [](auto&, auto& res, const nlohmann::json&) { send_json(res, server_list()); });

  route("/api/user/profile", [this](const httplib::Request& req, auto& res, const nlohmann::json&) {
    const auto token = bearer(req);
    // A missing token skips the lookup, so it and an unknown one both end in the same 401 with
    // "[]" that the switched behaviours send.
    const auto account = token ? accounts_.account_for(*token) : std::nullopt;
    if (!account) {
      res.status = 401;
      res.set_content("[]", json_type);
      return;
    }
    send_json(res, accounts_.profile(*account));
  });

  route("/api/user/change_password", [this](const httplib::Request& req, auto& res, const nlohmann::json& body) {
    const auto token = bearer(req);
    const auto account = token ? accounts_.account_for(*token) : std::nullopt;
    // The token is checked before the body, so a request lacking both a valid token and a password
    // gets 401, not 400.
    if (!account) {
      res.status = 401;
      res.set_content("[]", json_type);
      return;
    }
    const auto password = string_field(body, "password");
    if (!password) return send_problem(res, {400, "Bad Request", "password is required."});
    // The current password is passed on as an optional: if it is absent or not a string, the
    // account book receives nothing and decides whether that is acceptable.
    auto changed = accounts_.change_password(account->id, *password, string_field(body, "password_current"));
    if (!changed) return send_problem(res, changed.error());
    res.status = 200;
  });
}

}  // namespace kestrune::demo
