/*
 * Runs one subcommand against the client behind the control socket and turns the outcome into
 * output and an exit code. run parses the arguments, answers usage errors and help itself, and
 * otherwise hands over to Command. Command sends one request, may start a client and send it
 * again, then picks a done overload by the type of the reply. A single deadline, set at the
 * beginning, covers all of these steps. With --json, failures met by Command print an object on
 * stdout as well as the message on stderr.
 */
#include "cli/cli.hpp"

#include <cstdio>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/cli_args.hpp"
#include "cli/cli_output.hpp"
#include "cli/cli_texts.hpp"
#include "cli/control_client.hpp"
#include "cli/launcher.hpp"
#include "i18n/resolve.hpp"

namespace kestrune::cli {
namespace {

using control::Verb;
using Clock = std::chrono::steady_clock;

Text help_text(Verb verb) {
  switch (verb) {
    case Verb::Status:
      return Text::help_status;
    case Verb::Connect:
      return Text::help_connect;
    case Verb::Disconnect:
      return Text::help_disconnect;
    case Verb::Servers:
      return Text::help_servers;
    case Verb::Show:
      return Text::help_show;
    case Verb::Quit:
      return Text::help_quit;
  }
  // Reached only by a value outside the enumerators. Leaving out a default lets the compiler warn
  // when a new verb has no case.
  return Text::help_status;
}

void print_out(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void print_err(const std::string& text) { std::fputs(text.c_str(), stderr); }

// Failures of this side, in the same shape as the client's own.
nlohmann::json local_error(std::string_view code, std::string message) {
  return {
      {"error",
       {{"code", code}, {"message", std::move(message)}, {"candidates", nlohmann::json::array()}, {"plan", nullptr}}}};
}

class Command {
 public:
  Command(Invocation invocation, i18n::Language language) : invocation_(std::move(invocation)), language_(language) {}

  int run() {
    auto socket = control_socket();
    // Fixed before the first exchange and never extended. A connect with --start and no --timeout
    // has 60 seconds in all; if the client needs 8 to come up, 52 remain for the connection.
    const auto deadline = Clock::now() + wait_limit(invocation_);
    control::Request request{invocation_.verb, invocation_.server, invocation_.names};
    // Having no socket path is treated as having no client, so both cases share one message and
    // exit code.
    auto reply =
        socket
            ? exchange(*socket, request, deadline)
            : std::expected<control::Reply, ClientFailure>(std::unexpected(ClientFailure{ClientError::NoClient, {}}));
    // Only NoClient leads to a start. After any other failure a client may be there and may have
    // received the request.
    if (!reply && reply.error().error == ClientError::NoClient && invocation_.start && socket) {
      // exit_done here means the client answers and the request can be repeated; any other code
      // has already been reported by start_client.
      if (auto started = start_client(*socket, deadline); started != exit_done) return started;
      reply = exchange(*socket, request, deadline);
    }
    if (!reply) return client_failure(reply.error());
    // A refusal by the client arrives as a normal reply, so it is handled apart from transport
    // failures and before the visit.
    if (auto* failure = std::get_if<control::Failure>(&*reply)) {
      if (invocation_.json) print_out(nlohmann::json{{"error", control::to_json(*failure)}}.dump() + "\n");
      print_err(render_failure(*failure, language_));
      return exit_failed;
    }
    // Dereferencing socket is valid here, because without a path reply holds an error and the
    // method has returned.
    return std::visit([&](const auto& result) { return done(result, *socket, deadline); }, *reply);
  }

 private:
  std::string tr(Text key) const { return std::string(text(key, language_)); }

  template <typename... Args>
  std::string trf(Text key, Args&&... args) const {
    // The format string depends on the language, so fmt checks it at run time: a translation whose
    // placeholders do not fit the arguments throws instead of failing the build.
    return fmt::format(fmt::runtime(text(key, language_)), std::forward<Args>(args)...);
  }

  int client_failure(const ClientFailure& failure) {
    std::string code, message;
    int exit_code = exit_failed;
    switch (failure.error) {
      case ClientError::NoClient:
        code = "no_client";
        message = tr(Text::no_client);
        // Only connect accepts --start, so the hint is limited to that verb.
        if (invocation_.verb == Verb::Connect) message += "\n" + tr(Text::start_hint);
        // The one failure here with its own exit code, which lets scripts tell a missing client
        // from a failed command.
        exit_code = exit_no_client;
        break;
      case ClientError::TimedOut:
        code = "timed_out";
        message = trf(Text::timed_out, wait_limit(invocation_).count());
        break;
      case ClientError::Lost:
        code = "lost";
        message = trf(Text::lost_client, failure.detail);
        break;
      case ClientError::Unreadable:
        code = "unreadable";
        message = tr(Text::unreadable_reply);
        break;
    }
    if (invocation_.json) print_out(local_error(code, message).dump() + "\n");
    print_err(message + "\n");
    return exit_code;
  }

  // Starts a client and waits until it answers on the socket.
  int start_client(const std::filesystem::path& socket, Deadline deadline) {
    auto pid = launch_client(start_arguments(display_available()));
    if (!pid) return local_failure("start_failed", trf(Text::start_failed, pid.error()));
    for (;;) {
      // Status serves as the probe. Any decoded reply counts, even a Failure, since it shows that
      // somebody answers on the socket.
      auto status = exchange(socket, control::Request{Verb::Status, std::nullopt, false}, deadline);
      if (status) return exit_done;
      // NoClient only means that the client is not listening yet; other errors would not be cured
      // by more polling.
      if (status.error().error != ClientError::NoClient) return client_failure(status.error());
      // Checked after the probe, so a process that has ended is noticed within one round instead
      // of at the deadline. The error value is its exit code.
      if (auto running = still_running(*pid); !running) {
        return local_failure("start_failed", trf(Text::start_failed, fmt::format("exit code {}", running.error())));
      }
      if (Clock::now() >= deadline) return local_failure("start_failed", tr(Text::start_silent));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  int local_failure(std::string_view code, const std::string& message) {
    if (invocation_.json) print_out(local_error(code, message).dump() + "\n");
    print_err(message + "\n");
    return exit_failed;
  }

  int done(const control::Status& status, const std::filesystem::path&, Deadline) {
    print_out(invocation_.json ? control::to_json(status).dump() + "\n" : render_status(status, language_));
    return exit_done;
  }

  int done(const control::ServerList& list, const std::filesystem::path&, Deadline) {
    if (invocation_.json) {
      print_out(control::to_json(list).dump() + "\n");
    } else if (invocation_.names) {
      std::string names;
      for (const auto& server : list.servers) names += server.name + "\n";
      print_out(names);
    } else {
      print_out(render_servers(list, language_));
    }
    return exit_done;
  }

  int done(const control::Shown& shown, const std::filesystem::path&, Deadline) {
    if (invocation_.json) {
      print_out(control::to_json(shown).dump() + "\n");
    } else {
      print_out((shown.url ? trf(Text::shown_url, *shown.url) : tr(Text::shown_window)) + "\n");
    }
    return exit_done;
  }

  // The reply alone does not finish the command: success is printed only once the socket is gone,
  // so a following command does not meet the client that is ending. Running out of time is
  // reported as TimedOut.
  int done(const control::Ended&, const std::filesystem::path& socket, Deadline deadline) {
    if (!wait_until_gone(socket, deadline)) return client_failure(ClientFailure{ClientError::TimedOut, {}});
    print_out(invocation_.json ? std::string("{}\n") : tr(Text::ended) + "\n");
    return exit_done;
  }

  // run returns before the visit for a Failure; std::visit still needs an overload for every
  // alternative in order to compile.
  int done(const control::Failure&, const std::filesystem::path&, Deadline) { return exit_failed; }

  Invocation invocation_;
  i18n::Language language_;
};

}  // namespace

bool is_subcommand(std::string_view word) { return subcommand(word).has_value(); }

int run(int argc, char** argv) {
  auto language = i18n::resolve_language(i18n::Language::System);
  auto verb = argc > 1 ? subcommand(argv[1]) : std::nullopt;
  if (!verb) return exit_usage;
  // argv + 2 is in range because a found verb implies argc > 1; with no further arguments the
  // vector is empty.
  std::vector<std::string_view> args(argv + 2, argv + argc);
  auto invocation = parse_invocation(*verb, args);
  auto name = control::verb_name(*verb);
  if (!invocation) {
    const auto& error = invocation.error();
    auto message = error.detail.empty() ? std::string(text(error.text, language))
                                        : fmt::format(fmt::runtime(text(error.text, language)), error.detail);
    print_err(fmt::format("kestrune {}: {}\n{}\n", name, message,
                          fmt::format(fmt::runtime(text(Text::see_help, language)), name)));
    return exit_usage;
  }
  // Parsing comes first, so an unknown option next to --help is still a usage error. Help needs no
  // running client.
  if (invocation->help) {
    print_out(fmt::format("{}\n{}\n", text(help_text(*verb), language), text(Text::help_common, language)));
    return exit_done;
  }
  return Command(std::move(*invocation), language).run();
}

}  // namespace kestrune::cli
