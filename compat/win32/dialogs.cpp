// The dialog manager: modal boxes built from the same compiled templates as
// the DLL's, driven by a script of a person's actions instead of a mouse.
#include "internal.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

namespace {

// ---- Templates -------------------------------------------------------------

struct ItemTemplate {
  uint32_t style = 0;
  uint32_t exStyle = 0;
  // In dialog units, relative to the box's client area; DialogUnitsToPixels converts them when the
  // control is made.
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  uint16_t id = 0;
  std::string className;
  std::string text;
};

// What ParseTemplate yields and DialogBoxParamA consumes. The font fields stay empty unless the
// style has DS_SETFONT, and the order of items becomes the order of the box's children.
struct BoxTemplate {
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  std::string caption;
  uint16_t points = 0;
  std::string font;
  std::vector<ItemTemplate> items;
};

// Bounds-checked little-endian reading; any read past the end marks the
// reader failed and yields zeros.
struct Reader {
  const uint8_t* base;
  size_t size;
  size_t pos = 0;
  // Once false it stays false, so a run of reads can be checked once at its end.
  bool ok = true;

  // Call this before touching base[pos]. The test for pos > size backs up the subtraction, which
  // would wrap to a huge number in that case.
  bool Need(size_t bytes) {
    if (!ok || size - pos < bytes || pos > size) ok = false;
    return ok;
  }
  uint16_t Word() {
    if (!Need(2)) return 0;
    uint16_t v = static_cast<uint16_t>(base[pos] | (base[pos + 1] << 8));
    pos += 2;
    return v;
  }
  // The low word comes first and is read in its own statement, which fixes the order: bytes 78 56
  // 34 12 give 0x12345678.
  uint32_t Dword() {
    uint32_t low = Word();
    return low | (static_cast<uint32_t>(Word()) << 16);
  }
  // Positions may be negative: the word 0xFFF6 becomes -10.
  int16_t Short() { return static_cast<int16_t>(Word()); }
  // Alignment counts from the start of the template, not from the memory address: pos 30 moves to
  // 32, and 32 stays.
  void Align4() {
    size_t aligned = (pos + 3) & ~static_cast<size_t>(3);
    if (aligned > size) {
      // Trailing padding may be cut off after the last item.
      pos = size;
      return;
    }
    pos = aligned;
  }
  // A zero-terminated UTF-16 text as 8-bit characters (above 0xFF: '?').
  std::string Text() {
    std::string text;
    // Ends on every input, since each round either moves two bytes forward or fails the reader.
    for (;;) {
      uint16_t c = Word();
      if (!ok || c == 0) return text;
      text.push_back(static_cast<char>(c <= 0xFF ? c : '?'));
    }
  }
  // A text, or 0xFFFF and an ordinal.
  std::string TextOrOrdinal(uint16_t* ordinal) {
    *ordinal = 0;
    if (!Need(2)) return std::string();
    // Looks at the next word without consuming it, because for plain text it is already the first
    // character. An empty text is a single zero word, which Text consumes.
    if (base[pos] == 0xFF && base[pos + 1] == 0xFF) {
      pos += 2;
      *ordinal = Word();
      return std::string();
    }
    return Text();
  }
};

// An ordinal outside the six standard classes gives "?", which later code treats like a static
// control: it gets the static colour message and is drawn as plain text.
const char* ClassOfOrdinal(uint16_t ordinal) {
  switch (ordinal) {
  case 0x80: return "BUTTON";
  case 0x81: return "EDIT";
  case 0x82: return "STATIC";
  case 0x83: return "LISTBOX";
  case 0x84: return "SCROLLBAR";
  case 0x85: return "COMBOBOX";
  default: return "?";
  }
}

// Class names are compared in upper case elsewhere, so "Button" in a template must become
// "BUTTON". The cast matters because toupper is undefined for negative char values.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// DLGTEMPLATE and its DLGITEMTEMPLATEs. The extended form is not ours: a
// template that starts with its signature is refused.
bool ParseTemplate(const uint8_t* bytes, size_t size, BoxTemplate* out) {
  Reader r{bytes, size};
  // Read as a plain header, these bytes would merely look like the style 0xFFFF0001, so the reader
  // would not notice the difference by itself.
  if (size >= 4 && bytes[0] == 1 && bytes[1] == 0 && bytes[2] == 0xFF && bytes[3] == 0xFF) {
    return false;
  }
  BoxTemplate t;
  t.style = r.Dword();
  t.exStyle = r.Dword();
  // Taken from the data and used just as a loop limit; if it promises more items than the bytes
  // hold, the reader fails and the whole template is refused.
  uint16_t count = r.Word();
  t.x = r.Short();
  t.y = r.Short();
  t.cx = r.Short();
  t.cy = r.Short();
  // Both values are thrown away, but the reads are needed to bring pos to the caption: an absent
  // field takes one word, an ordinal two.
  uint16_t ordinal = 0;
  r.TextOrOrdinal(&ordinal); // menu: boxes here have none
  r.TextOrOrdinal(&ordinal); // class: the standard dialog class
  t.caption = r.Text();
  // These fields exist only when the style bit is set. Reading them without it would eat into the
  // first item.
  if (t.style & DS_SETFONT) {
    t.points = r.Word();
    t.font = r.Text();
  }
  for (uint16_t i = 0; i < count && r.ok; ++i) {
    // Each item starts on a four-byte boundary, and the texts before it can end off one.
    r.Align4();
    ItemTemplate item;
    item.style = r.Dword();
    item.exStyle = r.Dword();
    item.x = r.Short();
    item.y = r.Short();
    item.cx = r.Short();
    item.cy = r.Short();
    item.id = r.Word();
    uint16_t classOrdinal = 0;
    std::string className = r.TextOrOrdinal(&classOrdinal);
    item.className = classOrdinal ? ClassOfOrdinal(classOrdinal) : Upper(className);
    uint16_t textOrdinal = 0;
    item.text = r.TextOrOrdinal(&textOrdinal);
    // Creation data: a size word that counts itself, then the data.
    uint16_t extra = r.Word();
    // A value of 6 means four more bytes to skip; 0 and 2 both mean there is no data.
    if (extra > 2 && r.Need(extra - 2u)) r.pos += extra - 2u;
    if (r.ok) t.items.push_back(item);
  }
  // The caller's BoxTemplate is written on success only, so a failed parse leaves it as it was.
  if (!r.ok) return false;
  *out = std::move(t);
  return true;
}

// ---- Windows ---------------------------------------------------------------

struct Window {
  HWND handle = 0;
  HWND parent = 0;
  bool isBox = false;
  int id = 0;
  std::string className;
  std::string text;
  uint32_t style = 0;
  // A child's rectangle in its parent's client coordinates; a top-level
  // window's on the screen, with its client area beside it.
  RECT rect{};
  // Filled for top-level windows; a control's stays empty, and ClientOrigin uses its rect instead.
  RECT client{};
  bool visible = false;
  bool enabled = true;
  // Holds the repaint argument of the latest MoveWindow call.
  bool movedWithRepaint = false;
  bool painted = false;
  // What the dialog procedure returned for this control's colour message, or 0 if it was not
  // painted.
  INT_PTR brush = 0;
  std::vector<HWND> children;

