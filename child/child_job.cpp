#include "child/child_job.h"

namespace {

// Only this process ever holds it, so its end, however it comes, closes the job.
HANDLE g_childJob = nullptr;

bool setJobLimits(DWORD flags) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  ZeroMemory(&limits, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = flags;
  return SetInformationJobObject(g_childJob, JobObjectExtendedLimitInformation, &limits, sizeof limits) != FALSE;
}

}  // namespace

bool enterChildJob() {
  HANDLE job = CreateJobObjectW(nullptr /* not inheritable */, nullptr /* unnamed */);
  if (job == nullptr) {
    return false;
  }
  g_childJob = job;
  // No breakaway yet: the child must be born inside.
  if (!setJobLimits(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) ||
      !AssignProcessToJobObject(job, GetCurrentProcess())) {
    g_childJob = nullptr;
    CloseHandle(job);
    return false;
  }
  // Deliberately left open: closing it would end us and the child.
  return true;
}

void releaseGrandchildrenFromJob() {
  if (g_childJob != nullptr) {
    setJobLimits(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK);
  }
}
