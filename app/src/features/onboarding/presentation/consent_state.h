#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

// The consent screen: first run (accept and continue) or a later review of the terms (close).
class ConsentState {
  Q_GADGET
  QML_VALUE_TYPE(consentState)
  Q_PROPERTY(bool isReviewOnly MEMBER isReviewOnly CONSTANT)
  Q_PROPERTY(bool showsTermsOfUse MEMBER showsTermsOfUse CONSTANT)
  Q_PROPERTY(bool showsPrivacyPolicy MEMBER showsPrivacyPolicy CONSTANT)
  Q_PROPERTY(bool isAccepting MEMBER isAccepting CONSTANT)
  Q_PROPERTY(bool isAccepted MEMBER isAccepted CONSTANT)

 public:
  bool isReviewOnly = false;
  bool showsTermsOfUse = true;
  bool showsPrivacyPolicy = true;
  bool isAccepting = false;
  bool isAccepted = false;

  bool operator==(const ConsentState&) const = default;
};
