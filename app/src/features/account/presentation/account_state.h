#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <functional>
#include <optional>

#include "shared/domain/account.h"

// Who is signed in, and whether a session just ended on its own.
struct AccountState {
  Q_GADGET
  QML_VALUE_TYPE(accountState)
  // What the diagnostics read of it.
  Q_PROPERTY(bool isSignedIn READ isSignedIn)
  Q_PROPERTY(bool sessionEnded READ hasSessionEnded)
  // What the settings screen shows: "" when signed out or unknown.
  Q_PROPERTY(QString email READ email)

 public:
  std::optional<Account> account;
  std::optional<SessionEndReason> sessionEnded;  // until the shell has seen it

  bool isSignedIn() const { return account.has_value(); }
  bool hasSessionEnded() const { return sessionEnded.has_value(); }
  QString email() const { return account ? account->email : QString(); }

  // A producer replaces its field (with nothing, too); a missing one keeps it.
  AccountState copyWith(
      std::function<std::optional<Account>()> account = nullptr,
      std::function<std::optional<SessionEndReason>()> sessionEnded = nullptr) const {
    AccountState next = *this;
    if (account) next.account = account();
    if (sessionEnded) next.sessionEnded = sessionEnded();
    return next;
  }

  bool operator==(const AccountState&) const = default;
};
