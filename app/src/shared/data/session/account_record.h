#pragma once

#include <QString>
#include <optional>

#include "shared/domain/account.h"

// The account's stored form: {"id": string, "email": string}, both required.
QString accountToJson(const Account& account);
// nullopt and `error` set when the record is unreadable.
std::optional<Account> accountFromJson(const QString& json, QString* error);
