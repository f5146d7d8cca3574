#include "platform/windows/host_window.hpp"

#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <cwchar>
#include <memory>

#include "platform/windows/wide.hpp"

namespace kestrune::platform::windows {
namespace {

constexpr UINT tray_message = WM_APP + 1;
constexpr UINT work_message = WM_APP + 2;
constexpr UINT tray_id = 1;
// Starts above 0, which TrackPopupMenu returns when nothing was chosen.
constexpr UINT first_command = 100;

// WM_NCCREATE brings the `this` given to CreateWindowExW, which is stored for later messages.
// Messages that arrive before it find a null pointer and get the default handling, as do those
// answered with -1.
LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr) {
    if (auto handled = self->handle_message(message, wparam, lparam); handled != -1) return handled;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// A 32-bit icon of the picture: colour with its alpha channel, and an empty mask.
HICON icon_from(const Rgba& picture) {
  // Four bytes a pixel: a 16 by 16 picture must hold exactly 1024. An empty picture gives no icon.
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = picture.width;
  header.bV5Height = -picture.height;  // top-down rows
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00ff0000;
  header.bV5GreenMask = 0x0000ff00;
  header.bV5BlueMask = 0x000000ff;
  header.bV5AlphaMask = 0xff000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr) return nullptr;
  auto* out = static_cast<unsigned char*>(bits);
  // The masks put blue first in memory, so red and blue swap places: 10, 20, 30, 255 becomes 30,
  // 20, 10, 255. Rows of 32-bit pixels have no padding, so one flat loop covers the picture.
  for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
    out[i + 0] = picture.pixels[i + 2];
    out[i + 1] = picture.pixels[i + 1];
    out[i + 2] = picture.pixels[i + 0];
    out[i + 3] = picture.pixels[i + 3];
  }
  HBITMAP mask = CreateBitmap(picture.width, picture.height, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps, so they are still ours to delete.
  DeleteObject(colour);
  DeleteObject(mask);
  return icon;
}

}  // namespace

// The window keeps `this`, so the object must stay at its address. Messages already arrive during
// CreateWindowExW, while `hwnd_` is still null.
HostWindow::HostWindow(Events events) : events_(std::move(events)) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = host_window_class;
  RegisterClassExW(&window_class);
  // A top-level window (never shown) so that the search of a later start can find it.
  hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, host_window_class, L"Kestrune", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                          instance, this);
  // Explorer announces a restart with this message; the icon is then added again.
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
}

// The tray entry is identified by window and id, so it is removed while the window still exists.
// DestroyWindow works only on the thread that created the window.
HostWindow::~HostWindow() {
  if (tray_added_) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = static_cast<HWND>(hwnd_);
    data.uID = tray_id;
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
  if (icon_ != nullptr) DestroyIcon(static_cast<HICON>(icon_));
  if (hwnd_ != nullptr) DestroyWindow(static_cast<HWND>(hwnd_));
}

// The job's ownership travels with the message to `handle_message`. If posting fails, the job is
// deleted here and the work never runs.
void HostWindow::post(std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  if (hwnd_ == nullptr || !PostMessageW(static_cast<HWND>(hwnd_), work_message, 0, reinterpret_cast<LPARAM>(job))) {
    delete job;
  }
}

// An empty string means success. A picture already in `icon_` wins over `picture`; with neither,
// the entry is added without an image.
std::string HostWindow::add_tray_icon(const Rgba& picture, const std::string& tooltip) {
  if (hwnd_ == nullptr) return "no window for the icon: " + last_error_text();
  if (icon_ == nullptr) icon_ = icon_from(picture);
  tooltip_ = widen(tooltip);
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = static_cast<HWND>(hwnd_);
  data.uID = tray_id;
  data.uFlags = NIF_MESSAGE | NIF_TIP | (icon_ != nullptr ? NIF_ICON : 0);
  data.uCallbackMessage = tray_message;
  data.hIcon = static_cast<HICON>(icon_);
  // Copies at most one character less than the field holds; the zeroed struct supplies the
  // terminator.
  std::wcsncpy(data.szTip, tooltip_.c_str(), std::size(data.szTip) - 1);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return "the notification area refused the icon";
  tray_added_ = true;
  return {};
}

