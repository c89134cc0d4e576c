/*
 * Table-driven check of admit across the share, kept-slot and total limits, counting whether the
 * group lookup was asked.
 */
#include "cmd/orvanesvc/admission.h"

#include <gtest/gtest.h>

namespace orvane::svc {
namespace {

TEST(Admission, NoUserWithoutTheRightToChangeThingsCanStarveTheRest) {
  using L = connectionLimits;
  const Caller root{0, 0, {}}, person{1000, 1000, {}}, nobody{65534, 65534, {}};
  // shared is 48: below it no caller needs the right to change things.
  const int shared = L::kTotal - L::kKeptForChangers;
  struct Case {
    const char* what;
    Caller caller;
    int open, openByCaller;
    bool mayChange, admitted;
  };
  const Case cases[] = {
      {"first connection", nobody, 0, 0, false, true},
      {"a user's last share", nobody, 10, L::kPerUser - 1, false, true},
      {"past a user's share", nobody, 10, L::kPerUser, false, false},
      {"a person past the share", person, 10, L::kPerUser, true, false},
      {"the last shared slot", nobody, shared - 1, 0, false, true},
      {"a kept slot, unprivileged", nobody, shared, 0, false, false},
      {"a kept slot, may change", person, shared, 0, true, true},
      {"the last slot, may change", person, L::kTotal - 1, 3, true, true},
      {"full", person, L::kTotal, 0, true, false},
      {"root past any share", root, L::kTotal - 1, L::kTotal - 1, true, true},
      {"root when full", root, L::kTotal, 0, true, false},
  };
  for (const auto& c : cases) {
    bool asked = false;
    bool admitted = admit(c.caller, c.open, c.openByCaller, [&] {
      asked = true;
      return c.mayChange;
    });
    EXPECT_EQ(admitted, c.admitted) << c.what;
    // Below shared the mayChange callback must never run, as it may cost a group lookup.
    if (c.open < shared) {
      EXPECT_FALSE(asked) << c.what << ": the group is looked up only for kept slots";
    }
  }
}

}  // namespace
}  // namespace orvane::svc
