#include "platform/linux/indicator_tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstring>

#include "platform/linux/indicator_library.hpp"
#include "platform/linux/window_thread.hpp"

namespace kestrune::platform::linux_desktop {
namespace {

constexpr const char* icon_name = "kestrune-tray";
// A host that has not taken the item by then is taken to be missing.
constexpr guint host_wait_ms = 3000;

std::string error_message(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// The caller must ensure four readable bytes from `at`. The bytes 16 01 00 00 in hex give 0x116,
// that is 278.
std::uint32_t little_endian_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// An icon file whose first image is stored as PNG (the usual form for 256 × 256 icons), which the
// image loader's icon reader refuses: that image is handed over as the PNG it is.
std::string_view icon_payload(std::string_view bytes) {
  constexpr std::string_view png_signature{"\x89PNG\r\n\x1a\n", 8};
  constexpr std::size_t header = 6, entry = 16;
  // The 22 bytes required here cover both reads below, at bytes 14 to 17 and 18 to 21.
  if (bytes.size() < header + entry || !bytes.starts_with(std::string_view("\0\0\1\0", 4))) return bytes;
  const std::uint32_t size = little_endian_u32(bytes, header + 8);
  const std::uint32_t offset = little_endian_u32(bytes, header + 12);
  // Subtracting after the offset check avoids a 32-bit sum that could wrap. With 100 bytes and
  // offset 60, a size of 41 is refused and the input goes to the loader unchanged.
  if (offset > bytes.size() || size > bytes.size() - offset) return bytes;
  auto image = bytes.substr(offset, size);
  return image.starts_with(png_signature) ? image : bytes;
}

}  // namespace

std::expected<Rgba, std::string> decode_picture(std::string_view bytes) {
  bytes = icon_payload(bytes);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  if (!gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error) ||
      !gdk_pixbuf_loader_close(loader, &error)) {
    g_object_unref(loader);
    return std::unexpected(error_message(error));
  }
  // The loader owns this pixbuf, so it is not released here; the alpha copy below is a separate
  // object with its own reference.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr) {
    g_object_unref(loader);
    return std::unexpected("no picture");
  }
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  Rgba out{gdk_pixbuf_get_width(rgba), gdk_pixbuf_get_height(rgba), {}};
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  // Rows are copied one by one because the stride may exceed width * 4, while the output has no
  // padding.
  for (int y = 0; y < out.height; ++y) {
    std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * out.width * 4,
                pixels + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(out.width) * 4);
  }
  g_object_unref(rgba);
  g_object_unref(loader);
  return out;
}

struct IndicatorTray::Impl {
  Options options;
  const IndicatorLibrary* library = nullptr;
  AppIndicator* indicator = nullptr;
  bool reported = false;
  bool last_shown = false;
  guint wait_source = 0;

  // Reports the first answer, and afterwards every change: a host may come or go later.
  void report(bool shown, std::string reason) {
    // The first answer ends the wait, so the timer cannot later contradict a host that has
    // connected.
    if (wait_source != 0) g_source_remove(wait_source);
    wait_source = 0;
    // After the timer has reported false, a further false is dropped but a true is passed on.
    if (reported && shown == last_shown) return;
    reported = true;
    last_shown = shown;
    if (options.on_host) options.on_host(shown, std::move(reason));
  }

  // The indicator keeps one menu whose items are replaced: handing it a new menu crashes
  // the library when it has fallen back from a missing host.
  void replace_menu(const TrayMenu& menu) {
    // Without the library there is no icon; its menu's lines are simply not shown.
    if (indicator == nullptr) return;
    GtkWidget* gtk_menu = GTK_WIDGET(library->get_menu(indicator));
    bool fresh = gtk_menu == nullptr;
    if (fresh) gtk_menu = gtk_menu_new();
    gtk_container_foreach(
        GTK_CONTAINER(gtk_menu), +[](GtkWidget* child, gpointer) { gtk_widget_destroy(child); }, nullptr);
    for (const auto& item : menu) {
      GtkWidget* widget = item.kind == TrayMenuItem::Kind::Separator ? gtk_separator_menu_item_new()
                                                                     : gtk_menu_item_new_with_label(item.label.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      if (!item.id.empty()) {
        g_object_set_data_full(G_OBJECT(widget), "kestrune-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer self) {
                           auto* impl = static_cast<Impl*>(self);
                           auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "kestrune-id"));
                           if (impl->options.on_click && id != nullptr) impl->options.on_click(id);
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
    }
    gtk_widget_show_all(gtk_menu);
    if (fresh) library->set_menu(indicator, GTK_MENU(gtk_menu));
  }
};

IndicatorTray::IndicatorTray(Options options) : impl_(new Impl{std::move(options)}) {
  auto& o = impl_->options;
  const auto& library = indicator_library();
  if (!library) {
    impl_->report(false, library.error());
    return;
  }
  impl_->library = &*library;
  std::error_code ec;
  std::filesystem::create_directories(o.icon_folder, ec);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(o.icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, o.icon.width,
                                               o.icon.height, o.icon.width * 4, nullptr, nullptr);
  auto file = o.icon_folder / (std::string(icon_name) + ".png");
  GError* error = nullptr;
  if (pixbuf == nullptr || !gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr)) g_clear_error(&error);
  if (pixbuf != nullptr) g_object_unref(pixbuf);

  impl_->indicator = library->new_indicator("kestrune-vpn", icon_name, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  library->set_icon_theme_path(impl_->indicator, o.icon_folder.c_str());
  library->set_icon_full(impl_->indicator, icon_name, o.tooltip.c_str());
  // The item's title is what StatusNotifier hosts show on hover.
  library->set_title(impl_->indicator, o.tooltip.c_str());
  g_signal_connect(impl_->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                     static_cast<Impl*>(self)->report(connected, connected ? "" : "no StatusNotifier host");
                   }),
                   impl_);
  impl_->wait_source = g_timeout_add(
      host_wait_ms,
      +[](gpointer self) -> gboolean {
        auto* impl = static_cast<Impl*>(self);
        impl->wait_source = 0;
        impl->report(false, "no StatusNotifier host");
        return G_SOURCE_REMOVE;
      },
      impl_);
  impl_->replace_menu({});
  library->set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
}

IndicatorTray::~IndicatorTray() {
  // The timer holds a bare pointer to Impl, so it is cancelled before the delete.
  if (impl_->wait_source != 0) g_source_remove(impl_->wait_source);
  if (impl_->indicator != nullptr) g_object_unref(impl_->indicator);
  delete impl_;
}

void IndicatorTray::set_menu(const TrayMenu& menu) {
  // The closure carries its own copy of the menu, so it does not depend on how long the caller's
  // lives.
  on_window_thread([impl = impl_, menu] { impl->replace_menu(menu); });
}

}  // namespace kestrune::platform::linux_desktop
