// Saves the servers screen in the states a person meets, for a look by eye:
// <output folder>/servers-<state>-<width>.png — the tab at 600, 800 and 1200 pixels, the
// panel beside Home at 1200, the switch question, the empty and the error states. Runs under
// a real X server (Xvfb), so the pictures are what the desktop shows.
#include <QtQml/qqmlextensionplugin.h>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "features/servers/presentation/servers_cubit.h"
#include "scripted_service.h"
#include "screenshot_window.h"

Q_IMPORT_QML_PLUGIN(OrvaneVpnPlugin)

namespace {

QVariantMap country(const QString& iso, const QStringList& cities) {
  return {{u"iso"_qs, iso}, {u"cities"_qs, cities}};
}

const QVariantList kCatalog{
    country(u"AU"_qs, {u"Sydney"_qs}),
    country(u"CA"_qs, {u"Toronto"_qs, u"Vancouver"_qs}),
    country(u"DE"_qs, {u"Frankfurt"_qs, u"Berlin"_qs}),
    country(u"FR"_qs, {u"Paris"_qs}),
    country(u"JP"_qs, {u"Tokyo"_qs}),
    country(u"NL"_qs, {u"Amsterdam"_qs}),
    country(u"SG"_qs, {u"Singapore"_qs}),
    country(u"SE"_qs, {u"Stockholm"_qs}),
    country(u"GB"_qs, {u"London"_qs, u"Manchester"_qs}),
    country(u"US"_qs, {u"New York"_qs, u"Dallas"_qs, u"Los Angeles"_qs}),
};

// One app over a scripted service, shown at `width`, started and on its home screen.
class App {
 public:
  explicit App(int width, bool withCatalog) {
    if (withCatalog) service_.setCatalog(kCatalog);
    window_ = screenshots::openApp(registry(), engine_);
    if (window_) window_->resize(width, 860);
  }

  bool ready() const { return window_ != nullptr; }
  ServiceRegistry& registry() { return service_.registry(); }
  ScriptedService& service() { return service_; }
  QQuickWindow& window() { return *window_; }

  // The shell's list, once the shell exists.
  ServersCubit* servers() {
    auto* shell = window_->findChild<QQuickItem*>(u"shellPage"_qs);
    auto* item = shell ? shell->property("item").value<QObject*>() : nullptr;
    return item ? item->property("servers").value<ServersCubit*>() : nullptr;
  }

 private:
  ScriptedService service_;
  QQmlApplicationEngine engine_;
  QQuickWindow* window_ = nullptr;
};

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  const std::optional<QDir> out = screenshots::outputFolder(argc, argv);
  if (!out) return 2;
  int failures = 0;
  const auto shoot = [&](App& shown, const QString& state, int width) {
    QTest::qWait(1400);  // let page changes and row entrances settle
    if (!screenshots::save(shown.window(), *out, u"servers-%1-%2"_qs.arg(state).arg(width))) {
      ++failures;
    }
  };
  const auto check = [&](bool ok, const char* what) {
    if (!ok) {
      qCritical("%s", what);
      ++failures;
    }
    return ok;
  };

  for (const int width : {600, 800, 1200}) {
    App shown(width, true);
    if (!check(shown.ready() && shown.servers(), "the app did not reach its home screen")) continue;
    ServiceRegistry& registry = shown.registry();
    shown.servers()->toggleFavorite(u"nl"_qs);
    registry.connection().selectServer(shown.servers()->server(u"de"_qs));
    registry.router().go(u"/servers"_qs);
    shoot(shown, u"tab"_qs, width);
    if (width == 1200) {
      registry.router().go(u"/home"_qs);
      shoot(shown, u"panel"_qs, width);
      registry.router().go(u"/servers"_qs);
    }
    shown.servers()->queryChanged(u"atlantis"_qs);
    shoot(shown, u"search-empty"_qs, width);
    shown.servers()->queryChanged(QString());
    shown.servers()->tabChanged(ServersStates::Tab::Favorites);
    shoot(shown, u"favorites"_qs, width);
    shown.servers()->toggleFavorite(u"nl"_qs);
    shoot(shown, u"favorites-empty"_qs, width);
    shown.servers()->tabChanged(ServersStates::Tab::All);

    // Picking another location while connected asks first.
    shown.service().setState(u"connected"_qs, u"connected"_qs, u"DE"_qs, 60);
    check(QTest::qWaitFor(
              [&] { return registry.connection().connection().status == VpnStatus::connected; },
              10000),
          "the tunnel did not come up");
    const WindowDriver driver(&shown.window());
    QQuickItem* tab = driver.item("serversPage");
    QQuickItem* row = tab ? driver.item("serverRow_fr", tab) : nullptr;
    if (check(row != nullptr, "no row for France")) {
      QMetaObject::invokeMethod(row, "clicked");
      shoot(shown, u"switch"_qs, width);
    }
  }

  // The first load failing: the retry button under the message.
  App failed(800, false);
  if (check(failed.ready(), "the app did not reach its home screen")) {
    failed.registry().router().go(u"/servers"_qs);
    shoot(failed, u"error"_qs, 800);
  }
  return failures == 0 ? 0 : 1;
}
