#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <expected>
#include <memory>

#include "lab_helper.h"
#include "shared/data/auth/endpoints.h"
#include "shared/data/services/secure_storage_service.h"

// The lab's identity platform (`labctl identity up`) for the app's QtTest programs: the
// Firebase Authentication emulator and the cloud-functions stand-in on loopback. Up in
// initTestCase, down in cleanupTestCase and in the destructor.
class IdentityLab {
 public:
  explicit IdentityLab(const QString& prefix) : part_(prefix, QStringLiteral("identity")) {}

  std::expected<void, QString> up() { return part_.up(); }
  void down() { part_.down(); }
  QString value(const QString& key) const { return part_.value(key); }

  IdentityEndpoints endpoints() const {
    return {value("IDENTITY_API_KEY"), QUrl(value("IDENTITY_ACCOUNTS_BASE")),
            QUrl(value("IDENTITY_TOKEN_ENDPOINT"))};
  }
  CloudFunctionsEndpoint functions() const {
    return {QUrl(value("IDENTITY_FUNCTIONS_BASE")), value("IDENTITY_CA")};
  }

  // A custom token for `uid`, as a sign-in link would carry it.
  std::expected<QString, QString> customToken(const QString& uid) const {
    auto out = part_.labctl({QStringLiteral("token"), uid});
    if (!out) return std::unexpected(out.error());
    return QString::fromUtf8(out->trimmed());
  }

  // "disable", "enable" or "delete" the user, as the platform's administrator.
  std::expected<void, QString> administer(const QString& action, const QString& uid) const {
    auto out = part_.labctl({QStringLiteral("admin"), action, uid});
    if (!out) return std::unexpected(out.error());
    return {};
  }

  // Every call the cloud-functions stand-in received, oldest first.
  QList<QJsonObject> functionCalls() const {
    return OnDemandLabPart::jsonLines(value("IDENTITY_CALLS"));
  }

  // The emulator's out-of-band codes (sent e-mails): {"email", "requestType", "oobCode", ...}.
  QList<QJsonObject> oobCodes() const {
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(
        network.get(QNetworkRequest(QUrl(value("IDENTITY_EMULATOR") + "/emulator/v1/projects/" +
                                         value("IDENTITY_PROJECT") + "/oobCodes"))));
    QList<QJsonObject> codes;
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000)) return codes;
    for (const auto& code : QJsonDocument::fromJson(reply->readAll())["oobCodes"].toArray()) {
      codes.append(code.toObject());
    }
    return codes;
  }

 private:
  OnDemandLabPart part_;
};

// A secure store of the test's own: the machine-bound fallback file in a private folder (no
// keyring is asked).
class TestSecureStore {
 public:
  TestSecureStore() { store = makeStore(); }
  // Another process start: a new store over the same file.
  void restart() { store = makeStore(); }

  QTemporaryDir dir;
  std::unique_ptr<SecureStorageService> store;

 private:
  std::unique_ptr<SecureStorageService> makeStore() {
    SecureStorageService::Setup setup;
    setup.fallbackPath = dir.filePath(QStringLiteral("credentials"));
    setup.probe = []() -> QCoro::Task<bool> { co_return false; };
    return std::make_unique<SecureStorageService>(std::move(setup));
  }
};
