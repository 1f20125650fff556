// What the two walks of no_follow_open.h do the same: ending where they stop.
#include "packer/host/no_follow_open.h"

PackResult stopNoFollowWalk(const NoFollowStop& where, const NoFollowStopMessage& stopMessage, UniqueFd* result) {
  if (PackResult failure = stopMessage(where)) return failure;
  *result = UniqueFd();
  return std::nullopt;
}
