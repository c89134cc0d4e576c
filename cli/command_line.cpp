/*
 * Parses orvanectl's arguments against a static table of commands and options, and renders the
 * help text from that same table. parseCommandLine walks the words once: the first word without a
 * leading dash names the command, later ones are operands, and each option is looked up first
 * among the global ones and then among the command's. An option's value comes after '=' or as the
 * next word. Options are applied to the Invocation as they are met; operands are checked only
 * after all words are read, and a --help anywhere skips that check.
 */
#include "command_line.h"

#include <QRegularExpression>
#include <span>

#include "vpn_client/unix_socket_transport.h"

namespace {

// Used when --bytes is not given; Invocation itself starts at 0.
constexpr int kDefaultLogBytes = 65536;
// The service answers at most this much of its log at once.
constexpr int kMostLogBytes = 2097152;

struct OptionSpec {
  const char* name;   // with its dashes
  const char* value;  // the value's placeholder, nullptr for a flag
  const char* help;
};

// fewestOperands and mostOperands bound how many operands applyOperands accepts, e.g. 1 and 1 for
// killswitch.
struct CommandForm {
  const char* name;
  const char* operands;  // after the name and before the options, as the synopsis shows them
  const char* summary;
  const char* details;
  std::span<const OptionSpec> options;
  int fewestOperands;
  int mostOperands;
};

// Accepted before and after the command name; a command's own options only after it.
constexpr OptionSpec kGlobalOptions[] = {
    {"--json", nullptr, "print the service's answer as one line of JSON, for scripts"},
    {"--socket", "PATH", "the service's control socket (default /run/orvane/vpn2.sock)"},
    {"--help", nullptr, "show this help"},
};

constexpr OptionSpec kConnectOptions[] = {
    {"--entry", "COUNTRY", "enter through a node of COUNTRY and leave through COUNTRY (two hops)"},
    {"--all-networks", nullptr,
     "mark the request as covering every network (kept with the session)"},
    {"--kill-switch", nullptr,
     "arm the kill switch with the tunnel (one that blocks now stays armed)"},
};
constexpr OptionSpec kServersOptions[] = {
    {"--refresh", nullptr, "have the service fetch the catalog from the operator first"},
};
constexpr OptionSpec kLogsOptions[] = {
    {"--bytes", "N", "how much of the log's end to show, 1 to 2097152 bytes (default 65536)"},
};

constexpr CommandForm kCommands[] = {
    {"status",
     "",
     "show the connection state and the kill switch",
     "Shows the service's connection state: its phase, the country, node and path in use, since\n"
     "when the tunnel is up, why the last attempt failed, and whether the kill switch blocks.",
     {},
     0,
     0},
    {"connect", "[COUNTRY]", "connect to a country, or to the fastest location",
     "Connects to COUNTRY (a two-letter code such as DE), or to the fastest location without one,\n"
     "and waits until the tunnel is up or the attempt has failed. Interrupting the wait leaves\n"
     "the attempt running in the service; 'orvanectl disconnect' stops it.",
     kConnectOptions, 0, 1},
    {"disconnect",
     "",
     "take the tunnel down",
     "Takes the tunnel down, or stops a connect.",
     {},
     0,
     0},
    {"servers", "", "list the countries and two-hop chains of the catalog",
     "Lists the countries of the service's node catalog with their cities, node counts and\n"
     "tiers, and the two-hop chains it offers.",
     kServersOptions, 0, 0},
    {"killswitch",
     "on|off|status",
     "arm, disarm or show the kill switch",
     "With the kill switch armed nothing leaves the machine outside the tunnel, also while the\n"
     "tunnel is down, until it is switched off or the tunnel is disconnected.",
     {},
     1,
     1},
    {"watch",
     "",
     "print every change of the connection state until interrupted",
     "Prints the current state, then one line for every change, until interrupted (Ctrl-C or\n"
     "SIGTERM, which end it with exit status 0).",
     {},
     0,
     0},
    {"logs", "", "print the end of the service's log", "Prints the end of the service's log.",
     kLogsOptions, 0, 0},
    {"version",
     "",
     "show the versions of orvanectl and the service",
     "Shows orvanectl's version and what the service reports of its own build.",
     {},
     0,
     0},
};

const CommandForm* findCommand(const QString& name) {
  for (const auto& command : kCommands) {
    if (name == QLatin1String(command.name)) return &command;
  }
  return nullptr;
}

const OptionSpec* findOption(std::span<const OptionSpec> options, const QString& name) {
  for (const auto& option : options) {
    if (name == QLatin1String(option.name)) return &option;
  }
  return nullptr;
}

// Accepts exactly two ASCII letters in either case and upper-cases them, so 'de' gives 'DE' and
// 'deu' fails; `what` names the argument in the error.
std::expected<QString, QString> countryCode(const QString& word, const QString& what) {
  static const QRegularExpression twoLetters(QStringLiteral("^[A-Za-z]{2}$"));
  if (!twoLetters.match(word).hasMatch()) {
    return std::unexpected(
        QStringLiteral("%1 '%2' is not a two-letter country code").arg(what, word));
  }
  return word.toUpper();
}

// Parsed as a 64-bit number so an over-long value such as '99999999999' is rejected by the range
// check rather than wrapped; '0' and '2097153' fail too.
std::expected<int, QString> logBytes(const QString& word) {
  bool isNumber = false;
  const qlonglong bytes = word.toLongLong(&isNumber);
  if (!isNumber || bytes < 1 || bytes > kMostLogBytes) {
    return std::unexpected(
        QStringLiteral("--bytes '%1' is not a number from 1 to %2").arg(word).arg(kMostLogBytes));
  }
  return static_cast<int>(bytes);
}

// Sets what one option asks for; `value` is its value when it takes one.
std::expected<void, QString> applyOption(Invocation& run, const QString& name,
                                         const QString& value) {
  // Names reach here only after findOption matched them; a repeated option overwrites the earlier
  // value.
  if (name == u"--json") {
    run.json = true;
  } else if (name == u"--help") {
    run.help = true;
  } else if (name == u"--socket") {
    // An empty value, as in '--socket=', is refused here, since the parser only ensures that some
    // value was given.
    if (value.isEmpty()) return std::unexpected(QStringLiteral("--socket needs a path"));
    run.socketPath = value;
  } else if (name == u"--entry") {
    auto code = countryCode(value, QStringLiteral("--entry"));
    if (!code) return std::unexpected(code.error());
    run.entryCountry = *code;
  } else if (name == u"--all-networks") {
    run.allNetworks = true;
  } else if (name == u"--kill-switch") {
    run.killSwitch = true;
  } else if (name == u"--refresh") {
    run.refresh = true;
  } else if (name == u"--bytes") {
    auto bytes = logBytes(value);
    if (!bytes) return std::unexpected(bytes.error());
    run.logBytes = *bytes;
  }
  return {};
}

// The command's operands, once every option has been read.
std::expected<void, QString> applyOperands(Invocation& run, const CommandForm& form,
                                           const QStringList& operands) {
  // Example: 'killswitch' alone fails here with 'killswitch needs on|off|status'; 'status foo'
  // fails below, naming the first operand past the limit.
  if (operands.size() < form.fewestOperands) {
    return std::unexpected(
        QStringLiteral("%1 needs %2").arg(run.command, QLatin1String(form.operands)));
  }
  if (operands.size() > form.mostOperands) {
    return std::unexpected(
        QStringLiteral("%1 does not take '%2'").arg(run.command, operands.at(form.mostOperands)));
  }
  if (run.command == u"connect") {
    if (!operands.isEmpty()) {
      auto code = countryCode(operands.first(), QStringLiteral("COUNTRY"));
      if (!code) return std::unexpected(code.error());
      run.country = *code;
    }
    // Checked after the operand, so '--entry' may come before or after COUNTRY; a two-hop request
    // needs both ends.
    if (!run.entryCountry.isEmpty() && run.country.isEmpty()) {
      return std::unexpected(QStringLiteral("--entry needs the exit COUNTRY as well"));
    }
  } else if (run.command == u"killswitch") {
    // Reading the first operand is sound because killswitch's bounds demand exactly one.
    const QString& word = operands.first();
    if (word == u"on" || word == u"off") {
      // 'status' leaves killSwitchOn empty, which the killswitch command reads as a status query.
      run.killSwitchOn = word == u"on";
    } else if (word != u"status") {
      return std::unexpected(
          QStringLiteral("killswitch takes on, off or status, not '%1'").arg(word));
    }
  }
  return {};
}

QString optionLines(std::span<const OptionSpec> options) {
  QString text;
  for (const auto& option : options) {
    QString left = QLatin1String(option.name);
    if (option.value) left += QLatin1Char(' ') + QLatin1String(option.value);
    // A field width of -22 left-aligns the option column, padding '--bytes N' with spaces to 22
    // characters; a longer left side is not cut but pushes the help right.
    text += QStringLiteral("  %1  %2\n").arg(left, -22).arg(QLatin1String(option.help));
  }
  return text;
}

QString synopsis(const CommandForm& form) {
  QString text = QStringLiteral("orvanectl [--json] [--socket PATH] ") + QLatin1String(form.name);
  // operands is a C string, so this tests it for being non-empty.
  if (*form.operands) text += QLatin1Char(' ') + QLatin1String(form.operands);
  for (const auto& option : form.options) {
    // Each option shows in brackets, with its placeholder when it takes a value, e.g. ' [--entry
    // COUNTRY]'.
    text += QStringLiteral(" [%1").arg(QLatin1String(option.name));
    if (option.value) text += QLatin1Char(' ') + QLatin1String(option.value);
    text += QLatin1Char(']');
  }
  return text;
}

}  // namespace

