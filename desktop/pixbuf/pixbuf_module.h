// The gdk-pixbuf module's two entry points, which gdk-pixbuf looks up by
// name in libpixbufloader-gem.so, and what the tests may change of it.
// The module exports these two symbols and nothing else.
#pragma once

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>

extern "C" {
G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);
}

namespace gempixbuf {

// The largest pixel buffer the loader allocates, in bytes. Unlimited by
// default (gdk_pixbuf_new's own failure is the limit); the fuzz target
// lowers it so that a header claiming 65,535 x 65,535 pixels is refused as
// gdk-pixbuf refuses it on a small machine.
void SetPictureLimit(size_t bytes);

} // namespace gempixbuf
