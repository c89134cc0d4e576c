#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

// One app per user session. The first app to start holds a lock in the user's runtime
// directory and listens there; a later start hands its arguments (a sign-in link the desktop
// opened it with) to the first and ends, so that the link lands in the window the user has
// open instead of in a second app beside it.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // The user's runtime directory ($XDG_RUNTIME_DIR, kept 0700), or one Qt makes for the user.
  static QString defaultDirectory();

  explicit SingleInstance(const QString& directory = defaultDirectory());

  // True when this process is the first: from now on it receives what later starts forward.
  // False when another process holds the lock, or the lock or the listener cannot be set up;
  // `error` then says which.
  bool claim();
  // Hands `arguments` to the process that claimed; false when none took them in time.
  bool forward(const QStringList& arguments, int timeoutMs = 5000);

  const QString& error() const { return error_; }

 signals:
  // A later start's arguments, in the order given; empty when it was started without any.
  void activated(const QStringList& arguments);

 private:
  void acceptPending();

  QLockFile lock_;
  QString socketPath_;
  QLocalServer server_;
  QString error_;
};
