#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::shell::desktop {

// One of the stylesheet's `--font-interface` lists: the faces it prefers, in its order, for the
// page language `lang` (empty: every language without a list of its own).
struct InterfaceFontStack {
  std::string_view lang;
  std::span<const std::string_view> families;
};

namespace font_lists {
inline constexpr std::string_view fallback[] = {"-apple-system", "BlinkMacSystemFont", "Segoe UI", "Microsoft YaHei",
                                                "Roboto"};
inline constexpr std::string_view zh_cn[] = {"-apple-system", "BlinkMacSystemFont", "Segoe UI", "Microsoft YaHei",
                                             "Roboto",        "Noto Sans CJK SC"};
inline constexpr std::string_view zh_tw[] = {"-apple-system", "BlinkMacSystemFont", "Segoe UI", "Microsoft JhengHei",
                                             "Roboto",        "Noto Sans CJK TC"};
inline constexpr std::string_view ja[] = {"-apple-system", "BlinkMacSystemFont", "Segoe UI", "Yu Gothic UI", "Meiryo",
                                          "Roboto",        "Noto Sans CJK JP"};
inline constexpr std::string_view ko[] = {"-apple-system", "BlinkMacSystemFont", "Segoe UI", "Malgun Gothic",
                                          "Roboto",        "Noto Sans CJK KR"};
}  // namespace font_lists

// The stylesheet's lists, in its order.
inline constexpr std::array<InterfaceFontStack, 5> interface_font_stacks = {{
    {"", font_lists::fallback},
    {"zh-CN", font_lists::zh_cn},
    {"zh-TW", font_lists::zh_tw},
    {"ja", font_lists::ja},
    {"ko", font_lists::ko},
}};

// A style sheet for the window that keeps only the interface faces `installed` reports, in each
// language's list. The web engine looks up each named face for every size and weight before it
// draws the first frame, and a face the system lacks costs as much as one it has; the text is
// the same without them, since an absent face is skipped anyway. `installed` is asked once per face.
std::string interface_font_style(const std::function<bool(std::string_view)>& installed);

}  // namespace kestrune::shell::desktop
