/*
 * Checks the files that ui_bundle hands out: a page with its script inline, an icon that wraps a
 * single PNG image, and paths that are absolute and distinct. The binary checks read the icon's
 * bytes directly, at the offsets set by the ICO and PNG formats.
 */
#include "shell/ui_bundle.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace {

using kestrune::shell::BundleFile;
using kestrune::shell::ui_bundle;

const BundleFile* find(std::string_view path) {
  for (const auto& file : ui_bundle()) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

std::uint32_t read_u32_be(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  // The cast stops bytes from 0x80 up being sign-extended over the higher bits. For example, 00 00
  // 01 00 gives 256. The caller must make sure that four bytes exist from the offset on.
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

TEST(UiBundle, IndexIsSelfContainedHtml) {
  const auto* index = find("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
  EXPECT_TRUE(index->content.starts_with("<!doctype html>"));
  // The script is inline: the page needs no second request, which would lack the host's token.
  const auto open = index->content.find("<script>");
  ASSERT_NE(open, std::string_view::npos);
  // Equal first and last positions mean there is no second closing tag; one inside the script's
  // text would end the script early.
  EXPECT_EQ(index->content.find("</script"), index->content.rfind("</script"));
  EXPECT_EQ(index->content.find("<script src"), std::string_view::npos);
}

TEST(UiBundle, IconIsOne256PixelPngImage) {
  const auto* icon = find("/app.ico");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->mime, "image/x-icon");
  const auto bytes = icon->content;
  // An ICO header takes 6 bytes and its one directory entry 16, so the image starts at 22. The PNG
  // part needs 24 bytes to reach the end of the height field.
  ASSERT_GT(bytes.size(), 22u + 24u);
  EXPECT_EQ(bytes.substr(0, 6), std::string_view("\0\0\1\0\1\0", 6));  // icon, one image
  EXPECT_EQ(bytes[6], '\0');                                           // width 256 is stored as 0
  EXPECT_EQ(bytes[7], '\0');
  const auto png = bytes.substr(22);
  EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"));
  EXPECT_EQ(read_u32_be(png, 16), 256u);  // IHDR width
  EXPECT_EQ(read_u32_be(png, 20), 256u);  // IHDR height
}

TEST(UiBundle, PathsAreUniqueAndAbsolute) {
  for (const auto& file : ui_bundle()) {
    EXPECT_TRUE(file.path.starts_with("/")) << file.path;
    EXPECT_FALSE(file.content.empty()) << file.path;
    int seen = 0;
    for (const auto& other : ui_bundle()) seen += other.path == file.path;
    // The file also meets itself in the inner loop, so one match means unique.
    EXPECT_EQ(seen, 1) << file.path;
  }
}

}  // namespace
