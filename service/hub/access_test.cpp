#include "hub/access.h"

#include <gtest/gtest.h>

namespace orvane::hub {
namespace {

// Every number of a grant in turn, with values a server might send; only
// an integer within 64 bits is read, never cut or converted from a float.
TEST(Access, NumbersAreReadOnlyAsIntegersThatFit) {
  struct Case {
    const char* value;                 // JSON text; empty: the key is missing
    std::optional<std::int64_t> want;  // none: the grant does not decode
  };
  const Case cases[] = {
      {"1750000000", 1750000000},
      {"-5", -5},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"", 0},
      {"null", 0},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"1e300", std::nullopt},
      {"-1e300", std::nullopt},
      {"1.5", std::nullopt},
      {"1750000000.0", std::nullopt},
      {"\"1750000000\"", std::nullopt},
      {"true", std::nullopt},
      {"[1]", std::nullopt},
  };
  using Field = std::int64_t Access::*;
  const std::pair<const char*, Field> fields[] = {{"tariff_class", &Access::tariff_class},
                                                  {"expires_at", &Access::expires_at},
                                                  {"ready_deadline", &Access::ready_deadline},
                                                  {"fetched_at", &Access::fetched_at}};
  for (const auto& c : cases) {
    for (const auto& [name, field] : fields) {
      SCOPED_TRACE(std::string(name) + " = " + c.value);
      std::string text = R"({"tunnel_ip":"10.99.1.2")";
      if (*c.value) text += std::string(R"(,")") + name + R"(":)" + c.value;
      auto access = base::decodeText<Access>(text + "}");
      ASSERT_EQ(access.has_value(), c.want.has_value());
      if (access) {
        EXPECT_EQ((*access).*field, *c.want);
      }
    }
    SCOPED_TRACE(std::string("tls.expires_at = ") + c.value);
    std::string tls = R"({"token":"t")";
    if (*c.value) tls += std::string(R"(,"expires_at":)") + c.value;
    auto access = base::decodeText<Access>(R"({"tunnel_ip":"10.99.1.2","tls":)" + tls + "}}");
    ASSERT_EQ(access.has_value(), c.want.has_value());
    if (access) {
      ASSERT_TRUE(access->tls);
      EXPECT_EQ(access->tls->expires_at, *c.want);
    }
  }
}

}  // namespace
}  // namespace orvane::hub
