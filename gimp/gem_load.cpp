// Opening a GEM IMG file in GIMP: the codec's reader hands over one row at a
// time, and rows go into the layer's buffer a strip (a tile's height) at a
// time, so the plug-in holds a strip and the reader's scan line, whatever
// the height. The preview decodes the same way, scaled down as it goes.
#include "gem_gimp.h"
#include "thumb_scale.h"

#include "imgcodec/variant_reader.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace gemgimp {

namespace {

// Turns GEM IMG files into GIMP images, whole or as previews. Both LoadImage and LoadThumb begin
// with Open, which leaves a reader past its header checks, then draw rows from it in order until
// the height is reached or the reader stops. LoadImage passes them to a layer in strips, while
// LoadThumb feeds a ThumbScaler and builds its image from the result. A failure comes back as text
// in error with image still -1, and LayerType serves both, so a preview reports the type a full
// load gives.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string Name(const char* filename) {
  return std::string("'") + gimp_filename_to_utf8(filename) + "'";
}

// Formats two counts into a fixed buffer. The format must hold exactly two %lu; uint32_t arguments
// widen to match, and text beyond 95 characters is cut off.
std::string Printf(const char* format, unsigned long a, unsigned long b) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// An open file and its reader, header read and checked. Fills error when
// the file cannot be read at all or holds no picture.
struct Opened {
  // Order matters: members are destroyed last to first, so the reader goes before the source it
  // reads from, and the source before the file it was given.
  File file;
  std::unique_ptr<imgvariant::StdioSource> source;
  std::unique_ptr<imgvariant::VariantReader> reader;
};

// On failure, whatever was opened stays in *o and is released when the caller's Opened goes out of
// scope.
bool Open(const char* filename, Opened* o, std::string* error) {
  o->file.reset(g_fopen(filename, "rb"));
  if (!o->file) {
    *error = "Could not open " + Name(filename) + " for reading: " + g_strerror(errno);
    return false;
  }
  o->source = std::make_unique<imgvariant::StdioSource>(o->file.get());
  o->reader = std::make_unique<imgvariant::VariantReader>(*o->source);
  if (!o->reader->Ok()) {
    *error = "Could not open " + Name(filename) + " as a GEM IMG file: " + o->reader->Refusal();
    return false;
  }
  const imgvariant::Description& d = o->reader->Desc();
  // Both callers divide by these sizes later, for progress and for scaling, so a zero side has to
  // end here.
  if (d.width == 0 || d.height == 0) {
    *error = "Could not open " + Name(filename) + ": the image is " +
             Printf("%lu x %lu pixels, there is nothing to show", d.width, d.height);
    return false;
  }
  return true;
}

// Why the rows stopped, in the reader's words.
std::string Stopped(const char* filename, const imgvariant::VariantReader& reader, uint32_t rows) {
  // The count in the message is of rows delivered, so a failure on the very first row reads as 0.
  // An empty reason falls back to a general one.
  const imgvariant::ReadProgress& p = reader.Progress();
  return "Could not open " + Name(filename) + ": " +
         Printf("the image stops after %lu of %lu rows: ", rows, reader.Desc().height) +
         (p.reason.empty() ? std::string("the data ends early") : p.reason);
}

// Grey pictures are indexed too: their bytes are palette indices, told apart only by where the
// palette came from.
bool GreyImage(const imgvariant::Description& d) {
  return d.indexed && d.paletteSource == imgvariant::PaletteSource::GreyLevels;
}

GimpImageType LayerType(const imgvariant::Description& d) {
  return !d.indexed ? GIMP_RGB_IMAGE : GreyImage(d) ? GIMP_GRAY_IMAGE : GIMP_INDEXED_IMAGE;
}

void SetResolution(gint32 image, const imgvariant::Description& d) {
  // A file that gives one pixel side only is taken to have square pixels;
  // one that gives neither keeps GIMP's default.
  const uint16_t w = d.pixelWidth ? d.pixelWidth : d.pixelHeight;
  const uint16_t h = d.pixelHeight ? d.pixelHeight : d.pixelWidth;
  if (w && h) gimp_image_set_resolution(image, DpiFromPixelSize(w), DpiFromPixelSize(h));
}

} // namespace

