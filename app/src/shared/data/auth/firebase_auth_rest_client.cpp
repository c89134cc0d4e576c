/*
 * Keeps one identity-platform session in session_ and mirrors it as JSON in secure storage under a
 * single key. restore loads that copy at launch. ensureSession makes an anonymous session when
 * none exists, and idToken hands out the cached token or refreshes it. Every sign-in, sign-up or
 * link answer passes through adopt, which builds the session from the answer and the ID token's
 * claims, stores it, and saves it. A rejected refresh or a sign-out clears both the memory and the
 * stored copy.
 */
#include "shared/data/auth/firebase_auth_rest_client.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include "core/logger/app_log.h"
#include "shared/data/auth/auth_errors.h"
#include "shared/data/services/secure_storage_service.h"

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

void authLog(const QString& message, std::optional<LogLevel> level = std::nullopt,
             const std::optional<QString>& error = std::nullopt) {
  appLog(QStringLiteral("W2W-1702 auth: ") + message, level, error);
}

// An empty body reads as an empty object.
QJsonObject bodyObject(const QByteArray& body) { return QJsonDocument::fromJson(body).object(); }

// Only string values count; a number, null or missing key gives nullopt, so adopt treats it as
// absent.
std::optional<QString> stringField(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (value.isString()) return value.toString();
  return std::nullopt;
}

// Request bodies are built outside the coroutines: g++ 12 cannot keep a braced list of
// literals in a coroutine frame.
QByteArray accountBody(std::optional<QString> email, std::optional<QString> password,
                       std::optional<QString> customToken, std::optional<QString> idToken) {
  // returnSecureToken is always sent. With every argument nullopt the body is just that flag,
  // which makes the anonymous sign-up. Email and password plus an idToken turn accounts:signUp
  // into a link.
  QJsonObject body{{"returnSecureToken", true}};
  if (email) body.insert("email", *email);
  if (password) body.insert("password", *password);
  if (customToken) body.insert("token", *customToken);
  if (idToken) body.insert("idToken", *idToken);
  return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QUrl withKey(QUrl url, const QString& apiKey) {
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("key"), QString::fromLatin1(QUrl::toPercentEncoding(apiKey)));
  // Any query already on the configured URL is replaced by the key alone.
  url.setQuery(query);
  return url;
}

}  // namespace

FirebaseAuthRestClient::FirebaseAuthRestClient(SecureStorageService& store, Clock& clock,
                                               IdentityEndpoints endpoints)
    : store_(store), clock_(clock), endpoints_(std::move(endpoints)) {}

QCoro::Task<> FirebaseAuthRestClient::restore() {
  const std::optional<QString> stored = co_await store_.read(secure_storage_keys::firebaseSession);
  // With nothing stored, session_ stays empty and the first ensureSession call creates an
  // anonymous session.
  if (!stored) {
    authLog(QStringLiteral("no stored session"));
    co_return;
  }
  QString error;
  if (auto session = FirebaseSession::fromJson(*stored, &error)) {
    session_ = std::move(session);
    authLog(QStringLiteral("restored session uid=%1 anonymous=%2")
                .arg(shortUid(session_->uid), boolText(session_->isAnonymous)));
    co_return;
  }
  authLog(QStringLiteral("stored session unreadable, dropping it"), LogLevel::warning, error);
  // The unreadable copy is deleted so later launches do not hit it again; session_ stays empty.
  co_await store_.write(secure_storage_keys::firebaseSession, std::nullopt);
}

QCoro::Task<Result<FirebaseSession>> FirebaseAuthRestClient::ensureSession() {
  // Copies, here and below: QCoro hands a co_returned lvalue on by moving it.
  if (session_) co_return Result<FirebaseSession>(*session_);
  co_return co_await signUp_.join([this] { return signUpAnonymously(); });
}