std::expected<Invocation, QString> parseCommandLine(const QStringList& arguments) {
  Invocation run;
  // Defaults first, so options met later overwrite them.
  run.socketPath = QString::fromLatin1(UnixSocketTransport::kServicePath);
  run.logBytes = kDefaultLogBytes;
  const CommandForm* form = nullptr;
  QStringList operands;

  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& word = arguments.at(i);
    // A lone '-' counts as a command name or operand, not an option.
    if (!word.startsWith(QLatin1Char('-')) || word == u"-") {
      if (form) {
        operands.append(word);
        continue;
      }
      // Only the first such word is taken as the command.
      form = findCommand(word);
      if (!form) return std::unexpected(QStringLiteral("unknown command '%1'").arg(word));
      run.command = word;
      continue;
    }
    // '-h' is the only short form; it is rewritten before lookup so the rest treats it as --help.
    QString name = word == u"-h" ? QStringLiteral("--help") : word;
    std::optional<QString> value;
    // '--socket=/tmp/s' splits at its first '=' into the name '--socket' and the value '/tmp/s'.
    if (const auto equals = name.indexOf(QLatin1Char('=')); equals > 0) {
      value = name.mid(equals + 1);
      name.truncate(equals);
    }
    const OptionSpec* option = findOption(kGlobalOptions, name);
    // Before the command name form is null, so 'orvanectl --bytes 10 logs' fails with 'unknown
    // option'; after it, 'logs --bytes 10' is accepted.
    if (!option && form) option = findOption(form->options, name);
    if (!option) {
      return std::unexpected(form ? QStringLiteral("%1 has no option '%2'").arg(run.command, name)
                                  : QStringLiteral("unknown option '%1'").arg(name));
    }
    if (!option->value && value) {
      return std::unexpected(QStringLiteral("%1 takes no value").arg(name));
    }
    // The next word is taken as the value whatever it looks like, so '--socket --json' sets the
    // path to '--json'.
    if (option->value && !value) {
      if (i + 1 >= arguments.size()) {
        return std::unexpected(
            QStringLiteral("%1 needs %2").arg(name, QLatin1String(option->value)));
      }
      value = arguments.at(++i);
    }
    if (auto applied = applyOption(run, name, value.value_or(QString())); !applied) {
      return std::unexpected(applied.error());
    }
  }

  // Help is answered without checking the operands, so 'killswitch --help' works without
  // on|off|status; run.command may be empty here.
  if (run.help) return run;
  if (!form) return std::unexpected(QStringLiteral("no command given"));
  if (auto applied = applyOperands(run, *form, operands); !applied) {
    return std::unexpected(applied.error());
  }
  return run;
}

