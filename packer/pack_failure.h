// How the packing tool's operations fail: either the input is refused (the user can fix it)
// or the system failed (a call that should have worked did not).
#pragma once

#include <optional>
#include <string>

struct PackFailure {
  enum Kind { Refused, SystemError };
  Kind kind;
  std::string message;  // one line, names the offending path and, for refusals, what to do

  int exitCode() const { return kind == Refused ? 1 : 2; }
};

// Success is an empty optional.
using PackResult = std::optional<PackFailure>;

inline PackFailure refused(std::string message) { return {PackFailure::Refused, std::move(message)}; }
inline PackFailure systemError(std::string message) {
  return {PackFailure::SystemError, std::move(message)};
}
