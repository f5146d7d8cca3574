/*
 * Has fontconfig list the fonts of a given family and reports whether the list has an entry. The
 * fontconfig objects are held with their matching destroy functions, so an early return releases
 * them too.
 */
#include "platform/fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <string>

namespace kestrune::platform {

bool font_family_installed(std::string_view family) {
  if (family.empty()) return false;
  // A string_view need not end in a null character, which fontconfig's string needs.
  const std::string name(family);
  // Listing, unlike matching, applies no substitutions: only faces of this family count.
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), &FcPatternDestroy);
  std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(FcObjectSetBuild(FC_FAMILY, nullptr),
                                                                      &FcObjectSetDestroy);
  if (!pattern || !objects) return false;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  // The null configuration stands for fontconfig's current one.
  std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> fonts(FcFontList(nullptr, pattern.get(), objects.get()),
                                                                &FcFontSetDestroy);
  return fonts && fonts->nfont > 0;
}

}  // namespace kestrune::platform
