#pragma once

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>
#include <optional>

#include "app/di/service_registry.h"
#include "window_driver.h"

// What every picture-taking program does around its pictures: finds its output folder on
// the command line, opens the app's window, and saves what the window shows. Each says why
// when it fails, so the program only has to stop.
namespace screenshots {

// The one folder named on the command line, made when missing.
inline std::optional<QDir> outputFolder(int argc, char* argv[]) {
  if (argc != 2) {
    qCritical("usage: %s <output folder>", argv[0]);
    return std::nullopt;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!QDir().mkpath(out.path())) {
    qCritical("cannot create %s", argv[1]);
    return std::nullopt;
  }
  return out;
}

// The app's window over `registry`, once start-up has gone to `location`.
inline QQuickWindow* openApp(ServiceRegistry& registry, QQmlApplicationEngine& engine,
                             const QString& location = QStringLiteral("/home")) {
  QQuickWindow* window = WindowDriver::openApp(registry, engine);
  if (!window) {
    qCritical("the app's window did not appear");
    return nullptr;
  }
  if (!QTest::qWaitFor([&] { return registry.router().location() == location; }, 10000)) {
    qCritical("the app did not reach %s", qPrintable(location));
    return nullptr;
  }
  return window;
}

// Saves what `window` shows as <out>/<name>.png.
inline bool save(QQuickWindow& window, const QDir& out, const QString& name) {
  const QString path = out.filePath(name + QStringLiteral(".png"));
  if (window.grabWindow().save(path)) return true;
  qCritical("cannot save %s", qPrintable(path));
  return false;
}

}  // namespace screenshots
