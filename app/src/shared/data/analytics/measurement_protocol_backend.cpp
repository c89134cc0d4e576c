/*
 * Turns analytics calls into JSON events queued in queue_. send decides when flush runs, either at
 * once or through the one-shot flushTimer_. flush sends at most one batch at a time, guarded by
 * sending_. Its reply handler calls flush again while events remain, so a backlog drains batch
 * after batch. Each request body joins the batch with the installation's clientId and the user
 * properties set so far. The caller must keep the preferences and clock alive for this object's
 * lifetime.
 */
#include "shared/data/analytics/measurement_protocol_backend.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QUuid>
#include <chrono>

#include "core/logger/app_log.h"
#include "core/utils/start_task.h"
#include "shared/data/auth/http_post.h"
#include "shared/data/services/preference_keys.h"

namespace {

// Both the immediate-send threshold and the largest batch one request carries.
constexpr qsizetype kBatchSize = 20;
constexpr std::chrono::seconds kFlushDelay{5};
// A collector that does not answer within this long loses the batch, not the app's time.
constexpr int kRequestTimeoutMs = 10000;
// What the collector needs to count an event towards user engagement.
constexpr int kEngagementTimeMsec = 100;

// The HTTP status when there was one, else the transport's name for what went wrong.
QString describe(const HttpAnswer& answer) {
  // An answer with a status reads as, for example, "http 503".
  return answer.status ? QStringLiteral("http %1").arg(*answer.status) : answer.errorName();
}

}  // namespace

// sessionId_ is fixed here, so every event of this launch carries the same session id.
MeasurementProtocolBackend::MeasurementProtocolBackend(PreferencesService& preferences,
                                                       Clock& clock,
                                                       MeasurementProtocolSettings settings)
    : preferences_(preferences),
      clock_(clock),
      settings_(std::move(settings)),
      authorities_(authoritiesFrom(settings_.caFile)),
      sessionId_(clock.nowSeconds()) {
  // An empty certificate list, as opposed to none, is logged once here because every upload passes
  // authorities_ to httpPost.
  if (authorities_ && authorities_->isEmpty()) {
    appLog(QStringLiteral("Analytics: no certificates in %1, no batch can be sent")
               .arg(settings_.caFile),
           LogLevel::warning);
  }
}

void MeasurementProtocolBackend::send(const QString& name, const QVariantMap& params) {
  QJsonObject eventParams = QJsonObject::fromVariantMap(params);
  // These two keys are inserted after the caller's params, so a caller value under the same name
  // is replaced.
  eventParams.insert(QStringLiteral("session_id"), sessionId_);
  eventParams.insert(QStringLiteral("engagement_time_msec"), kEngagementTimeMsec);
  queue_.append(
      QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("params"), eventParams}});
  // The timer starts only for the first waiting event and is not restarted by later ones. Five
  // events spread over 3 s therefore all leave 5 s after the first.
  if (queue_.size() >= kBatchSize) {
    flush();
  } else if (!flushTimer_) {
    flushTimer_ = clock_.startTimer(kFlushDelay, false, [this] { flush(); });
  }
}

void MeasurementProtocolBackend::screen(const QString& name) {
  send(QStringLiteral("screen_view"), {{QStringLiteral("screen_name"), name}});
}

void MeasurementProtocolBackend::setUserProperty(const QString& name, const QString& value) {
  userProperties_.insert(name, QJsonObject{{QStringLiteral("value"), value}});
}

void MeasurementProtocolBackend::flush() {
  // The timer is cleared even when nothing is sent. Before consent the events stay queued, and the
  // next send re-arms a timer to try again.
  flushTimer_.reset();
  if (queue_.isEmpty() || sending_ || !consentGiven()) return;

  QJsonArray batch;
  while (!queue_.isEmpty() && batch.size() < kBatchSize) batch.append(queue_.takeFirst());
  const qsizetype count = batch.size();

  QUrl url = settings_.collectorBase;
  // The base's own path is kept: a base path of "/g" becomes "/g/mp/collect".
  url.setPath(url.path() + QStringLiteral("/mp/collect"));
  url.setQuery(QUrlQuery{{QStringLiteral("measurement_id"), settings_.measurementId},
                         {QStringLiteral("api_secret"), settings_.apiSecret}});
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setTransferTimeout(kRequestTimeoutMs);

  sending_ = true;
  startTask(
      this, QStringLiteral("analytics upload"),
      httpPost(network_, request, bodyFor(batch), authorities_),
      [this, count](const HttpAnswer& answer) {
        // sending_ must be cleared before the follow-up flush, or that flush would return at once.
        // A failed batch is not put back; only its count is logged.
        sending_ = false;
        if (!answer.ok()) {
          appLog(
              QStringLiteral("Analytics: measurement protocol send failed (%1 events)").arg(count),
              LogLevel::warning, describe(answer));
        }
        if (!queue_.isEmpty()) flush();
      });
}

bool MeasurementProtocolBackend::consentGiven() const {
  return preferences_.getBool(preference_keys::consentAccepted);
}

QString MeasurementProtocolBackend::clientId() {
  // Order: the copy cached in memory, then the stored value, then a new random id. An empty stored
  // string counts as none.
  if (!clientId_.isEmpty()) return clientId_;
  const std::optional<QString> stored = preferences_.getString(preference_keys::analyticsClientId);
  if (stored && !stored->isEmpty()) {
    clientId_ = *stored;
    return clientId_;
  }
  // Random, so that it tells nothing about the machine or the account.
  clientId_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
  // If saving fails, the new id still serves this process, but the next launch makes another.
  if (const Result<> saved = preferences_.setString(preference_keys::analyticsClientId, clientId_);
      !saved) {
    appLog(QStringLiteral("Analytics: client id not kept for the next launch"), LogLevel::warning,
           failureText(saved.error()));
  }
  return clientId_;
}

QByteArray MeasurementProtocolBackend::bodyFor(const QJsonArray& events) {
  QJsonObject body{{QStringLiteral("client_id"), clientId()}, {QStringLiteral("events"), events}};
  // user_properties is omitted until one is set. Setting a name again replaces its value for every
  // later batch.
  if (!userProperties_.isEmpty()) body.insert(QStringLiteral("user_properties"), userProperties_);
  return QJsonDocument(body).toJson(QJsonDocument::Compact);
}
