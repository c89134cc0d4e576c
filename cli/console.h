#pragma once

#include <QString>

// What orvanectl says: answers on stdout, complaints on stderr, each as whole lines written
// at once, so a pipe sees every line as soon as it is complete.
void printLine(const QString& line);
// `text` as it is, for text that brings its own line ends (the service's log).
void printText(const QString& text);
// "orvanectl: " and the complaint.
void complain(const QString& complaint);

// The complaint for a service that cannot be reached at `socketPath`.
QString unreachableText(const QString& socketPath, const QString& detail);
