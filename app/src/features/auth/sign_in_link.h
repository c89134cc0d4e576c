#pragma once

#include <QString>
#include <expected>

// A sign-in link handed to the app from outside (its command line, or the desktop opening an
// "orvane-vpn:" URL), read strictly: only
//   orvane-vpn://login/link?token=<token>
//   https://<website host>/login/link?token=<token>
// with a token shaped like the identity platform's custom tokens (three base64url parts
// joined by dots, the last one empty when unsigned). Anything else yields why it was refused;
// the reason never repeats the link, which may carry a token.
std::expected<QString, QString> signInLinkToken(const QString& link, const QString& websiteHost);
