/*
 * Tests ServersCubit and ServerPicker against in-memory repositories, a recording analytics
 * tracker and a log catcher. init gives each test fresh fakes. make builds the cubit and records
 * the status of every state it emits, and start also runs onInit up to the end of the first fetch.
 * Data-driven tests cover filtering and ordering, ping colour bands and picker previews. The
 * others trace loading, failures, favourites and the row model's stability.
 */
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include "features/servers/presentation/server_picker.h"
#include "features/servers/presentation/servers_cubit.h"
#include "testing/fake_clock.h"
#include "testing/log_catcher.h"
#include "testing/scripted_repositories.h"

namespace {

// Builds a server with a city list and an optional ping; leaving out the fourth argument means
// unmeasured.
VpnServer located(const QString& code, const QString& country, const QString& city,
                  std::optional<int> ping = std::nullopt) {
  VpnServer each = server(code, country);
  each.city = city;
  each.pingMs = ping;
  return each;
}

// As the repository lists them: by country name.
QList<VpnServer> catalog() {
  // Only Netherlands (40 ms) and United States (120 ms) are measured, which lets ordering tests
  // tell measured servers from unmeasured ones.
  return {located(u"de"_qs, u"Germany"_qs, u"Frankfurt, Berlin"_qs),
          located(u"jp"_qs, u"Japan"_qs, u"Tokyo"_qs),
          located(u"nl"_qs, u"Netherlands"_qs, u"Amsterdam"_qs, 40),
          located(u"us"_qs, u"United States"_qs, u"New York, Dallas"_qs, 120)};
}

// Reads each row's id through data() with IdRole, so checks see what the model exposes rather than
// the state's list.
QStringList rowIds(const ServersModel& rows) {
  QStringList ids;
  for (int i = 0; i < rows.rowCount(); ++i) {
    ids.append(rows.data(rows.index(i), ServersModel::IdRole).toString());
  }
  return ids;
}

// Lets `connection` follow the tunnel, as start-up does.
void follow(VpnConnectionCubit& connection) {
  bool done = false;
  // An immediately invoked coroutine lambda awaits onInit and then sets the flag; QTRY_VERIFY
  // spins the event loop until the flag is set.
  [](VpnConnectionCubit& cubit, bool& finished) -> QCoro::Task<> {
    co_await cubit.onInit();
    finished = true;
  }(connection, done);
  QTRY_VERIFY(done);
}

// A connection snapshot for the scripted VPN repository to publish; leaving out the server means
// no tunnel server.
VpnConnection withStatus(VpnStatus status, std::optional<VpnServer> on = std::nullopt) {
  VpnConnection connection;
  connection.status = status;
  connection.server = std::move(on);
  return connection;
}

}  // namespace

Q_DECLARE_METATYPE(ServersStates::Tab)
Q_DECLARE_METATYPE(Failure)

class ServersCubitTest : public QObject {
  Q_OBJECT

  std::unique_ptr<MemoryServersRepository> repository_;
  std::unique_ptr<RecordingTracker> tracker_;
  std::unique_ptr<ServersCubit> cubit_;
  std::unique_ptr<LogCatcher> log_;
  QList<ServersState::Status> statuses_;  // of every state the cubit emits, in order

  // The connection is made after construction, so the first recorded status comes from the first
  // emitState, not from the constructor's default.
  void make() {
    cubit_ = std::make_unique<ServersCubit>(*repository_, *tracker_);
    connect(cubit_.get(), &ServersCubit::stateChanged, this,
            [this] { statuses_.append(cubit_->state().status); });
  }

  // A cubit that has run its first load to the end.
  void start() {
    make();
    cubit_->onInit();
    // Waits for the fetch to be requested; qWait(0) then processes pending events so the fetch's
    // result can be handled.
    QTRY_COMPARE(repository_->fetches.size(), 1);
    QTest::qWait(0);
  }

  void waitForStatus(ServersState::Status status) { QTRY_COMPARE(cubit_->state().status, status); }

 private slots:
  void init() {
    repository_ = std::make_unique<MemoryServersRepository>();
    repository_->servers = catalog();
    tracker_ = std::make_unique<RecordingTracker>();
    log_ = std::make_unique<LogCatcher>();
    statuses_.clear();
  }

