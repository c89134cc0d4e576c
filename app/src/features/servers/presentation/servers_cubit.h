#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <optional>

#include "core/analytics/analytics_tracker.h"
#include "core/state/state_holder.h"
#include "features/servers/presentation/servers_model.h"
#include "features/servers/presentation/servers_state.h"
#include "shared/domain/servers_repository.h"

// The server list behind every form of the servers screen shown at once, so a search typed
// in one filters the others. Operations start their work and return at once; what comes of
// it reaches the screens as the next state.
class ServersCubit : public StateHolder {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The shell's list comes from ServersHolders.")
  Q_PROPERTY(ServersState state READ state NOTIFY stateChanged)
  // The state's visible servers as rows.
  Q_PROPERTY(ServersModel* rows READ rows CONSTANT)

 public:
  ServersCubit(ServersRepository& repository, AnalyticsTracker& analytics,
               QObject* parent = nullptr);

  const ServersState& state() const { return state_; }
  QVariant stateValue() const override { return QVariant::fromValue(state_); }
  ServersModel* rows() { return &rows_; }
  // The listed server with `id`, if any.
  std::optional<VpnServer> server(const QString& id) const;

  // Reads the stars, then loads the list; once, right after creation.
  Q_INVOKABLE void onInit();
  Q_INVOKABLE void load(bool forceRefresh = false);
  Q_INVOKABLE void queryChanged(const QString& text);
  Q_INVOKABLE void tabChanged(ServersStates::Tab tab);
  Q_INVOKABLE void toggleFavorite(const QString& id);

 signals:
  void stateChanged();

 private:
  void afterFetch(const Result<QList<VpnServer>>& fetched);
  void emitState(ServersState next);

  ServersRepository& repository_;
  AnalyticsTracker& analytics_;
  ServersState state_;
  ServersModel rows_;
};
