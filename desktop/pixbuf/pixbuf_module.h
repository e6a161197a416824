// The gdk-pixbuf module's two entry points, which gdk-pixbuf looks up by
// name in libpixbufloader-gem.so.
// The module exports these two symbols and nothing else.
#pragma once

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>

extern "C" {
G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);
}
