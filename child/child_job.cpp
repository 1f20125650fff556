#include "child/child_job.h"

bool placeChildInJob(HANDLE process) {
  // Not inheritable and never duplicated: only this process holds the job open, so its end,
  // however it comes, closes the job.
  HANDLE job = CreateJobObjectW(nullptr /* not inheritable */, nullptr /* unnamed */);
  if (job == nullptr) {
    return false;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  ZeroMemory(&limits, sizeof limits);
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !AssignProcessToJobObject(job, process)) {
    CloseHandle(job);
    return false;
  }
  // Deliberately left open: closing it would end the child.
  return true;
}
