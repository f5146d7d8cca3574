// The update dialog's and check button's faces as pure functions of the update state.
#include <gtest/gtest.h>

#include <limits>

#include "components/update_dialog/update_view.hpp"

namespace {

using namespace kestrune;
using components::button_view;
using components::dialog_view;
using nlohmann::json;
namespace us = updater::update_state;

// One English table shared by the tests, since the view functions take their texts as an argument.
const auto en = i18n::translations(i18n::Language::En);

// The unit changes at exact powers of 1024: 1023 stays in bytes and 1024 becomes 1.00 KB. One byte
// below a megabyte, 1048575, is still in KB and rounds up to 1024.00. GB is the largest unit, so 5
// << 40 bytes read as 5120.00 GB.
TEST(UpdateView, SizesUseBinaryUnitsWithTwoDecimals) {
  struct Case {
    std::uint64_t bytes;
    const char* shown;
  };
  for (auto c :
       {Case{0, "0 B"}, Case{1023, "1023 B"}, Case{1024, "1.00 KB"}, Case{1536, "1.50 KB"}, Case{1048575, "1024.00 KB"},
        Case{1572864, "1.50 MB"}, Case{1073741824, "1.00 GB"}, Case{5ull << 40, "5120.00 GB"}}) {
    EXPECT_EQ(components::format_size(c.bytes), c.shown) << c.bytes;
  }
}

TEST(UpdateView, ProgressShowsOneDecimal) {
  struct Case {
    float progress;
    const char* shown;
  };
  // Rounding can reach 100.0 early, as 99.96 does. A value that is not a number becomes 0.0, which
  // keeps the width style built from it valid.
  for (auto c : {Case{0.0f, "0.0"}, Case{42.5f, "42.5"}, Case{99.96f, "100.0"}, Case{100.0f, "100.0"},
                 Case{std::numeric_limits<float>::quiet_NaN(), "0.0"}}) {
    EXPECT_EQ(components::percent_text(c.progress), c.shown);
  }
  auto view = dialog_view(us::Downloading{2, 3, 42.5f, "core/libbox.so"}, en);
  // The same rounded figure feeds the style, the text and the value. The whole object is compared,
  // so an additional field would fail too.
  EXPECT_EQ(view["content"], json({{"face", "downloading"},
                                   {"heading", "Downloading update... (2/3)"},
                                   {"current_file", "📄 core/libbox.so"},
                                   {"progress_style", "width: 42.5%"},
                                   {"progress_text", "42.5%"},
                                   {"progress_value", "42.5"}}));
}

TEST(UpdateView, OnlyAnOptionalOfferOrAnErrorCanBeDismissed) {
  struct Case {
    updater::UpdateState state;
    bool shown;
    bool closable;
  };
  const Case cases[] = {
      {us::Idle{}, false, false},
      {us::Checking{}, false, false},
      {us::Comparing{}, false, false},
      {us::UpToDate{}, false, false},
      {us::UpdateAvailable{false, 1, "", 10}, true, true},
      {us::UpdateAvailable{true, 1, "", 10}, true, false},
      {us::Downloading{}, true, false},
      {us::Installing{}, true, false},
      {us::Completed{}, true, false},
      {us::Error{"x"}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.index());
    auto view = dialog_view(c.state, en);
    EXPECT_EQ(!view.is_null(), c.shown);
    // Asked for hidden states as well: `closable` must answer false there although no view exists.
    EXPECT_EQ(components::closable(c.state), c.closable);
    // A hidden dialog's view is null and has no `closable` field to compare.
    if (c.shown) {
      EXPECT_EQ(view["closable"], c.closable);
    }
  }
}

TEST(UpdateView, AnOfferShowsCountSizeNoticeAndNotesAsGiven) {
  // 1310720 / 1048576 = 1.25. Empty notes give null, not an empty string.
  auto optional = dialog_view(us::UpdateAvailable{false, 3, "", 1310720}, en)["content"];
  EXPECT_EQ(optional["size"], "3 files to update, Total 1.25 MB");
  EXPECT_EQ(optional["mandatory_notice"], nullptr);
  EXPECT_EQ(optional["release_notes"], nullptr);
  EXPECT_EQ(optional["remind_later"], "Remind Later");

  // The line break and the leading spaces of the notes must survive unchanged. A mandatory offer
  // gains the notice and loses the button for later.
  auto mandatory = dialog_view(us::UpdateAvailable{true, 1, "Line one\n  line two", 1023}, en)["content"];
  EXPECT_EQ(mandatory["size"], "1 files to update, Total 1023 B");
  EXPECT_EQ(mandatory["mandatory_notice"], "⚠️ This is a mandatory update, please update now");
  EXPECT_EQ(mandatory["release_notes"], "Line one\n  line two");
  EXPECT_EQ(mandatory["remind_later"], nullptr);
}

TEST(UpdateView, ErrorFaceShowsTheMessageAsItComes) {
  // The message is not translated: its Chinese prefix stays under the English heading.
  auto view = dialog_view(us::Error{"下载失败: HTTP 404 Not Found: object not found for a.dll"}, en)["content"];
  EXPECT_EQ(view["heading"], "Update Failed");
  EXPECT_EQ(view["message"], "下载失败: HTTP 404 Not Found: object not found for a.dll");
  EXPECT_EQ(view["close"], "Close");
}

TEST(UpdateView, ButtonLabelFollowsTheState) {
  struct Case {
    updater::UpdateState state;
    const char* label;
    bool disabled;
  };
  // Only Checking and Comparing disable the button. While an update downloads, installs or is
  // completed, it shows the ordinary label and stays enabled.
  const Case cases[] = {
      {us::Idle{}, "Check for Updates", false},       {us::Checking{}, "Checking...", true},
      {us::Comparing{}, "Comparing files...", true},  {us::Downloading{}, "Check for Updates", false},
      {us::Installing{}, "Check for Updates", false}, {us::Completed{}, "Check for Updates", false},
      {us::Error{"x"}, "Retry Check", false},         {us::UpToDate{}, "Already up to date ✓", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(button_view(c.state, en),
              json({{"label", c.label}, {"class", "btn btn-secondary"}, {"disabled", c.disabled}}));
  }
  // Kept apart from the table because an offer also changes the class. The 3 is the file count;
  // the size of 0 does not matter to the label.
  EXPECT_EQ(button_view(us::UpdateAvailable{false, 3, "", 0}, en),
            json({{"label", "Found updates 3"}, {"class", "btn btn-primary update-available"}, {"disabled", false}}));
}

}  // namespace