  // Boxes only.
  DLGPROC proc = nullptr;
  // Set by EndDialog and checked by the modal loop. The box stays in the table until that loop has
  // finished with it.
  bool ended = false;
  INT_PTR result = 0;
  // Tells a box that had to be forced shut from one whose procedure ended it with the same result
  // of 0.
  bool endedByStandIn = false;
  uint16_t templateId = 0;
  std::string fontName;
  int fontPoints = 0;
  // In the order Dispatch sent them, each noted before the procedure runs, so nested messages
  // follow the one that caused them.
  std::vector<UINT> messages;
  INT_PTR boxBrush = 0;
  // Stays 0 when the procedure answers WM_INITDIALOG with zero.
  HWND focus = 0;
  // Zero means the template has no default push button, and Enter then starts from IDOK.
  int defaultId = 0;
  // Counts Click actions aimed at a control that was missing, hidden or disabled.
  int ignoredActions = 0;
  std::vector<INT_PTR> sendResults;
};

// A std::map keeps its entries in place when others are added, so references from Make and
// pointers from Find last until that entry is erased.
std::map<HWND, Window>& Windows() {
  static std::map<HWND, Window> windows;
  return windows;
}
// One queue serves all boxes: a box opened from inside another takes its actions from here too,
// and whatever is left when a box ends waits for the next.
std::deque<standin::DialogAction>& Actions() {
  static std::deque<standin::DialogAction> actions;
  return actions;
}
std::function<void(HWND)>& Hook() {
  static std::function<void(HWND)> hook;
  return hook;
}
// Returns the pointer itself by reference so callers can replace it. The snapshot is owned here
// and must be deleted before the pointer is overwritten.
standin::DialogSnapshot*& Last() {
  static standin::DialogSnapshot* last = nullptr;
  return last;
}

HWND g_wantedHandle = 0;
uint32_t g_nextLow = 0x0100;
uint32_t g_nextHigh = 0x0001;
// A fresh number for every colour message, passed as its wParam; there is no drawing surface
// behind it.
HDC g_nextDc = 0x50000;
constexpr LPARAM StandInFont = 0x40010; // what WM_SETFONT carries

Window* Find(HWND handle) {
  auto it = Windows().find(handle);
  return it == Windows().end() ? nullptr : &it->second;
}

// Live windows are compared by the low 16 bits, which keeps generated handles distinct in that
// half as well.
bool LowHalfInUse(uint32_t low) {
  for (const auto& entry : Windows()) {
    if ((entry.first & 0xFFFFu) == low) return true;
  }
  return false;
}

// Never returns 0. A wanted handle is used once, or dropped if a live window has it; after that
// numbers rise by two, from 0x00010100 to 0x00010102 and on. At the wrap of the low half the high
// half is raised and low value 0 is passed over.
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

Window& Make() {
  HWND handle = NewHandle();
  Window& w = Windows()[handle];
  w.handle = handle;
  return w;
}

// Adds up the offsets from the control to its top-level window, whose client area is already in
// screen coordinates. An unknown handle gives 0, 0.
POINT ClientOrigin(HWND handle) {
  const Window* w = Find(handle);
  if (!w) return POINT{0, 0};
  if (!w->parent) return POINT{w->client.left, w->client.top};
  POINT origin = ClientOrigin(w->parent);
  return POINT{origin.x + w->rect.left, origin.y + w->rect.top};
}

RECT ScreenRect(const Window& w) {
  if (!w.parent) return w.rect;
  POINT origin = ClientOrigin(w.parent);
  return RECT{origin.x + w.rect.left, origin.y + w.rect.top, origin.x + w.rect.right,
              origin.y + w.rect.bottom};
}

// Half the divisor is added with the sign of the result, so halves round away from zero: 42 / 4
// gives 11 and -42 / 4 gives -11. The callers here divide by 4 or 8.
int MulDiv(int a, int b, int c) {
  int64_t product = static_cast<int64_t>(a) * b;
  int64_t half = c / 2;
  return static_cast<int>(((product < 0) != (c < 0) ? product - half : product + half) / c);
}

// Only the low 16 bits of the id count, and the earliest child wins among duplicates. Returns 0 if
// none fits, which Find turns into a null pointer.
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

// The colour message a control of this kind sends when it paints.
UINT ColourMessage(const Window& w) {
  if (w.className == "BUTTON") {
    // A group box paints as a static control, since it is a frame with a label and not something
    // to press.
    return (w.style & BS_TYPEMASK) == BS_GROUPBOX ? WM_CTLCOLORSTATIC : WM_CTLCOLORBTN;
  }
  if (w.className == "EDIT") {
    // An edit that cannot be typed into, whether read-only or disabled, asks for the static
    // colour.
    return (w.style & ES_READONLY) || !w.enabled ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
  }
  if (w.className == "LISTBOX") return WM_CTLCOLORLISTBOX;
  if (w.className == "SCROLLBAR") return WM_CTLCOLORSCROLLBAR;
  return WM_CTLCOLORSTATIC;
}

// Sends a message to a box: its dialog procedure sees every one.
INT_PTR Dispatch(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = Find(box);
  if (!w || !w->isBox || !w->proc) return 0;
  w->messages.push_back(message);
  // Copied out so that nothing is read through w once the procedure is running.
  DLGPROC proc = w->proc;
  return proc(box, message, wParam, lParam);
}

// The first control that takes the focus by Tab: visible, enabled, a tab stop.
HWND FirstTabStop(const Window& box) {
  for (HWND child : box.children) {
    const Window* w = Find(child);
    if (w && w->visible && w->enabled && (w->style & WS_TABSTOP)) return child;
  }
  return 0;
}

// Makes no check of its own; control may be 0 when the box has no such button, and the command is
// sent all the same.
void Click(HWND box, HWND control, int id) {
  Dispatch(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), static_cast<LPARAM>(control));
}

