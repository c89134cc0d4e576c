#pragma once

#include <QString>

// What the app tells about itself.
class AppInfoRepository {
 public:
  virtual ~AppInfoRepository() = default;

  // "<version> (<build number>)", or empty when it cannot be told.
  virtual QString version() = 0;
};
