#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <expected>
#include <utility>

// The lab's network (lab/labctl) for the app's QtTest programs: up in initTestCase, down in
// cleanupTestCase (and in the destructor). The names and addresses come from the lab's
// lab.json, which labctl writes from lab/topology.conf. The test target defines LABCTL_PATH
// (lab/labctl) and LAB_BUILD_DIR (the build folder with bin/lab_seal), and runs as root.
// Every call blocks without running the event loop.
//
//   LabNetwork lab(QStringLiteral("apptest"));
//   QVERIFY(lab.up());
//   lab.inClient({"unshare", "--mount", "--propagation", "private", "--", sandbox, root, svc});
class LabNetwork {
 public:
  // `prefix` and this process's id name the lab, so suites run side by side.
  explicit LabNetwork(const QString& prefix)
      : prefix_(prefix),
        name_(prefix + QString::number(QCoreApplication::applicationPid() % 100000)) {}
  ~LabNetwork() { down(); }
  LabNetwork(const LabNetwork&) = delete;
  LabNetwork& operator=(const LabNetwork&) = delete;

  // Labs of this prefix that a killed run left go first; this one names its owner, so a later
  // run can tell it from a lab still in use.
  std::expected<void, QString> up() {
    reapAbandoned();
    auto env = labEnvironment(name_);
    env.insert(QStringLiteral("LAB_OWNER"), QString::number(QCoreApplication::applicationPid()));
    auto done = run(QStringLiteral(LABCTL_PATH), {QStringLiteral("up")}, env);
    if (!done) return std::unexpected(done.error());
    up_ = true;
    QFile file(runDir() + QStringLiteral("/lab.json"));
    if (!file.open(QIODevice::ReadOnly))
      return std::unexpected(QStringLiteral("lab.json: ") + file.errorString());
    lab_ = QJsonDocument::fromJson(file.readAll()).object();
    return {};
  }

  void down() {
    if (up_) (void)labctl({QStringLiteral("down")});
    up_ = false;
  }

  QString name() const { return name_; }
  QString runDir() const { return QStringLiteral("/run/orvane-lab/") + name_; }
  // The whole lab.json: "client", "router", "hosts", "nodes", "pairs", "settings".
  QJsonObject json() const { return lab_; }
  QString clientNetns() const {
    return lab_[QStringLiteral("client")][QStringLiteral("netns")].toString();
  }
  // A host ("api", "web") or node ("de-fra-1") as lab.json has it.
  QJsonObject host(const QString& name) const {
    for (const auto& list : {QStringLiteral("hosts"), QStringLiteral("nodes")}) {
      for (const auto& h : lab_[list].toArray()) {
        auto o = h.toObject();
        if (o[QStringLiteral("name")].toString() == name ||
            o[QStringLiteral("id")].toString() == name)
          return o;
      }
    }
    return {};
  }
  QString catalogPath() const { return runDir() + QStringLiteral("/catalog.json"); }

  // Runs a program in the client namespace (where the service runs); its output.
  std::expected<QByteArray, QString> inClient(const QStringList& command) const {
    return run(
        QStringLiteral("ip"),
        QStringList{QStringLiteral("netns"), QStringLiteral("exec"), clientNetns()} + command);
  }

  // Router switches, as `labctl block|unblock udp|tcp HOST|all [PORT]`, kill-node, revive-node.
  std::expected<QByteArray, QString> block(const QString& proto, const QString& target,
                                           int port = 0) const {
    return labctl(portArgs(QStringLiteral("block"), proto, target, port));
  }
  std::expected<QByteArray, QString> unblock(const QString& proto, const QString& target,
                                             int port = 0) const {
    return labctl(portArgs(QStringLiteral("unblock"), proto, target, port));
  }
  std::expected<QByteArray, QString> killNode(const QString& node) const {
    return labctl({QStringLiteral("kill-node"), node});
  }
  std::expected<QByteArray, QString> reviveNode(const QString& node) const {
    return labctl({QStringLiteral("revive-node"), node});
  }
  // No blocks and no dead nodes: the router as `up` left it.
  std::expected<QByteArray, QString> resetNetwork() const {
    return labctl({QStringLiteral("reset-net")});
  }
  // The lab API's switch port: admin("POST", "/faults", R"({"delay": {...}})").
  std::expected<QJsonObject, QString> admin(const QString& method, const QString& path,
                                            const QByteArray& body = {}) const {
    auto out = labctl({QStringLiteral("admin"), method, path, QString::fromUtf8(body)});
    if (!out) return std::unexpected(out.error());
    return QJsonDocument::fromJson(*out).object();
  }

