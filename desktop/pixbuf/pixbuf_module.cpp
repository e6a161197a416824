// libpixbufloader-gem.so: GEM IMG files for gdk-pixbuf, and through it for
// every GTK image viewer and the stock thumbnailer.
//
// Both of gdk-pixbuf's ways in: the whole file from a FILE* (load; what
// gdk_pixbuf_new_from_file uses), and the incremental begin, increment,
// stop (what GdkPixbufLoader and so the thumbnailer use). The incremental
// path checks the header as soon as it is in, so that a file we do not
// read is refused at once, and tells the size function the picture's
// natural size (square pixels); the size it answers is the size decoded
// (gdk_pixbuf_new_from_file_at_size and the thumbnailer ask for a small
// one), so a huge picture in a small file costs the memory of the small
// one. It holds the bytes it is fed (once, in blocks that never move), but
// no more than the image's data can take (HeldBound): bytes beyond belong
// to no picture. The rows are decoded at the stop, because settling a
// file's row layout may need all of its records twice, and the codec's
// reader pulls its bytes. The picture is announced (prepared, then updated
// for all of it) only once it is complete: a damaged file gives its error
// and no picture.
//
// Options on every picture: x-dpi and y-dpi of the picture as delivered at
// its natural size (both the larger where squaring grew an axis), and for
// callers that want the pixels as stored, gem-stored-width and
// gem-stored-height (the file's pixels) and gem-stored-x-dpi and
// gem-stored-y-dpi (the file's pixel size; absent where it gives none).
//
// gdk-pixbuf is C; nothing thrown crosses these entry points.
#include "pixbuf_module.h"

#include "gem_decode.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace gempixbuf {

namespace {

GdkPixbufError ErrorCode(Failure failure) {
  switch (failure) {
  case Failure::NotReadable: return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
  case Failure::NoMemory: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
  case Failure::Corrupt:
  case Failure::None: break;
  }
  return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
}

void SetError(GError** error, Failure failure, const std::string& message) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, ErrorCode(failure),
                      message.empty() ? "not enough memory to read the image" : message.c_str());
}

// The pixels straight into a new pixbuf.
class PixbufCanvas : public Canvas {
public:
  ~PixbufCanvas() override {
    if (pixbuf_) g_object_unref(pixbuf_);
  }
  uint8_t* Allocate(const Size& size, size_t* stride) override {
    // NULL when the memory cannot be had (gdk-pixbuf tries, it does not abort).
    pixbuf_ = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(size.width),
                             static_cast<int>(size.height));
    if (!pixbuf_) return nullptr;
    *stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf_));
    return gdk_pixbuf_get_pixels(pixbuf_);
  }
  GdkPixbuf* Take() {
    GdkPixbuf* taken = pixbuf_;
    pixbuf_ = nullptr;
    return taken;
  }

private:
  GdkPixbuf* pixbuf_ = nullptr;
};

void SetNumber(GdkPixbuf* pixbuf, const char* key, uint32_t number) {
  if (number == 0) return; // the file does not say
  char value[16];
  std::snprintf(value, sizeof value, "%u", number);
  gdk_pixbuf_set_option(pixbuf, key, value);
}

// The whole picture at `asked` (null: its natural size), or null with the
// error set. Throws nothing.
GdkPixbuf* DecodeToPixbuf(imgvariant::ByteSource& source, const Size* asked, GError** error) {
  PixbufCanvas canvas;
  const Outcome outcome = Decode(source, canvas, asked);
  if (outcome.failure != Failure::None) {
    SetError(error, outcome.failure, outcome.message);
    return nullptr;
  }
  GdkPixbuf* pixbuf = canvas.Take();
  const Picture& p = outcome.picture;
  if (p.shownDpi) {
    SetNumber(pixbuf, "x-dpi", p.shownDpi);
    SetNumber(pixbuf, "y-dpi", p.shownDpi);
  } else {
    SetNumber(pixbuf, "x-dpi", p.xDpi);
    SetNumber(pixbuf, "y-dpi", p.yDpi);
  }
  SetNumber(pixbuf, "gem-stored-width", p.width);
  SetNumber(pixbuf, "gem-stored-height", p.height);
  SetNumber(pixbuf, "gem-stored-x-dpi", p.xDpi);
  SetNumber(pixbuf, "gem-stored-y-dpi", p.yDpi);
  return pixbuf;
}

GdkPixbuf* Load(FILE* file, GError** error) {
  imgvariant::StdioSource source(file);
  return DecodeToPixbuf(source, nullptr, error);
}

struct Context {
  GdkPixbufModuleSizeFunc sizeFunc = nullptr;
  GdkPixbufModulePreparedFunc preparedFunc = nullptr;
  GdkPixbufModuleUpdatedFunc updatedFunc = nullptr;
  gpointer userData = nullptr;
  ChunkBuffer bytes;
  uint64_t heldBound = UINT64_MAX; // bytes kept at most, once the header is in
  bool headerChecked = false;
  Size asked;                      // what the size function answered; the natural size without one
  bool sizeOnly = false;           // the size function asked for 0: the caller wanted the size only
  Failure failure = Failure::None; // an increment failed; the loader is done
  std::string message;             // empty when even the words could not be had
};