// What the system does with WM_CLOSE that the procedure leaves alone: the
// Cancel command, unless a Cancel button exists and is disabled.
void CloseByDefault(HWND box) {
  // A nonzero answer means the procedure dealt with the message itself, so no Cancel command
  // follows.
  if (Dispatch(box, WM_CLOSE, 0, 0)) return;
  Window* w = Find(box);
  if (!w) return;
  // Without a Cancel button this is 0 and c is null, and the command still goes out with no
  // control handle.
  HWND cancel = ChildById(*w, IDCANCEL);
  const Window* c = Find(cancel);
  if (!c || c->enabled) Click(box, cancel, IDCANCEL);
}

// Plays one action and returns; whether the box has ended is left for the modal loop to check.
void Play(HWND box, const standin::DialogAction& action) {
  Window* w = Find(box);
  if (!w) return;
  switch (action.kind) {
  case standin::DialogActionKind::Click: {
    HWND control = ChildById(*w, action.id);
    const Window* c = Find(control);
    // A person cannot press such a control, so the action is used up and counted, and the
    // procedure hears nothing.
    if (!c || !c->visible || !c->enabled) {
      ++w->ignoredActions;
      return;
    }
    Click(box, control, action.id);
    return;
  }
  case standin::DialogActionKind::Enter: {
    // The focused button counts only while it is the default one: the
    // template's last default push button is the default, the ones before it
    // lose that style (as the system's dialog manager does).
    const Window* focus = Find(w->focus);
    int id = w->defaultId ? w->defaultId : IDOK;
    if (focus && IsPushButton(focus->className, focus->style) && focus->id == w->defaultId &&
        focus->visible && focus->enabled) {
      id = focus->id;
    }
    HWND control = ChildById(*w, id);
    const Window* c = Find(control);
    // A disabled default button swallows the key, while a missing one still yields the command.
    if (!c || c->enabled) Click(box, control, id);
    return;
  }
  case standin::DialogActionKind::Escape:
    // The same command a press of Cancel sends, since BN_CLICKED is 0, but here a disabled Cancel
    // button does not hold it back.
    Dispatch(box, WM_COMMAND, IDCANCEL, static_cast<LPARAM>(ChildById(*w, IDCANCEL)));
    return;
  case standin::DialogActionKind::SysClose:
    // Left unhandled, this runs through WM_SYSCOMMAND, then WM_CLOSE, then the Cancel command, and
    // the procedure can stop it at either of the first two.
    if (!Dispatch(box, WM_SYSCOMMAND, SC_CLOSE, 0)) CloseByDefault(box);
    return;
  case standin::DialogActionKind::Close: CloseByDefault(box); return;
  case standin::DialogActionKind::Send: {
    INT_PTR result = Dispatch(box, action.message, action.wParam, action.lParam);
    // The box is looked up again because the procedure has run since w was found.
    if (Window* again = Find(box)) again->sendResults.push_back(result);
    return;
  }
  }
}

