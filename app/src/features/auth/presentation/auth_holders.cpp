#include "features/auth/presentation/auth_holders.h"

#include <QQmlEngine>

#include "app/di/service_registry.h"
#include "core/state/screen_owned.h"

AuthHolders::AuthHolders(SessionRepository& session, AnalyticsTracker& analytics, LegalLinks& legal)
    : session_(session), analytics_(analytics), legal_(legal) {}

AuthHolders* AuthHolders::create(QQmlEngine* qml, QJSEngine*) {
  return &ServiceRegistry::of(*qml).authHolders();
}

LoginCubit* AuthHolders::login(QObject* screen) {
  return ownedBy(screen, new LoginCubit(session_, analytics_, legal_));
}

RegisterCubit* AuthHolders::registration(QObject* screen) {
  return ownedBy(screen, new RegisterCubit(session_, analytics_, legal_));
}

ResetPasswordCubit* AuthHolders::resetPassword(QObject* screen, const QString& email) {
  return ownedBy(screen, new ResetPasswordCubit(session_, analytics_, email));
}

MagicLinkCubit* AuthHolders::magicLink(QObject* screen, const QString& token) {
  return ownedBy(screen, new MagicLinkCubit(session_, analytics_, token));
}
