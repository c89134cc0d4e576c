#include "cmd/orvanesvc/killswitch.h"

namespace orvane::svc {

namespace {

// The mark 28530 is kFwmark, the mark every socket of the service carries.
constexpr std::string_view kTable =
    "table inet orvane {\n"
    "  chain output {\n"
    "    type filter hook output priority 0; policy drop;\n"
    "    oifname \"orvane0\" accept\n"
    "    oif lo accept\n"
    "    meta mark 28530 accept\n"
    "    ct state established ct direction reply accept\n"
    "    udp sport 68 udp dport 67 accept\n"
    "    udp sport 546 udp dport 547 accept\n"
    "    icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert, nd-router-solicit, "
    "nd-router-advert } accept\n"
    "  }\n"
    "}\n";

// Replacing the table goes through a moment in which nothing is left but
// the output chain itself, whose policy drops: so it fails closed. Deleting
// the table and loading it again, even within one transaction, lets a
// packet out now and then while the kernel swaps the chains' hooks.
constexpr std::string_view kReplace =
    "table inet orvane {\n"
    "  chain output {\n"
    "    type filter hook output priority 0; policy drop;\n"
    "  }\n"
    "}\n"
    "flush table inet orvane\n";

}  // namespace

base::Status killSwitchTable::install() const {
  // The error reads "nft -f -: exit status N: <what nft said>".
  auto loaded = programs_.run("nft", {"-f", "-"}, std::string(kReplace) + std::string(kTable));
  if (!loaded) return base::fail(loaded.error());
  return {};
}

void killSwitchTable::remove() const {
  programs_.tryRun("nft", {"delete", "table", "inet", "orvane"});
}

bool killSwitchTable::installed() const {
  return programs_.run("nft", {"list", "table", "inet", "orvane"}).has_value();
}

}  // namespace orvane::svc