  void cleanup() {
    cubit_.reset();
    log_.reset();
  }

  void visibleNarrowsAndOrders_data() {
    QTest::addColumn<ServersStates::Tab>("tab");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("favorites");
    QTest::addColumn<QStringList>("visible");
    QTest::addColumn<bool>("fastestRow");
    QTest::addColumn<bool>("searchEmpty");
    QTest::addColumn<bool>("favoritesEmpty");
    const auto all = ServersStates::Tab::All;
    const auto favorites = ServersStates::Tab::Favorites;
    // With no query, the measured servers lead by ping (nl at 40, us at 120), then the unmeasured
    // ones in catalog order (de, jp), and the fastest row is shown.
    QTest::newRow("everything, measured first")
        << all << QString() << QStringList() << QStringList{u"nl"_qs, u"us"_qs, u"de"_qs, u"jp"_qs}
        << true << false << false;
    // A whitespace-only query counts as empty, keeping the full list and the fastest row.
    QTest::newRow("blank query is no query")
        << all << u"   "_qs << QStringList() << QStringList{u"nl"_qs, u"us"_qs, u"de"_qs, u"jp"_qs}
        << true << false << false;
    // Queries are trimmed and matched without regard to case, against part of a country or any one
    // city in a comma-separated list.
    QTest::newRow("city only, any case, spaces around")
        << all << u"  tOKyo "_qs << QStringList() << QStringList{u"jp"_qs} << false << false
        << false;
    QTest::newRow("part of a country")
        << all << u"LAND"_qs << QStringList() << QStringList{u"nl"_qs} << false << false << false;
    QTest::newRow("one of several cities")
        << all << u"dallas"_qs << QStringList() << QStringList{u"us"_qs} << false << false << false;
    // A query matching nothing sets isSearchEmpty, not isFavoritesEmpty.
    QTest::newRow("nothing matches")
        << all << u"atlantis"_qs << QStringList() << QStringList() << false << true << false;
    // Favourites keep the same order as All: the measured us comes before the unmeasured de.
    QTest::newRow("favourites only") << favorites << QString() << QStringList{u"de"_qs, u"us"_qs}
                                     << QStringList{u"us"_qs, u"de"_qs} << false << false << false;
    // Only the favourites tab with no stars and no query sets isFavoritesEmpty; the fastest row
    // appears only in the All tab with a blank query.
    QTest::newRow("no favourites yet")
        << favorites << QString() << QStringList() << QStringList() << false << false << true;
    // With stars present, a search that finds nothing counts as searchEmpty, not favoritesEmpty.
    QTest::newRow("favourites searched without a match")
        << favorites << u"tokyo"_qs << QStringList{u"de"_qs} << QStringList() << false << true
        << false;
  }
  // A pure check of ServersState's derived getters; no cubit or repository takes part.
  void visibleNarrowsAndOrders() {
    QFETCH(QStringList, favorites);
    ServersState state;
    state.status = ServersState::Status::Ready;
    state.servers = catalog();
    state.favoriteIds = QSet<QString>(favorites.begin(), favorites.end());
    QFETCH(ServersStates::Tab, tab);
    state.tab = tab;
    QFETCH(QString, query);
    state.query = query;
    QTEST(state.visibleIds(), "visible");
    QTEST(state.showsFastestRow(), "fastestRow");
    QTEST(state.isSearchEmpty(), "searchEmpty");
    QTEST(state.isFavoritesEmpty(), "favoritesEmpty");
  }

