#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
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
  explicit IdentityLab(const QString& prefix) : lab_(prefix) {}
  ~IdentityLab() { down(); }

  std::expected<void, QString> up() {
    up_ = true;  // a failed start leaves logs behind, which down() clears
    auto done = lab_.labctl({QStringLiteral("identity"), QStringLiteral("up")});
    if (!done) return std::unexpected(done.error());
    auto env = lab_.labctl({QStringLiteral("identity"), QStringLiteral("env")});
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

  IdentityEndpoints endpoints() const {
    return {value("IDENTITY_API_KEY"), QUrl(value("IDENTITY_ACCOUNTS_BASE")),
            QUrl(value("IDENTITY_TOKEN_ENDPOINT"))};
  }
  CloudFunctionsEndpoint functions() const {
    return {QUrl(value("IDENTITY_FUNCTIONS_BASE")), value("IDENTITY_CA")};
  }

  // A custom token for `uid`, as a sign-in link would carry it.
  std::expected<QString, QString> customToken(const QString& uid) const {
    auto out = lab_.labctl({QStringLiteral("identity"), QStringLiteral("token"), uid});
    if (!out) return std::unexpected(out.error());
    return QString::fromUtf8(out->trimmed());
  }

  // "disable", "enable" or "delete" the user, as the platform's administrator.
  std::expected<void, QString> administer(const QString& action, const QString& uid) const {
    auto out = lab_.labctl({QStringLiteral("identity"), QStringLiteral("admin"), action, uid});
    if (!out) return std::unexpected(out.error());
    return {};
  }

  // Every call the cloud-functions stand-in received, oldest first.
  QList<QJsonObject> functionCalls() const {
    QFile file(value("IDENTITY_CALLS"));
    QList<QJsonObject> calls;
    if (!file.open(QIODevice::ReadOnly)) return calls;
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (!line.isEmpty()) calls.append(QJsonDocument::fromJson(line).object());
    }
    return calls;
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
  LabNetwork lab_;
  QMap<QString, QString> env_;
  bool up_ = false;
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
