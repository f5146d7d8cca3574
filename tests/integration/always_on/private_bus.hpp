/*
 * Gives the bus tests a dbus-daemon of their own, with python3-dbusmock services on it. PrivateBus
 * starts the daemon and reads its address from a pipe; that address is then used for the test's
 * connections and exported to the mocks. Child owns each spawned process, so destroying the bus
 * ends the mocks and the daemon. Check address() before start_mock, since an empty one means there
 * is no bus to join.
 */
#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrune::testing {

// A child process ended (SIGTERM, then waited for) when this goes.
class Child {
 public:
  Child() = default;
  // argv is taken by value because posix_spawnp wants mutable char pointers, which point into
  // these strings until the call returns. A negative stdout_fd leaves the child's output where the
  // parent's goes.
  explicit Child(std::vector<std::string> argv, int stdout_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // The source is left at -1, so its destructor does not end the process that has just been handed
  // over, for example when mocks_ grows.
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&& other) noexcept {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    return *this;
  }
  ~Child() { stop(); }
  bool running() const { return pid_ > 0; }
  void stop() {
    // Makes a repeated stop harmless and keeps -1 away from kill, where it would signal every
    // process the caller may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Waiting reaps the child, so no zombie is left and the process is gone when stop returns.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A dbus-daemon of the test's own; its address, or empty when it did not start.
class PrivateBus {
 public:
  PrivateBus() {
    int fds[2];
    if (pipe(fds) != 0) return;
    daemon_ = Child({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, fds[1]);
    // With the parent's write end closed, a daemon that exits without printing gives fgets an end
    // of file instead of an endless wait.
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[512] = {};
    if (out && std::fgets(line, sizeof line, out)) address_ = line;
    if (out) std::fclose(out);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
  }
  const std::string& address() const { return address_; }

  // A connection of the test's own, to drive the mocks.
  GDBusConnection* connect() const {
    // The message bus flag makes GIO introduce itself to the daemon, which calls to named services
    // need. The caller owns the connection; it is null on failure.
    return g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  // Starts a python3-dbusmock template on this bus and waits until it owns `name`.
  bool start_mock(const std::string& tmpl, const std::string& name, bool system) {
    const char* variable = system ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS";
    // Set before the spawn, because the mock inherits this environment. It also stays set in the
    // test process.
    setenv(variable, address_.c_str(), 1);
    // The distribution's interpreter, which has the packaged python3-dbusmock.
    std::vector<std::string> argv{"/usr/bin/python3", "-m", "dbusmock"};
    if (system) argv.push_back("--system");
    argv.insert(argv.end(), {"--template", tmpl});
    mocks_.emplace_back(argv);
    auto* bus = connect();
    if (!bus) return false;
    bool owned = false;
    // At most 200 tries with 50 ms between them, so about 10 seconds of waiting before the start
    // counts as failed.
    for (int i = 0; i < 200 && !owned; ++i) {
      auto* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
          g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) {
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
        owned = has != FALSE;
      }
      if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_object_unref(bus);
    return owned;
  }

 private:
  // Members are destroyed in reverse order, so the mocks end before the daemon they are connected
  // to.
  Child daemon_;
  std::string address_;
  std::vector<Child> mocks_;
};

// Calls a method and drops its answer; false when it failed.
inline bool call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
                 GVariant* args, GVariant** reply_out = nullptr) {
  GError* error = nullptr;
  auto* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            5000, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "%s failed: %s\n", method, error ? error->message : "?");
    g_clear_error(&error);
    return false;
  }
  // A caller that passes reply_out takes over the reference and must unref it; on failure the
  // pointer is left as it was.
  if (reply_out)
    *reply_out = reply;
  else
    g_variant_unref(reply);
  return true;
}

}  // namespace kestrune::testing
