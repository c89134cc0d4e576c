#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QString>
#include <optional>

class QNetworkAccessManager;

// One POST's outcome, whatever happened: a transport error, an HTTP error status or success.
struct HttpAnswer {
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  std::optional<int> status;  // when a response arrived
  QByteArray body;

  bool ok() const { return error == QNetworkReply::NoError; }
  bool isTransportError() const;  // connect, send or receive time-outs and connection errors
  bool isCancelled() const { return error == QNetworkReply::OperationCanceledError; }
  // The transport's name for the error kind, e.g. "ConnectionRefusedError".
  QString errorName() const;
};

// How long a call may wait for its connection, and between any two bytes sent or received,
// unless the request sets its own transfer time-out.
inline constexpr int kHttpTimeoutMs = 15000;

// The authorities in the PEM file `caFile`; none for "" (the system's are trusted). A file
// without certificates gives an empty list, which trusts nobody rather than everybody.
std::optional<QList<QSslCertificate>> authoritiesFrom(const QString& caFile);

// Posts `body`; `caCertificates`, when given, replaces the system's trusted authorities.
QCoro::Task<HttpAnswer> httpPost(
    QNetworkAccessManager& network, QNetworkRequest request, QByteArray body,
    std::optional<QList<QSslCertificate>> caCertificates = std::nullopt);
