#pragma once

#include <QString>
#include <QStringList>
#include <expected>
#include <optional>

// One run of orvanectl as its command line asks for it: the command and everything it
// takes, checked, so the commands themselves never meet a bad argument.
struct Invocation {
  QString command;  // empty: only --help for the program itself
  bool help = false;
  bool json = false;
  QString socketPath;

  // connect
  QString country;  // upper case; empty for the fastest location
  QString entryCountry;
  bool allNetworks = false;
  bool killSwitch = false;
  // servers
  bool refresh = false;
  // killswitch: on, off, or nothing for its status
  std::optional<bool> killSwitchOn;
  // logs
  int logBytes = 0;
};

// The command line without the program's name. An error is the text a usage error shows.
std::expected<Invocation, QString> parseCommandLine(const QStringList& arguments);

// What --help prints: the program's overview, or one command's when `command` names one.
QString helpText(const QString& command);
