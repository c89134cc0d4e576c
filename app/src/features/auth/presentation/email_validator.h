#pragma once

#include <QString>

// Whether a typed text looks like an e-mail address: something, "@", something, a dot and a
// last part of at least two characters, none of it white space, once the text is trimmed.
struct EmailValidator {
  static bool isValid(const QString& text);
};
