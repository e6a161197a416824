// The dialog manager's window table: handles, places and states of boxes
// and their controls, and the Windows calls that read or change them.
#include "dialog_internal.h"

#include <algorithm>
#include <cstring>

namespace standin::dialogs {
namespace {

// Keeps every box, control and test window in one map from handle to Window, and answers the
// Windows calls from it. Make adds an entry under a handle from NewHandle, Find looks it up, and
// Destroy removes it with its children. Handle 0 is never given out, so it can mean "no window" or
// "no parent" throughout. A child's rectangle is relative to its parent's client area, and
// ClientOrigin walks up the parents to turn it into screen coordinates. Map entries do not move
// when others are added, so a Window pointer holds until that entry is erased.
HWND g_wantedHandle = 0;
uint32_t g_nextLow = 0x0100;
uint32_t g_nextHigh = 0x0001;

// Compares the low 16 bits alone, so generated handles differ from all live ones in that half and
// not just as whole values.
bool LowHalfInUse(uint32_t low) {
  for (const auto& entry : Windows()) {
    if ((entry.first & 0xFFFFu) == low) return true;
  }
  return false;
}

// The requested handle is good for one window and is forgotten even when it is already taken.
// Otherwise handles count up in steps of two: 0x00010100, then 0x00010102. When the low half wraps
// to 0 the high half goes up by one, and the low value 0 itself is skipped.
HWND NewHandle() {
  if (g_wantedHandle && !Find(g_wantedHandle)) {
    HWND handle = g_wantedHandle;
    g_wantedHandle = 0;
    return handle;
  }
  g_wantedHandle = 0;
  for (;;) {
    uint32_t low = g_nextLow;
    HWND handle = (g_nextHigh << 16) | low;
    g_nextLow = (g_nextLow + 2) & 0xFFFFu;
    if (g_nextLow == 0) g_nextHigh = (g_nextHigh + 1) & 0x7FFFu;
    if (low != 0 && !LowHalfInUse(low)) return handle;
  }
}

RECT ScreenRect(const Window& w) {
  if (!w.parent) return w.rect;
  POINT origin = ClientOrigin(w.parent);
  return RECT{origin.x + w.rect.left, origin.y + w.rect.top, origin.x + w.rect.right,
              origin.y + w.rect.bottom};
}

// Rounds to the nearest integer with halves going away from zero: 7 * 6 / 4 is 10.5 and gives 11,
// while -7 * 6 / 4 gives -11. The product is 64 bits wide so that it cannot overflow.
int MulDiv(int a, int b, int c) {
  int64_t product = static_cast<int64_t>(a) * b;
  int64_t half = c / 2;
  return static_cast<int>(((product < 0) != (c < 0) ? product - half : product + half) / c);
}

} // namespace

std::map<HWND, Window>& Windows() {
  static std::map<HWND, Window> windows;
  return windows;
}

Window* Find(HWND handle) {
  auto it = Windows().find(handle);
  return it == Windows().end() ? nullptr : &it->second;
}

Window& Make() {
  HWND handle = NewHandle();
  Window& w = Windows()[handle];
  w.handle = handle;
  return w;
}

// A control has no frame of its own here, so its client area starts at its rectangle's corner. An
// unknown handle counts as the screen origin.
POINT ClientOrigin(HWND handle) {
  const Window* w = Find(handle);
  if (!w) return POINT{0, 0};
  if (!w->parent) return POINT{w->client.left, w->client.top};
  POINT origin = ClientOrigin(w->parent);
  return POINT{origin.x + w->rect.left, origin.y + w->rect.top};
}

// Ids are compared as 16-bit values, so -1 finds a control numbered 0xFFFF. With duplicate ids the
// first child in the list wins.
HWND ChildById(const Window& box, int id) {
  for (HWND child : box.children) {
    const Window* w = Find(child);
    if (w && static_cast<uint16_t>(w->id) == static_cast<uint16_t>(id)) return child;
  }
  return 0;
}

bool IsPushButton(const std::string& className, uint32_t style) {
  if (className != "BUTTON") return false;
  uint32_t type = style & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

void Destroy(HWND handle) {
  Window* w = Find(handle);
  if (!w) return;
  std::vector<HWND> children = w->children;
  for (HWND child : children) Destroy(child);
  Windows().erase(handle);
}

} // namespace standin::dialogs

using namespace standin::dialogs;

HWND WINAPI GetDlgItem(HWND dialog, int id) {
  const Window* w = Find(dialog);
  return w ? ChildById(*w, id) : 0;
}

BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  Window* c = Find(GetDlgItem(dialog, id));
  if (!c) return FALSE;
  c->text = text ? text : "";
  return TRUE;
}