  // Loading appears once in statuses_: onInit emits the stars with the default Loading status, and
  // load's own Loading copy equals that state, so it is dropped. Ready follows twice, for the list
  // and for its pings.
  void aLoadShowsTheListThenItsPings() {
    repository_->favorites = {u"jp"_qs};
    repository_->pings = {{u"jp"_qs, 10}};
    make();
    QCOMPARE(cubit_->state().status, ServersState::Status::Loading);
    cubit_->onInit();
    // The stars are read synchronously, before any fetch completes.
    QCOMPARE(cubit_->state().favoriteIds, QSet<QString>{u"jp"_qs});
    waitForStatus(ServersState::Status::Ready);
    // The stars first, then the list, then its pings.
    QTRY_COMPARE(statuses_, (QList<ServersState::Status>{ServersState::Status::Loading,
                                                         ServersState::Status::Ready,
                                                         ServersState::Status::Ready}));
    // The load that onInit starts passes forceRefresh as false.
    QCOMPARE(repository_->fetches, QList<bool>{false});
    // The measurement moves Japan ahead of the rest.
    QTRY_COMPARE(rowIds(*cubit_->rows()), (QStringList{u"jp"_qs, u"nl"_qs, u"us"_qs, u"de"_qs}));
    QCOMPARE(log_->count(u"Servers: 4 loaded"_qs), 1);
    QVERIFY(tracker_->events.isEmpty());
    // Japan at 10 ms shows its ping text, the fast-band colour and its star; the unmeasured last
    // row has empty ping text.
    const QModelIndex japan = cubit_->rows()->index(0);
    QCOMPARE(japan.data(ServersModel::PingTextRole).toString(), u"10 ms"_qs);
    QCOMPARE(japan.data(ServersModel::PingColorRole).value<QColor>(), QColor(0x34C759));
    QCOMPARE(japan.data(ServersModel::FavoriteRole).toBool(), true);
    QCOMPARE(cubit_->rows()->index(3).data(ServersModel::PingTextRole).toString(), QString());
  }

  // The band boundaries: 80 ms is still fast, 81 is medium and 151 is slow.
  void pingColours_data() {
    QTest::addColumn<int>("ms");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("fast") << 80 << QColor(0x34C759);
    QTest::newRow("medium") << 81 << QColor(0xFFCC4D);
    QTest::newRow("slow") << 151 << QColor(0xFF6961);
  }
  void pingColours() {
    QFETCH(int, ms);
    QTEST(ServersModel::pingColor(ms), "colour");
  }

  // Each failure is checked for the isNoInternet flag, for the exact log line built from
  // failureText and for the analytics reason from failureReason.
  void aFailedFirstLoadShowsTheError_data() {
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<bool>("noInternet");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reason");
    QTest::newRow("network") << Failure(NetworkFailure{u"offline"_qs}) << true
                             << u"Servers: load failed -> NetworkFailure(offline), keeping 0"_qs
                             << failureReason(NetworkFailure{});
    // A platform failure shows the error without the no-internet flag; its log line is composed
    // with failureText rather than written out.
    const Failure catalogGone = PlatformFailure{u"no VPN2 catalog: empty"_qs, u"A_CATALOG"_qs};
    QTest::newRow("no catalog") << catalogGone << false
                                << u"Servers: load failed -> "_qs + failureText(catalogGone) +
                                       u", keeping 0"_qs
                                << failureReason(catalogGone);
  }
  void aFailedFirstLoadShowsTheError() {
    QFETCH(Failure, failure);
    repository_->failure = failure;
    // start leaves the cubit after a failed first fetch with nothing listed, so afterFetch emits
    // the error state.
    start();
    waitForStatus(ServersState::Status::Error);
    QTEST(cubit_->state().isNoInternet, "noInternet");
    QFETCH(QString, line);
    QCOMPARE(log_->count(line), 1);
    QCOMPARE(tracker_->events, QList<AnalyticsEvent>{AnalyticsEvent::serversLoadFailed(failure)});
    QTEST(tracker_->events.first().params.value(u"reason"_qs).toString(), "reason");

    // A forced retry that fails again passes through loading back to the same error.
    statuses_.clear();
    cubit_->load(true);
    QTRY_COMPARE(statuses_, (QList<ServersState::Status>{ServersState::Status::Loading,
                                                         ServersState::Status::Error}));
    QTEST(cubit_->state().isNoInternet, "noInternet");
    // fetches records the forceRefresh flag of each call: the onInit load, then the forced retry.
    QCOMPARE(repository_->fetches, (QList<bool>{false, true}));
    QCOMPARE(tracker_->events.size(), 2);

    // With the failure cleared, the next forced load succeeds and replaces the error with the four
    // servers.
    repository_->failure.reset();
    cubit_->load(true);
    waitForStatus(ServersState::Status::Ready);
    QCOMPARE(cubit_->state().servers.size(), 4);
  }

