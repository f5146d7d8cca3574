#include "platform/windows/system_events.hpp"

// Winsock first: the IP helper's headers need its types.
#include <winsock2.h>
#include <ws2ipdef.h>

#include <iphlpapi.h>
#include <netioapi.h>
#include <windows.h>

#include <atomic>
#include <limits>
#include <mutex>

#include <fmt/format.h>

namespace kestrune::platform::windows {

std::string default_route(std::span<const RouteRow> rows) {
  const RouteRow* best = nullptr;
  for (const auto& row : rows) {
    if (row.prefix_length != 0 || row.virtual_interface) continue;
    if (best == nullptr || row.metric < best->metric) best = &row;
  }
  if (best == nullptr) return {};
  return fmt::format("if{} via {}", best->interface_index, best->gateway);
}

namespace {

constexpr const wchar_t* watcher_class = L"KestruneVpnPowerWatcher";

bool is_virtual(NET_LUID luid) {
  MIB_IF_ROW2 row{};
  row.InterfaceLuid = luid;
  if (GetIfEntry2(&row) != NO_ERROR) return false;
  return row.Type == IF_TYPE_TUNNEL || row.Type == IF_TYPE_PROP_VIRTUAL;
}

NetworkStatus read_status() {
  PMIB_IPFORWARD_TABLE2 table = nullptr;
  if (GetIpForwardTable2(AF_INET, &table) != NO_ERROR || table == nullptr) return {};
  std::vector<RouteRow> rows;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const auto& entry = table->Table[i];
    RouteRow row;
    row.prefix_length = entry.DestinationPrefix.PrefixLength;
    row.interface_index = entry.InterfaceIndex;
    row.metric = entry.Metric;
    MIB_IPINTERFACE_ROW iface{};
    iface.Family = AF_INET;
    iface.InterfaceLuid = entry.InterfaceLuid;
    if (GetIpInterfaceEntry(&iface) == NO_ERROR) {
      row.metric = row.metric > std::numeric_limits<std::uint32_t>::max() - iface.Metric
                       ? std::numeric_limits<std::uint32_t>::max()
                       : row.metric + iface.Metric;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(&entry.NextHop.Ipv4.sin_addr);
    row.gateway = fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
    row.virtual_interface = row.prefix_length == 0 && is_virtual(entry.InterfaceLuid);
    rows.push_back(std::move(row));
  }
  FreeMibTable(table);
  auto route = default_route(rows);
  return {.available = !route.empty(), .route = std::move(route)};
}

}  // namespace

struct WindowsSystemEvents::Watch {
  SystemEventHandlers handlers;
  std::atomic<DWORD> thread_id{0};
  HANDLE interfaces = nullptr;
  HANDLE routes = nullptr;

  void network_changed() {
    if (handlers.on_network) handlers.on_network(read_status());
  }
};

namespace {

void CALLBACK on_interface_change(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
  static_cast<WindowsSystemEvents::Watch*>(context)->network_changed();
}

void CALLBACK on_route_change(PVOID context, PMIB_IPFORWARD_ROW2, MIB_NOTIFICATION_TYPE) {
  static_cast<WindowsSystemEvents::Watch*>(context)->network_changed();
}

LRESULT CALLBACK watcher_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_POWERBROADCAST) {
    auto* watch = reinterpret_cast<WindowsSystemEvents::Watch*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (watch != nullptr && watch->handlers.on_sleep) {
      if (wparam == PBT_APMSUSPEND) watch->handlers.on_sleep(true);
      if (wparam == PBT_APMRESUMEAUTOMATIC) watch->handlers.on_sleep(false);
    }
    return TRUE;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

WindowsSystemEvents::WindowsSystemEvents() = default;

void WindowsSystemEvents::watch(SystemEventHandlers handlers) {
  if (watch_) return;
  watch_ = std::make_unique<Watch>();
  watch_->handlers = std::move(handlers);
  Watch* watch = watch_.get();
  // The notifications call back on the system's threads; the handlers hand their work on.
  NotifyIpInterfaceChange(AF_UNSPEC, on_interface_change, watch, FALSE, &watch->interfaces);
  NotifyRouteChange2(AF_INET, on_route_change, watch, FALSE, &watch->routes);
  std::atomic<bool> ready{false};
  thread_ = std::jthread([watch, &ready] {
    watch->thread_id = GetCurrentThreadId();
    WNDCLASSW cls{};
    cls.lpfnWndProc = watcher_procedure;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = watcher_class;
    RegisterClassW(&cls);
    HWND hwnd =
        CreateWindowExW(0, watcher_class, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, cls.hInstance, nullptr);
    if (hwnd != nullptr) SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(watch));
    ready = true;
    ready.notify_one();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    if (hwnd != nullptr) DestroyWindow(hwnd);
  });
  ready.wait(false);
}

WindowsSystemEvents::~WindowsSystemEvents() {
  if (!watch_) return;
  if (watch_->interfaces != nullptr) CancelMibChangeNotify2(watch_->interfaces);
  if (watch_->routes != nullptr) CancelMibChangeNotify2(watch_->routes);
  PostThreadMessageW(watch_->thread_id, WM_QUIT, 0, 0);
  if (thread_.joinable()) thread_.join();
}

}  // namespace kestrune::platform::windows
