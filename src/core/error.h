// Errors as values.
//
// An Error carries its full message text and the sentinels it wraps. Wrapping adds a lower-case
// context phrase in front ("open database: <inner text>") and keeps the sentinels, so that
// err.Is(ErrNotFound) holds through any number of wraps. Sentinels are constants declared by the
// module that owns them:
//
//   inline constexpr core::Sentinel ErrNotFound{"not found"};
//   inline constexpr core::Sentinel ErrIndexRunning{"index run already in progress", &ErrConflict};
//
// Result<T> is std::expected<T, Error> marked [[nodiscard]]; functions return Fail(err) on failure.
// Error values are immutable and safe to copy between threads.
#pragma once

#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tessary::core {

// A named error that callers match by identity. `also` makes this sentinel match another one
// too (ErrIndexRunning is also ErrConflict).
class Sentinel {
 public:
  constexpr explicit Sentinel(std::string_view text, const Sentinel* also = nullptr)
      : text_(text), also_(also) {}
  Sentinel(const Sentinel&) = delete;
  Sentinel& operator=(const Sentinel&) = delete;

  std::string_view text() const { return text_; }
  const Sentinel* also() const { return also_; }

 private:
  std::string_view text_;
  const Sentinel* also_;
};

class Error {
 public:
  // A plain error with the given text and no sentinel.
  static Error New(std::string message);
  // The sentinel itself: its text, matching it.
  Error(const Sentinel& s);  // NOLINT(google-explicit-constructor): a sentinel is an error

  const std::string& Message() const { return message_; }
  // True when this error is `s`, wraps `s`, or wraps a sentinel that is also `s`.
  bool Is(const Sentinel& s) const;
  // The sentinels carried, outermost wrap first.
  const std::vector<const Sentinel*>& Sentinels() const { return sentinels_; }

  bool operator==(const Error& o) const { return message_ == o.message_; }

 private:
  Error() = default;
  friend Error Wrap(const Error& inner, std::string_view context);
  friend Error Wrapped(std::string message, const Error& inner);
  friend Error Join(const std::vector<Error>& errs);
  std::string message_;
  std::vector<const Sentinel*> sentinels_;
};

// "<context>: <inner text>", keeping the sentinels of `inner`.
Error Wrap(const Error& inner, std::string_view context);
// Inner text with a detail appended: "<inner text>: <detail>", keeping the sentinels.
Error WithDetail(const Error& inner, std::string_view detail);
// A free-form message that keeps the sentinels of `inner`; use when the inner text is not at
// the end.
Error Wrapped(std::string message, const Error& inner);
// The texts joined by newlines, matching every sentinel of every error.
Error Join(const std::vector<Error>& errs);

// The system's text for errno value `err` with its first letter in lower case, as it goes inside
// a message ("no such file or directory"; a first word in capitals keeps its case). Thread-safe.
std::string ErrnoText(int err);
// "<op> <path>: <system error text>", as in "open /data/db: permission denied".
Error PathError(std::string_view op, std::string_view path, int err);

// A plain formatted error: Errorf("unknown subcommand {}", Quote(arg)).
template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error::New(fmt::format(f, std::forward<Args>(args)...));
}

// std::expected<T, Error> under a name that cannot be dropped: a call whose Result is ignored is
// a compiler warning (an error under -Werror). Write `(void)f();` where ignoring it is meant.
// It converts to and from std::expected<T, Error> and behaves as one in every other way.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}        // NOLINT(google-explicit-constructor)
  Result(Base&& b) : Base(std::move(b)) {}  // NOLINT(google-explicit-constructor)
};

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace tessary::core

namespace tessary {
using core::Error;
using core::Fail;
using core::Result;
}  // namespace tessary

template <>
struct fmt::formatter<tessary::core::Error> : fmt::formatter<std::string_view> {
  auto format(const tessary::core::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};
