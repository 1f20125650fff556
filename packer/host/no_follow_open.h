// Opening a path below a directory one component at a time, never through a symbolic link:
// a link anywhere on the way stops the walk instead of leading outside the directory, and
// trees deeper than the system's path limit open like any other.
//
// The interface names no system call; no_follow_open_linux.cpp and no_follow_open_windows.cpp
// hold the two walks, no_follow_open.cpp what they do the same where they stop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "packer/host/unique_fd.h"
#include "packer/pack_failure.h"

// What the last component is opened as.
enum class NoFollowLeaf {
  Directory,         // an existing directory
  CreatedDirectory,  // a directory, created first if missing (and every one on the way too)
  File,              // a file for reading, opened non-blocking so that a FIFO cannot make it wait
};

// Where and why the walk stopped.
struct NoFollowStop {
  size_t component;        // the index of the component that could not be opened (or created)
  SystemCause reason;      // Link, NotADirectory, Missing, NameTooLong, AccessDenied or Other
  bool creating;           // creating the directory failed, not opening it
  std::string systemText;  // the system's words for the error
};

// Makes the caller's failure for a stop: its messages name the path in the caller's terms and
// say what to do. Returning no failure ends the walk with success and an invalid descriptor
// (how a caller takes a missing component as "nothing there").
using NoFollowStopMessage = std::function<PackResult(const NoFollowStop&)>;

// Opens components[0, count) below root, each but the last as a directory and the last as
// leaf says; count 0 opens root itself again. Failures of the walk itself (a descriptor that
// cannot be duplicated) are system errors made here.
PackResult openNoFollow(const UniqueFd& root, const std::vector<std::string>& components, size_t count,
                        NoFollowLeaf leaf, const NoFollowStopMessage& stopMessage, UniqueFd* result);

// How a walk ends where it stops: the caller's failure for the stop, or, when stopMessage
// returns none, success with an invalid descriptor in result. Both walks end through it.
PackResult stopNoFollowWalk(const NoFollowStop& where, const NoFollowStopMessage& stopMessage, UniqueFd* result);
