#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/linux/indicator_tray.hpp"

namespace {

using kestrune::platform::linux_desktop::decode_picture;

// A 3 × 2 PNG of one colour.
std::string png_bytes() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2);
  gdk_pixbuf_fill(pixbuf, 0x11223344);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

void put_u32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// A one-image icon file holding `image` as its entry, as icon files of large sizes do.
std::string icon_of(const std::string& image, std::uint32_t declared_size) {
  std::string ico(22, '\0');
  ico[2] = 1;  // type: icon
  ico[4] = 1;  // one image
  ico[6] = 3;
  ico[7] = 2;
  put_u32(ico, 6 + 8, declared_size);
  put_u32(ico, 6 + 12, 22);
  return ico + image;
}

TEST(DecodePicture, ReadsPngInsideAnIconFileAndRejectsBrokenOnes) {
  const auto png = png_bytes();
  for (const auto& bytes : {png, icon_of(png, static_cast<std::uint32_t>(png.size()))}) {
    auto picture = decode_picture(bytes);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->width, 3);
    EXPECT_EQ(picture->height, 2);
    ASSERT_EQ(picture->pixels.size(), 3u * 2u * 4u);
    EXPECT_EQ(static_cast<unsigned char>(picture->pixels[0]), 0x11);
    EXPECT_EQ(static_cast<unsigned char>(picture->pixels[3]), 0x44);
  }
  // An entry that claims more bytes than the file has, or a file cut short: an error, not a crash.
  EXPECT_FALSE(decode_picture(icon_of(png, static_cast<std::uint32_t>(png.size()) + 1000)));
  EXPECT_FALSE(decode_picture(icon_of(png, static_cast<std::uint32_t>(png.size())).substr(0, 30)));
  EXPECT_FALSE(decode_picture(""));
}

}  // namespace
