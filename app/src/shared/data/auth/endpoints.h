#pragma once

#include <QString>
#include <QUrl>

// Where the identity platform and the cloud functions are, and what the app presents to them.
// The defaults come from the build's deployment settings.
struct IdentityEndpoints {
  QString apiKey;
  QUrl accountsBase;   // "…/v1"; each call posts to "<base>/<method>"
  QUrl tokenEndpoint;  // "…/v1/token"

  static IdentityEndpoints fromBuild();
};

struct CloudFunctionsEndpoint {
  QUrl base;
  QString caFile;  // "" trusts the system's authorities

  static CloudFunctionsEndpoint fromBuild();
};
