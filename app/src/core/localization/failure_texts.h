#pragma once

#include <QString>

#include "core/result/failure.h"

// What the user reads about a failure: made here, ready for translation, so the screens
// only show it.
namespace failure_texts {

// "Connection lost" for a lost tunnel, else "Couldn't connect".
QString title(const Failure& failure);
// The message for the failure's kind, followed by the support code when there is one.
QString message(const Failure& failure);
// The server list could not be loaded and none is known yet.
QString serverListUnavailable();
// A choice the user made did not reach the disk.
QString choiceNotSaved();

}  // namespace failure_texts
