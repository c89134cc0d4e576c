/*
 * Builds both endpoint sets from the build's deployment constants, read as UTF-8, with URL fields
 * parsed as QUrl. Field order follows the struct declarations.
 */
#include "shared/data/auth/endpoints.h"

#include "deployment_settings.h"

IdentityEndpoints IdentityEndpoints::fromBuild() {
  return {QString::fromUtf8(deployment::identityApiKey),
          QUrl(QString::fromUtf8(deployment::identityAccountsBase)),
          QUrl(QString::fromUtf8(deployment::identityTokenEndpoint))};
}

CloudFunctionsEndpoint CloudFunctionsEndpoint::fromBuild() {
  return {QUrl(QString::fromUtf8(deployment::cloudFunctionsBase)),
          QString::fromUtf8(deployment::cloudFunctionsCaFile)};
}
