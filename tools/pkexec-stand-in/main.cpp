// pkexec-stand-in PROGRAM [ARGS...]: does what pkexec does once the authorisation is given, for
// tests that have no polkit: records the caller as PKEXEC_UID, clears the environment, becomes
// root entirely, keeps only descriptors 0 to 2, and runs PROGRAM. It runs nothing but the tunnel
// helper. KESTRUNE_TEST_PKEXEC_ANSWER=no plays a dismissed authorisation (exit code 126), as
// pkexec reports it.
#include <grp.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] != '/') {
    std::fprintf(stderr, "usage: pkexec-stand-in /absolute/program [args...]\n");
    return 127;
  }
  std::string_view program = argv[1];
  if (!program.ends_with("/kestrune-tunnel-helper")) {
    std::fprintf(stderr, "[pkexec stand-in] runs only the tunnel helper\n");
    return 127;
  }
  const uid_t caller = ::getuid();
  if (const char* answer = std::getenv("KESTRUNE_TEST_PKEXEC_ANSWER"); answer && std::string_view(answer) == "no") {
    std::fprintf(stderr, "[pkexec stand-in] authorisation dismissed for uid %u\n", static_cast<unsigned>(caller));
    return 126;
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "[pkexec stand-in] not setuid root\n");
    return 127;
  }
  if (::setgroups(0, nullptr) != 0 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) {
    std::perror("[pkexec stand-in] becoming root");
    return 127;
  }
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  const std::string uid = "PKEXEC_UID=" + std::to_string(caller);
  char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* environment[] = {path, const_cast<char*>(uid.c_str()), nullptr};
  std::fprintf(stderr, "[pkexec stand-in] uid %u authorised to run %s\n", static_cast<unsigned>(caller), argv[1]);
  ::execve(argv[1], argv + 1, environment);
  std::perror("[pkexec stand-in] exec");
  return 127;
}
