// The real VX32TIMG.fio's two boxes on a real Win32 runtime: a watcher (a
// thread timer set before each modal call, so the box's own message loop
// runs it) finds the box, reads every value control, which buttons are
// visible and enabled and where OK stands, then closes the box one way or
// another; the result and the report log are checked afterwards.
//
//   dialogs_test.exe                     the checks
//   dialogs_test.exe --shot format|props DIR
//                                        shows one box, creates DIR\shown once
//                                        it is up and closes it when DIR\done
//                                        appears (for screenshots)
#include "vx32misc_reports.h"
#include "wine_check.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>

namespace {

typedef INT_PTR(WINAPI* DlgProc)(HWND, UINT, WPARAM, LPARAM);
typedef int32_t(WINAPI* ShowFormatInfo)(intptr_t, HWND, int32_t);
// The third argument is the record handle and the last two are the Prev and Next flags.
typedef int32_t(WINAPI* ShowFileData)(intptr_t, HWND, HGLOBAL, int32_t, int32_t, int32_t);

HMODULE g_plugin;
DlgProc g_dlgProcFormatInfo;
ShowFormatInfo g_showFormatInfo;
ShowFileData g_showFileData;

// MAKEINTRESOURCEA packs the ordinal into the name pointer. An ordinal the plug-in lacks gives
// null, so main checks all three before any call.
template <class Fn> Fn ByOrdinal(int ordinal) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(g_plugin, MAKEINTRESOURCEA(ordinal))));
}

// ---- The watcher ------------------------------------------------------------

struct Step {
  const char* caption;
  std::function<void(HWND)> act;
};
// The boxes still awaited, in order; Watch looks only for the front one. Steps are added and
// removed on the thread that also runs the timer, so there is no lock.
std::deque<Step> g_steps;
int g_idleTicks;
// At the 50 ms of Shown this is about 20 seconds, at the 200 ms of the screenshots about 80.
constexpr int GiveUpTicks = 400; // a box that never comes up ends the run

// 32770 is the window class atom of dialog boxes. FindWindowA searches the whole desktop, hence
// the process check; a box still hidden counts as absent, so no step acts before it is on screen.
HWND FindBox(const char* caption) {
  HWND box = FindWindowA(MAKEINTATOM(32770), caption);
  if (!box || !IsWindowVisible(box)) return nullptr;
  DWORD pid = 0;
  GetWindowThreadProcessId(box, &pid);
  return pid == GetCurrentProcessId() ? box : nullptr;
}

VOID CALLBACK Watch(HWND, UINT, UINT_PTR, DWORD) {
  if (g_steps.empty()) return;
  HWND box = FindBox(g_steps.front().caption);
  if (!box) {
    // The equality makes this fire once, and the emptied queue makes later ticks return at the
    // top.
    if (++g_idleTicks == GiveUpTicks) {
      ::winecheck::Record(false, __FILE__, __LINE__,
                          std::string("box never came up: ") + g_steps.front().caption);
      g_steps.clear();
    }
    return;
  }
  g_idleTicks = 0;
  // A copy, because pop_front destroys the queued element and with it the function about to run.
  Step step = g_steps.front();
  g_steps.pop_front(); // before acting: the act may run a nested modal loop
  step.act(box);
}

// Runs a modal call with steps for the watcher.
template <class Call> int32_t Shown(std::initializer_list<Step> steps, Call call) {
  g_steps.assign(steps.begin(), steps.end());
  g_idleTicks = 0;
  // With no window given, Windows picks the timer's id, which KillTimer needs, and the callback
  // runs when a message loop on this thread dispatches the timer message.
  UINT_PTR timer = SetTimer(nullptr, 0, 50, Watch);
  int32_t result = call();
  KillTimer(nullptr, timer);
  // Fails when the call came back without its box having been seen. After a give-up the queue is
  // already empty, so only the failure recorded in Watch counts.
  CHECK(g_steps.empty());
  g_steps.clear();
  return result;
}

