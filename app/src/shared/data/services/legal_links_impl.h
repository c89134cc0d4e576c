#pragma once

#include <QString>

#include "core/analytics/analytics_tracker.h"
#include "shared/domain/external_links.h"
#include "shared/domain/legal_links.h"

// The website's terms of use ("/terms"), privacy policy ("/privacy") and home page, each opened
// after a "legal_open" event. Without a website address nothing is opened or reported.
class LegalLinksImpl final : public LegalLinks {
 public:
  // `website`: the product website's address, a deployment setting.
  LegalLinksImpl(QString website, AnalyticsTracker& analytics, ExternalLinks& links);

  void openTermsOfUse() override;
  void openPrivacyPolicy() override;
  void openWebsite() override;

 private:
  void openPage(const QString& path, const QString& document);

  const QString website_;
  AnalyticsTracker& analytics_;
  ExternalLinks& links_;
};