void Paint(HWND box) {
  Window* w = Find(box);
  if (!w) return;
  HDC dc = g_nextDc++;
  INT_PTR boxBrush = Dispatch(box, WM_CTLCOLORDLG, dc, static_cast<LPARAM>(box));
  // A copy, so the loop walks a fixed list while the procedure runs between its steps.
  std::vector<HWND> children = w->children;
  if ((w = Find(box))) w->boxBrush = boxBrush;
  for (HWND child : children) {
    Window* c = Find(child);
    // Hidden controls get no colour message and keep painted false.
    if (!c || !c->visible) continue;
    // Chosen just before sending, so a control enabled or disabled during an earlier colour
    // message gets the right one.
    UINT message = ColourMessage(*c);
    INT_PTR brush = Dispatch(box, message, g_nextDc++, static_cast<LPARAM>(child));
    if ((c = Find(child))) {
      c->brush = brush;
      c->painted = true;
    }
  }
}

// Removes the children before the parent and sends no messages; DialogBoxParamA has sent the
// closing ones by then.
void Destroy(HWND handle) {
  Window* w = Find(handle);
  if (!w) return;
  std::vector<HWND> children = w->children;
  for (HWND child : children) Destroy(child);
  Windows().erase(handle);
}

// A single & is dropped and the character after it kept, a pair becomes one &, and an & at the
// very end vanishes.
std::string StripMnemonics(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') out.push_back('&');
      ++i;
      if (i < text.size() && text[i] != '&') out.push_back(text[i]);
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// The text a person reads on a control.
std::string ShownText(const standin::ControlSnapshot& c) {
  // An edit holds typed text, where an ampersand is an ordinary character.
  if (c.className == "EDIT") return c.text;
  if (c.className == "STATIC" && (c.style & SS_NOPREFIX)) return c.text;
  return StripMnemonics(c.text);
}

} // namespace