  // With four servers shown, a failed refresh logs "keeping 4" and tracks the failure but emits no
  // state, since load skips Loading and afterFetch returns early.
  void aFailedLoadKeepsTheListShown() {
    start();
    waitForStatus(ServersState::Status::Ready);
    const ServersState shown = cubit_->state();
    repository_->failure = Failure(NetworkFailure{u"offline"_qs});
    QSignalSpy changes(cubit_.get(), &ServersCubit::stateChanged);
    cubit_->load(true);
    QTRY_COMPARE(tracker_->names(), QStringList{u"servers_load_failed"_qs});
    QCOMPARE(log_->count(u"Servers: load failed -> NetworkFailure(offline), keeping 4"_qs), 1);
    QCOMPARE(cubit_->state(), shown);
    QCOMPARE(changes.size(), 0);
  }

  // Starring updates the favourites tab's rows at once and writes through the repository;
  // unstarring reverses both, and each toggle is tracked with its direction.
  void starringIsShownTrackedAndStored() {
    start();
    waitForStatus(ServersState::Status::Ready);
    cubit_->tabChanged(ServersStates::Tab::Favorites);
    QVERIFY(cubit_->state().isFavoritesEmpty());

    cubit_->toggleFavorite(u"de"_qs);
    QCOMPARE(rowIds(*cubit_->rows()), QStringList{u"de"_qs});
    QCOMPARE(repository_->favorites, QSet<QString>{u"de"_qs});
    cubit_->toggleFavorite(u"de"_qs);
    QVERIFY(cubit_->state().isFavoritesEmpty());
    QVERIFY(repository_->favorites.isEmpty());
    QCOMPARE(tracker_->events,
             (QList<AnalyticsEvent>{AnalyticsEvent::serverFavorite(u"de"_qs, true),
                                    AnalyticsEvent::serverFavorite(u"de"_qs, false)}));
  }

  // Rows the search keeps are moved, never remade, so their delegates stay as they are.
  void searchingKeepsTheRowsItLeaves() {
    start();
    waitForStatus(ServersState::Status::Ready);
    ServersModel& rows = *cubit_->rows();
    // The tester checks every change the model announces for consistency and reports any breach as
    // a QtTest failure.
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    // A persistent index follows Germany through moves; removing and reinserting the row would
    // invalidate it.
    const QPersistentModelIndex germany = rows.index(int(rowIds(rows).indexOf(u"de"_qs)));

    cubit_->queryChanged(u"an"_qs);  // Germany, Japan, Netherlands
    QCOMPARE(rowIds(rows), (QStringList{u"nl"_qs, u"de"_qs, u"jp"_qs}));
    QVERIFY(germany.isValid());
    // Germany sits second: the measured nl first, then de and jp unmeasured in catalog order.
    QCOMPARE(germany.row(), 1);
    cubit_->queryChanged(QString());
    QCOMPARE(rowIds(rows), (QStringList{u"nl"_qs, u"us"_qs, u"de"_qs, u"jp"_qs}));
    QCOMPARE(germany.row(), 2);
    // Starring jp changes only that row's FavoriteRole; the model is never reset.
    cubit_->toggleFavorite(u"jp"_qs);
    QCOMPARE(rows.index(3).data(ServersModel::FavoriteRole).toBool(), true);
    QCOMPARE(resets.size(), 0);
  }

