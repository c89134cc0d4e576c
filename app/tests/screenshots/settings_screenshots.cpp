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

#include "screenshot_window.h"
#include "settings_app.h"

Q_IMPORT_QML_PLUGIN(OrvaneVpnPlugin)

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  const std::optional<QDir> out = screenshots::outputFolder(argc, argv);
  if (!out) return 2;
  // One app and window serve every width, so each pass starts from what the last left: signed out,
  // which is why it signs in again.
  SettingsApp settingsApp;
  ServiceRegistry& registry = settingsApp.registry();
  QQmlApplicationEngine engine;
  QQuickWindow* window = screenshots::openApp(registry, engine);
  if (!window) return 1;
  const WindowDriver driver(window);
  AppRouter& router = registry.router();
  int failures = 0;
  for (const int width : {600, 800, 1200}) {
    // Shorter settles catch passing states such as the toast before they change.
    const auto shoot = [&](const QString& state, int settle = 1200) {
      QTest::qWait(settle);  // let page changes, slides and fades settle
      if (!screenshots::save(*window, *out, u"settings-%1-%2"_qs.arg(state).arg(width))) {
        ++failures;
      }
    };
    window->resize(width, 900);
    settingsApp.session()->signInAs(u"ann.lee@example.com"_qs);
    router.go(u"/home"_qs);
    router.go(u"/settings"_qs);
    QQuickItem* screen = driver.item("settingsPage");
    if (!screen) {
      qCritical("no settings screen");
      return 1;
    }
    shoot(u"signed-in"_qs);

    QMetaObject::invokeMethod(screen, "openProtocolChooser");
    // Below 720 pixels the chooser opens as a screen and is left through the router; wider, it is
    // a popup and is closed.
    shoot(width < 720 ? u"protocol-screen"_qs : u"protocol-popup"_qs);
    if (width < 720) {
      router.back(u"/settings"_qs);
    } else {
      QMetaObject::invokeMethod(screen->property("openPopup").value<QObject*>(), "close");
    }

    QMetaObject::invokeMethod(driver.item("rateRow", screen), "clicked");
    // The wait lets the sheet open before `openPopup` is read.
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
    // The sheet must be gone before the log-out popup opens.
    QTest::qWait(1500);  // it closes by itself

    QObject* logOut = screen->findChild<QObject*>(u"logOutPopup"_qs);
    QMetaObject::invokeMethod(logOut, "open");
    shoot(u"log-out-popup"_qs, 800);
    QMetaObject::invokeMethod(logOut, "close");
    // Sign-out is started on the account directly once the popup has closed, so the next shot
    // shows its toast.
    QMetaObject::invokeMethod(&registry.account(), "startSignOut");
    shoot(u"toast"_qs, 700);
    QTest::qWait(3200);  // the toast leaves
    shoot(u"signed-out"_qs, 300);
  }
  // Exit code 1 when any picture failed to save.
  return failures == 0 ? 0 : 1;
}