// ---- The Windows calls -----------------------------------------------------

INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND parent,
                               DLGPROC dialogProc, LPARAM initParam) {
  if (standin::detail::Enter(standin::Call::DialogBox) != standin::detail::Fault::None) return -1;
  const uintptr_t name = reinterpret_cast<uintptr_t>(templateName);
  // A numbered name fits in 16 bits, so 101 passes, while a pointer to a string has higher bits
  // set and is refused.
  if ((name >> 16) != 0 || !dialogProc) return -1; // our templates are numbered
  size_t size = 0;
  const uint8_t* bytes = standin::FindResource(instance, 5, static_cast<uint16_t>(name), &size);
  BoxTemplate t;
  // The last way to fail: up to here no window has been made, so returning -1 leaves nothing to
  // undo.
  if (!bytes || !ParseTemplate(bytes, size, &t)) return -1;

  // The client area lands at the template's place in the owner's client area.
  Window& made = Make();
  // From here on the handle is what counts; the entry is looked up afresh after messages have been
  // sent.
  const HWND box = made.handle;
  made.isBox = true;
  made.parent = 0;
  made.text = t.caption;
  // The box stays hidden until WM_INITDIALOG has been answered, even if its template asks to be
  // visible.
  made.style = t.style & ~static_cast<uint32_t>(WS_VISIBLE);
  made.proc = dialogProc;
  made.templateId = static_cast<uint16_t>(name);
  made.fontName = t.font;
  made.fontPoints = t.points;
  // With no known owner the template's place is taken as a place on the screen.
  POINT owner = Find(parent) ? ClientOrigin(parent) : POINT{0, 0};
  RECT client = standin::DialogUnitsToPixels(t.x, t.y, t.cx, t.cy);
  made.client = RECT{owner.x + client.left, owner.y + client.top, owner.x + client.right,
                     owner.y + client.bottom};
  // The frame is built outwards from the client area, with the caption's height added at the top
  // alone, so the template's size is the usable size.
  made.rect = RECT{made.client.left - standin::DialogFrameWidth,
                   made.client.top - standin::DialogFrameWidth - standin::DialogCaptionHeight,
                   made.client.right + standin::DialogFrameWidth,
                   made.client.bottom + standin::DialogFrameWidth};
  // Only the owner is kept, not as a parent: the box is a top-level window.
  const HWND ownerWindow = parent;

  // Sent before the controls exist, so a GetDlgItem call made while handling it finds none.
  if (t.style & DS_SETFONT) Dispatch(box, WM_SETFONT, static_cast<WPARAM>(StandInFont), 0);

  for (const ItemTemplate& item : t.items) {
    Window& c = Make();
    c.parent = box;
    c.id = item.id;
    c.className = item.className;
    c.text = item.text;
    c.style = item.style;
    c.rect = standin::DialogUnitsToPixels(item.x, item.y, item.cx, item.cy);
    c.visible = (item.style & WS_VISIBLE) != 0;
    c.enabled = (item.style & WS_DISABLED) == 0;
    const HWND child = c.handle;
    Window* b = Find(box);
    // Template order is kept, and it decides the Tab order and which of two equal ids is found.
    b->children.push_back(child);
    // The last default push button of the template is the box's default.
    if (c.className == "BUTTON" && (c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) b->defaultId = c.id;
  }

  HWND firstFocus = FirstTabStop(*Find(box));
  if (Dispatch(box, WM_INITDIALOG, static_cast<WPARAM>(firstFocus), initParam)) {
    Window* b = Find(box);
    // Searched again instead of reusing firstFocus, since the procedure may have hidden, shown,
    // enabled or disabled controls meanwhile.
    b->focus = FirstTabStop(*b);
  }

  Window* b = Find(box);
  // A procedure may call EndDialog during WM_INITDIALOG. The box is then never shown or painted
  // and the hook is not called, but a snapshot is still taken.
  if (!b->ended) {
    b->visible = true;
    b->style |= WS_VISIBLE;
    Paint(box);
    // A copy, so the hook may replace or clear itself through SetDialogHook while it is running.
    std::function<void(HWND)> hook = Hook();
    if (hook) hook(box);
  }

  bool pressedOk = false;
  while (!Find(box)->ended) {
    if (!Actions().empty()) {
      standin::DialogAction action = Actions().front();
      // Removed before it is played, because playing it can open another box that draws on the
      // same queue. With two clicks queued, if the first opens such a box, the second is played
      // there.
      Actions().pop_front();
      Play(box, action);
      continue;
    }
    // Tried once per box. Actions queued during that press are still played before the box is
    // given up.
    if (!pressedOk) {
      // Nobody is there to close the box: OK, as a person would.
      pressedOk = true;
      Click(box, ChildById(*Find(box), IDOK), IDOK);
      continue;
    }
    // The queue is empty and OK did not end the box, so it is closed by force with result 0;
    // otherwise the loop would never finish.
    Window* stuck = Find(box);
    stuck->ended = true;
    stuck->result = 0;
    stuck->endedByStandIn = true;
  }

  standin::DialogSnapshot* snapshot = new standin::DialogSnapshot;
  // Taken before the closing messages, so WM_DESTROY and WM_NCDESTROY do not appear in its message
  // list. SnapshotDialog leaves parent unset, hence the next step.
  standin::SnapshotDialog(box, snapshot);
  snapshot->parent = ownerWindow;
  delete Last();
  Last() = snapshot;

  // The controls still exist during both messages, so the procedure can read their texts one last
  // time.
  Dispatch(box, WM_DESTROY, 0, 0);
  Dispatch(box, WM_NCDESTROY, 0, 0);
  // Read after the closing messages, so an EndDialog call made while handling them still changes
  // the returned value, though not the snapshot.
  INT_PTR result = Find(box)->result;
  Destroy(box);
  return result;
}

// Only marks the box: the procedure carries on after the call, and the modal loop closes the box
// afterwards. A second call replaces the result. Controls and test windows are refused.
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
  Window* w = Find(dialog);
  if (!w || !w->isBox) return FALSE;
  w->ended = true;
  w->result = result;
  return TRUE;
}

