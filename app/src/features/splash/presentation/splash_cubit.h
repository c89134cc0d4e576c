#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "core/state/state_holder.h"

class QJSEngine;
class QQmlEngine;
class ServiceRegistry;

// What the diagnostics see of start-up.
class SplashState {
  Q_GADGET
  Q_PROPERTY(Step step MEMBER step)

 public:
  enum class Step { waiting, running, done };
  Q_ENUM(Step)

  Step step = Step::waiting;
};

// Runs start-up behind the splash screen, shown for at least a moment, and publishes where
// the app goes next; the splash screen navigates there.
class SplashCubit : public StateHolder {
  Q_OBJECT
  QML_NAMED_ELEMENT(Splash)
  QML_SINGLETON
  // The route to open, "" until start-up is done.
  Q_PROPERTY(QString destination READ destination NOTIFY destinationChanged)

 public:
  explicit SplashCubit(ServiceRegistry& registry);

  static SplashCubit* create(QQmlEngine* qml, QJSEngine* js);

  const QString& destination() const { return destination_; }
  QVariant stateValue() const override;

  // Runs start-up once; later calls do nothing.
  Q_INVOKABLE void start();

 signals:
  void destinationChanged();

 private:
  ServiceRegistry& registry_;
  bool started_ = false;
  QString destination_;
};