void HostWindow::show_balloon(const std::string& title, const std::string& body) {
  if (hwnd_ == nullptr || !tray_added_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = static_cast<HWND>(hwnd_);
  data.uID = tray_id;
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO;
  const auto wide_title = widen(title), wide_body = widen(body);
  std::wcsncpy(data.szInfoTitle, wide_title.c_str(), std::size(data.szInfoTitle) - 1);
  std::wcsncpy(data.szInfo, wide_body.c_str(), std::size(data.szInfo) - 1);
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void HostWindowNotifier::show(NoticeKind, const std::string& title, const std::string& body) {
  window_.post([&window = window_, title, body] { window.show_balloon(title, body); });
}

std::string HostWindow::load_tray_icon(std::string_view icon_file) {
  // An icon file: a 6-byte header, 16-byte entries (width, height, ..., length, offset), images.
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(icon_file[at]); };
  // Numbers in the file are little-endian.
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(byte(at)) | static_cast<std::uint32_t>(byte(at + 1)) << 8 |
           static_cast<std::uint32_t>(byte(at + 2)) << 16 | static_cast<std::uint32_t>(byte(at + 3)) << 24;
  };
  if (icon_file.size() < 6 || byte(0) != 0 || byte(1) != 0 || byte(2) != 1 || byte(3) != 0) return "not an icon file";
  const std::size_t count = byte(4) | static_cast<std::size_t>(byte(5)) << 8;
  // Three images, for example, need at least 6 + 16 * 3 = 54 bytes.
  if (count == 0 || 6 + 16 * count > icon_file.size()) return "broken icon directory";
  // The smallest image at least as large as the small icon size, else the largest.
  const int wanted = GetSystemMetrics(SM_CXSMICON);
  std::size_t best = 0;
  int best_width = -1;
  for (std::size_t i = 0; i < count; ++i) {
    // The width has one byte, in which 0 stands for 256.
    const int width = byte(6 + 16 * i) == 0 ? 256 : byte(6 + 16 * i);
    // With 20 wanted and widths 16, 32, 48, the 16 is taken first, 32 replaces it and 48 is passed
    // over. With 64 wanted, the same list ends at 48.
    const bool better = best_width < 0 || (width >= wanted && (best_width < wanted || width < best_width)) ||
                        (width < wanted && best_width < wanted && width > best_width);
    if (better) {
      best = i;
      best_width = width;
    }
  }
  const std::uint32_t length = u32(6 + 16 * best + 8), offset = u32(6 + 16 * best + 12);
  // Subtracting after the first test avoids the 32-bit wraparound that `offset + length` could
  // have.
  if (offset > icon_file.size() || length > icon_file.size() - offset) return "broken icon directory";
  auto* image = reinterpret_cast<PBYTE>(const_cast<char*>(icon_file.data())) + offset;
  HICON icon = CreateIconFromResourceEx(image, length, TRUE, 0x00030000, wanted, wanted, LR_DEFAULTCOLOR);
  if (icon == nullptr) return "the image cannot be decoded: " + last_error_text();
  // The old icon goes only once the new one is decoded, so a failure keeps it.
  if (icon_ != nullptr) DestroyIcon(static_cast<HICON>(icon_));
  icon_ = icon;
  return {};
}

void HostWindow::set_tray_menu(const TrayMenu& menu) { menu_ = menu; }

void HostWindow::show_menu() {
  HMENU popup = CreatePopupMenu();
  for (std::size_t i = 0; i < menu_.size(); ++i) {
    const auto& item = menu_[i];
    if (item.kind == TrayMenuItem::Kind::Separator) {
      AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
    // The command id encodes the index in `menu_`, separators counted: the item at index 2 gets
    // 102.
    AppendMenuW(popup, flags, first_command + i, widen(item.label).c_str());
  }
  POINT at{};
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if its owner is the foreground window.
  SetForegroundWindow(static_cast<HWND>(hwnd_));
  // TPM_RETURNCMD makes the call wait and return the chosen id itself.
  const UINT chosen = TrackPopupMenu(popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0,
                                     static_cast<HWND>(hwnd_), nullptr);
  // The documented companion to SetForegroundWindow for tray menus; without it the next menu may
  // close at once.
  PostMessageW(static_cast<HWND>(hwnd_), WM_NULL, 0, 0);
  DestroyMenu(popup);
  if (chosen >= first_command && chosen - first_command < menu_.size()) {
    const auto& item = menu_[chosen - first_command];
    if (!item.id.empty() && events_.on_click) events_.on_click(item.id);
  }
}

// Returns 0 for a handled message and -1 to ask for the default handling.
long long HostWindow::handle_message(unsigned message, unsigned long long, long long lparam) {
  if (message == work_message) {
    // Takes over the job from `post` and frees it even if the work throws.
    std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(lparam));
    (*job)();
    return 0;
  }
  if (message == activation_message) {
    if (events_.on_activate) events_.on_activate();
    return 0;
  }
  if (message == tray_message) {
    // Left and right clicks both open the menu.
    const auto event = static_cast<UINT>(lparam);
    if (event == WM_LBUTTONUP || event == WM_RBUTTONUP || event == WM_CONTEXTMENU) show_menu();
    return 0;
  }
  // The test against 0 matters if registration failed: WM_NULL, which `show_menu` posts, is
  // message 0 and would match.
  if (message == taskbar_created_ && taskbar_created_ != 0 && tray_added_) {
    tray_added_ = false;
    // The empty picture is only a placeholder, as `icon_` still holds any earlier icon.
    add_tray_icon({}, narrow(tooltip_));
    return 0;
  }
  if (message == WM_CLOSE) return 0;  // only the tray's Exit ends the program
  return -1;
}

int HostWindow::run_message_loop() {
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

// Posts to the calling thread's queue, so call it on the thread that runs the loop.
void HostWindow::quit(int code) { PostQuitMessage(code); }

void HostWindowTray::set_menu(const TrayMenu& menu) {
  // The menu is copied because the work runs after this call returns. Capturing the window and not
  // `this` lets the tray object go first.
  window_.post([&window = window_, menu] { window.set_tray_menu(menu); });
}

}  // namespace kestrune::platform::windows
