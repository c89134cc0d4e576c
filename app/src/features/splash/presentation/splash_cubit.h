#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

class QJSEngine;
class QQmlEngine;
class ServiceRegistry;

// Runs start-up behind the splash screen, shown for at least a moment, and publishes where
// the app goes next; the splash screen navigates there.
class SplashCubit : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Splash)
  QML_SINGLETON
  // The route to open, "" until start-up is done.
  Q_PROPERTY(QString destination READ destination NOTIFY destinationChanged)

 public:
  explicit SplashCubit(ServiceRegistry& registry);

  static SplashCubit* create(QQmlEngine* qml, QJSEngine* js);

  const QString& destination() const { return destination_; }

  // Runs start-up once; later calls do nothing.
  Q_INVOKABLE void start();

 signals:
  void destinationChanged();

 private:
  ServiceRegistry& registry_;
  bool started_ = false;
  QString destination_;
};
