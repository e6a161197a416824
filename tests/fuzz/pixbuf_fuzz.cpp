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
// Both sizes the shipped loader makes, with its own limit: the natural
// size (square pixels; a picture above the loader's limit refused as no
// memory) and a small size asked for, taken from the input's last bytes
// (1 to 64 a side), which the loader makes whatever the file claims. The
// host reader's pixels are the oracle of both where the stored picture
// has at most OracleArea pixels (the oracle holds it whole).
#include "fuzz_support.h"
#include "gem_decode.h"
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

constexpr uint64_t OracleArea = 4u << 20;

class VectorCanvas : public gempixbuf::Canvas {
public:
  uint8_t* Allocate(const gempixbuf::Size& size, size_t* stride) override {
    FUZZ_CHECK(!pixels, "allocated twice");
    FUZZ_CHECK(gempixbuf::CheckSize(size, &words) == gempixbuf::Failure::None,
               "%u x %u allocated beyond the limit", size.width, size.height);
    *stride = 3 * static_cast<size_t>(size.width);
    width = size.width;
    pixels.reset(new uint8_t[*stride * size.height]);
    return pixels.get();
  }
  uint32_t width = 0;
  std::unique_ptr<uint8_t[]> pixels;
  std::string words;
};

// An axis of `to` output pixels over `stored` ones: output i averages the
// stored [lo, hi) (shrinking, shared out with floors), or takes the one
// under its centre (growing).
void SpanOf(uint64_t i, uint64_t stored, uint64_t to, uint64_t* lo, uint64_t* hi) {
  if (to >= stored) {
    *lo = (2 * i + 1) * stored / (2 * to);
    *hi = *lo + 1;
  } else {
    *lo = i * stored / to;
    *hi = (i + 1) * stored / to;
  }
}

// The picture of `rgb` (stored w x h) at width x height, pixel by pixel.
std::vector<uint8_t> Resized(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h,
                             uint32_t width, uint32_t height) {
  std::vector<uint8_t> out;
  for (uint32_t oy = 0; oy < height; ++oy) {
    uint64_t y0, y1;
    SpanOf(oy, h, height, &y0, &y1);
    for (uint32_t ox = 0; ox < width; ++ox) {
      uint64_t x0, x1;
      SpanOf(ox, w, width, &x0, &x1);
      for (int c = 0; c < 3; ++c) {
        uint64_t sum = 0;
        for (uint64_t y = y0; y < y1; ++y)
          for (uint64_t x = x0; x < x1; ++x) sum += rgb[3 * (y * w + x) + c];
        const uint64_t n = (y1 - y0) * (x1 - x0);
        out.push_back(static_cast<uint8_t>((sum + n / 2) / n));
      }
    }
  }
  return out;
}

// The host reader's colours of the whole image, or false when it does not
// read it whole.
bool ReaderRgb(const uint8_t* data, size_t size, std::vector<uint8_t>* rgb) {
  imgvariant::MemorySource source(data, size);
  imgvariant::VariantReader reader(source);
  if (!reader.Ok()) return false;
  const imgvariant::Description& d = reader.Desc();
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
      FUZZ_CHECK(index < d.palette.size(), "index %u beyond a palette of %zu", index,
                 d.palette.size());
      const imgvariant::Colour c = d.palette[index];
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
  FUZZ_CHECK(G_OBJECT(pixbuf)->ref_count == 1, "%s: %u references", path,
             G_OBJECT(pixbuf)->ref_count);
  FUZZ_CHECK(gdk_pixbuf_get_width(pixbuf) == static_cast<int>(want.size.width) &&
                 gdk_pixbuf_get_height(pixbuf) == static_cast<int>(want.size.height),
             "%s: size", path);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const size_t rowBytes = 3 * static_cast<size_t>(want.size.width);
  for (uint32_t y = 0; y < want.size.height; ++y) {
    FUZZ_CHECK(std::memcmp(gdk_pixbuf_read_pixels(pixbuf) + static_cast<size_t>(y) * stride,
                           canvas.pixels.get() + y * rowBytes, rowBytes) == 0,
               "%s: row %u differs", path, y);
  }
  const char* x = gdk_pixbuf_get_option(pixbuf, "gem-stored-x-dpi");
  FUZZ_CHECK(want.picture.xDpi ? x && std::to_string(want.picture.xDpi) == x : !x, "%s: x-dpi",
             path);
  const char* w = gdk_pixbuf_get_option(pixbuf, "gem-stored-width");
  FUZZ_CHECK(w && std::to_string(want.picture.width) == w, "%s: the stored width", path);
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
  const gempixbuf::Size* asked = nullptr; // the size to answer; null: the one told
  GdkPixbuf* pixbuf = nullptr;
};