// Ways a person closes a box.
enum class Way { Ok, Prev, Next, Enter, Escape, CloseCommand };

// Each way is posted, not sent, so the callback returns first and the box's message loop picks the
// message up. The keys depend on this, as that loop turns Enter and Escape into button commands.
void Close(HWND box, Way way) {
  switch (way) {
  case Way::Ok: PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0); break;
  case Way::Prev: PostMessageA(GetDlgItem(box, 201), BM_CLICK, 0, 0); break;
  case Way::Next: PostMessageA(GetDlgItem(box, 202), BM_CLICK, 0, 0); break;
  case Way::Enter:
  case Way::Escape: {
    HWND focus = GetFocus();
    // Keys go to the focused control, as from a keyboard, if it lies in this box; otherwise the
    // box itself gets them.
    HWND target = focus && (focus == box || IsChild(box, focus)) ? focus : box;
    WPARAM key = way == Way::Enter ? VK_RETURN : VK_ESCAPE;
    PostMessageA(target, WM_KEYDOWN, key, 1);
    // The key-up parameter has repeat count 1 plus the top two bits, which mark a key that was
    // down and is being released.
    PostMessageA(target, WM_KEYUP, key, 0xC0000001);
    break;
  }
  case Way::CloseCommand: PostMessageA(box, WM_SYSCOMMAND, SC_CLOSE, 0); break;
  }
}