HWND WINAPI GetDlgItem(HWND dialog, int id) {
  const Window* w = Find(dialog);
  return w ? ChildById(*w, id) : 0;
}

// A null text clears the control.
BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  Window* c = Find(GetDlgItem(dialog, id));
  if (!c) return FALSE;
  c->text = text ? text : "";
  return TRUE;
}

UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR text, int max) {
  if (!text || max <= 0) return 0;
  text[0] = '\0';
  const Window* c = Find(GetDlgItem(dialog, id));
  if (!c) return 0;
  // Leaves room for the terminator: with max 4, "Hello" is cut to "Hel" and 3 is returned.
  size_t n = std::min(c->text.size(), static_cast<size_t>(max - 1));
  std::memcpy(text, c->text.data(), n);
  text[n] = '\0';
  return static_cast<UINT>(n);
}

// The flag and the WS_DISABLED style bit change together, as snapshots carry both. The return
// value tells whether the window was disabled before.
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

// Any command other than SW_HIDE counts as showing. The return value is the earlier state of the
// window's own flag.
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

BOOL WINAPI IsWindowVisible(HWND window) {
  // Climbs to the top-level window, and one hidden ancestor is enough for FALSE. During
  // WM_INITDIALOG, therefore, every control reports FALSE.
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

// For a control x and y are in the parent's client coordinates, for a box on the screen. Moving a
// box from left 100, right 300 to x 150 with width 220 shifts the client's left edge by 50 and its
// right edge by 70.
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
  // Must follow the client adjustment, which needs the old rectangle.
  w->rect = moved;
  w->movedWithRepaint = repaint != 0;
  return TRUE;
}

