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

// What every operation of the packing tool returns: empty on success, else the failure. It is
// [[nodiscard]] so that a caller cannot drop a refusal or a system failure by accident.
struct [[nodiscard]] PackResult : std::optional<PackFailure> {
  using std::optional<PackFailure>::optional;
  PackResult(PackFailure failure) : std::optional<PackFailure>(std::move(failure)) {}
};

// A name or path as every message shows it: in single quotes.
inline std::string inQuotes(const std::string& text) { return "'" + text + "'"; }

inline PackFailure refused(std::string message) { return {PackFailure::Refused, std::move(message)}; }
inline PackFailure systemError(std::string message) {
  return {PackFailure::SystemError, std::move(message)};
}
