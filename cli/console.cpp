/*
 * Writes orvanectl's output as UTF-8, answers to stdout and complaints to stderr, each complaint
 * prefixed with the program name.
 */
#include "console.h"

#include <cstdio>

namespace {

void write(std::FILE* stream, const QByteArray& bytes) {
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
  // Flushed at once, so a line reaches a pipe when written instead of when the buffer fills.
  std::fflush(stream);
}

}  // namespace

void printLine(const QString& line) { write(stdout, line.toUtf8() + '\n'); }

void printText(const QString& text) { write(stdout, text.toUtf8()); }

void complain(const QString& complaint) {
  write(stderr, QStringLiteral("orvanectl: %1\n").arg(complaint).toUtf8());
}

QString unreachableText(const QString& socketPath, const QString& detail) {
  return QStringLiteral("cannot reach the Orvane VPN service at %1 (%2); is orvanesvc running?")
      .arg(socketPath, detail);
}
