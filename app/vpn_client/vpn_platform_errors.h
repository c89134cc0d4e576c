#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The error kinds of the VPN platform. They travel as exceptions through the platform's
// coroutines; the tunnel service (one layer up) turns them into plain results.
class VpnPlatformError : public std::exception {
 public:
  explicit VpnPlatformError(QString text);

  // The text form logs and failures show.
  const QString& text() const { return text_; }
  const char* what() const noexcept override { return utf8_.constData(); }

 private:
  QString text_;
  QByteArray utf8_;
};

// The socket failed to open, closed without a reply, failed, or did not answer in time.
class ServiceUnreachable : public VpnPlatformError {
 public:
  explicit ServiceUnreachable(QString message);
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// The tunnel provider cannot start a tunnel now; `reason` is a short status word.
class Vpn2ExtensionNotReady : public VpnPlatformError {
 public:
  explicit Vpn2ExtensionNotReady(QString reason);
  const QString& reason() const { return reason_; }

 private:
  QString reason_;
};

// Raised by platforms with a system VPN prompt or profile store; never on Linux.
class Vpn2PermissionDenied : public VpnPlatformError {
 public:
  Vpn2PermissionDenied();
};

class Vpn2ProfileStuck : public VpnPlatformError {
 public:
  Vpn2ProfileStuck();
};

// The service answered, but said no.
class ServiceRefusal : public VpnPlatformError {
 public:
  explicit ServiceRefusal(QString message);
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// The service answered with something that is not what the protocol promises.
class MalformedReply : public VpnPlatformError {
 public:
  explicit MalformedReply(QString message);
};

// The text form of any error: a platform error's own, else what() of the exception.
QString errorText(const std::exception& error);
