// The dialog manager's modal loop: DialogBoxParamA builds a box from its
// template, sends the font message and WM_INITDIALOG, paints it, then plays
// the queued actions of a person (or presses OK) until the box ends.
#include "dialog_internal.h"

#include <deque>

using namespace standin::dialogs;

namespace {

std::deque<standin::DialogAction>& Actions() {
  static std::deque<standin::DialogAction> actions;
  return actions;
}
std::function<void(HWND)>& Hook() {
  static std::function<void(HWND)> hook;
  return hook;
}
standin::DialogSnapshot*& Last() {
  static standin::DialogSnapshot* last = nullptr;
  return last;
}

HDC g_nextDc = 0x50000;
constexpr LPARAM StandInFont = 0x40010; // what WM_SETFONT carries

// The colour message a control of this kind sends when it paints.
UINT ColourMessage(const Window& w) {
  if (w.className == "BUTTON") {
    return (w.style & BS_TYPEMASK) == BS_GROUPBOX ? WM_CTLCOLORSTATIC : WM_CTLCOLORBTN;
  }
  if (w.className == "EDIT") {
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

void Click(HWND box, HWND control, int id) {
  Dispatch(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), static_cast<LPARAM>(control));
}

// What the system does with WM_CLOSE that the procedure leaves alone: the
// Cancel command, unless a Cancel button exists and is disabled.
void CloseByDefault(HWND box) {
  if (Dispatch(box, WM_CLOSE, 0, 0)) return;
  Window* w = Find(box);
  if (!w) return;
  HWND cancel = ChildById(*w, IDCANCEL);
  const Window* c = Find(cancel);
  if (!c || c->enabled) Click(box, cancel, IDCANCEL);
}

void Play(HWND box, const standin::DialogAction& action) {
  Window* w = Find(box);
  if (!w) return;
  switch (action.kind) {
  case standin::DialogActionKind::Click: {
    HWND control = ChildById(*w, action.id);
    const Window* c = Find(control);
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
    if (!c || c->enabled) Click(box, control, id);
    return;
  }
  case standin::DialogActionKind::Escape:
    Dispatch(box, WM_COMMAND, IDCANCEL, static_cast<LPARAM>(ChildById(*w, IDCANCEL)));
    return;
  case standin::DialogActionKind::SysClose:
    if (!Dispatch(box, WM_SYSCOMMAND, SC_CLOSE, 0)) CloseByDefault(box);
    return;
  case standin::DialogActionKind::Close: CloseByDefault(box); return;
  case standin::DialogActionKind::Send: {
    INT_PTR result = Dispatch(box, action.message, action.wParam, action.lParam);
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
  std::vector<HWND> children = w->children;
  if ((w = Find(box))) w->boxBrush = boxBrush;
  for (HWND child : children) {
    Window* c = Find(child);
    if (!c || !c->visible) continue;
    UINT message = ColourMessage(*c);
    INT_PTR brush = Dispatch(box, message, g_nextDc++, static_cast<LPARAM>(child));
    if ((c = Find(child))) {
      c->brush = brush;
      c->painted = true;
    }
  }
}

} // namespace

INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND parent,
                               DLGPROC dialogProc, LPARAM initParam) {
  if (standin::detail::Enter(standin::Call::DialogBox) != standin::detail::Fault::None) return -1;
  const uintptr_t name = reinterpret_cast<uintptr_t>(templateName);
  if ((name >> 16) != 0 || !dialogProc) return -1; // our templates are numbered
  size_t size = 0;
  const uint8_t* bytes = standin::FindResource(instance, 5, static_cast<uint16_t>(name), &size);
  BoxTemplate t;
  if (!bytes || !ParseTemplate(bytes, size, &t)) return -1;

  // The client area lands at the template's place in the owner's client area.
  Window& made = Make();
  const HWND box = made.handle;
  made.isBox = true;
  made.parent = 0;
  made.text = t.caption;
  made.style = t.style & ~static_cast<uint32_t>(WS_VISIBLE);
  made.proc = dialogProc;
  made.templateId = static_cast<uint16_t>(name);
  made.fontName = t.font;
  made.fontPoints = t.points;
  POINT owner = Find(parent) ? ClientOrigin(parent) : POINT{0, 0};
  RECT client = standin::DialogUnitsToPixels(t.x, t.y, t.cx, t.cy);
  made.client = RECT{owner.x + client.left, owner.y + client.top, owner.x + client.right,
                     owner.y + client.bottom};
  made.rect = RECT{made.client.left - standin::DialogFrameWidth,
                   made.client.top - standin::DialogFrameWidth - standin::DialogCaptionHeight,
                   made.client.right + standin::DialogFrameWidth,
                   made.client.bottom + standin::DialogFrameWidth};
  // Only the owner is kept, not as a parent: the box is a top-level window.
  const HWND ownerWindow = parent;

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
    b->children.push_back(child);
    // The last default push button of the template is the box's default.
    if (c.className == "BUTTON" && (c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) b->defaultId = c.id;
  }

  HWND firstFocus = FirstTabStop(*Find(box));
  if (Dispatch(box, WM_INITDIALOG, static_cast<WPARAM>(firstFocus), initParam)) {
    Window* b = Find(box);
    b->focus = FirstTabStop(*b);
  }

  Window* b = Find(box);
  if (!b->ended) {
    b->visible = true;
    b->style |= WS_VISIBLE;
    Paint(box);
    std::function<void(HWND)> hook = Hook();
    if (hook) hook(box);
  }

  bool pressedOk = false;
  while (!Find(box)->ended) {
    if (!Actions().empty()) {
      standin::DialogAction action = Actions().front();
      Actions().pop_front();
      Play(box, action);
      continue;
    }
    if (!pressedOk) {
      // Nobody is there to close the box: OK, as a person would.
      pressedOk = true;
      Click(box, ChildById(*Find(box), IDOK), IDOK);
      continue;
    }
    Window* stuck = Find(box);
    stuck->ended = true;
    stuck->result = 0;
    stuck->endedByStandIn = true;
  }

  standin::DialogSnapshot* snapshot = new standin::DialogSnapshot;
  standin::SnapshotDialog(box, snapshot);
  snapshot->parent = ownerWindow;
  delete Last();
  Last() = snapshot;

  Dispatch(box, WM_DESTROY, 0, 0);
  Dispatch(box, WM_NCDESTROY, 0, 0);
  INT_PTR result = Find(box)->result;
  Destroy(box);
  return result;
}

BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
  Window* w = Find(dialog);
  if (!w || !w->isBox) return FALSE;
  w->ended = true;
  w->result = result;
  return TRUE;
}

namespace standin {

void QueueDialogAction(const DialogAction& action) { Actions().push_back(action); }
void ClearDialogActions() { Actions().clear(); }
size_t PendingDialogActions() { return Actions().size(); }
void SetDialogHook(std::function<void(HWND box)> hook) { Hook() = std::move(hook); }

const DialogSnapshot* LastDialog() { return Last(); }
void ClearLastDialog() {
  delete Last();
  Last() = nullptr;
}

} // namespace standin
