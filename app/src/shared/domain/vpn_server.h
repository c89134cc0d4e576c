#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// One selectable location; on this platform one per catalog country.
struct VpnServer {
  QString id;           // the lower-case ISO country code
  QString countryCode;  // lower-case ISO 3166 alpha-2; picks the flag
  QString country;      // display name
  QString city;         // display text for the cities, "" when none
  std::optional<int> pingMs;

  VpnServer copyWith(std::optional<int> newPingMs) const;

  // Two values are the same location only with the same measurement.
  bool operator==(const VpnServer& other) const { return id == other.id && pingMs == other.pingMs; }
};

size_t qHash(const VpnServer& server, size_t seed = 0);

enum class PingQuality { fast, medium, slow };

PingQuality pingQualityOf(int milliseconds);
