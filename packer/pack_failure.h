// How the packing tool's operations fail: either the input is refused (the user can fix it)
// or the system failed (a call that should have worked did not). And how every message shows
// the names and texts it quotes, which may hold any bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

// What a failed system call was about, in the terms in which some callers answer it with a
// refusal of their own (a missing directory, a name already taken, a link where none may be
// followed); Other for every failure that no caller tells apart. Only packer/host/ sets it.
enum class SystemCause { Other, Missing, NotADirectory, IsADirectory, Exists, NameTooLong, AccessDenied, Link };

struct PackFailure {
  enum Kind { Refused, SystemError };
  Kind kind;
  std::string message;  // one line, names the offending path and, for refusals, what to do
  // For a failure of packer/host/: what the call failed on. Its message is then the system's
  // own words alone, and the caller puts the name first.
  SystemCause cause = SystemCause::Other;

  int exitCode() const { return kind == Refused ? 1 : 2; }
};

// What every operation of the packing tool returns: empty on success, else the failure. It is
// [[nodiscard]] so that a caller cannot drop a refusal or a system failure by accident.
struct [[nodiscard]] PackResult : std::optional<PackFailure> {
  using std::optional<PackFailure>::optional;
  PackResult(PackFailure failure) : std::optional<PackFailure>(std::move(failure)) {}
};

inline PackFailure refused(std::string message) { return {PackFailure::Refused, std::move(message)}; }
inline PackFailure systemError(std::string message, SystemCause cause = SystemCause::Other) {
  return {PackFailure::SystemError, std::move(message), cause};
}

// Text for messages and listings: printable ASCII and valid UTF-8 as they are, every other
// byte as \xNN, so that a name with a control character or invalid bytes can neither garble
// the terminal nor hide what it is.
std::string printableHostName(std::string_view bytes);

// A name from a file table (UTF-16, '\' separated) the same way, '\' kept.
std::string printableEntryName(std::u16string_view name);

// A name, path or value as every message quotes it: printableHostName in single quotes.
std::string inQuotes(std::string_view text);
