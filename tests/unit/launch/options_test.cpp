// The command line: what each argument asks for, and the texts printed for --help and --version.
#include "launch/options.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace kestrune;
using launch::Action;
using launch::Options;

// Arguments are given without the program name, so an empty list stands for a plain start.
std::optional<Options> parse(std::vector<std::string_view> args) { return launch::parse(args); }

TEST(LaunchOptions, EachArgumentAsksForItsOwnThingAndAnythingElseIsRefused) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<Options> options;
  };
  // One bad argument refuses the whole line, even beside --help. Ports run from 0 to 65535, so
  // 65536 fails, as do an empty value and trailing letters. The action and the flags are separate
  // fields: --version keeps serve_ui set, and -h together with --version asks for the help.
  const Case cases[] = {
      {{}, Options{}},
      {{"--serve-ui"}, Options{.serve_ui = true}},
      {{"--serve-ui=0"}, Options{.serve_ui = true, .port = 0}},
      {{"--serve-ui=65535"}, Options{.serve_ui = true, .port = 65535}},
      {{"--hidden"}, Options{.hidden = true}},
      {{"--restarted", "--hidden"}, Options{.restarted = true, .hidden = true}},
      {{"--version"}, Options{.action = Action::PrintVersion}},
      {{"--version", "--serve-ui"}, Options{.action = Action::PrintVersion, .serve_ui = true}},
      {{"--help"}, Options{.action = Action::PrintHelp}},
      {{"-h", "--version"}, Options{.action = Action::PrintHelp}},
      {{"--serve-ui=65536"}, std::nullopt},
      {{"--serve-ui="}, std::nullopt},
      {{"--serve-ui=80x"}, std::nullopt},
      {{"--hidden=1"}, std::nullopt},
      {{"--help", "--bogus"}, std::nullopt},
      {{"hidden"}, std::nullopt},
      {{"-v"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Joins the arguments into one line for the trace, so that a failure tells which command line
    // it was.
    std::string line;
    for (auto a : c.args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(parse(c.args), c.options);
  }
}

TEST(LaunchOptions, TheHelpListsEveryOptionInTheUsersLanguage) {
  auto english = launch::help_text(i18n::translations(i18n::Language::En));
  // The usage line is taken from its own function, so only the layout after it is fixed here.
  EXPECT_TRUE(english.starts_with(launch::usage_line() + "\n\nOptions:\n")) << english;
  for (auto option : {"--serve-ui[=PORT]", "--hidden", "--version", "-h, --help"}) {
    EXPECT_NE(english.find(option), std::string::npos) << option;
  }
  EXPECT_NE(english.find("start in the tray without showing the window"), std::string::npos);

  auto japanese = launch::help_text(i18n::translations(i18n::Language::Ja));
  EXPECT_NE(japanese.find("ウィンドウを表示せず、トレイで起動します"), std::string::npos) << japanese;
  // Only the descriptions are translated; the option keeps its spelling.
  EXPECT_NE(japanese.find("--hidden"), std::string::npos);
}

TEST(LaunchOptions, TheVersionNamesTheProgramAndTheCore) {
  // The core's text is printed as handed in, so a caller can pass a reason such as "library not
  // loaded" in place of a version; only the label before it follows the language.
  EXPECT_EQ(launch::version_text("0.6.0", "dev-core 1.2", i18n::translations(i18n::Language::En)),
            "Kestrune VPN 0.6.0\nCore: dev-core 1.2\n");
  EXPECT_EQ(launch::version_text("0.6.0", "library not loaded", i18n::translations(i18n::Language::ZhCN)),
            "Kestrune VPN 0.6.0\n内核: library not loaded\n");
}

}  // namespace
