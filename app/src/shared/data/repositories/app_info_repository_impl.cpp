#include "shared/data/repositories/app_info_repository_impl.h"

#include "core/logger/app_log.h"

namespace {

// The version and build number this package was built with (build settings).
std::optional<AppInfoRepositoryImpl::PackageInfo> builtPackage() {
  const QString version = QStringLiteral(ORVANE_APP_VERSION);
  if (version.isEmpty()) return std::nullopt;
  return AppInfoRepositoryImpl::PackageInfo{version, QStringLiteral(ORVANE_BUILD_NUMBER)};
}

}  // namespace

AppInfoRepositoryImpl::AppInfoRepositoryImpl() : AppInfoRepositoryImpl(builtPackage) {}

AppInfoRepositoryImpl::AppInfoRepositoryImpl(PackageInfoSource source)
    : source_(std::move(source)) {}

// An unanswered question is not kept, so the next call asks again.
QString AppInfoRepositoryImpl::version() {
  if (cached_) return *cached_;
  const auto info = source_();
  if (!info) {
    appLog(QStringLiteral("APD-1451: package info unavailable"), LogLevel::warning);
    return {};
  }
  cached_ = QStringLiteral("%1 (%2)").arg(info->version, info->buildNumber);
  return *cached_;
}
