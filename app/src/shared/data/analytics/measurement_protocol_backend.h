#pragma once

#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslCertificate>
#include <memory>
#include <optional>

#include "core/analytics/analytics_service.h"
#include "core/utils/clock.h"
#include "shared/data/analytics/measurement_protocol_settings.h"
#include "shared/data/services/preferences_service.h"

// Reports to the analytics collector in batches over the Measurement Protocol. Events wait
// in memory, in order, and go out at most 20 to a request: at once when 20 are waiting,
// otherwise 5 seconds after the first. Nothing leaves the machine until the user has
// accepted the data terms ("consent_accepted"); until then events only wait, and a process
// that ends first takes them with it. A batch the collector refuses or never answers is
// dropped after a log line: reporting never fails or holds up the app.
class MeasurementProtocolBackend final : public QObject, public AnalyticsBackend {
 public:
  MeasurementProtocolBackend(PreferencesService& preferences, Clock& clock,
                             MeasurementProtocolSettings settings);

  void send(const QString& name, const QVariantMap& params) override;
  void screen(const QString& name) override;
  void setUserProperty(const QString& name, const QString& value) override;
  // Sends the oldest batch, then the next one once it is answered, until none is waiting;
  // does nothing before consent.
  void flush() override;

  // Whole seconds since the epoch when this back end was made: one session per launch.
  qint64 sessionId() const { return sessionId_; }
  qsizetype waiting() const { return queue_.size(); }

 private:
  bool consentGiven() const;
  // The stored random id of this installation, made and stored on first use.
  QString clientId();
  QByteArray bodyFor(const QJsonArray& events);

  PreferencesService& preferences_;
  Clock& clock_;
  MeasurementProtocolSettings settings_;
  std::optional<QList<QSslCertificate>> authorities_;
  QList<QJsonObject> queue_;
  QJsonObject userProperties_;
  const qint64 sessionId_;
  QString clientId_;
  std::unique_ptr<ClockTimer> flushTimer_;
  // One request at a time, so batches arrive in the order the events happened.
  bool sending_ = false;
  // Last, so that it goes first: a reply it ends on its way out finds the rest still there.
  QNetworkAccessManager network_;
};
