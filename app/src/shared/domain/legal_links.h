#pragma once

// The product website's pages that the app links to.
class LegalLinks {
 public:
  virtual ~LegalLinks() = default;

  virtual void openTermsOfUse() = 0;
  virtual void openPrivacyPolicy() = 0;
  virtual void openWebsite() = 0;
};
