#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "accounts.hpp"

namespace httplib {
class Server;
}

namespace kestrune::demo {

// How one endpoint answers; tests switch these per path.
enum class Behaviour {
  Normal,
  Unauthorized401Once,  // the next request gets 401, later ones are normal again
  Unauthorized401Always,
  ProblemDetails400,
  ProblemDetails500,
  HtmlSuccess,    // 200 with a text/html page
  MalformedJson,  // 200 application/json that does not parse
  MissingKeys,    // 200 with a required key left out
  Slow,           // normal answer after `slow_delay`
  Dropped,        // the connection closes before the body is complete
  Drip,           // 200 JSON whose body arrives a byte every 200 ms, without end
  Bomb,           // 200 JSON of 64 MiB, compressed on the wire when the client accepts it
};

struct RecordedRequest {
  std::string path;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
};

// The stand-in for the vendor's account API, on 127.0.0.1 over plain HTTP.
class DemoService {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    std::chrono::seconds access_lifetime{120};
    QrTiming qr;
    std::ostream* console = nullptr;  // e-mail codes and request lines are printed here
  };

  explicit DemoService(Options options);
  ~DemoService();
  DemoService(const DemoService&) = delete;
  DemoService& operator=(const DemoService&) = delete;

  // Binds and starts serving on a thread of its own; false when the port cannot be bound.
  bool start();
  void stop();
  int port() const { return port_; }
  std::string base_url() const;

  void set_behaviour(const std::string& path, Behaviour behaviour);
  void set_slow_delay(std::chrono::milliseconds delay);
  void reset_behaviours();

  std::vector<RecordedRequest> requests() const;
  std::size_t count(const std::string& path) const;
  void clear_requests();

  AccountBook& accounts() { return accounts_; }

 private:
  void install_routes();
  std::optional<Behaviour> take_behaviour(const std::string& path);
  void print(const std::string& line);

  Options options_;
  AccountBook accounts_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::map<std::string, Behaviour> behaviours_;
  std::chrono::milliseconds slow_delay_{2000};
  std::vector<RecordedRequest> requests_;
};

}  // namespace kestrune::demo
