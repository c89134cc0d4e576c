#include "core/logger/log_masker.h"

#include <QRegularExpression>
#include <array>
#include <functional>

namespace {

using Replace = std::function<QString(const QRegularExpressionMatch&)>;

struct Rule {
  QRegularExpression pattern;
  Replace replace;
};

QString replaceAll(const QString& text, const Rule& rule) {
  QString out;
  qsizetype copiedUpTo = 0;
  auto matches = rule.pattern.globalMatch(text);
  while (matches.hasNext()) {
    const auto match = matches.next();
    out += QStringView(text).mid(copiedUpTo, match.capturedStart() - copiedUpTo);
    out += rule.replace(match);
    copiedUpTo = match.capturedEnd();
  }
  if (copiedUpTo == 0) return text;
  out += QStringView(text).mid(copiedUpTo);
  return out;
}

Replace fixed(const char* replacement) {
  return [text = QString::fromLatin1(replacement)](const QRegularExpressionMatch&) { return text; };
}

Replace counted(const char* kind) {
  return [kind = QString::fromLatin1(kind)](const QRegularExpressionMatch& match) {
    return QStringLiteral("<%1:%2>").arg(kind).arg(match.capturedLength());
  };
}

// The order matters: a secret pair's whole value (a bearer credential included) goes before
// the bearer rule sees it, and a base64 key goes before the token rule could count it.
const std::array<Rule, 11>& rules() {
  static const auto caseless = QRegularExpression::CaseInsensitiveOption;
  static const std::array<Rule, 11> all{{
      {QRegularExpression(
           QStringLiteral(R"((/Users/|/home/|[A-Za-z]:\\Users\\|[A-Za-z]:/Users/)([^/\\\s]+))")),
       [](const QRegularExpressionMatch& m) { return m.captured(1) + QStringLiteral("<user>"); }},
      {QRegularExpression(
           QStringLiteral(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)+)")),
       fixed("<email>")},
      // A secret field of a JSON body: the quote after its name keeps the pair rule below from
      // seeing it ("idToken", "refreshToken", "password", "apiKey", …).
      {QRegularExpression(
           QStringLiteral(
               R"re(("[A-Za-z_\-]*(?:token|password|secret|key|authorization)"\s*:\s*)"[^"]*")re"),
           caseless),
       [](const QRegularExpressionMatch& m) {
         return m.captured(1) + QStringLiteral("\"<redacted>\"");
       }},
      // An API key or a one-time code in a URL's query, however short.
      {QRegularExpression(QStringLiteral(R"(([?&](?:key|oobCode)=)[^&#\s]+)")),
       [](const QRegularExpressionMatch& m) {
         return m.captured(1) + QStringLiteral("<redacted>");
       }},
      {QRegularExpression(
           QStringLiteral(
               R"(\b(api[_\-]?key|api[_\-]?secret|access[_\-]?token|refresh[_\-]?token|)"
               R"(sign[_\-]?in[_\-]?token|token|secret|password|authorization|private[_\-]?key|)"
               R"(preshared[_\-]?key)(\s*[:=]\s*)((?:bearer|basic)\s+[^\s,;)\]}]+|"[^"]*"|)"
               R"([^\s,;)\]}]+))"),
           caseless),
       [](const QRegularExpressionMatch& m) {
         return m.captured(1) + m.captured(2) + QStringLiteral("<redacted>");
       }},
      {QRegularExpression(QStringLiteral(R"(\bbearer\s+[^\s,;]+)"), caseless),
       fixed("Bearer <redacted>")},
      {QRegularExpression(QStringLiteral(R"(\+\d[\d\s\-().]{6,}\d)")), fixed("<phone>")},
      {QRegularExpression(QStringLiteral(R"((?<![\d.])(?:\d{1,3}\.){3}\d{1,3}(?![\d.]))")),
       fixed("<ip>")},
      {QRegularExpression(QStringLiteral(R"(\b[A-Za-z0-9+/]{42,}={1,2})")), fixed("<key>")},
      {QRegularExpression(QStringLiteral(R"(\b[0-9a-fA-F]{32,}\b)")), counted("hex")},
      {QRegularExpression(QStringLiteral(R"(\b(?=[A-Za-z0-9_\-]*[A-Z])(?=[A-Za-z0-9_\-]*[a-z]))"
                                         R"((?=[A-Za-z0-9_\-]*\d)[A-Za-z0-9_\-]{32,}\b)")),
       counted("token")},
  }};
  return all;
}

}  // namespace

QString LogMasker::mask(const QString& text) {
  if (text.isEmpty()) return text;
  QString masked = text;
  for (const auto& rule : rules()) masked = replaceAll(masked, rule);
  return masked;
}
