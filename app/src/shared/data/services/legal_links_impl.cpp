/*
 * Opens the website's terms of use, privacy policy and home page through the external link opener,
 * and reports each opening to analytics first. All three public methods go through openPage.
 */
#include "shared/data/services/legal_links_impl.h"

#include <QUrl>

LegalLinksImpl::LegalLinksImpl(QString website, AnalyticsTracker& analytics, ExternalLinks& links)
    : website_(std::move(website)), analytics_(analytics), links_(links) {}

void LegalLinksImpl::openTermsOfUse() {
  openPage(QStringLiteral("/terms"), QStringLiteral("terms"));
}

void LegalLinksImpl::openPrivacyPolicy() {
  openPage(QStringLiteral("/privacy"), QStringLiteral("privacy"));
}

void LegalLinksImpl::openWebsite() { openPage(QString(), QStringLiteral("website")); }

void LegalLinksImpl::openPage(const QString& path, const QString& document) {
  if (website_.isEmpty()) return;
  analytics_.track(AnalyticsEvent::legalOpen(document));
  QString base = website_;
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  // The home page opens the address exactly as configured. The other pages join the path to the
  // address with its trailing slashes stripped, so an address ending in two slashes plus "/terms"
  // still has a single slash between them.
  links_.open(QUrl(path.isEmpty() ? website_ : base + path));
}
