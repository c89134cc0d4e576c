#include "app/router/app_router.h"

#include <QQmlEngine>
#include <array>

#include "app/di/service_registry.h"
#include "core/logger/app_log.h"

namespace {

constexpr std::array<const char*, 3> kTabPaths = {"/home", "/servers", "/settings"};

int tabOf(const QString& path) {
  for (size_t i = 0; i < kTabPaths.size(); ++i) {
    if (path == QLatin1String(kTabPaths[i])) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

AppRouter* AppRouter::create(QQmlEngine* qml, QJSEngine*) {
  return &ServiceRegistry::of(*qml).router();
}

bool AppRouter::inShell() const { return tabOf(location_) >= 0; }

bool AppRouter::go(const QString& path) {
  const int tab = tabOf(path);
  if (tab < 0 && path != QLatin1String("/")) {
    appLog(QStringLiteral("Route: no screen at ") + path, LogLevel::warning);
    return false;
  }
  if (path == location_) {
    if (tab >= 0) emit branchReset(tab);
    return true;
  }
  location_ = path;
  if (tab >= 0) tab_ = tab;
  emit locationChanged();
  return true;
}

bool AppRouter::selectTab(int tab) {
  if (tab < 0 || tab >= static_cast<int>(kTabPaths.size())) return false;
  return go(QLatin1String(kTabPaths[tab]));
}

ShellLayout AppRouter::shellLayout(qreal width, int tab) const {
  return ShellLayout::forWidth(width, tab == Home);
}
