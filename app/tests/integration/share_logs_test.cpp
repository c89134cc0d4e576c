// The export of the logs against the real tunnel service in the lab's client namespace: the
// app's log files and the service's log land in a folder of their own in the Downloads folder
// of a scratch home, and nothing already there is ever followed or replaced.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/logger/diagnostic_log.h"
#include "lab_helper.h"
#include "sandboxed_service.h"
#include "shared/data/repositories/diagnostics_repository_impl.h"
#include "shared/data/services/preferences_service.h"
#include "shared/data/vpn2/vpn2_servers_repository.h"
#include "shared/data/vpn2/vpn2_tunnel_service.h"
#include "shared/data/vpn2/vpn2_vpn_repository.h"
#include "testing/await_task.h"
#include "vpn_client/service_vpn_platform.h"

namespace {

using namespace std::chrono_literals;

QString whyNot(const std::expected<void, QString>& outcome) {
  return outcome ? QString() : outcome.error();
}

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t modeOf(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// The desktop is outside the test: the folders it was asked to show.
class RecordingLinks final : public ExternalLinks {
 public:
  QList<QUrl> opened;
  bool open(const QUrl& uri) override {
    opened << uri;
    return true;
  }
};

}  // namespace

class ShareLogsTest : public QObject {
  Q_OBJECT

  LabNetwork lab_{QStringLiteral("sl")};
  QTemporaryDir dir_;
  QString downloads_;
  // One minute for every export, so the folder's name is known beforehand.
  const QDateTime exportTime_{QDate(2026, 3, 14), QTime(9, 26)};
  SystemClock clock_;
  DiagnosticLog log_;
  std::unique_ptr<SandboxedService> service_;
  std::unique_ptr<ServiceVpnPlatform> platform_;
  std::unique_ptr<Vpn2TunnelService> tunnel_;
  std::unique_ptr<PreferencesService> preferences_;
  std::unique_ptr<Vpn2ServersRepository> servers_;
  std::unique_ptr<Vpn2VpnRepository> vpn_;
  RecordingLinks links_;
  std::unique_ptr<DiagnosticsRepositoryImpl> diagnostics_;

  QString appLogFile() const { return dir_.filePath(QStringLiteral("data/logs/app.log")); }
  QString expectedFolder() const {
    return downloads_ + u'/' + DiagnosticsRepositoryImpl::folderName(log_.sessionId(), exportTime_);
  }

