// Fault injection and call counting.
#include "internal.h"

namespace standin {
namespace {
// One slot exists per call kind, so arming a call again replaces whatever was pending for it.
struct Armed {
  bool active = false;
  detail::Fault kind = detail::Fault::None;
  // Counted down by Enter: with 3 here, two calls pass as it drops to 2 and then 1, and the third
  // reaches 0 and fires.
  uint32_t remaining = 0; // calls until it fires (1 = the next one)
  // Byte limit for a short transfer, or the surplus to report for an over-read.
  uint32_t bytes = 0;
};
Armed g_armed[static_cast<int>(Call::Count)];
uint32_t g_counts[static_cast<int>(Call::Count)];
bool g_fired;

void Arm(Call call, detail::Fault kind, uint32_t nth, uint32_t bytes) {
  Armed& a = g_armed[static_cast<int>(call)];
  // An nth of 0 disarms the call instead of arming it; Enter therefore never decrements a zero
  // counter.
  a.active = nth > 0;
  a.kind = kind;
  a.remaining = nth;
  a.bytes = bytes;
  // The flag is shared by all calls, so arming any one of them forgets an earlier firing.
  g_fired = false;
}
} // namespace

const char* CallName(Call call) {
  switch (call) {
  case Call::GlobalAlloc: return "GlobalAlloc";
  case Call::GlobalReAlloc: return "GlobalReAlloc";
  case Call::GlobalLock: return "GlobalLock";
  case Call::Read: return "_lread";
  case Call::Write: return "_lwrite";
  case Call::Seek: return "_llseek";
  case Call::CreatePalette: return "CreatePalette";
  case Call::LoadString: return "LoadStringA";
  case Call::DialogBox: return "DialogBoxParamA";
  case Call::Count: break;
  }
  return "?";
}

void FailNth(Call call, uint32_t nth) { Arm(call, detail::Fault::Fail, nth, 0); }
void ShortNth(Call call, uint32_t nth, uint32_t bytes) {
  Arm(call, detail::Fault::Short, nth, bytes);
}
void OverReadNth(uint32_t nth, uint32_t extra) { Arm(Call::Read, detail::Fault::Over, nth, extra); }
// Leaves the call counts alone; ResetCounts clears those and in turn leaves armed faults in place.
void ClearFaults() {
  for (Armed& a : g_armed) a = Armed{};
  g_fired = false;
}
uint32_t CallCount(Call call) { return g_counts[static_cast<int>(call)]; }
void ResetCounts() {
  for (uint32_t& c : g_counts) c = 0;
}
bool FaultFired() { return g_fired; }

namespace detail {
Fault Enter(Call call, uint32_t* shortBytes) {
  // Counted before the fault check, so calls made to fail are included in CallCount.
  ++g_counts[static_cast<int>(call)];
  Armed& a = g_armed[static_cast<int>(call)];
  if (!a.active) return Fault::None;
  if (--a.remaining != 0) return Fault::None;
  // A fault fires once; later calls pass until it is armed again.
  a.active = false;
  g_fired = true;
  if (shortBytes) *shortBytes = a.bytes;
  return a.kind;
}
} // namespace detail
} // namespace standin
