/*
 * Checks prefix chaining, printf formatting, the silent empty logger, and the text helpers' byte
 * limits and escapes.
 */
#include "logx/logx.h"

#include <vector>

#include <gtest/gtest.h>

namespace orvane::logx {
namespace {

TEST(Logger, FormatsPrintfStyleAndChainsPrefixes) {
  std::vector<std::pair<Level, std::string>> lines;
  Logger root([&](Level l, std::string_view m) { lines.emplace_back(l, std::string(m)); });
  auto hub = root.With("catalog").With("hub");
  hub.Warnf("refresh failed (%s) after %d tries", "timeout", 3);
  root.Errorf("plain %s", Flag(true));

  ASSERT_EQ(lines.size(), 2u);
  // The prefix added first ends up outermost.
  EXPECT_EQ(lines[0], std::make_pair(kWarn, std::string("catalog: hub: refresh failed (timeout) after 3 tries")));
  EXPECT_EQ(lines[1], std::make_pair(kError, std::string("plain true")));
}

TEST(Logger, AbsentLoggerIsSilent) {
  Logger none;
  none.Infof("nothing %d", 1);
  // With on an empty logger returns another empty logger, so no sink is ever called.
  none.With("x").Errorf("still nothing");
  EXPECT_FALSE(none);
}

TEST(Logx, ShortCutsAtTenBytes) {
  EXPECT_EQ(Short("0123456789"), "0123456789");
  EXPECT_EQ(Short("0123456789a"), "0123456789…");
  EXPECT_EQ(Short(""), "");
}

TEST(Logx, CutKeepsWholeCharacters) {
  struct Case {
    std::string_view text;
    std::size_t max;
    std::string cut;
  };
  // "ab€x" with max 4: bytes 3 and 4 are continuation bytes of the three-byte "€", so Cut backs
  // off to 2 and keeps "ab"; with max 5 it stops on "x" and keeps all of "€".
  const Case cases[] = {
      {"abcdef", 6, "abcdef"}, {"abcdefg", 6, "abcdef…"},
      {"abcdé", 5, "abcd…"},  // "é" is two bytes and would be split
      {"ab€x", 4, "ab…"},     // "€" is three
      {"ab€x", 5, "ab€…"},     {"", 0, ""},
      {"x", 0, "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(Cut(c.text, c.max), c.cut) << c.text << " " << c.max;
}

TEST(Logx, LevelTextAndOneLine) {
  EXPECT_EQ(LevelText(kWarn), "warn");
  EXPECT_EQ(LevelText(7), "?");
  // "\r\n" becomes two spaces, not one.
  EXPECT_EQ(OneLine("a\nb\r\nc"), "a b  c");
  EXPECT_EQ(Quote("say \"hi\"\n\\ é\x01"), R"("say \"hi\"\n\\ é\x01")");
}

}  // namespace
}  // namespace orvane::logx
