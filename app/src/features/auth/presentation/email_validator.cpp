#include "features/auth/presentation/email_validator.h"

#include <QRegularExpression>

bool EmailValidator::isValid(const QString& text) {
  // Unicode white space counts as white space, as it does for trimming.
  static const QRegularExpression kAddress(QStringLiteral(R"(^[^\s@]+@[^\s@]+\.[^\s@]{2,}$)"),
                                           QRegularExpression::UseUnicodePropertiesOption);
  return kAddress.match(text.trimmed()).hasMatch();
}