// An empty or unknown name finds no form and gives the program's overview.
QString helpText(const QString& command) {
  if (const CommandForm* form = findCommand(command)) {
    QString text = QStringLiteral("Usage: ") + synopsis(*form) + QStringLiteral("\n\n") +
                   QLatin1String(form->details) + QStringLiteral("\n\nOptions:\n");
    return text + optionLines(form->options) + optionLines(kGlobalOptions);
  }
  QString text = QStringLiteral(
      "Usage: orvanectl [--json] [--socket PATH] COMMAND [ARGUMENTS]\n\n"
      "Drives the Orvane VPN service (orvanesvc) from a terminal or a script.\n\n"
      "Commands:\n");
  for (const auto& form : kCommands) {
    QString left = QLatin1String(form.name);
    if (*form.operands) left += QLatin1Char(' ') + QLatin1String(form.operands);
    // A width of -26 left-aligns the command column, as in optionLines.
    text += QStringLiteral("  %1  %2\n").arg(left, -26).arg(QLatin1String(form.summary));
  }
  text += QStringLiteral("\nOptions:\n") + optionLines(kGlobalOptions);
  text += QStringLiteral(
      "\n'orvanectl COMMAND --help' tells more of a command.\n\n"
      "Exit status: 0 success, 1 the service refused or failed, 2 bad usage,\n"
      "3 the service cannot be reached.\n");
  return text;
}
