// One run of the app's secure storage, for the keyring tests: each call is a fresh process, as
// a later start of the app would be.
//   secure_store_tool <fallback file> <machine-id file> read <key>
//   secure_store_tool <fallback file> <machine-id file> write <key> [<value>]   (no value deletes)
// A read prints "value:<text>" or "none".
#include <QCoreApplication>
#include <QCoroTask>
#include <cstdio>

#include "shared/data/services/secure_storage_service.h"

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.size() < 4 || (args[2] != QLatin1String("read") && args[2] != QLatin1String("write"))) {
    std::fputs("usage: secure_store_tool <file> <machine-id> read|write <key> [<value>]\n", stderr);
    return 2;
  }
  SecureStorageService::Setup setup;
  setup.fallbackPath = args[0];
  setup.machineIdPath = args[1];
  SecureStorageService storage(std::move(setup));
  if (args[2] == QLatin1String("write")) {
    auto write = storage.write(args[3], args.size() > 4 ? std::optional(args[4]) : std::nullopt);
    QCoro::waitFor(write);
    return 0;
  }
  auto read = storage.read(args[3]);
  const auto value = QCoro::waitFor(read);
  std::printf("%s\n", value ? qPrintable(QStringLiteral("value:") + *value) : "none");
  return 0;
}
