/*
 * Gives QML the progress of a sign-in link as three booleans read from one status, so exactly one
 * of them is true at a time.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

// Where completing a sign-in link stands.
enum class MagicLinkStatus { signingIn, signedIn, failed };

class MagicLinkState {
  Q_GADGET
  QML_VALUE_TYPE(magicLinkState)
  Q_PROPERTY(bool isSigningIn READ isSigningIn CONSTANT)
  Q_PROPERTY(bool isSignedIn READ isSignedIn CONSTANT)
  Q_PROPERTY(bool hasFailed READ hasFailed CONSTANT)

 public:
  // Starts at signingIn, so the screen shows progress before onInit has run.
  MagicLinkStatus status = MagicLinkStatus::signingIn;

  bool isSigningIn() const { return status == MagicLinkStatus::signingIn; }
  bool isSignedIn() const { return status == MagicLinkStatus::signedIn; }
  bool hasFailed() const { return status == MagicLinkStatus::failed; }

  bool operator==(const MagicLinkState&) const = default;
};
