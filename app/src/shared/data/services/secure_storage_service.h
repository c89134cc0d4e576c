#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "shared/data/services/keyring_file_store.h"

class Latch;

// The keys the app keeps in secure storage.
namespace secure_storage_keys {

inline constexpr auto firebaseSession = "firebase_session";
inline constexpr auto account = "account";

}  // namespace secure_storage_keys

// Answers whether the keyring can be used without a prompt.
using KeyringProbe = std::function<QCoro::Task<bool>()>;

// Asks the Secret Service over the user's session bus whether its default collection is
// there and unlocked.
QCoro::Task<bool> probeSecretService();

// The user's credentials: the desktop's keyring (the Secret Service, through QtKeychain) when
// it can be used without prompting, otherwise the machine-bound fallback file. The choice is
// made on the first read or write and kept for the process. Nothing here throws: a failed read
// gives no value and a failed write is logged.
class SecureStorageService {
 public:
  struct Setup {
    // The keyring entries' service name.
    QString keyringService{QLatin1String("orvane-vpn")};
    QString fallbackPath = KeyringFileStore::defaultPath();
    QString machineIdPath{QLatin1String("/etc/machine-id")};
    KeyringProbe probe = probeSecretService;
    // Off Linux the keyring is always used and there is no fallback file.
    bool onLinux = true;
  };

  SecureStorageService();
  explicit SecureStorageService(Setup setup);
  ~SecureStorageService();

  QCoro::Task<std::optional<QString>> read(QString key);
  // No value deletes the key.
  QCoro::Task<> write(QString key, std::optional<QString> value);

 private:
  QCoro::Task<bool> useKeyring();

  Setup setup_;
  KeyringFileStore fallback_;
  std::optional<bool> keyringUsable_;
  std::unique_ptr<Latch> probed_;  // released once the first probe has answered
  bool probing_ = false;
};
