// The gdk-pixbuf loader on arbitrary bytes. Its decoding (everything but
// the GdkPixbuf object) must agree with the host reader: a picture exactly
// when the reader reads the file whole, with the reader's colours. With
// gdk-pixbuf (GEMPIXBUF_HAVE_GDK_PIXBUF) the module's own entry points too:
// load from a FILE* and the incremental path in pieces (of a size taken
// from the input's length), which must give the decoding's picture and
// options or its failure as the matching GError, never a picture with an
// error or an error without one, nor a reference left behind; and the
// size-only convention, which must stop at the header.
//
// Pictures above 32 MB are refused as no memory, by both (a header may
// claim 65,535 x 65,535 pixels).
#include "gem_decode.h"
#include "fuzz_support.h"
#include "imgcodec/variant_reader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef GEMPIXBUF_HAVE_GDK_PIXBUF
#include "pixbuf_module.h"
#endif

namespace {

constexpr size_t PictureLimit = 32u << 20;

class VectorCanvas : public gempixbuf::Canvas {
public:
  uint8_t* Allocate(const gempixbuf::Picture& picture, size_t* stride) override {
    FUZZ_CHECK(!pixels, "allocated twice");
    *stride = 3 * static_cast<size_t>(picture.width);
    const uint64_t rowBytes = (3ull * picture.width + 3) & ~3ull;
    if (rowBytes * picture.height > PictureLimit) return nullptr;
    width = picture.width;
    pixels.reset(new uint8_t[*stride * picture.height]);
    return pixels.get();
  }
  uint32_t width = 0;
  std::unique_ptr<uint8_t[]> pixels;
};

// The host reader's colours of the whole image, or false when it does not
// read it whole.
bool ReaderRgb(const uint8_t* data, size_t size, std::vector<uint8_t>* rgb) {
  imgcodec::MemorySource source(data, size);
  imgcodec::VariantReader reader(source);
  if (!reader.Ok()) return false;
  const imgcodec::Description& d = reader.Desc();
  // An image of no pixels the loader refuses: gdk-pixbuf has no such picture.
  if (d.width == 0 || d.height == 0) return false;
  std::vector<uint8_t> row(reader.RowBytes());
  for (uint32_t y = 0; y < d.height; ++y) {
    if (!reader.ReadRow(row.data())) return false;
    if (!d.indexed) {
      rgb->insert(rgb->end(), row.begin(), row.end());
      continue;
    }
    for (uint8_t index : row) {
      FUZZ_CHECK(index < d.palette.size(), "index %u beyond a palette of %zu", index, d.palette.size());
      const imgcodec::Colour c = d.palette[index];
      rgb->insert(rgb->end(), {c.r, c.g, c.b});
    }
  }
  return true;
}

#ifdef GEMPIXBUF_HAVE_GDK_PIXBUF

const GdkPixbufModule& Module() {
  static GdkPixbufModule module = [] {
    GdkPixbufModule m;
    std::memset(&m, 0, sizeof m);
    fill_vtable(&m);
    gempixbuf::SetPictureLimit(PictureLimit);
    return m;
  }();
  return module;
}

int CodeOf(gempixbuf::Failure failure) {
  switch (failure) {
  case gempixbuf::Failure::NotReadable: return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
  case gempixbuf::Failure::NoMemory: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
  default: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
  }
}

void CheckSame(GdkPixbuf* pixbuf, const gempixbuf::Outcome& want, const VectorCanvas& canvas,
               const char* path) {
  FUZZ_CHECK(G_OBJECT(pixbuf)->ref_count == 1, "%s: %u references", path, G_OBJECT(pixbuf)->ref_count);
  FUZZ_CHECK(gdk_pixbuf_get_width(pixbuf) == static_cast<int>(want.picture.width) &&
                 gdk_pixbuf_get_height(pixbuf) == static_cast<int>(want.picture.height),
             "%s: size", path);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const size_t rowBytes = 3 * static_cast<size_t>(want.picture.width);
  for (uint32_t y = 0; y < want.picture.height; ++y) {
    FUZZ_CHECK(std::memcmp(gdk_pixbuf_read_pixels(pixbuf) + static_cast<size_t>(y) * stride,
                           canvas.pixels.get() + y * rowBytes, rowBytes) == 0,
               "%s: row %u differs", path, y);
  }
  const char* x = gdk_pixbuf_get_option(pixbuf, "x-dpi");
  FUZZ_CHECK(want.picture.xDpi ? x && std::to_string(want.picture.xDpi) == x : !x, "%s: x-dpi", path);
}

void CheckError(const GError* error, const gempixbuf::Outcome& want, const char* path) {
  FUZZ_CHECK(error && error->domain == GDK_PIXBUF_ERROR && error->code == CodeOf(want.failure),
             "%s: error %d, want %d", path, error ? error->code : -1, CodeOf(want.failure));
  FUZZ_CHECK(want.message == error->message, "%s: '%s', want '%s'", path, error->message,
             want.message.c_str());
}

struct Calls {
  int sizes = 0, prepared = 0;
  bool sizeOnly = false;
  GdkPixbuf* pixbuf = nullptr;
};

void SizeFunc(gint* width, gint* height, gpointer data) {
  Calls* calls = static_cast<Calls*>(data);
  ++calls->sizes;
  if (calls->sizeOnly) *width = *height = 0;
}
void PreparedFunc(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
  Calls* calls = static_cast<Calls*>(data);
  FUZZ_CHECK(++calls->prepared == 1, "prepared twice");
  calls->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
}
void UpdatedFunc(GdkPixbuf*, int, int, int, int, gpointer) {}

// Returns the stop's result; increments stop at the first failure.
bool Incremental(const uint8_t* data, size_t size, size_t piece, Calls* calls, GError** error) {
  gpointer context = Module().begin_load(SizeFunc, PreparedFunc, UpdatedFunc, calls, error);
  FUZZ_CHECK(context, "begin_load");
  bool fed = true;
  for (size_t at = 0; at < size && fed; at += piece) {
    const size_t n = piece < size - at ? piece : size - at;
    fed = Module().load_increment(context, data + at, static_cast<guint>(n), error);
    FUZZ_CHECK(fed == (*error == nullptr), "an increment's result and its error disagree");
  }
  const bool stopped = Module().stop_load(context, fed ? error : nullptr);
  FUZZ_CHECK((stopped && fed) == (*error == nullptr), "the stop's result and its error disagree");
  return stopped && fed;
}

void CheckModule(const uint8_t* data, size_t size, const gempixbuf::Outcome& want,
                 const VectorCanvas& canvas) {
  const bool ok = want.failure == gempixbuf::Failure::None;
  if (size > 0) {
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    FUZZ_CHECK(file, "fmemopen");
    GError* error = nullptr;
    GdkPixbuf* pixbuf = Module().load(file, &error);
    std::fclose(file);
    FUZZ_CHECK((pixbuf != nullptr) == ok && (error == nullptr) == ok, "load: picture and error");
    if (ok) {
      CheckSame(pixbuf, want, canvas, "load");
      g_object_unref(pixbuf);
    } else {
      CheckError(error, want, "load");
      g_error_free(error);
    }
  }

  Calls calls;
  GError* error = nullptr;
  const bool stopped = Incremental(data, size, 1 + size % 251, &calls, &error);
  FUZZ_CHECK(stopped == ok, "incremental: %s, want %s", stopped ? "a picture" : error->message,
             ok ? "a picture" : want.message.c_str());
  FUZZ_CHECK(calls.sizes <= 1 && (!ok || calls.sizes == 1), "size told %d times", calls.sizes);
  if (ok) {
    FUZZ_CHECK(calls.prepared == 1, "no picture prepared");
    CheckSame(calls.pixbuf, want, canvas, "incremental");
    g_object_unref(calls.pixbuf);
  } else {
    FUZZ_CHECK(calls.prepared == 0, "a picture prepared for a failure");
    CheckError(error, want, "incremental");
    g_error_free(error);
  }

  Calls sizeOnly;
  sizeOnly.sizeOnly = true;
  error = nullptr;
  const bool sized = Incremental(data, size, 4096, &sizeOnly, &error);
  FUZZ_CHECK(sizeOnly.prepared == 0, "a picture after a size of nothing");
  if (sizeOnly.sizes == 1) FUZZ_CHECK(sized && !error, "a size of nothing, then an error");
  if (error) g_error_free(error);
}

#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VectorCanvas canvas;
  imgcodec::MemorySource source(data, size);
  const gempixbuf::Outcome out = gempixbuf::Decode(source, canvas);
  FUZZ_CHECK((out.failure == gempixbuf::Failure::None) == out.message.empty(), "a message is %s",
             out.message.empty() ? "missing" : "given for a picture");
  FUZZ_CHECK(out.rows <= out.picture.height, "%u rows of %u", out.rows, out.picture.height);

  if (out.failure != gempixbuf::Failure::NoMemory) {
    std::vector<uint8_t> rgb;
    const bool whole = ReaderRgb(data, size, &rgb);
    FUZZ_CHECK(whole == (out.failure == gempixbuf::Failure::None), "the reader %s it whole, the loader: %s",
               whole ? "reads" : "does not read", out.message.c_str());
    if (whole) {
      FUZZ_CHECK(rgb.size() == 3ull * out.picture.width * out.picture.height &&
                     std::memcmp(rgb.data(), canvas.pixels.get(), rgb.size()) == 0,
                 "the colours differ from the reader's");
    }
  }
#ifdef GEMPIXBUF_HAVE_GDK_PIXBUF
  CheckModule(data, size, out, canvas);
#endif
  return 0;
}
