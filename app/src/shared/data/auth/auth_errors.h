#pragma once

#include <QString>

#include "core/result/failure.h"
#include "shared/data/auth/http_post.h"

// The identity platform's error code of a failed call: its "error"."message", else
// "http <status>", else the transport's name for the error.
QString authErrorCode(const HttpAnswer& answer);

// The failure a failed call stands for. The platform appends explanations to its codes, so
// codes are matched by their beginning; every failure carries the whole code.
Failure authFailure(const HttpAnswer& answer);

// The refresh token is no good any more: the session cannot be renewed.
bool isRefreshRejection(const QString& code);
