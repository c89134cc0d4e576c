#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <expected>

// The service's answers as a person reads them. Each reader checks the record's types
// first (with the app's models where they exist) and fails with the reason when the service
// sent something else.

// The state as `status` shows it, several lines.
std::expected<QString, QString> stateReport(const QJsonValue& state);
// The state as one line of `watch`: its time, phase and what the phase has to show.
std::expected<QString, QString> stateLine(const QJsonValue& state);
// "killSwitch" and "killSwitchStatus" answers.
std::expected<QString, QString> killSwitchReport(const QJsonValue& status);
// The "catalog" answer; its "error" form is not for this.
std::expected<QString, QString> catalogReport(const QJsonValue& catalog);
// The "version" answer.
std::expected<QString, QString> versionReport(const QJsonValue& version);
// "<outcome> at <stage>: <text>", as the service writes a failure.
QString failureText(const QJsonObject& failure);

// A value as one line of compact JSON.
QString jsonLine(const QJsonValue& value);
