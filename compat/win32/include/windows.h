// The native stand-in for the handful of Windows calls the plug-in makes.
//
// Only what the plug-in uses is declared here, with the meaning the plug-in
// relies on. Handles are 32-bit numbers (not pointers) so that the records
// the plug-in shares with its host keep their byte layout in a 64-bit build.
// The loader's work is in loader/stand_in_host.h; the test controls (fault
// injection, accounting, scripted dialogs) in controls/stand_in.h.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
#define APIENTRY

typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
// Fixed at 32 bits because a plain long is 64 bits wide on many 64-bit POSIX systems, which would
// change the size of POINT and RECT.
typedef int32_t LONG;
typedef uint32_t UINT;
typedef int32_t INT;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef const char* LPCCH;
typedef char* LPCH;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef intptr_t INT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
// The message parameters are pointer-sized, unlike the handles, so an LPARAM can carry an address
// in a 64-bit build.
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef DWORD COLORREF;
typedef size_t SIZE_T;

typedef uint32_t HANDLE;
typedef uint32_t HGLOBAL;
typedef uint32_t HINSTANCE;
typedef uint32_t HMODULE;
typedef uint32_t HWND;
typedef uint32_t HDC;
// The graphics handles are all the same integer type. A palette can go to DeleteObject without a
// cast, but the compiler will not notice handles being mixed up.
typedef uint32_t HGDIOBJ;
typedef uint32_t HPALETTE;
typedef uint32_t HBRUSH;
// Signed, unlike the other handles, so that HFILE_ERROR can be -1.
typedef int HFILE;

#define TRUE 1
#define FALSE 0

// _lread and _lwrite return UINT, so compare their result with this value cast to UINT,
// 0xFFFFFFFF; a test for less than zero can't succeed.
#define HFILE_ERROR ((HFILE)-1)

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
// Combines to 0x42, and GPTR below to 0x40. GMEM_FIXED is zero, so it can't be tested with a
// bitwise and; fixed means that GMEM_MOVEABLE is absent.
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define LTGRAY_BRUSH 1

#define SW_HIDE 0
#define SW_SHOW 5

#define IDOK 1
#define IDCANCEL 2

#define WM_CLOSE 0x0010
#define WM_SETFONT 0x0030
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
// The seven WM_CTLCOLOR messages run without a gap from 0x0132 to 0x0138.
#define WM_CTLCOLORMSGBOX 0x0132
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORLISTBOX 0x0134
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSCROLLBAR 0x0137
#define WM_CTLCOLORSTATIC 0x0138
#define SC_CLOSE 0xF060
#define WM_DESTROY 0x0002
#define WM_NCDESTROY 0x0082
// Arrives in the high word of WM_COMMAND's wParam, with the control id in the low word. As it is
// zero, a click's wParam equals the bare id.
#define BN_CLICKED 0

// Window, dialog and control styles the templates use.
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define DS_SETFONT 0x40L
// The low style bits depend on the window class: 0x80 is also SS_NOPREFIX for a static control and
// ES_AUTOHSCROLL for an edit control.
#define DS_MODALFRAME 0x80L
#define BS_PUSHBUTTON 0x0L
#define BS_DEFPUSHBUTTON 0x1L
#define BS_GROUPBOX 0x7L
// Button kinds are numbers in the low four bits, not flags. Mask before comparing: BS_GROUPBOX, 7,
// also has the bit of BS_DEFPUSHBUTTON set.
#define BS_TYPEMASK 0xFL
#define SS_LEFT 0x0L
#define SS_NOPREFIX 0x80L
#define ES_LEFT 0x0L
#define ES_AUTOHSCROLL 0x80L
#define ES_READONLY 0x800L

// Works on the low 32 bits only: 0x00020001 gives 1 here and 2 from HIWORD.
#define LOWORD(l) ((WORD)(((UINT_PTR)(l)) & 0xffff))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)(((WORD)(l)) | (((DWORD)(WORD)(h)) << 16)))
// Passing through the unsigned DWORD keeps the upper half of a 64-bit LPARAM zero, so a high word
// of 0x8000 does not make the result negative.
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)(((WORD)(l)) | (((DWORD)(WORD)(h)) << 16)))
#define HIWORD(l) ((WORD)((((UINT_PTR)(l)) >> 16) & 0xffff))
// Carries a 16-bit id in the pointer value itself. The result points at no text and must not be
// dereferenced.
#define MAKEINTRESOURCEA(i) ((LPCSTR)(UINT_PTR)((WORD)(i)))
// Red sits in the lowest byte: RGB(192, 128, 64) is 0x4080C0. Each part is cut to a byte first, so
// 256 becomes 0.
#define RGB(r, g, b)                                                                               \
  ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))

struct PALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
};

struct LOGPALETTE {
  WORD palVersion;
  WORD palNumEntries;
  // Stands for a variable-length array. The header takes 4 bytes and each entry 4 more, so 256
  // entries need 1028 bytes, not sizeof(LOGPALETTE), which covers one.
  PALETTEENTRY palPalEntry[1];
};

struct POINT {
  LONG x;
  LONG y;
};

// Holds edges rather than a size: the width is right minus left, whereas MoveWindow takes a width
// and height.
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

typedef RECT* LPRECT;
typedef POINT* LPPOINT;
typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

// Global memory.
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
// Takes the size before the flags, the reverse of GlobalAlloc. Both are integers, so swapped
// arguments still compile.
HGLOBAL WINAPI GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags);
LPVOID WINAPI GlobalLock(HGLOBAL mem);
BOOL WINAPI GlobalUnlock(HGLOBAL mem);
HGLOBAL WINAPI GlobalFree(HGLOBAL mem);
SIZE_T WINAPI GlobalSize(HGLOBAL mem);

// Files opened by the host; HFILE is a POSIX descriptor here.
UINT WINAPI _lread(HFILE file, LPVOID buffer, UINT bytes);
UINT WINAPI _lwrite(HFILE file, LPCCH buffer, UINT bytes);
LONG WINAPI _llseek(HFILE file, LONG offset, int origin);

// Strings.
LPSTR WINAPI lstrcpyA(LPSTR dest, LPCSTR src);
LPSTR WINAPI lstrcatA(LPSTR dest, LPCSTR src);
int WINAPI lstrlenA(LPCSTR text);
int wsprintfA(LPSTR out, LPCSTR format, ...);
LPSTR WINAPI CharLowerA(LPSTR text);
int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax);

// User profile.
UINT WINAPI GetProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue);
DWORD WINAPI GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out,
                               DWORD outSize);

// Graphics.
HPALETTE WINAPI CreatePalette(const LOGPALETTE* palette);
UINT WINAPI GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries);
BOOL WINAPI DeleteObject(HGDIOBJ object);
HGDIOBJ WINAPI GetStockObject(int object);
COLORREF WINAPI SetBkColor(HDC dc, COLORREF colour);

// Dialogs.
INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND parent,
                               DLGPROC dialogProc, LPARAM initParam);
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);
BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR text, int max);
HWND WINAPI GetDlgItem(HWND dialog, int id);
BOOL WINAPI EnableWindow(HWND window, BOOL enable);
BOOL WINAPI IsWindowEnabled(HWND window);
BOOL WINAPI ShowWindow(HWND window, int command);
BOOL WINAPI IsWindowVisible(HWND window);
BOOL WINAPI GetWindowRect(HWND window, LPRECT rect);
// Converts a single point in place, so moving a whole RECT to client coordinates takes one call
// for each of two corners.
BOOL WINAPI ScreenToClient(HWND window, LPPOINT point);
BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
