// Rendering a box as text: what a person would read on it, each control at
// its place in a grid of characters.
#include "dialog_internal.h"

#include <algorithm>
#include <cstdio>

using namespace standin::dialogs;

namespace {

// Turns a DialogSnapshot into plain text, reading the copied state and not the live window table.
// Client pixels are mapped to a grid of characters, controls are drawn in two passes, and the
// framed grid is followed by lines naming hidden controls, disabled controls and the brush the box
// chose. Captions go through ShownText, which drops the ampersands that mark access keys unless
// the control shows them literally: "&Save" reads "Save" and "A && B" reads "A & B". Drawing goes
// through put, which clips to the grid, so a control partly outside the client area is cut off.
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
  if (c.className == "EDIT") return c.text;
  if (c.className == "STATIC" && (c.style & SS_NOPREFIX)) return c.text;
  return StripMnemonics(c.text);
}

} // namespace

namespace standin {

std::string RenderDialog(const DialogSnapshot& box) {
  // One character is 3 dialog units wide and 6 high.
  auto column = [](int px) {
    // Adding half a cell before the division rounds to the nearest column. A width of 3 dialog
    // units is 3 * DialogBaseUnitX / 4 pixels, which gives 9/6 of a column before truncation, so
    // 1.
    return (px * 4 * 2 + 3 * DialogBaseUnitX) / (3 * DialogBaseUnitX * 2);
  };
  auto row = [](int py) { return (py * 8 * 2 + 6 * DialogBaseUnitY) / (6 * DialogBaseUnitY * 2); };
  const int clientWidth = box.clientRect.right - box.clientRect.left;
  const int clientHeight = box.clientRect.bottom - box.clientRect.top;
  // Even an empty client area gets one cell, so the grid and the title line are never zero wide.
  const int columns = std::max(1, column(clientWidth));
  const int rows = std::max(1, row(clientHeight));
  std::vector<std::string> grid(static_cast<size_t>(rows),
                                std::string(static_cast<size_t>(columns), ' '));
  auto put = [&](int r, int c, char ch) {
    if (r >= 0 && r < rows && c >= 0 && c < columns)
      grid[static_cast<size_t>(r)][static_cast<size_t>(c)] = ch;
  };
  auto write = [&](int r, int c, const std::string& text, int width) {
    for (int i = 0; i < static_cast<int>(text.size()) && i < width; ++i)
      put(r, c + i, text[static_cast<size_t>(i)]);
  };

  std::vector<std::string> hidden, disabled;
  // Group boxes first, so that what lies inside them is drawn over their frame.
  for (int pass = 0; pass < 2; ++pass) {
    for (const ControlSnapshot& c : box.controls) {
      const bool group = c.className == "BUTTON" && (c.style & BS_TYPEMASK) == BS_GROUPBOX;
      // Pass 0 takes the group boxes and pass 1 everything else, so each control is handled
      // exactly once.
      if (group != (pass == 0)) continue;
      std::string text = ShownText(c);
      std::string label = (text.empty() ? c.className : text) + " (" + std::to_string(c.id) + ")";
      if (!c.visible) {
        hidden.push_back(label);
        continue;
      }
      if (!c.enabled) disabled.push_back(label);
      const int left = column(c.rect.left), right = column(c.rect.right);
      // The rectangle's bottom edge is exclusive, hence the minus one. A control less than a row
      // high still keeps its top row.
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
        // The title starts two cells in and is limited to width - 4, which keeps it off both
        // corners.
        if (!text.empty()) write(top, left + 2, " " + text + " ", width - 4);
      } else if (IsPushButton(c.className, c.style)) {
        std::string face = c.enabled ? text : "(" + text + ")";
        // Two characters are the least that can hold both brackets; write still cuts the result to
        // the real width.
        std::string drawn(static_cast<size_t>(std::max(2, width)), ' ');
        drawn.front() = '[';
        drawn.back() = ']';
        int inner = static_cast<int>(drawn.size()) - 2;
        // Centres the face between the brackets. With width 10 and "OK", inner is 8 and start is
        // 4, giving "[   OK   ]"; a face that is too long starts at 1 and is cut before the
        // closing bracket.
        int start = 1 + std::max(0, (inner - static_cast<int>(face.size())) / 2);
        for (int i = 0;
             i < static_cast<int>(face.size()) && start + i < static_cast<int>(drawn.size()) - 1;
             ++i) {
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
  // The close box is left out when it would touch the title. The caption "About" makes a title of
  // 6 characters, so 11 columns are needed.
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
