#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kestrune::demo {

// One demo VPN server. The UDP responders bind the key and probe ports on `ip` and answer
// after the server's delay, so the latencies differ as real ones do; Singapore 1, a Free
// server, is clearly the fastest.
struct DemoServer {
  std::int64_t id;
  std::string_view name;
  std::string_view country_code;
  std::string_view country;
  std::string_view region;
  std::string_view city;
  int tier;  // plan required: 1 Free, 2 Basic, 3 Plus, 4 Ultimate
  int type;  // 1 or 2
  std::string_view ip;
  std::uint16_t key_port;    // "connect_port": connection keys over UDP
  std::uint16_t probe_port;  // "ping_port": one-byte latency probes
  double load_percent;
  std::uint16_t probe_delay_ms;  // how long its responders wait before answering
};

inline constexpr std::uint16_t demo_key_port = 47801;
inline constexpr std::uint16_t demo_probe_port = 47802;

inline constexpr std::array<DemoServer, 14> demo_servers{{
    {1, "Tokyo 1", "JP", "Japan", "Kanto", "Tokyo", 1, 1, "127.0.0.11", demo_key_port, demo_probe_port, 12.5, 65},
    {2, "Tokyo 2", "JP", "Japan", "Kanto", "Tokyo", 3, 1, "127.0.0.12", demo_key_port, demo_probe_port, 48.0, 80},
    {3, "Osaka 1", "JP", "Japan", "Kansai", "Osaka", 2, 1, "127.0.0.13", demo_key_port, demo_probe_port, 33.3, 85},
    {4, "Singapore 1", "SG", "Singapore", "Central", "Singapore", 1, 1, "127.0.0.14", demo_key_port, demo_probe_port,
     61.0, 10},
    {5, "Singapore 2", "SG", "Singapore", "Central", "Singapore", 4, 2, "127.0.0.15", demo_key_port, demo_probe_port,
     5.0, 120},
    {6, "Hong Kong 1", "HK", "Hong Kong", "Kowloon", "Hong Kong", 2, 1, "127.0.0.16", demo_key_port, demo_probe_port,
     72.4, 55},
    {7, "Hong Kong 2", "HK", "Hong Kong", "Kowloon", "Hong Kong", 3, 2, "127.0.0.17", demo_key_port, demo_probe_port,
     20.0, 75},
    {8, "Los Angeles 1", "US", "United States", "California", "Los Angeles", 1, 1, "127.0.0.18", demo_key_port,
     demo_probe_port, 40.1, 160},
    {9, "Los Angeles 2", "US", "United States", "California", "Los Angeles", 3, 1, "127.0.0.19", demo_key_port,
     demo_probe_port, 15.9, 150},
    {10, "New York 1", "US", "United States", "New York", "New York", 2, 1, "127.0.0.20", demo_key_port,
     demo_probe_port, 55.5, 230},
    {11, "Frankfurt 1", "DE", "Germany", "Hesse", "Frankfurt", 3, 1, "127.0.0.21", demo_key_port, demo_probe_port, 9.8,
     190},
    {12, "London 1", "GB", "United Kingdom", "England", "London", 2, 2, "127.0.0.22", demo_key_port, demo_probe_port,
     27.0, 210},
    {13, "Seoul 1", "KR", "South Korea", "Seoul", "Seoul", 4, 1, "127.0.0.23", demo_key_port, demo_probe_port, 3.2, 45},
    {14, "Taipei 1", "TW", "Taiwan", "Taipei", "Taipei", 1, 2, "127.0.0.24", demo_key_port, demo_probe_port, 66.6, 60},
}};

}  // namespace kestrune::demo
