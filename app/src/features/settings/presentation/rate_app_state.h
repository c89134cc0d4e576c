#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

// The rating sheet: the stars chosen (0 for none yet) and whether the rating was sent.
class RateAppState {
  Q_GADGET
  QML_VALUE_TYPE(rateAppState)
  Q_PROPERTY(int stars MEMBER stars CONSTANT)
  Q_PROPERTY(bool isSubmitted MEMBER isSubmitted CONSTANT)
  Q_PROPERTY(bool canSubmit READ canSubmit CONSTANT)

 public:
  int stars = 0;
  bool isSubmitted = false;

  bool canSubmit() const { return stars > 0 && !isSubmitted; }

  bool operator==(const RateAppState&) const = default;
};
