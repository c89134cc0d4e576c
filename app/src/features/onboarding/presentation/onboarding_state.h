#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <optional>

// How the slides were left.
enum class OnboardingExit { home };

// The slide shown (0 to 2) and, once the slides are done, how they were left.
class OnboardingState {
  Q_GADGET
  QML_VALUE_TYPE(onboardingState)
  Q_PROPERTY(int step MEMBER step CONSTANT)
  // "home" once finished, "" before.
  Q_PROPERTY(QString exit READ exitName CONSTANT)
  Q_PROPERTY(bool isLastStep READ isLastStep CONSTANT)
  Q_PROPERTY(bool isFinished READ isFinished CONSTANT)

 public:
  static constexpr int stepCount = 3;

  int step = 0;
  std::optional<OnboardingExit> exit;

  bool isLastStep() const { return step == stepCount - 1; }
  bool isFinished() const { return exit.has_value(); }
  QString exitName() const { return exit ? QStringLiteral("home") : QString(); }

  bool operator==(const OnboardingState&) const = default;
};