  // The folder made, and every file in it a private copy of its source.
  void verifyExport(const SharedLogs& shared, const QStringList& names) {
    QCOMPARE(QFileInfo(shared.folder).path(), downloads_);
    QCOMPARE(modeOf(shared.folder) & 0777, 0700u);
    QCOMPARE(QDir(shared.folder).entryList(QDir::Files, QDir::Name), names);
    QCOMPARE(shared.files, (QStringList{u"app.log"_qs, u"vpn2-service.log"_qs}));
    QCOMPARE(readAll(shared.folder + u"/app.log"_qs), readAll(appLogFile()));
    for (const QString& name : names) QCOMPARE(modeOf(shared.folder + u'/' + name) & 0777, 0600u);
    QVERIFY(links_.opened.contains(QUrl::fromLocalFile(shared.folder)));
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // The saved log tail, the service's root and the user's folders all stay in the test's own.
    qputenv("TMPDIR", dir_.path().toUtf8());
    const auto up = lab_.up();
    QVERIFY2(up, qPrintable(whyNot(up)));

    const QString home = dir_.filePath(QStringLiteral("home"));
    downloads_ = home + QStringLiteral("/Fetched");
    QVERIFY(QDir().mkpath(home + QStringLiteral("/.config")));
    QVERIFY(QDir().mkpath(downloads_));
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qunsetenv("XDG_RUNTIME_DIR");
    QFile userDirs(home + QStringLiteral("/.config/user-dirs.dirs"));
    QVERIFY(userDirs.open(QIODevice::WriteOnly));
    userDirs.write("XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    userDirs.close();

    log_.start(dir_.filePath(QStringLiteral("data/logs")));
    log_.append(LogLevel::info, QStringLiteral("a line of the app's own"));
  }

  void cleanupTestCase() {
    diagnostics_.reset();
    vpn_.reset();
    servers_.reset();
    preferences_.reset();
    tunnel_.reset();
    platform_.reset();
    if (service_) service_->stop();
    service_.reset();
    lab_.down();
  }

  void init() {
    if (!service_) {
      service_ = std::make_unique<SandboxedService>(lab_);
      const auto started = service_->start();
      QVERIFY2(started, qPrintable(whyNot(started)));
      platform_ = std::make_unique<ServiceVpnPlatform>(UnixSocketTransport(service_->socketPath()));
      tunnel_ = std::make_unique<Vpn2TunnelService>(*platform_, clock_);
      preferences_ =
          std::make_unique<PreferencesService>(dir_.filePath(QStringLiteral("preferences.ini")));
      servers_ = std::make_unique<Vpn2ServersRepository>(*tunnel_, *preferences_);
      vpn_ = std::make_unique<Vpn2VpnRepository>(*tunnel_, *servers_, clock_);
      diagnostics_ = std::make_unique<DiagnosticsRepositoryImpl>(links_, *vpn_, log_,
                                                                 [this] { return exportTime_; });
    }
    // What the test before left, links removed as links.
    const auto left =
        QDir(downloads_)
            .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
    for (const QFileInfo& entry : left) {
      const bool removed = entry.isSymLink() || !entry.isDir()
                               ? QFile::remove(entry.absoluteFilePath())
                               : QDir(entry.absoluteFilePath()).removeRecursively();
      QVERIFY(removed);
    }
  }

  void theFolderHoldsTheAppsLogAndTheServicesLog() {
    const Result<SharedLogs> shared = awaitTask(diagnostics_->shareLogs(), 60s);
    QVERIFY2(shared, qPrintable(shared ? QString() : failureText(shared.error())));
    QCOMPARE(shared->outcome, ShareLogsOutcome::savedToDownloads);
    QCOMPARE(shared->folder, expectedFolder());
    QVERIFY(shared->serviceLogIncluded);
    QVERIFY(shared->folderOpened);
    verifyExport(*shared, {u"app.log"_qs, u"vpn2-service.log"_qs});
    // The service's log as the service wrote it: its first line is there.
    const QByteArray serviceLog = service_->log().toUtf8();
    QVERIFY(!serviceLog.isEmpty());
    QVERIFY(readAll(shared->folder + u"/vpn2-service.log"_qs)
                .contains(serviceLog.left(serviceLog.indexOf('\n'))));
  }

  void aSecondExportMakesASecondFolder() {
    const Result<SharedLogs> first = awaitTask(diagnostics_->shareLogs(), 60s);
    const Result<SharedLogs> second = awaitTask(diagnostics_->shareLogs(), 60s);
    QVERIFY(first && second);
    QCOMPARE(first->folder, expectedFolder());
    QCOMPARE(second->folder, expectedFolder() + u"-2"_qs);
    verifyExport(*first, {u"app.log"_qs, u"vpn2-service.log"_qs});
    verifyExport(*second, {u"app.log"_qs, u"vpn2-service.log"_qs});
  }

  // Whatever holds the folder's name, a link to elsewhere or a file, is left as it is and
  // nothing is written through it.
  void whatHoldsTheNameIsNeverFollowed_data() {
    QTest::addColumn<QString>("squatter");
    QTest::newRow("a link to a folder") << "link";
    QTest::newRow("a dangling link") << "dangling";
    QTest::newRow("a file") << "file";
  }

  void whatHoldsTheNameIsNeverFollowed() {
    QFETCH(QString, squatter);
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    if (squatter == u"link") {
      QVERIFY(QFile::link(elsewhere.path(), expectedFolder()));
    } else if (squatter == u"dangling") {
      QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("gone")), expectedFolder()));
    } else {
      QFile file(expectedFolder());
      QVERIFY(file.open(QIODevice::WriteOnly));
    }

    const Result<SharedLogs> shared = awaitTask(diagnostics_->shareLogs(), 60s);
    QVERIFY2(shared, qPrintable(shared ? QString() : failureText(shared.error())));
    QCOMPARE(shared->folder, expectedFolder() + u"-2"_qs);
    verifyExport(*shared, {u"app.log"_qs, u"vpn2-service.log"_qs});
    QVERIFY(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System));
    QCOMPARE(modeOf(expectedFolder()) & S_IFMT, squatter == u"file" ? S_IFREG : S_IFLNK);
  }

  // Last: it stops the service. The app's logs are still saved, and the answer says the
  // service's log is not among them.
  void anUnreachableServiceStillExportsTheAppsLogs() {
    service_->stop();
    const Result<SharedLogs> shared = awaitTask(diagnostics_->shareLogs(), 60s);
    QVERIFY2(shared, qPrintable(shared ? QString() : failureText(shared.error())));
    QVERIFY(!shared->serviceLogIncluded);
    verifyExport(*shared, {u"app.log"_qs, u"vpn2-service.log"_qs});
    QVERIFY(readAll(shared->folder + u"/vpn2-service.log"_qs)
                .startsWith("(the tunnel service did not answer: "));
  }
};

QTEST_GUILESS_MAIN(ShareLogsTest)

#include "share_logs_test.moc"