// ---- Test controls ---------------------------------------------------------

namespace standin {

RECT DialogUnitsToPixels(int x, int y, int width, int height) {
  RECT r;
  r.left = MulDiv(x, DialogBaseUnitX, 4);
  r.top = MulDiv(y, DialogBaseUnitY, 8);
  // The width is rounded by itself and then added, so controls of equal width stay equal in pixels
  // wherever they stand.
  r.right = r.left + MulDiv(width, DialogBaseUnitX, 4);
  r.bottom = r.top + MulDiv(height, DialogBaseUnitY, 8);
  return r;
}

void QueueDialogAction(const DialogAction& action) { Actions().push_back(action); }
void ClearDialogActions() { Actions().clear(); }
size_t PendingDialogActions() { return Actions().size(); }
void SetDialogHook(std::function<void(HWND box)> hook) { Hook() = std::move(hook); }

// DialogBoxParamA makes the box before its controls, so the handle set here goes to the box.
void SetNextWindowHandle(HWND handle) { g_wantedHandle = handle; }

// Has no frame, as window and client rectangles are equal, and no procedure, so Dispatch sends it
// nothing. It can serve as the owner of a box.
HWND CreateTestWindow() {
  Window& w = Make();
  w.rect = RECT{0, 0, 640, 480};
  w.client = w.rect;
  w.visible = true;
  w.className = "TEST";
  return w.handle;
}

// Leaves boxes and controls alone, because the modal loop relies on its box staying in the table.
void DestroyTestWindow(HWND window) {
  const Window* w = Find(window);
  if (w && !w->isBox && !w->parent) Destroy(window);
}

// Counts controls as well as boxes and test windows.
uint32_t LiveWindows() { return static_cast<uint32_t>(Windows().size()); }

// Copies everything by value, so the snapshot outlives the box. On failure out is left unchanged.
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
  // No control can have the id -1, as ids start out as unsigned 16-bit values.
  s.focusId = focus ? focus->id : -1;
  s.result = b->result;
  s.endedByStandIn = b->endedByStandIn;
  s.ignoredActions = b->ignoredActions;
  s.sendResults = b->sendResults;
  *out = std::move(s);
  return true;
}

// The pointer is valid until the next box closes or ClearLastDialog is called; it is null before
// the first box.
const DialogSnapshot* LastDialog() { return Last(); }
void ClearLastDialog() {
  delete Last();
  Last() = nullptr;
}

