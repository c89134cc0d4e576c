/*
 * Checks omit-empty writing, insertion order, decoding errors stripped of the library tag, and
 * dumping of invalid UTF-8.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

struct Sample {
  std::string name;
  int count = 0;
};

// Reads only these two keys, so others such as "extra" are ignored; absent or null ones keep their
// defaults.
void from_json(const Json& j, Sample& s) {
  readOptional(j, "name", s.name);
  readOptional(j, "count", s.count);
}

TEST(Json, OmitEmptySkipsZeroValuesAndKeepsOrder) {
  Json j = Json::object();
  j["z"] = 1;
  putOmitEmpty(j, "empty", std::string());
  putOmitEmpty(j, "zero", 0);
  putOmitEmpty(j, "false", false);
  putOmitEmpty(j, "a", std::string("x"));
  // "z" stays ahead of "a" because ordered_json keeps insertion order; the three empty values were
  // never written.
  EXPECT_EQ(dumpCompact(j), R"({"z":1,"a":"x"})");
}

TEST(Json, DecodeGivesTheDecoderMessageWithoutTheLibraryTag) {
  auto ok = decodeText<Sample>(R"({"name":"n","count":3,"extra":true})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->count, 3);

  auto wrongType = decodeText<Sample>(R"({"count":"three"})");
  ASSERT_FALSE(wrongType);
  EXPECT_EQ(wrongType.error().text().find("[json"), std::string::npos);
  // The library's type error names the expected type, number, with its tag removed.
  EXPECT_NE(wrongType.error().text().find("number"), std::string::npos);

  EXPECT_FALSE(parseJson("{not json"));
  // A null name is skipped by readOptional, leaving the string empty.
  EXPECT_TRUE(decodeText<Sample>(R"({"name":null})"));
}

TEST(Json, DumpReplacesInvalidUtf8InsteadOfFailing) {
  Json j = std::string("ok\xff");
  EXPECT_NO_THROW(dumpCompact(j));
}

}  // namespace
}  // namespace orvane::base