Loaded LoadImage(const char* filename, bool interactive) {
  Loaded result;
  Opened o;
  if (!Open(filename, &o, &result.error)) return result;
  imgvariant::VariantReader& reader = *o.reader;
  const imgvariant::Description& d = reader.Desc();
  const GimpImageType type = LayerType(d);
  const bool grey = GreyImage(d);

  if (interactive) {
    gimp_progress_init((std::string("Opening ") + Name(filename)).c_str());
  }
  const gint32 image = gimp_image_new(static_cast<gint>(d.width), static_cast<gint>(d.height),
                                      type == GIMP_RGB_IMAGE    ? GIMP_RGB
                                      : type == GIMP_GRAY_IMAGE ? GIMP_GRAY
                                                                : GIMP_INDEXED);
  if (image < 0) {
    result.error = "Could not open " + Name(filename) + ": GIMP made no image of " +
                   Printf("%lu x %lu pixels", d.width, d.height);
    return result;
  }
  // No undo steps are kept while the layer is filled; undo comes back on only once every row is
  // in.
  gimp_image_undo_disable(image);
  gimp_image_set_filename(image, filename);
  SetResolution(image, d);
  // The colour map must be set before the layer's format is fetched below, since libgimp builds an
  // indexed drawable's format from it.
  if (type == GIMP_INDEXED_IMAGE) {
    std::vector<guchar> map;
    for (const imgvariant::Colour& c : d.palette) map.insert(map.end(), {c.r, c.g, c.b});
    // The map is packed as three bytes a colour, but the count passed is of colours: 16 colours
    // make 48 bytes and a count of 16.
    gimp_image_set_colormap(image, map.data(), static_cast<gint>(d.palette.size()));
  }
  const gint32 layer =
      gimp_layer_new(image, "Background", static_cast<gint>(d.width), static_cast<gint>(d.height),
                     type, 100, GIMP_LAYER_MODE_NORMAL);
  gimp_image_insert_layer(image, layer, -1, 0);

  GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
  // Indexed layers take their indices in the drawable's own format.
  const Babl* format = type == GIMP_INDEXED_IMAGE ? gimp_drawable_get_format(layer)
                       : grey                     ? babl_format("Y' u8")
                                                  : babl_format("R'G'B' u8");
  const uint32_t rowBytes = reader.RowBytes();
  const uint32_t strip = std::max<uint32_t>(gimp_tile_height(), 1);
  // Rows are packed without padding, as GEGL_AUTO_ROWSTRIDE expects; this relies on RowBytes()
  // being the width times the pixel size of the format chosen above.
  std::vector<uint8_t> rows(size_t{rowBytes} * strip);
  uint32_t y = 0;
  bool complete = true;
  while (y < d.height) {
    // The last strip may be short: with tiles 64 high, 400 rows go in as six strips of 64 and one
    // of 16.
    const uint32_t n = std::min(strip, d.height - y);
    uint32_t got = 0;
    while (got < n && reader.ReadRow(&rows[size_t{rowBytes} * got])) ++got;
    // Skipped when the reader stops exactly at a strip's start, where there is no row to store.
    if (got) {
      const GeglRectangle rect = {0, static_cast<gint>(y), static_cast<gint>(d.width),
                                  static_cast<gint>(got)};
      gegl_buffer_set(buffer, &rect, 0, format, rows.data(), GEGL_AUTO_ROWSTRIDE);
    }
    y += got;
    // Fewer rows than asked means the reader has stopped; without the break, y would no longer
    // advance and the loop would not end. y now holds the rows delivered, for the message.
    if (got < n) {
      complete = false;
      break;
    }
    if (interactive) gimp_progress_update(static_cast<double>(y) / d.height);
  }
  // Releasing the buffer sends its pending tiles to GIMP, so it comes before the image is returned
  // or deleted.
  g_object_unref(buffer);
  if (!complete) {
    result.error = Stopped(filename, reader, y);
    // A partly filled image is not handed over.
    gimp_image_delete(image);
    return result;
  }
  if (interactive) gimp_progress_update(1.0);
  gimp_image_undo_enable(image);
  result.image = image;
  return result;
}

Thumb LoadThumb(const char* filename, gint size) {
  Thumb result;
  Opened o;
  if (!Open(filename, &o, &result.error)) return result;
  imgvariant::VariantReader& reader = *o.reader;
  const imgvariant::Description& d = reader.Desc();
  // Set before decoding, so the caller has the size and type even when a later step fails.
  result.width = static_cast<gint>(d.width);
  result.height = static_cast<gint>(d.height);
  result.type = LayerType(d);

  const ThumbSize to = FitThumb(d.width, d.height, size > 0 ? static_cast<uint32_t>(size) : 1);
  ThumbScaler scaler(d.width, d.height, to);
  std::vector<uint8_t> row(reader.RowBytes());
  // Needed only to expand indices; RGB rows already have the layout AddRow takes.
  std::vector<uint8_t> rgb(d.indexed ? 3 * size_t{d.width} : 0);
  // All 256 entries exist whatever the palette's size, so an index beyond the palette reads as
  // black.
  uint8_t colours[3 * 256] = {};
  for (size_t i = 0; i < d.palette.size() && i < 256; ++i) {
    colours[3 * i] = d.palette[i].r;
    colours[3 * i + 1] = d.palette[i].g;
    colours[3 * i + 2] = d.palette[i].b;
  }
  while (reader.ReadRow(row.data())) {
    if (d.indexed) {
      for (uint32_t x = 0; x < d.width; ++x)
        std::copy_n(&colours[3 * row[x]], 3, &rgb[3 * size_t{x}]);
      scaler.AddRow(rgb.data());
    } else {
      scaler.AddRow(row.data());
    }
  }
  // ReadRow returns false both at the end and on failure; the count of rows added tells which it
  // was.
  if (scaler.RowsAdded() < d.height) {
    result.error = Stopped(filename, reader, scaler.RowsAdded());
    return result;
  }

  // Made only after decoding succeeds, so a damaged file leaves no image to delete.
  const gint32 image =
      gimp_image_new(static_cast<gint>(to.width), static_cast<gint>(to.height), GIMP_RGB);
  if (image < 0) {
    result.error = "Could not preview " + Name(filename) + ": GIMP made no image";
    return result;
  }
  gimp_image_undo_disable(image);
  const gint32 layer =
      gimp_layer_new(image, "Background", static_cast<gint>(to.width), static_cast<gint>(to.height),
                     GIMP_RGB_IMAGE, 100, GIMP_LAYER_MODE_NORMAL);
  gimp_image_insert_layer(image, layer, -1, 0);
  GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
  const GeglRectangle rect = {0, 0, static_cast<gint>(to.width), static_cast<gint>(to.height)};
  gegl_buffer_set(buffer, &rect, 0, babl_format("R'G'B' u8"), scaler.Pixels().data(),
                  GEGL_AUTO_ROWSTRIDE);
  g_object_unref(buffer);
  result.image = image;
  return result;
}

} // namespace gemgimp
