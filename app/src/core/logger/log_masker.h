#pragma once

#include <QString>

// Takes personal data and secrets out of a log message before it reaches the console or the
// disk: users' home directories, e-mail addresses, secret key-value pairs, bearer credentials,
// phone numbers, IPv4 addresses, base64 keys, long hexadecimal strings and long mixed tokens
// (JWTs, refresh tokens, API keys).
class LogMasker {
 public:
  static QString mask(const QString& text);
};
