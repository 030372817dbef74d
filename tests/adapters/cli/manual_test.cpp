// The manual page stays true to --help: every option --help names is in the page, and the
// page names no option the tool does not take.
#include <gtest/gtest.h>

#include <set>

#include "cli/options.h"
#include "support/ffmpeg_decode.h"

namespace {

// The options a text names: --long-names and -x short ones, each standing on its own (after
// a space or one of [,(| and before a space, =, one of ,.)]| or the end).
std::set<std::string> OptionsIn(const std::string& text) {
  std::set<std::string> found;
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto letter = [&](char c) { return lower(c) || (c >= 'A' && c <= 'Z'); };
  auto opens = [](char c) { return std::string(" \t\n[,(|").find(c) != std::string::npos; };
  auto closes = [](char c) { return std::string(" \t\n=,.)]|").find(c) != std::string::npos; };
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '-' || (i > 0 && !opens(text[i - 1]))) continue;
    size_t end = i + 1;
    if (text[end] == '-') {
      ++end;
      if (end >= text.size() || !lower(text[end])) continue;
      while (end < text.size() && (lower(text[end]) || (text[end] >= '0' && text[end] <= '9') || text[end] == '-')) ++end;
    } else if (letter(text[end])) {
      ++end;
    } else {
      continue;
    }
    if (end == text.size() || closes(text[end])) found.insert(text.substr(i, end - i));
    i = end - 1;
  }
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
