#pragma once

#include <expected>

#include "core/result/failure.h"

// Repositories and clients return a value or the Failure that kept them from it;
// exceptions stay for programming errors.
template <typename T = void>
using Result = std::expected<T, Failure>;

inline std::unexpected<Failure> Err(Failure failure) { return std::unexpected(std::move(failure)); }
