/*
 * Pins the exact compact JSON of State and Request: which keys are dropped when empty and the
 * order they appear in. It also checks that a full State decodes back to an equal value, that
 * decoding rejects non-objects and wrongly typed fields, that a Failure survives wrapping as an
 * error, and the phase-to-stage mapping.
 */
#include "core/state.h"

#include <gtest/gtest.h>

namespace orvane::core {
namespace {

using base::dumpCompact;
using base::Json;

TEST(StateJson, IdleKeepsPhaseAndUpdatedAtAndLeavesEmptyFieldsOut) {
  State idle;
  idle.Phase = kPhaseIdle;
  // With every other field at its zero value, only phase and updated_at are left, and updated_at
  // appears even at 0.
  EXPECT_EQ(dumpCompact(Json(idle)), R"({"phase":"idle","updated_at":0})");

  idle.TariffClass = 2;
  idle.UpdatedAt = 1700000000;
  EXPECT_EQ(dumpCompact(Json(idle)),
            R"({"phase":"idle","tariff_class":2,"updated_at":1700000000})");
}

TEST(StateJson, FullRecordKeepsKeyOrderAndRoundTrips) {
  State s;
  s.Phase = kPhaseFailed;
  s.Country = "DE";
  s.NodeID = "de-fra-1";
  s.City = "Frankfurt";
  s.Via = "ch-zrh-2";
  s.Path = "tls";
  s.Port = 443;
  s.AttemptID = std::string(32, 'a');
  s.ConnectedAt = 5;
  s.TariffClass = 1;
  // Code and AttemptID are empty here, so the nested failure in the expected text has only
  // outcome, stage and text.
  s.Failure = Failure{"N_ALL_UDP_EXHAUSTED", "handshake", "", "no entry point", ""};
  s.UpdatedAt = 9;
  auto text = dumpCompact(Json(s));
  EXPECT_EQ(
      text,
      R"({"phase":"failed","country":"DE","node_id":"de-fra-1","city":"Frankfurt","via":"ch-zrh-2",)"
      R"("path":"tls","port":443,"attempt_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","connected_at":5,)"
      R"("tariff_class":1,"failure":{"outcome":"N_ALL_UDP_EXHAUSTED","stage":"handshake",)"
      R"("text":"no entry point"},"updated_at":9})");
  auto back = base::decodeText<State>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(RequestJson, AlwaysWritesCountryKillSwitchAndStartedBy) {
  Request r;
  r.Country = "NL";
  r.StartedBy = "app";
  EXPECT_EQ(dumpCompact(Json(r)), R"({"country":"NL","kill_switch":false,"started_by":"app"})");
  r.EntryCountry = "CH";
  r.OnlyTLS = true;
  r.IncludeAllNetworks = true;
  EXPECT_TRUE(r.IsChain());
  EXPECT_EQ(
      dumpCompact(Json(r)),
      R"({"country":"NL","entry_country":"CH","kill_switch":false,"include_all_networks":true,)"
      R"("started_by":"app","only_tls":true})");
}

TEST(RequestJson, DecodingRefusesWhatIsNotARequest) {
  // Each input is either not an object or has a field of the wrong type.
  for (const char* bad : {R"("DE")", "[1]", "42", R"({"country":7})", R"({"kill_switch":"yes"})"}) {
    EXPECT_FALSE(base::decodeText<Request>(bad)) << bad;
  }
  // An unknown key is ignored, and a key that is absent keeps its default.
  auto defaults = base::decodeText<Request>(R"({"country":"DE","unknown":1})");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->Country, "DE");
  EXPECT_FALSE(defaults->KillSwitch);
}

TEST(Failure, IsAnErrorWithItsOwnText) {
  Failure f{"C_CANCELLED", "handshake", "", "user", "abc"};
  // wrap adds context, yet as<Failure>() below must still return a record equal field by field to
  // f.
  auto e = f.toError().wrap("connect");
  EXPECT_EQ(f.message(), "C_CANCELLED at handshake: user");
  ASSERT_NE(e.as<Failure>(), nullptr);
  EXPECT_EQ(*e.as<Failure>(), f);
}

TEST(Phase2Stage, MapsPhasesToStages) {
  EXPECT_EQ(Phase2Stage(kPhaseAccess), "access");
  EXPECT_EQ(Phase2Stage(kPhaseCatalog), "catalog");
  EXPECT_EQ(Phase2Stage(kPhaseStarting), "start");
  // Knocking has no stage of its own and, like the empty string, takes the default "handshake".
  EXPECT_EQ(Phase2Stage(kPhaseKnocking), "handshake");
  EXPECT_EQ(Phase2Stage(""), "handshake");
}

}  // namespace
}  // namespace orvane::core
