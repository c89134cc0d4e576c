#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <expected>

#include "lab_helper.h"
#include "shared/data/analytics/measurement_protocol_settings.h"

// The lab's analytics collector (`labctl analytics up`) for the app's QtTest programs: an
// HTTPS stand-in for the Measurement Protocol endpoint on loopback that checks and records
// every batch. Up in initTestCase, down in cleanupTestCase and in the destructor.
class AnalyticsLab {
 public:
  explicit AnalyticsLab(const QString& prefix) : lab_(prefix) {}
  ~AnalyticsLab() { down(); }

  std::expected<void, QString> up() {
    lab_.reapAbandoned();
    up_ = true;  // a failed start leaves logs behind, which down() clears
    auto done = lab_.labctlAsOwner({QStringLiteral("analytics"), QStringLiteral("up")});
    if (!done) return std::unexpected(done.error());
    auto env = lab_.labctl({QStringLiteral("analytics"), QStringLiteral("env")});
    if (!env) return std::unexpected(env.error());
    for (const QByteArray& line : env->split('\n')) {
      const qsizetype equals = line.indexOf('=');
      if (equals > 0)
        env_[QString::fromUtf8(line.left(equals))] = QString::fromUtf8(line.mid(equals + 1));
    }
    return {};
  }

  void down() {
    if (up_) (void)lab_.labctl({QStringLiteral("down")});
    up_ = false;
  }

  QString value(const QString& key) const { return env_.value(key); }

  // What the app is given to report to this collector.
  MeasurementProtocolSettings settings() const {
    return {value("ANALYTICS_MEASUREMENT_ID"), value("ANALYTICS_API_SECRET"),
            QUrl(value("ANALYTICS_BASE")), value("ANALYTICS_CA")};
  }

  // "fail" (503), "hang" (never answers) or "none".
  std::expected<void, QString> fault(const QString& mode) const {
    auto out = lab_.labctl({QStringLiteral("analytics"), QStringLiteral("fault"), mode});
    if (!out) return std::unexpected(out.error());
    return {};
  }

  // Every request the collector received, oldest first: {"outcome", "reason", "client_id",
  // "user_properties", "events", "has_user_properties"}.
  QList<QJsonObject> requests() const {
    QFile file(value("ANALYTICS_REQUESTS"));
    QList<QJsonObject> requests;
    if (!file.open(QIODevice::ReadOnly)) return requests;
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (!line.isEmpty()) requests.append(QJsonDocument::fromJson(line).object());
    }
    return requests;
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
  LabNetwork lab_;
  QMap<QString, QString> env_;
  bool up_ = false;
};
