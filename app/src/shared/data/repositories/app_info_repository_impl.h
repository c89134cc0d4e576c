#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "shared/domain/app_info_repository.h"

// The version text from the package's information, asked for once it can be had.
class AppInfoRepositoryImpl final : public AppInfoRepository {
 public:
  struct PackageInfo {
    QString version;
    QString buildNumber;
  };
  // Answers nothing when the platform cannot tell.
  using PackageInfoSource = std::function<std::optional<PackageInfo>()>;

  // The version and build number this package was built with.
  AppInfoRepositoryImpl();
  explicit AppInfoRepositoryImpl(PackageInfoSource source);

  QString version() override;

 private:
  PackageInfoSource source_;
  std::optional<QString> cached_;
};
