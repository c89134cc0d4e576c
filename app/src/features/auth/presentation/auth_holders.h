#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "core/analytics/analytics_tracker.h"
#include "features/auth/presentation/login_cubit.h"
#include "features/auth/presentation/magic_link_cubit.h"
#include "features/auth/presentation/register_cubit.h"
#include "features/auth/presentation/reset_password_cubit.h"
#include "shared/domain/legal_links.h"
#include "shared/domain/session_repository.h"

class QJSEngine;
class QQmlEngine;

// Makes a fresh holder each time a sign-in screen opens. The screen passed in owns it, so
// the holder goes with the screen; a holder's work still running then ends unheard.
class AuthHolders : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  AuthHolders(SessionRepository& session, AnalyticsTracker& analytics, LegalLinks& legal);

  static AuthHolders* create(QQmlEngine* qml, QJSEngine* js);

  Q_INVOKABLE LoginCubit* login(QObject* screen);
  Q_INVOKABLE RegisterCubit* registration(QObject* screen);
  // `email` fills the form in.
  Q_INVOKABLE ResetPasswordCubit* resetPassword(QObject* screen, const QString& email);
  // `token` is "" when the link carried none.
  Q_INVOKABLE MagicLinkCubit* magicLink(QObject* screen, const QString& token);

 private:
  SessionRepository& session_;
  AnalyticsTracker& analytics_;
  LegalLinks& legal_;
};
