#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <expected>

#include "lab_helper.h"
#include "shared/data/analytics/measurement_protocol_settings.h"

// The lab's analytics collector (`labctl analytics up`) for the app's QtTest programs: an
// HTTPS stand-in for the Measurement Protocol endpoint on loopback that checks and records
// every batch. Up in initTestCase, down in cleanupTestCase and in the destructor.
class AnalyticsLab {
 public:
  explicit AnalyticsLab(const QString& prefix) : part_(prefix, QStringLiteral("analytics")) {}

  std::expected<void, QString> up() { return part_.up(); }
  void down() { part_.down(); }
  QString value(const QString& key) const { return part_.value(key); }

  // What the app is given to report to this collector.
  MeasurementProtocolSettings settings() const {
    return {value("ANALYTICS_MEASUREMENT_ID"), value("ANALYTICS_API_SECRET"),
            QUrl(value("ANALYTICS_BASE")), value("ANALYTICS_CA")};
  }

  // "fail" (503), "hang" (never answers) or "none".
  std::expected<void, QString> fault(const QString& mode) const {
    auto out = part_.labctl({QStringLiteral("fault"), mode});
    if (!out) return std::unexpected(out.error());
    return {};
  }

  // Every request the collector received, oldest first: {"outcome", "reason", "client_id",
  // "user_properties", "events", "has_user_properties"}.
  QList<QJsonObject> requests() const {
    return OnDemandLabPart::jsonLines(value("ANALYTICS_REQUESTS"));
  }

  // The requests with this outcome ("accepted", "rejected", "failed", "hung").
  QList<QJsonObject> requests(const QString& outcome) const {
    QList<QJsonObject> chosen;
    for (const QJsonObject& request : requests()) {
      if (request[QStringLiteral("outcome")].toString() == outcome) chosen.append(request);
    }
    return chosen;
  }

  // Every accepted event, in the order the collector took them.
  QList<QJsonObject> collectedEvents() const {
    QList<QJsonObject> events;
    for (const QJsonObject& request : requests(QStringLiteral("accepted"))) {
      for (const QJsonValue& event : request[QStringLiteral("events")].toArray())
        events.append(event.toObject());
    }
    return events;
  }

 private:
  OnDemandLabPart part_;
};
