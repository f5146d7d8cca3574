#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>

#include "shell/bridge.hpp"

namespace kestrune::shell {

// One file of the view bundle served by the browser host.
struct StaticFile {
  std::string_view path;  // "/index.html"
  std::string_view mime;
  std::string_view content;
};

enum class HostError { NoRandomness, CannotBind, AlreadyStarted };
std::string_view display_text(HostError error);

struct BrowserHostOptions {
  std::uint16_t port = 0;  // 0: any free port
  std::vector<StaticFile> files;
};

// Serves the view bundle and the bridge on 127.0.0.1 behind a per-run token:
//   GET /?token=T            the bundle ("/" is "/index.html")
//   GET /events?token=T      core → view, Server-Sent Events, one message per data: line
//   POST /cmd?token=T        view → core, the body is the message, the response the reply
// HTTP runs on its own threads; every bridge call is posted to the app thread.
class BrowserHost {
 public:
  BrowserHost(asio::any_io_executor app, BrowserHostOptions options);
  ~BrowserHost();
  BrowserHost(const BrowserHost&) = delete;
  BrowserHost& operator=(const BrowserHost&) = delete;

  // Makes the token and binds the port; requests wait in the backlog until `serve`.
  std::expected<std::uint16_t, HostError> bind();
  // `bridge` must outlive `stop`.
  void serve(Bridge& bridge);
  // Ends every event stream and the server; waits for its threads.
  void stop();

  std::uint16_t port() const;
  const std::string& token() const;
  std::string url() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs `io` as the app thread until SIGINT or SIGTERM, then stops `host` and `io`.
void run_until_interrupted(asio::io_context& io, BrowserHost& host);

}  // namespace kestrune::shell
