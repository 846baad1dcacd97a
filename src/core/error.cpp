/*
 * Builds and inspects Error values. Every path that makes an Error sets its message text and its
 * list of sentinels. Wrap, WithDetail and Wrapped change only the text and copy the inner list,
 * Join concatenates the lists, and Is walks each listed sentinel's also chain.
 */
#include "core/error.h"

#include <cstring>

#include "core/strings.h"

namespace tessary::core {

std::string ErrnoText(int err) {
  char buf[256];
  // The GNU strerror_r: the text may be a static string rather than `buf`.
  return LowerFirstLetter(strerror_r(err, buf, sizeof buf));
}

Error PathError(std::string_view op, std::string_view path, int err) {
  return Error::New(std::string(op).append(" ").append(path).append(": ").append(ErrnoText(err)));
}

Error Error::New(std::string message) {
  Error e;
  e.message_ = std::move(message);
  return e;
}

Error::Error(const Sentinel& s) : message_(s.text()), sentinels_{&s} {}

bool Error::Is(const Sentinel& s) const {
  for (const Sentinel* p : sentinels_) {
    // Follows the also chain, so an error that carries ErrIndexRunning also matches ErrConflict.
    for (; p != nullptr; p = p->also()) {
      if (p == &s) return true;
    }
  }
  return false;
}

Error Wrap(const Error& inner, std::string_view context) {
  return Wrapped(fmt::format("{}: {}", context, inner.Message()), inner);
}

Error WithDetail(const Error& inner, std::string_view detail) {
  return Wrapped(fmt::format("{}: {}", inner.Message(), detail), inner);
}

Error Wrapped(std::string message, const Error& inner) {
  Error e;
  e.message_ = std::move(message);
  e.sentinels_ = inner.sentinels_;
  return e;
}

Error Join(const std::vector<Error>& errs) {
  Error e;
  for (const Error& x : errs) {
    // A newline goes in front of each text once some text has been written. An empty list gives an
    // error with empty text and no sentinels.
    if (!e.message_.empty()) e.message_ += '\n';
    e.message_ += x.message_;
    e.sentinels_.insert(e.sentinels_.end(), x.sentinels_.begin(), x.sentinels_.end());
  }
  return e;
}

}  // namespace tessary::core
