#include "shared/data/auth/http_post.h"

#include <QCoroNetworkReply>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <memory>

bool HttpAnswer::isTransportError() const {
  switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
      return true;
    default:
      return false;
  }
}

QString HttpAnswer::errorName() const {
  return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
}

std::optional<QList<QSslCertificate>> authoritiesFrom(const QString& caFile) {
  if (caFile.isEmpty()) return std::nullopt;
  return QSslCertificate::fromPath(caFile);
}

QCoro::Task<HttpAnswer> httpPost(QNetworkAccessManager& network, QNetworkRequest request,
                                 QByteArray body,
                                 std::optional<QList<QSslCertificate>> caCertificates) {
  if (request.transferTimeout() == 0) request.setTransferTimeout(kHttpTimeoutMs);
  if (caCertificates) {
    QSslConfiguration tls = request.sslConfiguration();
    tls.setCaCertificates(*caCertificates);
    request.setSslConfiguration(tls);
  }
  // A time-out finishes the reply from inside its own abort: it may only go once that is
  // over, never while the coroutine runs on in its signal.
  const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
      network.post(request, body), [](QNetworkReply* done) { done->deleteLater(); });
  co_await reply.get();
  HttpAnswer answer;
  answer.error = reply->error();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) answer.status = status.toInt();
  if (reply->isOpen()) answer.body = reply->readAll();  // an aborted reply is closed
  // A transfer time-out aborts the reply, which Qt reports as cancelled.
  if (answer.error == QNetworkReply::OperationCanceledError && !answer.status) {
    answer.error = QNetworkReply::TimeoutError;
  }
  co_return answer;
}
