/*
 * Checks an address's scheme before handing it to QDesktopServices, logging a warning on refusal.
 */
#include "shared/data/services/external_links_impl.h"

#include <QDesktopServices>

#include "core/logger/app_log.h"

namespace {

bool isOpenable(const QUrl& uri) {
  const QString scheme = uri.scheme();
  return uri.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http") ||
                           (scheme == QLatin1String("file") && uri.host().isEmpty()));
}

}  // namespace

bool ExternalLinksImpl::open(const QUrl& uri) {
  const QString shown = uri.toDisplayString();
  if (!isOpenable(uri)) {
    appLog(QStringLiteral("APD-1555: open %1 failed").arg(shown), LogLevel::warning,
           QStringLiteral("only web pages and local directories are opened"));
    return false;
  }
  if (!QDesktopServices::openUrl(uri)) {
    appLog(QStringLiteral("APD-1555: could not open %1").arg(shown));
    return false;
  }
  return true;
}