void SizeFunc(gint* width, gint* height, gpointer data) {
  Calls* calls = static_cast<Calls*>(data);
  ++calls->sizes;
  if (calls->sizeOnly) *width = *height = 0;
  if (calls->asked) {
    *width = static_cast<gint>(calls->asked->width);
    *height = static_cast<gint>(calls->asked->height);
  }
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

// The incremental path in pieces against the decode at the same size.
// Past the bytes the image's data can take the loader keeps nothing, so a
// file longer than that (no-op records the reader skips) may end early
// there: then only a failure's words may differ.
void CheckIncremental(const uint8_t* data, size_t size, const gempixbuf::Size* asked,
                      const gempixbuf::Outcome& want, const VectorCanvas& canvas, bool mayEndEarly,
                      const char* path) {
  const bool ok = want.failure == gempixbuf::Failure::None;
  Calls calls;
  calls.asked = asked;
  GError* error = nullptr;
  const bool stopped = Incremental(data, size, 1 + size % 251, &calls, &error);
  FUZZ_CHECK(calls.sizes <= 1 && (!ok || calls.sizes == 1), "%s: size told %d times", path,
             calls.sizes);
  FUZZ_CHECK(stopped == (calls.prepared == 1), "%s: a picture and the result disagree", path);
  if (mayEndEarly && !ok) {
    if (stopped) g_object_unref(calls.pixbuf);
    if (error) g_error_free(error);
    return;
  }
  FUZZ_CHECK(stopped == ok || (mayEndEarly && !stopped), "%s: %s, want %s", path,
             stopped ? "a picture" : error->message, ok ? "a picture" : want.message.c_str());
  if (stopped) {
    CheckSame(calls.pixbuf, want, canvas, path);
    g_object_unref(calls.pixbuf);
  } else if (!mayEndEarly) {
    CheckError(error, want, path);
  }
  if (error) g_error_free(error);
}

void CheckModule(const uint8_t* data, size_t size, const gempixbuf::Outcome& want,
                 const VectorCanvas& canvas, const gempixbuf::Size& asked,
                 const gempixbuf::Outcome& small, const VectorCanvas& smallCanvas) {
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

  const gempixbuf::HeaderCheck check = gempixbuf::CheckHeader(data, size, true);
  const bool mayEndEarly = check.failure == gempixbuf::Failure::None && size > check.heldBound;
  CheckIncremental(data, size, nullptr, want, canvas, mayEndEarly, "incremental");
  CheckIncremental(data, size, &asked, small, smallCanvas, mayEndEarly, "incremental at a size");

  Calls sizeOnly;
  sizeOnly.sizeOnly = true;
  GError* error = nullptr;
  const bool sized = Incremental(data, size, 4096, &sizeOnly, &error);
  FUZZ_CHECK(sizeOnly.prepared == 0, "a picture after a size of nothing");
  if (sizeOnly.sizes == 1) FUZZ_CHECK(sized && !error, "a size of nothing, then an error");
  if (error) g_error_free(error);
}

#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The natural size, with the loader's limit.
  VectorCanvas canvas;
  imgvariant::MemorySource source(data, size);
  const gempixbuf::Outcome out = gempixbuf::Decode(source, canvas);
  FUZZ_CHECK((out.failure == gempixbuf::Failure::None) == out.message.empty(), "a message is %s",
             out.message.empty() ? "missing" : "given for a picture");
  FUZZ_CHECK(out.rows <= out.size.height, "%u rows of %u", out.rows, out.size.height);
  if (out.failure == gempixbuf::Failure::NoMemory) {
    std::string words;
    FUZZ_CHECK(gempixbuf::CheckSize(out.picture.shown, &words) != gempixbuf::Failure::None,
               "no memory within the limit: %s", out.message.c_str());
  }

  // A small size asked for: made whatever the picture's size.
  const gempixbuf::Size asked = {1u + (size > 0 ? data[size - 1] % 64 : 0),
                                 1u + (size > 1 ? data[size - 2] % 64 : 0)};
  VectorCanvas smallCanvas;
  source.Rewind();
  const gempixbuf::Outcome small = gempixbuf::Decode(source, smallCanvas, &asked);
  FUZZ_CHECK(small.failure != gempixbuf::Failure::NoMemory, "no memory for %u x %u: %s",
             asked.width, asked.height, small.message.c_str());
  FUZZ_CHECK(small.failure == out.failure || out.failure == gempixbuf::Failure::NoMemory,
             "at a size: '%s', whole: '%s'", small.message.c_str(), out.message.c_str());

  const uint64_t area = uint64_t{out.picture.width} * out.picture.height;
  if (out.picture.width && area <= OracleArea) {
    std::vector<uint8_t> rgb;
    const bool whole = ReaderRgb(data, size, &rgb);
    FUZZ_CHECK(whole == (small.failure == gempixbuf::Failure::None),
               "the reader %s it whole, the loader: %s", whole ? "reads" : "does not read",
               small.message.c_str());
    if (whole) {
      const uint32_t w = out.picture.width, h = out.picture.height;
      const std::vector<uint8_t> want = Resized(rgb, w, h, asked.width, asked.height);
      FUZZ_CHECK(std::memcmp(want.data(), smallCanvas.pixels.get(), want.size()) == 0,
                 "the pixels at %u x %u differ from the reader's averaged", asked.width,
                 asked.height);
      if (out.failure == gempixbuf::Failure::None) {
        const std::vector<uint8_t> shown = Resized(rgb, w, h, out.size.width, out.size.height);
        FUZZ_CHECK(std::memcmp(shown.data(), canvas.pixels.get(), shown.size()) == 0,
                   "the pixels at the natural size differ from the reader's");
      }
    }
  }
#ifdef GEMPIXBUF_HAVE_GDK_PIXBUF
  CheckModule(data, size, out, canvas, asked, small, smallCanvas);
#endif
  return 0;
}
