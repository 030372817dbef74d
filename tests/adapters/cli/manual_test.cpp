// The manual page stays true to --help: every option --help names is in the page, and the
// page names no option the tool does not take.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "cli/options.h"
#include "support/ffmpeg_decode.h"

namespace {

// The options a text names: --long-names and -x short ones.
std::set<std::string> OptionsIn(const std::string& text) {
  std::set<std::string> found;
  const std::regex option("(^|[\\s\\[,(|])(--[a-z][a-z0-9-]*|-[a-zA-Z])(?=[\\s=,.)\\]|]|$)");
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) found.insert((*it)[2]);
  return found;
}

// The page's text with roff's escapes and font changes taken out.
std::string PlainManual() {
  std::string page = zrtest::ReadWholeFile(ZRDTSIENC_MANUAL), plain;
  for (size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '\\' && i + 1 < page.size()) {
      if (page[i + 1] == '-') {
        plain += '-';
        ++i;
      } else if (page[i + 1] == 'f' && i + 2 < page.size()) {
        i += 2;  // \fB, \fI, \fR
      } else if (page[i + 1] == '(' && i + 3 < page.size()) {
        plain += ' ';
        i += 3;  // \(+- and the like
      }
      continue;
    }
    plain += page[i];
  }
  return plain;
}

TEST(ManualTest, EveryOptionOfTheHelpIsInThePage) {
  const std::string manual = PlainManual();
  ASSERT_GT(manual.size(), 1000u);
  const std::set<std::string> help = OptionsIn(zrcli::HelpText());
  for (const char* expected : {"--raw", "--force", "--no-flush", "--output-dir", "--jobs", "--channel-order", "-f", "-j", "-o"}) {
    EXPECT_TRUE(help.count(expected)) << expected << " missing from --help";
  }
  for (const std::string& option : help) EXPECT_TRUE(OptionsIn(manual).count(option)) << option << " missing from the page";
  for (const std::string& option : OptionsIn(manual)) EXPECT_TRUE(help.count(option)) << option << " is not in --help";
}

}  // namespace
