/*
 * Calls two cloud functions over HTTPS POST with compact JSON bodies: reportLoginAttempt (with a
 * bearer ID token) and requestPasswordReset (without one). Both build their requests with
 * requestTo from the configured base URL and pass the optional certificate authorities to
 * httpPost. The login report never fails, and its outcome is only logged. The password reset turns
 * an HTTP status or a transport error into a failure.
 */
#include "shared/data/session/cloud_functions_client.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "core/logger/app_log.h"
#include "shared/data/auth/http_post.h"

namespace {

// An error's description in log lines: the HTTP status when there was one, else the
// transport's name for it.
QString describe(const HttpAnswer& answer) {
  // For example, a status of 503 gives "http 503"; without any status the transport error's name
  // is used.
  return answer.status ? QStringLiteral("http %1").arg(*answer.status) : answer.errorName();
}

// Built outside the coroutines: g++ 12 cannot keep a braced list of literals in a coroutine
// frame.
QByteArray reportBody(const QString& email, bool success) {
  return QJsonDocument(QJsonObject{{"email", email}, {"success", success}})
      .toJson(QJsonDocument::Compact);
}

QByteArray resetBody(const QString& email) {
  return QJsonDocument(QJsonObject{{"email", email}}).toJson(QJsonDocument::Compact);
}

}  // namespace

CloudFunctionsClient::CloudFunctionsClient(IdTokenSource idToken, CloudFunctionsEndpoint endpoint)
    : idToken_(std::move(idToken)),
      endpoint_(std::move(endpoint)),
      authorities_(authoritiesFrom(endpoint_.caFile)) {
  // An empty list here is a CA file with no certificates, unlike nullopt, which means the system's
  // authorities are used.
  if (authorities_ && authorities_->isEmpty()) {
    appLog(QStringLiteral("W2W-1702 cloud functions: no certificates in %1, no call can succeed")
               .arg(endpoint_.caFile),
           LogLevel::warning);
  }
}

QNetworkRequest CloudFunctionsClient::requestTo(const QString& function) const {
  QUrl url = endpoint_.base;
  // The function name is appended to the base path, so a base path "/api" gives
  // "/api/reportLoginAttempt".
  url.setPath(url.path() + QLatin1Char('/') + function);
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  return request;
}

QCoro::Task<> CloudFunctionsClient::reportLoginAttempt(QString email, bool success) {
  const std::optional<QString> token = co_await idToken_();
  // Without an ID token nothing is sent and nothing is logged.
  if (!token) co_return;
  QNetworkRequest request = requestTo(QStringLiteral("reportLoginAttempt"));
  request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
  const HttpAnswer answer =
      co_await httpPost(network_, request, reportBody(email, success), authorities_);
  // Either way the coroutine ends normally; a failed report is only logged.
  if (answer.ok()) {
    appLog(QStringLiteral("W2W-1702 reportLoginAttempt: success=%1 sent")
               .arg(success ? QStringLiteral("true") : QStringLiteral("false")));
  } else {
    appLog(
        QStringLiteral("W2W-1702 reportLoginAttempt: failed (%1), ignored").arg(describe(answer)));
  }
}

QCoro::Task<Result<>> CloudFunctionsClient::requestPasswordReset(QString email) {
  // No Authorization header is set on this call, so no ID token is needed.
  const HttpAnswer answer = co_await httpPost(
      network_, requestTo(QStringLiteral("requestPasswordReset")), resetBody(email), authorities_);
  if (answer.ok()) {
    appLog(QStringLiteral("W2W-1702 requestPasswordReset: sent"));
    co_return Result<>{};
  }
  // When an HTTP status came back, the failure is a ServerFailure that carries that status;
  // otherwise no answer arrived and it is a NetworkFailure named after the transport error.
  Failure failure =
      answer.status
          ? Failure(ServerFailure{
                QStringLiteral("requestPasswordReset http %1").arg(*answer.status), answer.status})
          : Failure(NetworkFailure{answer.errorName()});
  appLog(QStringLiteral("W2W-1702 requestPasswordReset: failed -> %1").arg(failureText(failure)));
  co_return Err(std::move(failure));
}
