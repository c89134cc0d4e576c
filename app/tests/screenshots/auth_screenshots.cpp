// Saves the sign-in screens at 600, 800 and 1200 pixels wide in the states a person meets,
// for a look by eye: <output folder>/auth-<state>-<width>.png. Runs under a real X server (Xvfb).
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
#include "testing/returning_user.h"
#include "testing/scripted_session_repository.h"
#include "testing/scripted_vpn_platform.h"

Q_IMPORT_QML_PLUGIN(OrvaneVpnPlugin)

namespace {

// The holder of the screen in the page loader named `page`, once that page is shown; null
// when it never is.
QObject* holderOf(QQuickWindow& window, const char* page) {
  // Each poll redoes the whole chain of loader, its item, then the item's cubit, because the
  // loader can exist before its screen has loaded; the wait's own result is dropped since `holder`
  // already tells.
  QObject* holder = nullptr;
  (void)QTest::qWaitFor(
      [&] {
        auto* loader = window.findChild<QObject*>(QString::fromLatin1(page));
        auto* screen = loader ? loader->property("item").value<QObject*>() : nullptr;
        holder = screen ? screen->property("cubit").value<QObject*>() : nullptr;
        return holder != nullptr;
      },
      5000);
  return holder;
}

// The default text is a null QString, which means no argument; an empty but non-null string is
// still passed as one.
void call(QObject* holder, const char* operation, const QString& text = {}) {
  if (text.isNull()) {
    QMetaObject::invokeMethod(holder, operation);
  } else {
    QMetaObject::invokeMethod(holder, operation, Q_ARG(QString, text));
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  // Exit code 2 marks a bad command line or folder, and 1 marks a window that never came up;
  // outputFolder has already printed why.
  const std::optional<QDir> out = screenshots::outputFolder(argc, argv);
  if (!out) return 2;
  QTemporaryDir dir;
  // The registry takes ownership of the session, so a reference is kept first to drive its script
  // after the move.
  auto owned = std::make_unique<ScriptedSessionRepository>();
  ScriptedSessionRepository& session = *owned;
  ServiceRegistry registry(std::make_unique<ScriptedPlatform>(),
                           dir.filePath(QStringLiteral("prefs.ini")), std::move(owned),
                           std::make_unique<CountingLegalLinks>());
  markFirstRunDone(registry);
  QQmlApplicationEngine engine;
  QQuickWindow* window = screenshots::openApp(registry, engine);
  if (!window) return 1;
  int failures = 0;
  // Each state gives three files at a fixed height of 760, e.g. "login-banner" gives
  // auth-login-banner-600.png, -800.png and -1200.png.
  const auto shoot = [&](const QString& state) {
    for (const int width : {600, 800, 1200}) {
      window->resize(width, 760);
      QTest::qWait(1200);  // let page changes, fades and the new layout settle
      if (!screenshots::save(*window, *out, u"auth-%1-%2"_qs.arg(state).arg(width))) ++failures;
    }
  };
  AppRouter& router = registry.router();

  router.push(u"/login"_qs);
  QObject* login = holderOf(*window, "loginPage");
  shoot(u"login"_qs);
  // Submitting with both fields still empty brings up the field errors.
  call(login, "submit");
  shoot(u"login-field-errors"_qs);
  call(login, "emailChanged", u"ann@example.com"_qs);
  call(login, "passwordChanged", u"secret"_qs);
  session.failNext(u"unauthorized"_qs);
  call(login, "submit");
  shoot(u"login-banner"_qs);
  // The held request keeps the form busy for the shot; a failure is queued before the release, as
  // it is again before "link-failed".
  session.hold();
  call(login, "submit");
  shoot(u"login-busy"_qs);
  session.failNext(u"network"_qs);
  session.release();

  router.replace(u"/register"_qs);
  QObject* form = holderOf(*window, "registerPage");
  // Each field holds a value for the errors shot: an email with no dot after the @, a 7-character
  // password and a confirmation that does not match it.
  call(form, "emailChanged", u"ann@example"_qs);
  call(form, "passwordChanged", u"1234567"_qs);
  call(form, "confirmChanged", u"12345678"_qs);
  call(form, "submit");
  shoot(u"register-field-errors"_qs);
  // The confirmation stays "12345678", which now matches the password.
  call(form, "emailChanged", u"ann@example.com"_qs);
  call(form, "passwordChanged", u"12345678"_qs);
  session.failNext(u"emailTaken"_qs);
  call(form, "submit");
  shoot(u"register-banner"_qs);

  router.replace(u"/login"_qs);
  // /login is put underneath first, then reset is pushed with the email handed to it.
  router.push(u"/login/reset"_qs, u"ann@example.com"_qs);
  QObject* reset = holderOf(*window, "resetPasswordPage");
  shoot(u"reset"_qs);
  call(reset, "submit");
  shoot(u"reset-sent"_qs);

  session.hold();
  router.go(u"/login/link?token=a.b.c"_qs);
  // Only waits for the page; the held sign-in keeps it at "signing in".
  holderOf(*window, "magicLinkPage");
  shoot(u"link-signing-in"_qs);
  session.failNext(u"unauthorized"_qs);
  session.release();
  shoot(u"link-failed"_qs);
  return failures == 0 ? 0 : 1;
}