void SetContextError(GError** error, const Context& context) {
  SetError(error, context.failure, context.message);
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
  Context* context = new (std::nothrow) Context;
  if (!context) {
    SetError(error, Failure::NoMemory, "not enough memory to begin reading the image");
    return nullptr;
  }
  context->sizeFunc = sizeFunc;
  context->preparedFunc = preparedFunc;
  context->updatedFunc = updatedFunc;
  context->userData = userData;
  return context;
}

// Moves the message in (allocating nothing), so that it serves when memory
// has run out too.
gboolean FailIncrement(Context* context, Failure failure, std::string message, GError** error) {
  context->failure = failure;
  context->message.swap(message);
  context->bytes.Clear();
  SetContextError(error, *context);
  return FALSE;
}

gboolean LoadIncrement(gpointer data, const guchar* buf, guint size, GError** error) {
  Context* context = static_cast<Context*>(data);
  if (context->failure != Failure::None) {
    SetContextError(error, *context);
    return FALSE;
  }
  if (context->sizeOnly) return TRUE;
  try {
    const uint64_t room = context->heldBound - context->bytes.Size();
    context->bytes.Append(buf, size < room ? size : static_cast<size_t>(room));
    HeaderCheck check;
    if (context->headerChecked || !CheckBufferedHeader(context->bytes, false, &check)) return TRUE;
    context->headerChecked = true;
    if (check.failure != Failure::None)
      return FailIncrement(context, check.failure, check.message, error);
    context->heldBound = std::max<uint64_t>(check.heldBound, context->bytes.Size());
    const Size shown = check.picture.shown;
    int width = static_cast<int>(shown.width), height = static_cast<int>(shown.height);
    if (context->sizeFunc) context->sizeFunc(&width, &height, context->userData);
    // The caller will close the loader soon: hold nothing more.
    if (width <= 0 || height <= 0) {
      context->sizeOnly = true;
      context->bytes.Clear();
      return TRUE;
    }
    context->asked = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    std::string words;
    const Failure tooBig = CheckSize(context->asked, &words);
    if (tooBig != Failure::None) return FailIncrement(context, tooBig, words, error);
    return TRUE;
  } catch (...) {
    // Appending and checking throw only for want of memory.
    return FailIncrement(context, Failure::NoMemory, std::string(), error);
  }
}

gboolean StopLoad(gpointer data, GError** error) {
  std::unique_ptr<Context> context(static_cast<Context*>(data));
  if (context->failure != Failure::None) {
    SetContextError(error, *context);
    return FALSE;
  }
  if (context->sizeOnly) return TRUE;
  ChunkSource source(context->bytes);
  // A file that ended before its header was in has no size asked for yet.
  GdkPixbuf* pixbuf =
      DecodeToPixbuf(source, context->headerChecked ? &context->asked : nullptr, error);
  context->bytes.Clear();
  if (!pixbuf) return FALSE;
  if (context->preparedFunc) context->preparedFunc(pixbuf, nullptr, context->userData);
  if (context->updatedFunc)
    context->updatedFunc(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                         context->userData);
  g_object_unref(pixbuf);
  return TRUE;
}

// The signature, for builds of gdk-pixbuf that sniff by their modules'
// patterns rather than by the MIME database: desktop/gemimg.xml's rule as
// far as byte masks say it. Version 1, 2 or 3; a header length of 8 to
// 1,023 words as a high byte of 0 to 3 and, under 256, a low byte that is
// not 0 (which leaves out TrueType's 00 01 00 00; 1 to 7 get through);
// high bytes of 0 in the planes and pattern-length words (the rule's upper
// bounds of 63 and 15 are not expressible). The header check refuses what
// slips through. Not 100: a few zero bytes are weak evidence.
#define GEM_PATTERNS(version)                                                                      \
  {(char*)"x" version "xxxxxx", (char*)"z znzxzx", 60},                                            \
      {(char*)"x" version "\001xxxxx", (char*)"z  xzxzx", 60},                                     \
      {(char*)"x" version "\002xxxxx", (char*)"z  xzxzx", 60}, {                                   \
    (char*)"x" version "\003xxxxx", (char*)"z  xzxzx", 60                                          \
  }

GdkPixbufModulePattern signature[] = {
    GEM_PATTERNS("\001"), GEM_PATTERNS("\002"), GEM_PATTERNS("\003"), {nullptr, nullptr, 0}};

const gchar* mimeTypes[] = {"image/x-gem", nullptr};
const gchar* extensions[] = {"img", nullptr};

} // namespace

} // namespace gempixbuf

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->load = gempixbuf::Load;
  module->begin_load = gempixbuf::BeginLoad;
  module->stop_load = gempixbuf::StopLoad;
  module->load_increment = gempixbuf::LoadIncrement;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  info->name = const_cast<gchar*>("gem");
  info->signature = gempixbuf::signature;
  info->description = const_cast<gchar*>("GEM IMG image");
  info->mime_types = const_cast<gchar**>(gempixbuf::mimeTypes);
  info->extensions = const_cast<gchar**>(gempixbuf::extensions);
  // No state shared between loads.
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = const_cast<gchar*>("MIT");
}

} // extern "C"