std::string Text(HWND window) {
  char text[512] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

RECT ClientRectOf(HWND box, HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// As the dialog manager places a control: its origin and its size are
// mapped each by itself.
RECT Mapped(HWND box, int x, int y, int width, int height) {
  // The rounding is the reason for two calls. With 13 pixels to 8 vertical units, y 1 and height 1
  // each map to 1.625, rounded to 2, so the bottom is 4; mapping the bottom edge 2 in one go would
  // give 3.25, rounded to 3.
  RECT origin{x, y, x, y};
  RECT size{0, 0, width, height};
  MapDialogRect(box, &origin);
  MapDialogRect(box, &size);
  return RECT{origin.left, origin.top, origin.left + size.right, origin.top + size.bottom};
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

void ExpectNoReports(const char* after) {
  int32_t count = MiscReportCount();
  ::winecheck::Record(count == 0, __FILE__, __LINE__,
                      std::string("no report after ") + after + " (" + std::to_string(count) + ")");
  for (int32_t i = 0; i < count; ++i) {
    MiscReport r{};
    MiscReportGet(i, &r);
    std::printf("  report (%d, %d, %d, %d) %s\n", r.moduleCode, r.routineNumber, r.siteNumber,
                r.messageId, r.text);
  }
  MiscReportClear();
}

// ---- The format box -----------------------------------------------------------

void CheckFormatBoxContents(HWND box) {
  // The window text keeps the doubled ampersand; a static control draws it as one.
  const char* lines[] = {"IMG is an image file format developed by ",
                         "Digital Research Corp. IMG files are ",
                         "compressed and can save Black && White ", "and Indexed 16-Color images."};
  CHECK(Text(box) == "IMG Format Info");
  // Children are walked in window order: four text lines, then OK as the fifth. If the box has
  // fewer, child turns null and the remaining lines are recorded as failures.
  HWND child = GetWindow(box, GW_CHILD);
  for (const char* line : lines) {
    ::winecheck::Record(child && Text(child) == line, __FILE__, __LINE__,
                        std::string("static text \"") + line + "\"");
    if (child) child = GetWindow(child, GW_HWNDNEXT);
  }
  HWND ok = GetDlgItem(box, IDOK);
  CHECK(ok == child);
  CHECK(Text(ok) == "OK");
  CHECK(IsWindowVisible(ok) && IsWindowEnabled(ok));
  CHECK(SameRect(ClientRectOf(box, ok), Mapped(box, 54, 58, 50, 14)));

  // Its own grey, through the box (as the controls ask) and directly.
  HDC dc = GetDC(box);
  HBRUSH grey = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
  // A marker colour put in before each message, so that a later reading shows whether the handler
  // changed it.
  SetBkColor(dc, RGB(1, 2, 3));
  LRESULT brush = SendMessageA(box, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                               reinterpret_cast<LPARAM>(GetWindow(box, GW_CHILD)));
  CHECK(reinterpret_cast<HBRUSH>(brush) == grey);
  CHECK_EQ(GetBkColor(dc), static_cast<COLORREF>(0xC0C0C0));
  for (UINT message : {WM_CTLCOLORBTN, WM_CTLCOLORDLG}) {
    SetBkColor(dc, RGB(1, 2, 3));
    CHECK(reinterpret_cast<HBRUSH>(
              g_dlgProcFormatInfo(box, message, reinterpret_cast<WPARAM>(dc), 0)) == grey);
    CHECK_EQ(GetBkColor(dc), static_cast<COLORREF>(0xC0C0C0));
  }
  for (UINT message : {WM_CTLCOLOREDIT, WM_CTLCOLORSCROLLBAR, WM_CTLCOLORMSGBOX}) {
    SetBkColor(dc, RGB(1, 2, 3));
    CHECK_EQ(g_dlgProcFormatInfo(box, message, reinterpret_cast<WPARAM>(dc), 0), 0);
    CHECK_EQ(GetBkColor(dc), RGB(1, 2, 3));
  }
  ReleaseDC(box, dc);

  // Four horizontal dialog units make one base unit, as do eight vertical ones, so the mapped
  // corner is the base unit size itself.
  RECT unit{0, 0, 4, 8};
  MapDialogRect(box, &unit);
  std::printf("dialog base units of the box: %ld x %ld\n", unit.right, unit.bottom);
}

void CheckFormatBox() {
  for (Way way : {Way::Ok, Way::Enter, Way::Escape, Way::CloseCommand}) {
    bool first = way == Way::Ok;
    int32_t result = Shown({{"IMG Format Info",
                             [=](HWND box) {
                               if (first) CheckFormatBoxContents(box);
                               Close(box, way);
                             }}},
                           [] { return g_showFormatInfo(0x1234, nullptr, 0); });
    CHECK_EQ(result, 1);
  }
  ExpectNoReports("the format box");
}

// ---- The properties box ---------------------------------------------------------

HGLOBAL MakeRecord() {
  // Zero-filled, so every field not set below is 0. A moveable block has to be locked to get a
  // pointer and unlocked again, since CheckPropertiesBox later expects a lock count of 0.
  HGLOBAL record = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 753);
  auto* bytes = static_cast<uint8_t*>(GlobalLock(record));
  std::strcpy(reinterpret_cast<char*>(bytes + 4), "C:\\PHOTO\\SAMPLES\\GEM\\SAMPLE.IMG");
  auto put = [&](int offset, int32_t value) { std::memcpy(bytes + offset, &value, 4); };
  // One byte above 99 * 1024 = 101376; control 130 must still read 99 KB, so the size is not
  // rounded up.
  put(568, 101377);  // fileSize
  put(572, 1);       // readable
  put(588, 1);       // bitsPerPixel
  // 640 * 480 = 307200, and 307200 / 1024 = 300, the 300 KB expected in control 125, although the
  // image has one bit per pixel.
  put(592, 640);     // width
  put(596, 480);     // height
  // Ten-thousandths of a pixel per inch: 25400 / 85 = 298.8235, which control 124 shows rounded as
  // 299.
  put(600, 2988235); // xResolution: 85 micrometres
  put(608, 64);
  bytes[744] = 64; // imgDataType
  GlobalUnlock(record);
  return record;
}

void CheckValues(HWND box) {
  struct Value {
    int id;
    const char* text;
  };
  const Value values[] = {
      {126, "c:\\...\\samples\\gem\\sample.img"},
      {127, "GEM Image"},
      {121, "Black & White (1-bit)"},
      {122, "640 Pixels"},
      {123, "480 Pixels"},
      {124, "299 Pixels/Inch"},
      {125, "300 KB"},
      {128, "None"},
      {129, "None"},
      {130, "99 KB"},
      {131, "Yes"},
  };
  for (const Value& v : values) {
    char text[300] = "";
    GetDlgItemTextA(box, v.id, text, sizeof text);
    ::winecheck::Record(std::strcmp(text, v.text) == 0, __FILE__, __LINE__,
                        "control " + std::to_string(v.id) + " reads \"" + v.text + "\" (got \"" +
                            text + "\")");
  }
  CHECK(Text(box) == "Properties");
}

struct Arrangement {
  int32_t prev, next;
  bool prevVisible, prevEnabled, nextVisible, nextEnabled, okMoved;
};

void CheckButtons(HWND box, const Arrangement& a) {
  HWND prev = GetDlgItem(box, 201), next = GetDlgItem(box, 202), ok = GetDlgItem(box, IDOK);
  CHECK_EQ(IsWindowVisible(prev) != 0, a.prevVisible);
  CHECK_EQ(IsWindowVisible(next) != 0, a.nextVisible);
  if (a.prevVisible) CHECK_EQ(IsWindowEnabled(prev) != 0, a.prevEnabled);
  if (a.nextVisible) CHECK_EQ(IsWindowEnabled(next) != 0, a.nextEnabled);
  CHECK(IsWindowVisible(ok) && IsWindowEnabled(ok));
  // The focus belongs to the first of Prev, Next and OK that is both visible and enabled. With
  // flags 0,1 Prev is shown but disabled, so Next, 202, has it.
  const int focus = a.prevVisible && a.prevEnabled   ? 201
                    : a.nextVisible && a.nextEnabled ? 202
                                                     : IDOK;
  // GetFocus sees only the calling thread's focus; it works here because the watcher runs on the
  // thread that owns the box.
  CHECK_EQ(GetDlgCtrlID(GetFocus()), focus);
  RECT expected = a.okMoved ? Mapped(box, 70, 162, 50, 14) : Mapped(box, 127, 162, 50, 14);
  RECT actual = ClientRectOf(box, ok);
  ::winecheck::Record(SameRect(actual, expected), __FILE__, __LINE__,
                      "OK at " + std::to_string(actual.left) + "," + std::to_string(actual.top) +
                          " " + std::to_string(actual.right - actual.left) + "x" +
                          std::to_string(actual.bottom - actual.top));
}

void CheckPropertiesBox() {
  HGLOBAL record = MakeRecord();
  // Both flags 0 hides both buttons and shifts OK; otherwise both show and each flag enables its
  // own button.
  const Arrangement arrangements[] = {
      {0, 0, false, true, false, true, true},
      {0, 1, true, false, true, true, false},
      {1, 0, true, true, true, false, false},
      {1, 1, true, true, true, true, false},
  };
  bool valuesChecked = false;
  for (const Arrangement& a : arrangements) {
    int32_t result = Shown({{"Properties",
                             [&](HWND box) {
                               if (!valuesChecked) CheckValues(box);
                               valuesChecked = true;
                               CheckButtons(box, a);
                               Close(box, Way::Ok);
                             }}},
                           [&] { return g_showFileData(7, nullptr, record, 0, a.prev, a.next); });
    CHECK_EQ(result, 1);
  }
  // Only Prev and Next have results of their own, 2 and 3; the other ways all give 1.
  struct Closing {
    Way way;
    int32_t prev, next, result;
  };
  // Enter presses the default button, OK, also while Prev or Next (the first
  // tab stop) has the focus.
  for (const Closing& c :
       {Closing{Way::Prev, 1, 1, 2}, Closing{Way::Next, 1, 1, 3}, Closing{Way::Escape, 1, 1, 1},
        Closing{Way::CloseCommand, 1, 1, 1}, Closing{Way::Enter, 1, 1, 1},
        Closing{Way::Enter, 0, 1, 1}, Closing{Way::Enter, 0, 0, 1}}) {
    int32_t result = Shown({{"Properties", [&](HWND box) { Close(box, c.way); }}},
                           [&] { return g_showFileData(0, nullptr, record, 0, c.prev, c.next); });
    ::winecheck::Record(result == c.result, __FILE__, __LINE__,
                        "closing way " + std::to_string(static_cast<int>(c.way)) + " with flags " +
                            std::to_string(c.prev) + "," + std::to_string(c.next) + " gives " +
                            std::to_string(c.result) + " (got " + std::to_string(result) + ")");
  }
  // The same handle went through eleven calls, so a lock left behind by one of them shows here.
  CHECK((GlobalFlags(record) & GMEM_LOCKCOUNT) == 0);
  GlobalFree(record);
  ExpectNoReports("the properties box");
}

// One box open on top of another: each finds its own block.
void CheckNestedBoxes() {
  HGLOBAL record = MakeRecord();
  int32_t inner = -1;
  int32_t outer =
      Shown({{"IMG Format Info",
              [&](HWND box) {
                // Queued before the call because g_showFileData returns only once its box is
                // closed. The timer set for the outer box keeps running in the inner message loop.
                g_steps.push_back({"Properties", [](HWND b) { Close(b, Way::Next); }});
                inner = g_showFileData(0, box, record, 0, 1, 1);
                // The outer box's own step was taken off the queue before this function ran, so
                // closing it needs a new one.
                g_steps.push_back({"IMG Format Info", [](HWND b) { Close(b, Way::Escape); }});
              }}},
            [] { return g_showFormatInfo(0, nullptr, 0); });
  CHECK_EQ(inner, 3);
  CHECK_EQ(outer, 1);
  GlobalFree(record);
  ExpectNoReports("two boxes at once");
}

// ---- Screenshots -----------------------------------------------------------------

int ShowForScreenshot(const std::string& which, const std::string& dir) {
  HGLOBAL record = MakeRecord();
  const char* caption = which == "format" ? "IMG Format Info" : "Properties";
  std::string shown = dir + "\\shown", done = dir + "\\done";
  // The function puts itself back on the queue until DIR\done exists, and so must outlive the
  // modal call; it is captured by reference.
  std::function<void(HWND)> wait = [&](HWND box) {
    if (GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES) {
      Close(box, Way::Ok);
      return;
    }
    HANDLE marker =
        CreateFileA(shown.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    g_steps.push_back({caption, wait}); // look again on the next tick
  };
  g_steps.assign({Step{caption, wait}});
  UINT_PTR timer = SetTimer(nullptr, 0, 200, Watch);
  int32_t result = which == "format" ? g_showFormatInfo(0, nullptr, 0)
                                     : g_showFileData(0, nullptr, record, 0, 0, 1);
  KillTimer(nullptr, timer);
  GlobalFree(record);
  std::printf("%s box ended with %d\n", caption, result);
  return result == 1 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  g_plugin = LoadLibraryA("VX32TIMG.fio");
  CHECK(g_plugin != nullptr);
  if (!g_plugin) return ::winecheck::Summary("dialogs_test");
  g_dlgProcFormatInfo = ByOrdinal<DlgProc>(5);
  g_showFormatInfo = ByOrdinal<ShowFormatInfo>(13);
  g_showFileData = ByOrdinal<ShowFileData>(14);
  CHECK(g_dlgProcFormatInfo && g_showFormatInfo && g_showFileData);
  if (!g_dlgProcFormatInfo || !g_showFormatInfo || !g_showFileData) {
    return ::winecheck::Summary("dialogs_test");
  }
  MiscReportClear();
  if (argc == 4 && std::strcmp(argv[1], "--shot") == 0) return ShowForScreenshot(argv[2], argv[3]);
  CheckFormatBox();
  CheckPropertiesBox();
  CheckNestedBoxes();
  return ::winecheck::Summary("dialogs_test");
}
