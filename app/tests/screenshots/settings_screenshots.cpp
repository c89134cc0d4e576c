// Saves the settings screens at 600, 800 and 1200 pixels wide in the states a person meets,
// for a look by eye: <output folder>/settings-<state>-<width>.png. Runs under a real X server
// (Xvfb).
#include <QtQml/qqmlextensionplugin.h>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "settings_app.h"

Q_IMPORT_QML_PLUGIN(OrvaneVpnPlugin)

namespace {

// The item named `name` under `root`, by the items' own tree; null when there is none.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    qCritical("usage: settings_screenshots <output folder>");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!QDir().mkpath(out.path())) {
    qCritical("cannot create %s", argv[1]);
    return 1;
  }
  SettingsApp settingsApp;
  ServiceRegistry& registry = settingsApp.registry();
  QQmlApplicationEngine engine;
  registry.attachTo(engine);
  engine.load(QUrl(u"qrc:/OrvaneVpn/Main.qml"_qs));
  auto* window = engine.rootObjects().isEmpty()
                     ? nullptr
                     : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  if (!window || !QTest::qWaitForWindowExposed(window)) {
    qCritical("the app's window did not appear");
    return 1;
  }
  if (!QTest::qWaitFor([&] { return registry.router().location() == u"/home"_qs; }, 10000)) {
    qCritical("the app did not reach its home screen");
    return 1;
  }
  AppRouter& router = registry.router();
  int failures = 0;
  for (const int width : {600, 800, 1200}) {
    const auto shoot = [&](const QString& state, int settle = 1200) {
      QTest::qWait(settle);  // let page changes, slides and fades settle
      const QString path = out.filePath(u"settings-%1-%2.png"_qs.arg(state).arg(width));
      if (!window->grabWindow().save(path)) {
        qCritical("cannot save %s", qPrintable(path));
        ++failures;
      }
    };
    window->resize(width, 900);
    settingsApp.session()->signInAs(u"ann.lee@example.com"_qs);
    router.go(u"/home"_qs);
    router.go(u"/settings"_qs);
    QQuickItem* screen = findItem(window->contentItem(), u"settingsPage"_qs);
    if (!screen) {
      qCritical("no settings screen");
      return 1;
    }
    shoot(u"signed-in"_qs);

    QMetaObject::invokeMethod(screen, "openProtocolChooser");
    shoot(width < 720 ? u"protocol-screen"_qs : u"protocol-popup"_qs);
    if (width < 720) {
      router.back(u"/settings"_qs);
    } else {
      QMetaObject::invokeMethod(screen->property("openPopup").value<QObject*>(), "close");
    }

    QMetaObject::invokeMethod(findItem(screen, u"rateRow"_qs), "clicked");
    QTest::qWait(500);
    auto* sheet = screen->property("openPopup").value<QObject*>();
    QObject* rating = sheet ? sheet->property("cubit").value<QObject*>() : nullptr;
    if (!rating) {
      qCritical("no rating sheet");
      return 1;
    }
    QMetaObject::invokeMethod(rating, "starsChanged", Q_ARG(int, 4));
    shoot(u"rate-before"_qs, 600);
    QMetaObject::invokeMethod(rating, "submit");
    shoot(u"rate-after"_qs, 500);
    QTest::qWait(1500);  // it closes by itself

    QObject* logOut = screen->findChild<QObject*>(u"logOutPopup"_qs);
    QMetaObject::invokeMethod(logOut, "open");
    shoot(u"log-out-popup"_qs, 800);
    QMetaObject::invokeMethod(logOut, "close");
    QMetaObject::invokeMethod(&registry.account(), "startSignOut");
    shoot(u"toast"_qs, 700);
    QTest::qWait(3200);  // the toast leaves
    shoot(u"signed-out"_qs, 300);
  }
  return failures == 0 ? 0 : 1;
}
