#include "spec/time_value.h"

#include "platform/bounded_string.h"
#include "spec/environment.h"

namespace {

constexpr int64_t kIntervalsPerMicrosecond = 10;
constexpr int64_t kMicrosecondsPerSecond = 1000000;

// Formats narrow first: the bounded formatter is the one checked path, and the widening
// checks every byte again.
void widen(const char* narrow, wchar_t* text) {
  text[0] = L'\0';
  appendNarrowToWideOrAbort(text, narrow, kTimeTextCapacity);
}

}  // namespace

int32_t microsecondsWithinSecond(int64_t fileTime) {
  // A count of 12,345,678 is 1,234,567 microseconds, which leaves 234,567.
  return static_cast<int32_t>((fileTime / kIntervalsPerMicrosecond) % kMicrosecondsPerSecond);
}

void formatStartTime(int64_t fileTime, wchar_t* text) {
  char narrow[kTimeTextCapacity];
  formatNarrowOrAbort(narrow, kTimeTextCapacity, "%lld", static_cast<long long>(fileTime));
  widen(narrow, text);
}

void formatMicroseconds(int64_t fileTime, wchar_t* text) {
  char narrow[kTimeTextCapacity];
  formatNarrowOrAbort(narrow, kTimeTextCapacity, "%06ld",
                      static_cast<long>(microsecondsWithinSecond(fileTime)));
  widen(narrow, text);
}
