#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace orvane::base {

// A cheap, copyable error value: a message, an optional kind and an optional
// wrapped cause. A kind is any copyable record a package defines for its
// errors; callers tell errors apart with as<Kind>(), never by message text.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  template <class Kind>
  static Error of(Kind kind, std::string message) {
    Error e(std::move(message));
    e.kind_ = std::make_shared<const Kind>(std::move(kind));
    e.kindType_ = typeid(Kind);
    return e;
  }

  // A new error whose text is "<context>: <this text>" and whose cause is this.
  Error wrap(std::string_view context) const;

  const std::string& text() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  // The first kind of type Kind on the chain of causes, or nullptr.
  template <class Kind>
  const Kind* as() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->kind_ && e->kindType_ == typeid(Kind)) return static_cast<const Kind*>(e->kind_.get());
    }
    return nullptr;
  }

 private:
  std::string message_;
  std::shared_ptr<const void> kind_;
  std::type_index kindType_ = typeid(void);
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// The errno text of a failed system call, as "<what>: <strerror>".
Error systemError(std::string_view what, int errnum);

}  // namespace orvane::base
