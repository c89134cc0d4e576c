/*
 * Completes a sign-in link once. onInit either fails at once for a missing token or calls
 * signInWithLink, then moves the status from signingIn to signedIn or failed.
 */
#include "features/auth/presentation/magic_link_cubit.h"

#include "core/logger/app_log.h"
#include "core/utils/start_task.h"

MagicLinkCubit::MagicLinkCubit(SessionRepository& session, AnalyticsTracker& analytics,
                               std::optional<QString> token)
    : session_(session), analytics_(analytics), token_(std::move(token)) {}

void MagicLinkCubit::onInit() {
  // Later calls do nothing, so the token is never sent twice.
  if (started_) return;
  started_ = true;
  // AuthHolders always passes a set optional, so on that path the "" check catches a link without
  // a token, and no request is made.
  if (!token_ || token_->isEmpty()) {
    appLog(QStringLiteral("APD-1545: sign-in link without a token"));
    analytics_.track(AnalyticsEvent::magicLinkFailed(QStringLiteral("no_token")));
    publish(MagicLinkStatus::failed);
    return;
  }
  startTask(
      this, QStringLiteral("sign-in link"), session_.signInWithLink(*token_),
      [this](const Result<Account>& signedIn) {
        if (signedIn) {
          analytics_.track(AnalyticsEvent::login(QStringLiteral("link")));
          publish(MagicLinkStatus::signedIn);
          return;
        }
        appLog(QStringLiteral("APD-1545: sign-in link failed -> ") + failureText(signedIn.error()));
        analytics_.track(AnalyticsEvent::magicLinkFailed(failureReason(signedIn.error())));
        publish(MagicLinkStatus::failed);
      });
}

void MagicLinkCubit::publish(MagicLinkStatus status) {
  // A repeated status emits nothing.
  if (state_.status == status) return;
  state_.status = status;
  stateReplaced();
  emit stateChanged();
}
