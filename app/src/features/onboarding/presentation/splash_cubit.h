#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "core/state/state_holder.h"
#include "core/utils/clock.h"
#include "features/onboarding/presentation/splash_destination.h"

class QJSEngine;
class QQmlEngine;

// Where start-up sends the app; none until it is decided.
class SplashState {
  Q_GADGET
  Q_PROPERTY(QString destination READ destinationName)

 public:
  std::optional<SplashDestination> destination;

  QString destinationName() const {
    return destination ? splashDestinationName(*destination) : QString();
  }

  bool operator==(const SplashState&) const = default;
};

// Runs start-up behind the splash screen, which stays for at least 1.5 seconds, and then
// publishes where the app goes next; the splash screen navigates there.
class SplashCubit : public StateHolder {
  Q_OBJECT
  QML_NAMED_ELEMENT(Splash)
  QML_SINGLETON
  // The route to open, "" until start-up is done.
  Q_PROPERTY(QString route READ route NOTIFY routeChanged)

 public:
  using StartUp = std::function<QCoro::Task<SplashSnapshot>()>;

  // `startUp` runs once, at `onInit`; `clock` times the shortest showing.
  SplashCubit(StartUp startUp, Clock& clock);

  static SplashCubit* create(QQmlEngine* qml, QJSEngine* js);

  const SplashState& state() const { return state_; }
  QVariant stateValue() const override { return QVariant::fromValue(state_); }
  QString route() const;

  // Runs start-up once; later calls do nothing.
  Q_INVOKABLE void onInit();

 signals:
  void routeChanged();

 private:
  // Decides once both start-up and the shortest showing are over.
  void decideWhenBothDone();

  StartUp startUp_;
  Clock& clock_;
  bool started_ = false;
  std::unique_ptr<ClockTimer> shortestShowing_;
  bool shownLongEnough_ = false;
  std::optional<SplashSnapshot> snapshot_;
  SplashState state_;
};
