#include <windows.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/dynamic_library.hpp"
#include "platform/updater_platform.hpp"
#include "platform/windows/wide.hpp"

namespace kestrune::platform {
namespace {

using windows::last_error_text;

constexpr std::wstring_view replaced_infix = L".old-";

std::expected<std::filesystem::path, std::string> module_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::unexpected(last_error_text());
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::wstring_view infix) {
  static std::random_device random;
  return std::filesystem::path(path.native() + std::wstring(infix) + std::to_wstring(random() % 1000000));
}

// Executables an earlier run moved aside; each goes once its process has ended (until then
// Windows keeps it open and the deletion fails harmlessly).
void remove_replaced(const std::filesystem::path& executable) {
  const std::wstring prefix = executable.filename().native() + std::wstring(replaced_infix);
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(executable.parent_path(), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().native().starts_with(prefix)) DeleteFileW(it->path().c_str());
  }
}

// A running executable cannot be overwritten or deleted, but it can be renamed: the old file is
// moved aside within its folder, and the new one takes its name.
class WindowsSelfExecutable final : public SelfExecutable {
 public:
  explicit WindowsSelfExecutable(std::expected<std::filesystem::path, std::string> path) : path_(std::move(path)) {
    if (path_) remove_replaced(*path_);
  }

  std::expected<std::filesystem::path, std::string> path() const override { return path_; }

  std::expected<void, std::string> replace_with(const std::filesystem::path& new_file) override {
    if (!path_) return std::unexpected(path_.error());
    const auto& target = *path_;
    const auto staged = with_suffix(target, L".new-");
    if (!CopyFileW(new_file.c_str(), staged.c_str(), TRUE)) return std::unexpected(last_error_text());
    const auto aside = with_suffix(target, replaced_infix);
    if (!MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
      auto error = last_error_text();
      DeleteFileW(staged.c_str());
      return std::unexpected(error);
    }
    if (!MoveFileExW(staged.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      auto error = last_error_text();
      // Put the running program's file back under its name.
      MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
      DeleteFileW(staged.c_str());
      return std::unexpected(error);
    }
    // Gone at the next restart of the system, in case no later run of the program removes it.
    MoveFileExW(aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return {};
  }

 private:
  std::expected<std::filesystem::path, std::string> path_;
};

// The command-line quoting that the C runtime's argument parser undoes.
std::wstring quoted(const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) return word;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

class WindowsProcessStarter final : public ProcessStarter {
 public:
  std::expected<void, std::string> start_detached(const std::filesystem::path& executable,
                                                  const std::vector<std::string>& arguments) override {
    std::wstring command = quoted(executable.native());
    for (const auto& a : arguments) command += L" " + quoted(windows::widen(a));

    // Only the standard handles go to the new program, never this one's sockets and files.
    std::vector<HANDLE> inherited;
    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof(info);
    HANDLE process = GetCurrentProcess();
    HANDLE* slots[] = {&info.StartupInfo.hStdInput, &info.StartupInfo.hStdOutput, &info.StartupInfo.hStdError};
    const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
      HANDLE own = GetStdHandle(ids[i]);
      HANDLE copy = nullptr;
      if (own != nullptr && own != INVALID_HANDLE_VALUE &&
          DuplicateHandle(process, own, process, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        *slots[i] = copy;
        inherited.push_back(copy);
      }
    }
    struct Cleanup {
      std::vector<HANDLE>& handles;
      LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
      ~Cleanup() {
        for (HANDLE h : handles) CloseHandle(h);
        if (list != nullptr) DeleteProcThreadAttributeList(list);
      }
    } cleanup{inherited};

    std::vector<unsigned char> attributes;
    DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    if (!inherited.empty()) {
      info.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
      SIZE_T size = 0;
      InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
      attributes.resize(size);
      auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
      if (InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        cleanup.list = list;
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                      inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
          info.lpAttributeList = list;
          flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
      }
    }
    PROCESS_INFORMATION started{};
    // Without the handle list nothing is inherited at all.
    const BOOL inherit = info.lpAttributeList != nullptr ? TRUE : FALSE;
    if (!inherit) info.StartupInfo.dwFlags &= ~STARTF_USESTDHANDLES;
    if (!CreateProcessW(executable.c_str(), command.data(), nullptr, nullptr, inherit, flags, nullptr, nullptr,
                        &info.StartupInfo, &started)) {
      return std::unexpected(last_error_text());
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return {};
  }

  void exit_now(int code) override {
    // At once: no library detach code runs while the tunnel core's threads may still work.
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  }
};

}  // namespace

std::unique_ptr<SelfExecutable> make_self_executable() {
  return std::make_unique<WindowsSelfExecutable>(module_path());
}

std::unique_ptr<SelfExecutable> make_self_executable(std::filesystem::path executable) {
  return std::make_unique<WindowsSelfExecutable>(std::move(executable));
}

std::unique_ptr<ProcessStarter> make_process_starter() { return std::make_unique<WindowsProcessStarter>(); }

bool folder_is_writable(const std::filesystem::path& folder) {
  // Access lists and virtualisation make the rights hard to read off; creating a file shows them.
  std::random_device random;
  const auto probe = folder / (L".kestrune-write-check-" + std::to_wstring(random()));
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace kestrune::platform
