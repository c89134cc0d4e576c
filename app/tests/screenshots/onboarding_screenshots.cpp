// Saves the first-run screens at 600, 800 and 1200 pixels wide, for a look by eye:
// <output folder>/onboarding-<screen>-<width>.png. Runs under a real X server (Xvfb), from a
// fresh profile, as a person's first launch does.
#include <QtQml/qqmlextensionplugin.h>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include "app/di/service_registry.h"
#include "screenshot_window.h"
#include "testing/scripted_session_repository.h"
#include "testing/scripted_vpn_platform.h"

Q_IMPORT_QML_PLUGIN(OrvaneVpnPlugin)

namespace {

// The screen in the page loader named `page`, once that page is shown; null when it never is.
QObject* screenOf(QQuickWindow& window, const char* page) {
  QObject* screen = nullptr;
  (void)QTest::qWaitFor(
      [&] {
        auto* loader = window.findChild<QObject*>(QString::fromLatin1(page));
        screen = loader && loader->property("shown").toBool()
                     ? loader->property("item").value<QObject*>()
                     : nullptr;
        return screen != nullptr;
      },
      5000);
  return screen;
}

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  const std::optional<QDir> out = screenshots::outputFolder(argc, argv);
  if (!out) return 2;
  int failures = 0;
  for (const int width : {600, 800, 1200}) {
    QTemporaryDir dir;
    ServiceRegistry registry(std::make_unique<ScriptedPlatform>(),
                             dir.filePath(QStringLiteral("prefs.ini")),
                             std::make_unique<ScriptedSessionRepository>(),
                             std::make_unique<CountingLegalLinks>());
    QQmlApplicationEngine engine;
    // The splash is the first thing a fresh start shows.
    QQuickWindow* window = screenshots::openApp(registry, engine, u"/"_qs);
    if (!window) return 1;
    window->resize(width, 860);
    const auto shoot = [&](const QString& state, int settle = 1200) {
      QTest::qWait(settle);  // let page changes, page turns and cross-fades settle
      if (!screenshots::save(*window, *out, u"onboarding-%1-%2"_qs.arg(state).arg(width))) {
        ++failures;
      }
    };
    AppRouter& router = registry.router();
    shoot(u"splash"_qs, 600);
    if (!QTest::qWaitFor([&] { return router.location() == u"/consent"_qs; }, 10000)) {
      qCritical("a fresh profile did not reach the consent screen");
      return 1;
    }
    screenOf(*window, "consentPage");
    shoot(u"consent"_qs);

    router.go(u"/welcome"_qs);
    screenOf(*window, "welcomePage");
    shoot(u"welcome"_qs);

    router.push(u"/onboarding"_qs);
    QObject* slides = screenOf(*window, "onboardingPage");
    auto* cubit = slides ? slides->property("cubit").value<QObject*>() : nullptr;
    if (!cubit) {
      qCritical("the slides did not appear");
      return 1;
    }
    for (int step = 0; step < 3; ++step) {
      QMetaObject::invokeMethod(cubit, "goTo", Q_ARG(int, step));
      shoot(u"slide%1"_qs.arg(step + 1));
    }

    router.go(u"/home"_qs);
    router.push(u"/agreement"_qs);
    screenOf(*window, "agreementPage");
    shoot(u"agreement"_qs);
  }
  return failures == 0 ? 0 : 1;
}