QCoro::Task<Result<FirebaseSession>> FirebaseAuthRestClient::signUpAnonymously() {
  HttpAnswer answer =
      co_await postAccounts(QStringLiteral("accounts:signUp"),
                            accountBody(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  co_return co_await adopt(QStringLiteral("signUp(anonymous)"), std::move(answer), true);
}

QCoro::Task<std::optional<QString>> FirebaseAuthRestClient::idToken(bool forceRefresh) {
  // With no session and a failed sign-up, there is no token to give.
  if (!session_ && !(co_await ensureSession())) co_return std::nullopt;
  const QDateTime now = QDateTime::fromSecsSinceEpoch(clock_.nowSeconds());
  // A cached token still fresh at the clock's current time is returned without a request;
  // forceRefresh skips this check.
  if (!forceRefresh && session_ && session_->hasFreshIdToken(now)) {
    co_return std::optional<QString>(session_->idToken);
  }

  std::optional<QString> token = co_await refresh_.join([this] { return refresh(); });
  if (token) co_return token;
  // A nullopt with a session still present means refresh kept the session after a non-rejection
  // failure, so no new account is made. Only a cleared session falls through to a fresh anonymous
  // sign-up.
  if (session_) co_return std::nullopt;
  // The platform rejected the session: start a new anonymous one.
  const Result<FirebaseSession> fresh = co_await ensureSession();
  if (!fresh) co_return std::nullopt;
  co_return fresh->idToken;
}

QCoro::Task<std::optional<QString>> FirebaseAuthRestClient::refresh() {
  if (!session_) co_return std::nullopt;
  // uid and the registered flag are captured before the request, because session_ may be replaced
  // while the request is awaited.
  const QString uid = session_->uid;
  const bool registered = !session_->isAnonymous;

  QNetworkRequest request(withKey(endpoints_.tokenEndpoint, endpoints_.apiKey));
  request.setHeader(QNetworkRequest::ContentTypeHeader,
                    QStringLiteral("application/x-www-form-urlencoded"));
  const QByteArray form =
      "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(session_->refreshToken);
  ++refreshesSent_;
  const HttpAnswer answer = co_await httpPost(network_, request, form);
  // Measured right after the answer: the session is still the one this refresh was sent for.
  const bool stillCurrent = session_ && session_->uid == uid;

  if (!answer.ok()) {
    const QString code = authErrorCode(answer);
    // Network errors and unrecognised codes leave the session and stored copy as they are; the
    // caller just gets no token.
    if (!isRefreshRejection(code)) {
      authLog(QStringLiteral("token refresh failed (%1), keeping the session").arg(code));
      co_return std::nullopt;
    }
    authLog(QStringLiteral("refresh token rejected (%1) — session gone for good, registered=%2")
                .arg(code, boolText(registered)));
    // A rejection of a session that was replaced meanwhile must not end the new one.
    if (stillCurrent) {
      session_.reset();
      co_await forget();
      // revocations_ is told whether the lost session was registered or anonymous.
      revocations_.add(registered);
    }
    co_return std::nullopt;
  }

  const QJsonObject body = bodyObject(answer.body);
  const std::optional<QString> token = stringField(body, "id_token");
  if (!token) {
    authLog(QStringLiteral("token refresh answered without an ID token"));
    co_return std::nullopt;
  }
  // A session replaced during the request does not receive a token minted for the old uid.
  if (!session_ || session_->uid != uid) co_return std::nullopt;
  const std::optional<QDateTime> expiry = expiryAfter(body.value("expires_in"));
  // Only the refresh token, ID token and expiry come from this answer. withClaims then re-reads
  // uid, anonymity and email from the new ID token.
  session_ = withClaims(session_->copyWith(
      std::nullopt, stringField(body, "refresh_token"), std::nullopt, nullptr,
      [&] { return token; }, [&] { return expiry; }));
  co_await save();
  co_return token;
}

QCoro::Task<Result<FirebaseSession>> FirebaseAuthRestClient::signInWithPassword(QString email,
                                                                                QString password) {
  HttpAnswer answer =
      co_await postAccounts(QStringLiteral("accounts:signInWithPassword"),
                            accountBody(email, password, std::nullopt, std::nullopt));
  co_return co_await adopt(QStringLiteral("signInWithPassword"), std::move(answer), false);
}

QCoro::Task<Result<FirebaseSession>> FirebaseAuthRestClient::signInWithCustomToken(QString token) {
  HttpAnswer answer =
      co_await postAccounts(QStringLiteral("accounts:signInWithCustomToken"),
                            accountBody(std::nullopt, std::nullopt, token, std::nullopt));
  co_return co_await adopt(QStringLiteral("signInWithCustomToken"), std::move(answer), false);
}

QCoro::Task<Result<FirebaseSession>> FirebaseAuthRestClient::linkWithPassword(QString email,
                                                                              QString password) {
  // idToken may itself create an anonymous session first. When that happens, the branch below
  // links onto that new session.
  const std::optional<QString> token = co_await idToken();
  // Without a token or an anonymous session, a plain email sign-up makes a separate account, and
  // adopt replaces the current session with it.
  if (!token || !session_ || !session_->isAnonymous) {
    authLog(QStringLiteral("register — no anonymous session (%1), creating a new account")
                .arg(session_ ? QStringLiteral("registered") : QStringLiteral("none")));
    HttpAnswer answer =
        co_await postAccounts(QStringLiteral("accounts:signUp"),
                              accountBody(email, password, std::nullopt, std::nullopt));
    co_return co_await adopt(QStringLiteral("signUp(email)"), std::move(answer), false);
  }
  authLog(QStringLiteral("register — linking onto anonymous uid=%1").arg(shortUid(session_->uid)));
  HttpAnswer answer = co_await postAccounts(QStringLiteral("accounts:signUp"),
                                            accountBody(email, password, std::nullopt, token));
  co_return co_await adopt(QStringLiteral("link"), std::move(answer), false);
}

QCoro::Task<> FirebaseAuthRestClient::signOut() {
  authLog(QStringLiteral("sign-out uid=%1")
              .arg(shortUid(session_ ? std::optional(session_->uid) : std::nullopt)));
  // Memory is cleared before the storage write is awaited, so calls made during the write already
  // see no session.
  session_.reset();
  co_await forget();
}

QCoro::Task<HttpAnswer> FirebaseAuthRestClient::postAccounts(const QString& method,
                                                             QByteArray body) {
  QUrl url = endpoints_.accountsBase;
  // The method is appended to the base path: a base path of "/v1" gives "/v1/accounts:signUp".
  url.setPath(url.path() + QLatin1Char('/') + method);
  QNetworkRequest request(withKey(url, endpoints_.apiKey));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  co_return co_await httpPost(network_, request, std::move(body));
}

QCoro::Task<Result<FirebaseSession>> FirebaseAuthRestClient::adopt(QString label, HttpAnswer answer,
                                                                   bool anonymous) {
  // On failure session_ and the stored copy are left untouched.
  if (!answer.ok()) {
    Failure failure = authFailure(answer);
    authLog(QStringLiteral("%1 failed -> %2").arg(label, failureText(failure)));
    co_return Err(std::move(failure));
  }
  const QJsonObject body = bodyObject(answer.body);
  const auto idToken = stringField(body, "idToken");
  const auto refreshToken = stringField(body, "refreshToken");
  const auto uid = stringField(body, "localId");
  // The custom-token sign-in answers without "localId": the uid then comes from the token.
  FirebaseSession session =
      withClaims({uid.value_or(QString()), refreshToken.value_or(QString()), anonymous,
                  stringField(body, "email"), idToken, expiryAfter(body.value("expiresIn"))});
  // All three are required, even after the claims fill in the uid; otherwise session_ stays as it
  // was.
  if (!idToken || !refreshToken || session.uid.isEmpty()) {
    authLog(QStringLiteral("%1 answered without a session").arg(label));
    co_return Err(UnknownFailure{QStringLiteral("malformed auth response")});
  }
  session_ = std::move(session);
  co_await save();
  authLog(QStringLiteral("%1 ok, uid=%2 anonymous=%3")
              .arg(label, shortUid(session_->uid), boolText(session_->isAnonymous)));
  co_return Result<FirebaseSession>(*session_);
}

FirebaseSession FirebaseAuthRestClient::withClaims(FirebaseSession session) const {
  if (!session.idToken) return session;
  // Only the second dot-separated part, the claims payload, is read; fewer than two parts leaves
  // the session as given.
  const QList<QByteArray> parts = session.idToken->toUtf8().split('.');
  if (parts.size() < 2) return session;
  // The token's own padding, if any, is dropped; the decoder wants none in url mode.
  QByteArray payload = parts[1];
  while (payload.endsWith('=')) payload.chop(1);
  const auto decoded = QByteArray::fromBase64Encoding(
      payload, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                   QByteArray::AbortOnBase64DecodingErrors);
  QString error;
  QJsonParseError parseError;
  QJsonDocument claimsDocument;
  // Any decoding or parse error is logged and the session is returned unchanged, so adopt's own
  // fields stand.
  if (!decoded) {
    error = QStringLiteral("not base64url");
  } else {
    claimsDocument = QJsonDocument::fromJson(*decoded, &parseError);
    if (parseError.error != QJsonParseError::NoError)
      error = parseError.errorString();
    else if (!claimsDocument.isObject())
      error = QStringLiteral("not a JSON object");
  }
  if (!error.isEmpty()) {
    authLog(QStringLiteral("ID token claims unreadable (%1)").arg(error));
    return session;
  }
  const QJsonObject claims = claimsDocument.object();
  const QJsonValue userId =
      claims.contains("user_id") ? claims.value("user_id") : claims.value("sub");
  if (userId.isString() && !userId.toString().isEmpty()) session.uid = userId.toString();
  const QJsonValue provider = claims.value("firebase").toObject().value("sign_in_provider");
  // "anonymous" gives true and any other provider string gives false; a missing provider keeps the
  // given value.
  if (provider.isString()) session.isAnonymous = provider.toString() == QLatin1String("anonymous");
  const QJsonValue email = claims.value("email");
  if (email.isString() && !email.toString().isEmpty()) session.email = email.toString();
  return session;
}

std::optional<QDateTime> FirebaseAuthRestClient::expiryAfter(const QJsonValue& seconds) const {
  std::optional<qint64> count;
  // Both a JSON number and a numeric string are accepted. "3600" with the clock at 1000 gives an
  // expiry at second 4600; a non-numeric string gives no expiry.
  if (seconds.isDouble()) {
    count = qint64(seconds.toDouble());
  } else if (seconds.isString()) {
    bool ok = false;
    const qint64 parsed = seconds.toString().toLongLong(&ok);
    if (ok) count = parsed;
  }
  if (!count) return std::nullopt;
  return QDateTime::fromSecsSinceEpoch(clock_.nowSeconds() + *count);
}

QCoro::Task<> FirebaseAuthRestClient::save() {
  // Without a session nothing is written and any stored copy remains; only forget deletes it.
  if (!session_) co_return;
  co_await store_.write(secure_storage_keys::firebaseSession, session_->toJson());
}

QCoro::Task<> FirebaseAuthRestClient::forget() {
  co_await store_.write(secure_storage_keys::firebaseSession, std::nullopt);
}
