/*
 * Keeps the router's stack of entries, each holding a path split from its query plus the value it
 * was opened with. Every path is checked against the fixed tab and screen lists before anything
 * changes. go, push, replace, back and backToShell each build a new entry list and hand it to
 * show, the one place that stores the list, records the tab and emits locationChanged. A sign-in
 * link that arrives while "/" is shown waits in pendingLink_ until go first leaves it.
 */
#include "app/router/app_router.h"

#include <QQmlEngine>
#include <QUrl>
#include <QUrlQuery>
#include <array>
#include <utility>

#include "app/di/service_registry.h"
#include "core/logger/app_log.h"

namespace {

constexpr std::array<const char*, 3> kTabPaths = {"/home", "/servers", "/settings"};
constexpr std::array<const char*, 10> kScreenPaths = {
    "/",      "/consent",  "/agreement",   "/welcome",    "/onboarding",
    "/login", "/register", "/login/reset", "/login/link", "/settings/protocol"};
const QString kStartPath = QStringLiteral("/");

// The index follows the Tab enum (0 Home, 1 Servers, 2 Settings), and any other path gives -1.
// Paths must already be stripped of their query.
int tabOf(const QString& path) {
  for (size_t i = 0; i < kTabPaths.size(); ++i) {
    if (path == QLatin1String(kTabPaths[i])) return static_cast<int>(i);
  }
  return -1;
}

bool isRoute(const QString& path) {
  if (tabOf(path) >= 0) return true;
  for (const char* screen : kScreenPaths) {
    if (path == QLatin1String(screen)) return true;
  }
  return false;
}

}  // namespace

AppRouter::AppRouter() : entries_{Entry{kStartPath, {}, {}}} {}

AppRouter* AppRouter::create(QQmlEngine* qml, QJSEngine*) {
  return &ServiceRegistry::of(*qml).router();
}

bool AppRouter::inShell() const { return tabOf(location()) >= 0; }

bool AppRouter::shellHeld() const {
  for (const Entry& entry : entries_) {
    if (tabOf(entry.path) >= 0) return true;
  }
  return false;
}

bool AppRouter::holds(const QString& path) const {
  for (const Entry& entry : entries_) {
    if (entry.path == path) return true;
  }
  return false;
}

QStringList AppRouter::stack() const {
  QStringList paths;
  for (const Entry& entry : entries_) paths.append(entry.path);
  return paths;
}

std::optional<AppRouter::Entry> AppRouter::entryFor(const QString& path, const QVariant& extra) {
  const qsizetype queryStart = path.indexOf(u'?');
  // indexOf gives -1 when there is no '?', and left(-1) keeps the whole string. For example,
  // "/login/link?token=a" splits into "/login/link" and "token=a".
  Entry entry{path.left(queryStart), queryStart < 0 ? QString() : path.mid(queryStart + 1), extra};
  if (!isRoute(entry.path)) {
    appLog(QStringLiteral("Route: no screen at ") + entry.path, LogLevel::warning);
    return std::nullopt;
  }
  return entry;
}

bool AppRouter::go(const QString& path) {
  const std::optional<Entry> entry = entryFor(path, {});
  if (!entry) return false;
  const int tab = tabOf(entry->path);
  // Going to the lone entry already shown, with the same query, keeps the stack. For a tab it only
  // asks that tab's branch to reset.
  if (entries_.size() == 1 && entry->path == location() && entry->query == entries_.last().query) {
    if (tab >= 0) emit branchReset(tab);
    return true;
  }
  // Computed before show, because location() reports the new path afterwards.
  const bool leavingStart = location() == kStartPath && entry->path != kStartPath;
  show({*entry});
  // std::exchange empties pendingLink_ before the push, so the link opens only once.
  if (leavingStart && !pendingLink_.isEmpty()) push(std::exchange(pendingLink_, {}));
  return true;
}

bool AppRouter::push(const QString& path, const QVariant& extra) {
  const std::optional<Entry> entry = entryFor(path, extra);
  if (!entry) return false;
  QList<Entry> entries = entries_;
  entries.append(*entry);
  show(std::move(entries));
  return true;
}

bool AppRouter::replace(const QString& path) {
  const std::optional<Entry> entry = entryFor(path, {});
  if (!entry) return false;
  QList<Entry> entries = entries_;
  entries.last() = *entry;
  show(std::move(entries));
  return true;
}

bool AppRouter::back(const QString& otherwise) {
  if (!canGoBack()) return go(otherwise);
  QList<Entry> entries = entries_;
  entries.removeLast();
  show(std::move(entries));
  return true;
}

bool AppRouter::backToShell() {
  QList<Entry> entries = entries_;
  while (!entries.isEmpty() && tabOf(entries.last().path) < 0) entries.removeLast();
  if (entries.isEmpty()) return go(QLatin1String(kTabPaths[Home]));
  show(std::move(entries));
  return true;
}

QString AppRouter::queryValue(const QString& key) const {
  // entries_ is never empty, so last() is valid. A missing key yields "".
  return QUrlQuery(entries_.last().query).queryItemValue(key, QUrl::FullyDecoded);
}

void AppRouter::show(QList<Entry> entries) {
  entries_ = std::move(entries);
  const int tab = tabOf(location());
  // Outside the shell, tab_ keeps the last tab shown.
  if (tab >= 0) tab_ = tab;
  emit locationChanged();
}

bool AppRouter::selectTab(int tab) {
  if (tab < 0 || tab >= static_cast<int>(kTabPaths.size())) return false;
  return go(QLatin1String(kTabPaths[tab]));
}

ShellLayout AppRouter::shellLayout(qreal width, int tab) const {
  return ShellLayout::forWidth(width, tab == Home);
}

void AppRouter::openSignInLink(const QString& token) {
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("token"), token);
  const QString path = QStringLiteral("/login/link?") + query.toString(QUrl::FullyEncoded);
  // A second link arriving before start-up leaves "/" overwrites the first.
  if (location() == kStartPath) {
    pendingLink_ = path;
    return;
  }
  push(path);
}