// The count max includes the terminator: "Hello" with max 4 gives "Hel" and returns 3. The buffer
// is emptied before the lookup, so a missing control leaves an empty string.
UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR text, int max) {
  if (!text || max <= 0) return 0;
  text[0] = '\0';
  const Window* c = Find(GetDlgItem(dialog, id));
  if (!c) return 0;
  size_t n = std::min(c->text.size(), static_cast<size_t>(max - 1));
  std::memcpy(text, c->text.data(), n);
  text[n] = '\0';
  return static_cast<UINT>(n);
}

BOOL WINAPI EnableWindow(HWND window, BOOL enable) {
  Window* w = Find(window);
  if (!w) return FALSE;
  BOOL wasDisabled = !w->enabled;
  w->enabled = enable != 0;
  if (w->enabled) {
    w->style &= ~static_cast<uint32_t>(WS_DISABLED);
  } else {
    w->style |= WS_DISABLED;
  }
  return wasDisabled;
}

BOOL WINAPI IsWindowEnabled(HWND window) {
  const Window* w = Find(window);
  return w && w->enabled;
}

BOOL WINAPI ShowWindow(HWND window, int command) {
  Window* w = Find(window);
  if (!w) return FALSE;
  BOOL wasVisible = w->visible;
  w->visible = command != SW_HIDE;
  if (w->visible) {
    w->style |= WS_VISIBLE;
  } else {
    w->style &= ~static_cast<uint32_t>(WS_VISIBLE);
  }
  return wasVisible;
}

// A window is visible only if all its ancestors are, so a control in a box that is still hidden
// reports FALSE whatever its own flag says.
BOOL WINAPI IsWindowVisible(HWND window) {
  for (const Window* w = Find(window); w; w = Find(w->parent)) {
    if (!w->visible) return FALSE;
    if (!w->parent) return TRUE;
  }
  return FALSE;
}

BOOL WINAPI GetWindowRect(HWND window, LPRECT rect) {
  const Window* w = Find(window);
  if (!w || !rect) return FALSE;
  *rect = ScreenRect(*w);
  return TRUE;
}

BOOL WINAPI ScreenToClient(HWND window, LPPOINT point) {
  if (!Find(window) || !point) return FALSE;
  POINT origin = ClientOrigin(window);
  point->x -= origin.x;
  point->y -= origin.y;
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  Window* w = Find(window);
  if (!w) return FALSE;
  RECT moved{x, y, x + width, y + height};
  if (!w->parent) {
    // The client area keeps its place inside the frame.
    w->client.left += moved.left - w->rect.left;
    w->client.top += moved.top - w->rect.top;
    w->client.right += moved.right - w->rect.right;
    w->client.bottom += moved.bottom - w->rect.bottom;
  }
  // Stored last because the shifts of the client edges above are measured from the old rectangle.
  w->rect = moved;
  w->movedWithRepaint = repaint != 0;
  return TRUE;
}

namespace standin {

RECT DialogUnitsToPixels(int x, int y, int width, int height) {
  RECT r;
  r.left = MulDiv(x, DialogBaseUnitX, 4);
  r.top = MulDiv(y, DialogBaseUnitY, 8);
  r.right = r.left + MulDiv(width, DialogBaseUnitX, 4);
  r.bottom = r.top + MulDiv(height, DialogBaseUnitY, 8);
  return r;
}

void SetNextWindowHandle(HWND handle) { g_wantedHandle = handle; }

HWND CreateTestWindow() {
  Window& w = Make();
  w.rect = RECT{0, 0, 640, 480};
  w.client = w.rect;
  w.visible = true;
  w.className = "TEST";
  return w.handle;
}

// Boxes and controls are refused: a box belongs to its modal loop, which expects to find it until
// the loop destroys it.
void DestroyTestWindow(HWND window) {
  const Window* w = Find(window);
  if (w && !w->isBox && !w->parent) Destroy(window);
}

uint32_t LiveWindows() { return static_cast<uint32_t>(Windows().size()); }

bool SnapshotDialog(HWND box, DialogSnapshot* out) {
  const Window* b = Find(box);
  if (!b || !b->isBox || !out) return false;
  DialogSnapshot s;
  s.window = box;
  s.templateId = b->templateId;
  s.caption = b->text;
  s.style = b->style;
  s.fontName = b->fontName;
  s.fontPoints = b->fontPoints;
  s.windowRect = b->rect;
  s.clientRect = b->client;
  for (HWND child : b->children) {
    const Window* c = Find(child);
    if (!c) continue;
    s.controls.push_back(ControlSnapshot{child, c->id, c->className, c->text, c->style, c->rect,
                                         c->visible, c->enabled, c->movedWithRepaint, c->painted,
                                         c->brush});
  }
  s.messages = b->messages;
  s.boxBrush = b->boxBrush;
  const Window* focus = Find(b->focus);
  // Control ids come from 16-bit template fields, so -1 cannot be mistaken for one.
  s.focusId = focus ? focus->id : -1;
  s.result = b->result;
  s.endedByStandIn = b->endedByStandIn;
  s.ignoredActions = b->ignoredActions;
  s.sendResults = b->sendResults;
  *out = std::move(s);
  return true;
}

} // namespace standin
