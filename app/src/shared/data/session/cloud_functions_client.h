#pragma once

#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <functional>
#include <optional>

#include "core/result/result.h"
#include "shared/data/auth/endpoints.h"

// Gives a valid ID token, or none.
using IdTokenSource = std::function<QCoro::Task<std::optional<QString>>()>;

// The two calls the app makes to the operator's cloud functions.
class CloudFunctionsClient final : public QObject {
 public:
  CloudFunctionsClient(IdTokenSource idToken,
                       CloudFunctionsEndpoint endpoint = CloudFunctionsEndpoint::fromBuild());

  // Best effort: never fails, and sends nothing without an ID token.
  QCoro::Task<> reportLoginAttempt(QString email, bool success);
  QCoro::Task<Result<>> requestPasswordReset(QString email);

 private:
  QNetworkRequest requestTo(const QString& function) const;

  IdTokenSource idToken_;
  CloudFunctionsEndpoint endpoint_;
  std::optional<QList<QSslCertificate>> authorities_;  // none: the system's
  QNetworkAccessManager network_;
};
