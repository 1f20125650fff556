// Where braxel-pack's messages are made: every line it writes about a failure, a usage error,
// a note or a detail goes through here, each starting with "braxel-pack: ". The names and
// values a message quotes are made printable first (pack_failure.h's inQuotes). What each
// command prints as its result (a summary, a listing) is the command's.
#pragma once

#include <string>

#include "packer/pack_failure.h"

// Writes failure's message to standard error and returns its exit code (1 refused, 2 system).
int report(const PackFailure& failure);

// The same for a failure about the input file of an inspecting command, which the message
// names first: "braxel-pack: 'FILE': MESSAGE".
int reportAbout(const std::string& file, const PackFailure& failure);

// A usage error of command (empty: none given), with where the options are told; returns 1:
// "braxel-pack: COMMAND: MESSAGE; run 'braxel-pack COMMAND --help' for the options".
int refuseUsage(const std::string& command, const std::string& message);

// "braxel-pack: note: TEXT" on standard error: something the user may want to know.
void printNote(const std::string& text);

// "braxel-pack: TEXT" on standard error: what -v adds.
void printDetail(const std::string& text);

// The one-line summary of a command that wrote something, on standard output.
void printSummary(const std::string& summary);
