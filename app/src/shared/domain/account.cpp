/*
 * Gives each session-end reason a fixed name; a value outside the enumeration gets "unknown".
 */
#include "shared/domain/account.h"

QString sessionEndReasonName(SessionEndReason reason) {
  switch (reason) {
    case SessionEndReason::expired:
      return QStringLiteral("expired");
  }
  return QStringLiteral("unknown");
}
