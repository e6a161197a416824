// Shared between the dialog manager's files: the parsed template, the
// window table that the Windows calls and the modal loop work on.
#pragma once

#include "internal.h"

#include <map>
#include <string>
#include <vector>

namespace standin::dialogs {

// ---- Templates (dialog_template.cpp) ---------------------------------------

struct ItemTemplate {
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  uint16_t id = 0;
  std::string className;
  std::string text;
};

struct BoxTemplate {
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  std::string caption;
  uint16_t points = 0;
  std::string font;
  std::vector<ItemTemplate> items;
};

// DLGTEMPLATE and its DLGITEMTEMPLATEs. The extended form is not ours: a
// template that starts with its signature is refused.
bool ParseTemplate(const uint8_t* bytes, size_t size, BoxTemplate* out);

// ---- The window table (dialog_windows.cpp) ---------------------------------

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
  RECT client{};
  bool visible = false;
  bool enabled = true;
  bool movedWithRepaint = false;
  bool painted = false;
  INT_PTR brush = 0;
  std::vector<HWND> children;

  // Boxes only.
  DLGPROC proc = nullptr;
  bool ended = false;
  INT_PTR result = 0;
  bool endedByStandIn = false;
  uint16_t templateId = 0;
  std::string fontName;
  int fontPoints = 0;
  std::vector<UINT> messages;
  INT_PTR boxBrush = 0;
  HWND focus = 0;
  int defaultId = 0;
  int ignoredActions = 0;
  std::vector<INT_PTR> sendResults;
};

std::map<HWND, Window>& Windows();
Window* Find(HWND handle);
// A new window with a fresh handle (or the one SetNextWindowHandle asked for).
Window& Make();
// A window and its children.
void Destroy(HWND handle);
POINT ClientOrigin(HWND handle);
HWND ChildById(const Window& box, int id);
bool IsPushButton(const std::string& className, uint32_t style);

} // namespace standin::dialogs