std::string RenderDialog(const DialogSnapshot& box) {
  // One character is 3 dialog units wide and 6 high.
  auto column = [](int px) { return (px * 4 * 2 + 3 * DialogBaseUnitX) / (3 * DialogBaseUnitX * 2); };
  // Rounds to the nearest row: 6 dialog units make 18/12 before truncation, so one row.
  auto row = [](int py) { return (py * 8 * 2 + 6 * DialogBaseUnitY) / (6 * DialogBaseUnitY * 2); };
  const int clientWidth = box.clientRect.right - box.clientRect.left;
  const int clientHeight = box.clientRect.bottom - box.clientRect.top;
  const int columns = std::max(1, column(clientWidth));
  const int rows = std::max(1, row(clientHeight));
  std::vector<std::string> grid(static_cast<size_t>(rows), std::string(static_cast<size_t>(columns), ' '));
  auto put = [&](int r, int c, char ch) {
    // The single place that writes to the grid, so clipping here covers frames, buttons and texts
    // alike.
    if (r >= 0 && r < rows && c >= 0 && c < columns) grid[static_cast<size_t>(r)][static_cast<size_t>(c)] = ch;
  };
  auto write = [&](int r, int c, const std::string& text, int width) {
    for (int i = 0; i < static_cast<int>(text.size()) && i < width; ++i) put(r, c + i, text[static_cast<size_t>(i)]);
  };

  std::vector<std::string> hidden, disabled;
  // Group boxes first, so that what lies inside them is drawn over their frame.
  for (int pass = 0; pass < 2; ++pass) {
    for (const ControlSnapshot& c : box.controls) {
      const bool group = c.className == "BUTTON" && (c.style & BS_TYPEMASK) == BS_GROUPBOX;
      if (group != (pass == 0)) continue;
      std::string text = ShownText(c);
      // A control without text is listed by its class, for example "EDIT (1001)".
      std::string label = (text.empty() ? c.className : text) + " (" + std::to_string(c.id) + ")";
      if (!c.visible) {
        hidden.push_back(label);
        continue;
      }
      if (!c.enabled) disabled.push_back(label);
      const int left = column(c.rect.left), right = column(c.rect.right);
      // The bottom edge is exclusive, so the last row is one less, but never above the top row.
      const int top = row(c.rect.top), bottom = std::max(top, row(c.rect.bottom) - 1);
      const int width = std::max(1, right - left);
      if (group) {
        for (int x = left; x < right; ++x) {
          put(top, x, '-');
          put(bottom, x, '-');
        }
        for (int y = top; y <= bottom; ++y) {
          put(y, left, '|');
          put(y, right - 1, '|');
        }
        put(top, left, '+');
        put(top, right - 1, '+');
        put(bottom, left, '+');
        put(bottom, right - 1, '+');
        // Written over the finished frame; a group narrower than five cells gets no title, since
        // width - 4 leaves no room.
        if (!text.empty()) write(top, left + 2, " " + text + " ", width - 4);
      } else if (IsPushButton(c.className, c.style)) {
        std::string face = c.enabled ? text : "(" + text + ")";
        std::string drawn(static_cast<size_t>(std::max(2, width)), ' ');
        drawn.front() = '[';
        drawn.back() = ']';
        int inner = static_cast<int>(drawn.size()) - 2;
        // Splits the spare room evenly, with an odd space going to the right: "Yes" in an inner
        // width of 8 starts at 3.
        int start = 1 + std::max(0, (inner - static_cast<int>(face.size())) / 2);
        for (int i = 0; i < static_cast<int>(face.size()) && start + i < static_cast<int>(drawn.size()) - 1; ++i) {
          drawn[static_cast<size_t>(start + i)] = face[static_cast<size_t>(i)];
        }
        write(top, left, drawn, width);
      } else {
        write(top, left, c.enabled ? text : "(" + text + ")", width);
      }
    }
  }

  std::string out;
  const std::string rule = "+" + std::string(static_cast<size_t>(columns), '-') + "+\n";
  std::string title = " " + box.caption;
  std::string closeBox = "[x] ";
  std::string titleLine(static_cast<size_t>(columns), ' ');
  titleLine.replace(0, std::min(title.size(), titleLine.size()), title.substr(0, titleLine.size()));
  // The caption has priority, and the close box appears only if at least one blank column remains
  // between them.
  if (columns > static_cast<int>(closeBox.size() + title.size())) {
    titleLine.replace(titleLine.size() - closeBox.size(), closeBox.size(), closeBox);
  }
  out += rule + "|" + titleLine + "|\n" + rule;
  for (const std::string& line : grid) out += "|" + line + "|\n";
  out += rule;
  auto list = [&](const char* name, const std::vector<std::string>& items) {
    if (items.empty()) return;
    out += name;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : " ") + items[i];
    out += "\n";
  };
  list("hidden:", hidden);
  list("disabled:", disabled);
  // Zero means the procedure supplied no brush for the box, and then no background line is
  // written.
  if (box.boxBrush) {
    if (static_cast<HGDIOBJ>(box.boxBrush) == GetStockObject(LTGRAY_BRUSH)) {
      out += "background: light grey (the box's own brush)\n";
    } else {
      char text[64];
      std::snprintf(text, sizeof text, "background: brush 0x%lx (the box's own)\n",
                    static_cast<unsigned long>(box.boxBrush));
      out += text;
    }
  }
  return out;
}

} // namespace standin