  std::expected<QByteArray, QString> labctl(const QStringList& args) const {
    return run(QStringLiteral(LABCTL_PATH), args, labEnvironment(name_));
  }

  // As labctl, naming this process the lab's owner, so that `reap` clears what a killed run
  // of the suite started: for labs that start only on-demand parts.
  std::expected<QByteArray, QString> labctlAsOwner(const QStringList& args) const {
    auto env = labEnvironment(name_);
    env.insert(QStringLiteral("LAB_OWNER"), QString::number(QCoreApplication::applicationPid()));
    return run(QStringLiteral(LABCTL_PATH), args, env);
  }

  // Labs of this prefix that a killed run left go; labs still in use stay.
  void reapAbandoned() const {
    const auto labs =
        QDir(QStringLiteral("/run/orvane-lab")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const auto& lab : labs) {
      const auto suffix = QStringView(lab).mid(prefix_.size());
      bool numbered = false;
      (void)suffix.toUInt(&numbered);
      if (lab.startsWith(prefix_) && numbered)
        (void)run(QStringLiteral(LABCTL_PATH), {QStringLiteral("reap")}, labEnvironment(lab));
    }
  }

 private:
  static QProcessEnvironment labEnvironment(const QString& name) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LAB_NAME"), name);
    env.insert(QStringLiteral("LAB_BUILD"), QStringLiteral(LAB_BUILD_DIR));
    return env;
  }

  static QStringList portArgs(const QString& verb, const QString& proto, const QString& target,
                              int port) {
    QStringList args{verb, proto, target};
    if (port > 0) args << QString::number(port);
    return args;
  }

  static std::expected<QByteArray, QString> run(
      const QString& program, const QStringList& args,
      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
      return std::unexpected(program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) +
                             QStringLiteral(": ") + QString::fromUtf8(p.readAll()));
    }
    return p.readAll();
  }

  QString prefix_;
  QString name_;
  QJsonObject lab_;
  bool up_ = false;
};

// A part of the lab that labctl starts on demand, without the network: the identity platform
// (`labctl identity up`) or the analytics collector (`labctl analytics up`). Up in
// initTestCase, down in cleanupTestCase and in the destructor; its settings are the KEY=value
// lines of `labctl <part> env`.
class OnDemandLabPart {
 public:
  OnDemandLabPart(const QString& prefix, QString part) : lab_(prefix), part_(std::move(part)) {}
  ~OnDemandLabPart() { down(); }

  // What a killed run of the suite left goes first; this process is named the part's owner.
  std::expected<void, QString> up() {
    lab_.reapAbandoned();
    up_ = true;  // a failed start leaves logs behind, which down() clears
    auto done = lab_.labctlAsOwner({part_, QStringLiteral("up")});
    if (!done) return std::unexpected(done.error());
    auto env = labctl({QStringLiteral("env")});
    if (!env) return std::unexpected(env.error());
    for (const QByteArray& line : env->split('\n')) {
      const qsizetype equals = line.indexOf('=');
      if (equals > 0)
        env_[QString::fromUtf8(line.left(equals))] = QString::fromUtf8(line.mid(equals + 1));
    }
    return {};
  }

  void down() {
    if (up_) (void)lab_.labctl({QStringLiteral("down")});
    up_ = false;
  }

  QString value(const QString& key) const { return env_.value(key); }

  // `labctl <part> args...`
  std::expected<QByteArray, QString> labctl(QStringList args) const {
    args.prepend(part_);
    return lab_.labctl(args);
  }

  // The JSON objects of a record the part writes one a line, oldest first; none when absent.
  static QList<QJsonObject> jsonLines(const QString& path) {
    QFile file(path);
    QList<QJsonObject> objects;
    if (!file.open(QIODevice::ReadOnly)) return objects;
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (!line.isEmpty()) objects.append(QJsonDocument::fromJson(line).object());
    }
    return objects;
  }

 private:
  LabNetwork lab_;
  QString part_;
  QMap<QString, QString> env_;
  bool up_ = false;
};