  // Each row gives the tunnel status, the selected id, the tunnel's server id and the picked id,
  // with "" for the fastest or for no tunnel; asks holds only for a change while connected.
  void pickingAsksOnlyWhileConnected_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("selected");  // "" for the fastest
    QTest::addColumn<QString>("tunnelOn");  // "" for none
    QTest::addColumn<QString>("picked");
    QTest::addColumn<bool>("changes");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<QString>("from");
    const auto row = [](const char* name, VpnStatus status, const char* selected,
                        const char* tunnelOn, const char* picked, bool changes, bool asks,
                        const char* from) {
      QTest::newRow(name) << int(status) << QString::fromUtf8(selected)
                          << QString::fromUtf8(tunnelOn) << QString::fromUtf8(picked) << changes
                          << asks << QString::fromUtf8(from);
    };
    row("idle, the selected one", VpnStatus::disconnected, "de", "", "de", false, false, "de");
    row("idle, fastest again", VpnStatus::disconnected, "", "", "", false, false, "");
    row("idle, another", VpnStatus::disconnected, "", "", "nl", true, false, "");
    row("connected, the selected one", VpnStatus::connected, "de", "de", "de", false, false, "de");
    row("connected, another", VpnStatus::connected, "de", "de", "nl", true, true, "de");
    // from prefers the tunnel's server (nl) over the empty selection.
    row("connected to the fastest, a country", VpnStatus::connected, "", "nl", "de", true, true,
        "nl");
    // Picking the fastest while on de is a change and asks, since the empty id differs from de.
    row("connected, the fastest", VpnStatus::connected, "de", "de", "", true, true, "de");
    // While connecting, even a change does not ask.
    row("connecting, another", VpnStatus::connecting, "de", "de", "nl", true, false, "de");
  }
  void pickingAsksOnlyWhileConnected() {
    QFETCH(int, status);
    QFETCH(QString, selected);
    QFETCH(QString, tunnelOn);
    QFETCH(QString, picked);
    FakeClock clock;
    ScriptedVpnRepository vpn;
    FixedSettings settings;
    // A real VpnConnectionCubit over scripted fakes; follow runs its onInit before the status is
    // published, and QTRY_COMPARE waits until the cubit shows that status.
    VpnConnectionCubit connection(vpn, *repository_, settings, *tracker_, clock);
    follow(connection);
    const QList<VpnServer> known = catalog();
    const auto find = [&](const QString& id) -> std::optional<VpnServer> {
      for (const VpnServer& each : known) {
        if (each.id == id) return each;
      }
      return std::nullopt;
    };
    // An empty or unknown id gives nullopt: the fastest location, or no tunnel server.
    connection.selectServer(find(selected));
    vpn.publish(withStatus(VpnStatus(status), find(tunnelOn)));
    QTRY_COMPARE(connection.connection().status, VpnStatus(status));

    ServerPicker picker(connection);
    const ServerPick pick = picker.consider(picked);
    QTEST(pick.changes, "changes");
    QTEST(pick.asks, "asks");
    QTEST(pick.fromCountryCode, "from");
  }

  // With the tunnel connecting, choosing nl selects and stores it; the connection cubit
  // disconnects once and dials nl, and the tracker records serverSelected for nl.
  void choosingSelectsAndMovesAStartingTunnel() {
    start();
    waitForStatus(ServersState::Status::Ready);
    FakeClock clock;
    ScriptedVpnRepository vpn;
    FixedSettings settings;
    VpnConnectionCubit connection(vpn, *repository_, settings, *tracker_, clock);
    follow(connection);
    vpn.publish(withStatus(VpnStatus::connecting));
    QTRY_COMPARE(connection.connection().status, VpnStatus::connecting);
    ServerPicker picker(connection);

    picker.choose(cubit_.get(), u"nl"_qs);
    QCOMPARE(connection.selectedServer()->id, u"nl"_qs);
    QCOMPARE(repository_->selected, u"nl"_qs);
    QTRY_COMPARE(vpn.dials.size(), 1);
    QCOMPARE(vpn.dials.first().server->id, u"nl"_qs);
    QCOMPARE(vpn.disconnects, 1);
    QVERIFY(tracker_->events.contains(AnalyticsEvent::serverSelected(u"nl"_qs, true)));

    // A location gone from the list is not chosen; the fastest always can be.
    picker.choose(cubit_.get(), u"atlantis"_qs);
    // An id missing from the list leaves the selection at nl and logs one warning.
    QCOMPARE(connection.selectedServer()->id, u"nl"_qs);
    QCOMPARE(log_->count(u"Servers: picked a location no longer listed: atlantis"_qs), 1);
    picker.choose(cubit_.get(), QString());
    // The empty id clears the selection without looking at the list.
    QCOMPARE(connection.selectedServer(), std::nullopt);
  }
};

// Runs the tests under a non-GUI application object.
QTEST_GUILESS_MAIN(ServersCubitTest)
#include "servers_cubit_test.moc"
