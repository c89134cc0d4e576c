#include "features/auth/sign_in_link.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

// Far above any real custom token; keeps a hostile argument from being parsed at length.
constexpr qsizetype kLongestLink = 8192;

const QString kAppScheme = QStringLiteral("orvane-vpn");
const QString kLinkPath = QStringLiteral("/link");
const QString kWebLinkPath = QStringLiteral("/login/link");

std::expected<QString, QString> refused(const char* reason) {
  return std::unexpected(QString::fromLatin1(reason));
}

}  // namespace

std::expected<QString, QString> signInLinkToken(const QString& link, const QString& websiteHost) {
  if (link.size() > kLongestLink) return refused("too long");
  // Nothing in either form needs an escape, and QUrl would decode some of them silently.
  if (link.contains(u'%')) return refused("escaped characters");
  const QUrl url(link, QUrl::StrictMode);
  if (!url.isValid()) return refused("not a URL");
  if (!url.userInfo().isEmpty() || url.port() != -1 || url.hasFragment()) {
    return refused("unexpected user, port or fragment");
  }
  const QString path = url.path(QUrl::FullyEncoded);
  if (url.scheme() == kAppScheme) {
    if (url.host(QUrl::FullyEncoded) != u"login" || path != kLinkPath) {
      return refused("not the sign-in link's address");
    }
  } else if (url.scheme() == u"https") {
    if (websiteHost.isEmpty() || url.host(QUrl::FullyEncoded) != websiteHost.toLower() ||
        path != kWebLinkPath) {
      return refused("not the website's sign-in link");
    }
  } else {
    return refused("unexpected scheme");
  }
  // The raw query, so that no escape can smuggle in another key or character.
  static const QRegularExpression kQuery(
      QStringLiteral(R"(^token=([A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*)$)"));
  const QRegularExpressionMatch match = kQuery.match(url.query(QUrl::FullyEncoded));
  if (!match.hasMatch()) return refused("no token of the expected shape");
  return match.captured(1);
}
