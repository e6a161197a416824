// Exporting a GIMP drawable as GEM IMG: two passes over the layer's buffer,
// a strip at a time: the first counts the colours (so that the form can be
// chosen as gemimg chooses it), the second writes. Indexed layers stay
// indices all the way; grey ones are indices into 256 greys; RGB layers
// and any with transparency (flattened over white) go as colours. The file
// is written beside its final name and renamed when complete, so a failed
// export leaves whatever was there before.
#include "gem_gimp.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace gemgimp {

namespace {

using imgvariant::Colour;

constexpr size_t CountLimit = 257; // one more than an XIMG palette holds

std::string Name(const char* filename) {
  return std::string("'") + gimp_filename_to_utf8(filename) + "'";
}

// The drawable as rows of one kind: indices into `palette` (indexed and
// grey layers without transparency) or R, G, B colours.
class Rows {
public:
  Rows(gint32 image, gint32 drawable) : drawable_(drawable) {
    width_ = static_cast<uint32_t>(gimp_drawable_width(drawable));
    height_ = static_cast<uint32_t>(gimp_drawable_height(drawable));
    alpha_ = gimp_drawable_has_alpha(drawable);
    const GimpImageType type = gimp_drawable_type(drawable);
    const bool isIndexed = type == GIMP_INDEXED_IMAGE || type == GIMP_INDEXEDA_IMAGE;
    const bool isGrey = type == GIMP_GRAY_IMAGE || type == GIMP_GRAYA_IMAGE;
    if (isIndexed) {
      gint n = 0;
      guchar* map = gimp_image_get_colormap(image, &n);
      for (gint i = 0; i < n && i < 256; ++i)
        palette_.push_back({map[3 * i], map[3 * i + 1], map[3 * i + 2]});
      g_free(map);
      palette_.resize(256, Colour{}); // a damaged index reads as black, never past the table
      format_ = gimp_drawable_get_format(drawable); // index (and alpha) bytes
    } else if (isGrey) {
      for (int i = 0; i < 256; ++i) {
        const uint8_t v = static_cast<uint8_t>(i);
        palette_.push_back({v, v, v});
      }
      format_ = babl_format(alpha_ ? "Y'A u8" : "Y' u8");
    } else {
      format_ = babl_format(alpha_ ? "R'G'B'A u8" : "R'G'B' u8");
    }
    indexed_ = !palette_.empty() && !alpha_;
    bytes_ = static_cast<uint32_t>(babl_format_get_bytes_per_pixel(format_));
    strip_ = std::max<uint32_t>(gimp_tile_height(), 1);
    raw_.resize(size_t{bytes_} * width_ * strip_);
    rgb_.resize(indexed_ ? 0 : 3 * size_t{width_} * strip_);
  }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  ~Rows() {
    if (buffer_) g_object_unref(buffer_);
  }

  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  bool Indexed() const { return indexed_; }
  const std::vector<Colour>& Palette() const { return palette_; }
  uint64_t Translucent() const { return translucent_; }
  void Rewind() {
    if (buffer_) g_object_unref(buffer_);
    buffer_ = nullptr;
    y_ = 0;
    translucent_ = 0;
  }

  // The next strip: *rows rows of width bytes (indexed) or 3 x width bytes;
  // null at the end.
  const uint8_t* Next(uint32_t* rows) {
    if (y_ >= height_) return nullptr;
    if (!buffer_) buffer_ = gimp_drawable_get_buffer(drawable_);
    const uint32_t n = std::min(strip_, height_ - y_);
    const GeglRectangle rect = {0, static_cast<gint>(y_), static_cast<gint>(width_),
                                static_cast<gint>(n)};
    gegl_buffer_get(buffer_, &rect, 1.0, format_, raw_.data(), GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_NONE);
    y_ += n;
    *rows = n;
    if (indexed_) return raw_.data();
    const size_t pixels = size_t{width_} * n;
    for (size_t i = 0; i < pixels; ++i) {
      const uint8_t* p = &raw_[bytes_ * i];
      Colour c;
      uint8_t a = 255;
      if (!palette_.empty()) {
        c = palette_[p[0]];
        a = p[1];
      } else if (bytes_ <= 2) {
        c = {p[0], p[0], p[0]};
        a = p[1];
      } else {
        c = {p[0], p[1], p[2]};
        a = p[3];
      }
      if (!alpha_) a = 255;
      if (a != 255) {
        // Over white: c a + 255 (1 - a), rounded.
        ++translucent_;
        c.r = static_cast<uint8_t>((c.r * a + 255 * (255 - a) + 127) / 255);
        c.g = static_cast<uint8_t>((c.g * a + 255 * (255 - a) + 127) / 255);
        c.b = static_cast<uint8_t>((c.b * a + 255 * (255 - a) + 127) / 255);
      }
      uint8_t* out = &rgb_[3 * i];
      out[0] = c.r;
      out[1] = c.g;
      out[2] = c.b;
    }
    return rgb_.data();
  }

private:
  gint32 drawable_;
  uint32_t width_ = 0, height_ = 0;
  bool alpha_ = false, indexed_ = false;
  std::vector<Colour> palette_;
  const Babl* format_ = nullptr;
  uint32_t bytes_ = 1, strip_ = 64, y_ = 0;
  uint64_t translucent_ = 0;
  GeglBuffer* buffer_ = nullptr;
  std::vector<uint8_t> raw_, rgb_;
};

uint32_t Key(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }

// The distinct colours of the picture, up to CountLimit; for indexed rows
// also which indices occur.
std::vector<Colour> CountColours(Rows& rows, std::array<bool, 256>* used) {
  used->fill(false);
  std::vector<Colour> colours;
  std::unordered_set<uint32_t> seen;
  uint32_t n = 0;
  uint32_t last = 0xFFFFFFFF;
  while (const uint8_t* strip = rows.Next(&n)) {
    const size_t pixels = size_t{rows.Width()} * n;
    if (rows.Indexed()) {
      for (size_t i = 0; i < pixels; ++i) (*used)[strip[i]] = true;
      continue;
    }
    if (seen.size() >= CountLimit) continue; // still read: it counts the translucent pixels
    for (size_t i = 0; i < pixels && seen.size() < CountLimit; ++i) {
      const uint32_t key = Key(strip + 3 * i);
      if (key == last) continue;
      last = key;
      if (seen.insert(key).second)
        colours.push_back({strip[3 * i], strip[3 * i + 1], strip[3 * i + 2]});
    }
  }
  if (rows.Indexed()) {
    for (size_t i = 0; i < 256; ++i) {
      const Colour& c = rows.Palette()[i];
      if ((*used)[i] && std::find(colours.begin(), colours.end(), c) == colours.end())
        colours.push_back(c);
    }
  }
  return colours;
}

uint8_t MapColour(const ExportPlan& plan, const std::vector<Colour>& colours, const Colour& c) {
  switch (plan.mapping) {
  case Mapping::Ink: return IsInk(c) ? 1 : 0;
  case Mapping::Nearest: return NearestStandard(c);
  default:
    return plan.indexOf[static_cast<size_t>(std::find(colours.begin(), colours.end(), c) -
                                            colours.begin())];
  }
}

// Writes the rows through the writer as the plan says.
void WriteRows(Rows& rows, const ExportPlan& plan, const std::vector<Colour>& colours,
               imgvariant::VariantWriter& writer) {
  const uint32_t w = rows.Width();
  std::vector<uint8_t> line(plan.mapping == Mapping::Direct ? 3 * size_t{w} : w);
  // Indexed rows: each source index's file index (or colour, for true colour).
  std::array<uint8_t, 256> indexMap{};
  if (rows.Indexed() && plan.mapping != Mapping::Direct) {
    for (size_t i = 0; i < 256; ++i) {
      const Colour& c = rows.Palette()[i];
      const bool known = std::find(colours.begin(), colours.end(), c) != colours.end();
      indexMap[i] = known || plan.mapping != Mapping::Exact ? MapColour(plan, colours, c) : 0;
    }
  }
  uint32_t n = 0;
  while (const uint8_t* strip = rows.Next(&n)) {
    for (uint32_t r = 0; r < n; ++r) {
      if (rows.Indexed()) {
        const uint8_t* src = strip + size_t{w} * r;
        if (plan.mapping == Mapping::Direct) {
          for (uint32_t x = 0; x < w; ++x) {
            const Colour& c = rows.Palette()[src[x]];
            line[3 * x] = c.r;
            line[3 * x + 1] = c.g;
            line[3 * x + 2] = c.b;
          }
          writer.WriteRgbRow(line.data());
        } else {
          for (uint32_t x = 0; x < w; ++x) line[x] = indexMap[src[x]];
          writer.WriteIndexRow(line.data());
        }
        continue;
      }
      const uint8_t* src = strip + 3 * size_t{w} * r;
      if (plan.mapping == Mapping::Direct || plan.mapping == Mapping::Exact) {
        writer.WriteRgbRow(src); // the writer finds each colour in its palette
      } else {
        for (uint32_t x = 0; x < w; ++x) {
          const uint8_t* p = src + 3 * size_t{x};
          line[x] = MapColour(plan, colours, {p[0], p[1], p[2]});
        }
        writer.WriteIndexRow(line.data());
      }
    }
    gimp_progress_update(0.5 + 0.5 * (static_cast<double>(writer.RowsWritten()) / rows.Height()));
  }
  writer.Finish();
}

// A file written in full beside its final name, then renamed over it.
class StagedFile {
public:
  explicit StagedFile(const char* filename)
      : final_(filename), staged_(std::string(filename) + ".XXXXXX") {
    const int fd = g_mkstemp(&staged_[0]);
    if (fd < 0) return;
    // mkstemp makes 0600; an export gets what a new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file_ = fdopen(fd, "wb");
    if (!file_) close(fd);
  }
  ~StagedFile() {
    if (file_) std::fclose(file_);
    if (!done_) g_unlink(staged_.c_str());
  }
  std::FILE* Get() const { return file_; }
  // Closes and renames; false with errno set when that fails.
  bool Commit() {
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0) return false;
    if (g_rename(staged_.c_str(), final_.c_str()) != 0) return false;
    done_ = true;
    return true;
  }

private:
  std::string final_, staged_;
  std::FILE* file_ = nullptr;
  bool done_ = false;
};

} // namespace

Exported ExportImage(const char* filename, gint32 image, gint32 drawable,
                     const ExportChoices& choices) {
  Exported result;
  Rows rows(image, drawable);
  if (rows.Width() > 65535 || rows.Height() > 65535) {
    result.error = "Could not export " + Name(filename) +
                   ": GEM IMG holds at most 65535 x 65535 pixels, not " +
                   std::to_string(rows.Width()) + " x " + std::to_string(rows.Height());
    return result;
  }
  gimp_progress_init((std::string("Exporting ") + Name(filename)).c_str());

  std::array<bool, 256> used{};
  std::vector<Colour> colours;
  if (choices.form != FormChoice::Ximg24) colours = CountColours(rows, &used);
  else {
    // Nothing to count, but the transparency to hear of.
    uint32_t n = 0;
    while (rows.Next(&n)) {
    }
  }
  const uint64_t translucent = rows.Translucent();
  rows.Rewind();
  gimp_progress_update(0.5);
  const ExportPlan plan = PlanExport(colours, choices);

  gdouble xres = 0, yres = 0;
  gimp_image_get_resolution(image, &xres, &yres);
  imgvariant::WriteRequest request;
  request.width = rows.Width();
  request.height = rows.Height();
  request.pixelWidth = PixelSizeFromDpi(xres);
  request.pixelHeight = PixelSizeFromDpi(yres);
  request.form = plan.form;

  StagedFile out(filename);
  if (!out.Get()) {
    result.error = "Could not open " + Name(filename) + " for writing: " + g_strerror(errno);
    return result;
  }
  try {
    imgvariant::VariantWriter writer(request, imgvariant::FileSink(out.Get()));
    WriteRows(rows, plan, colours, writer);
  } catch (const std::exception& e) {
    result.error = "Could not export " + Name(filename) + ": " + e.what();
    return result;
  }
  if (!out.Commit()) {
    result.error = "Could not write " + Name(filename) + ": " + g_strerror(errno);
    return result;
  }
  gimp_progress_update(1.0);

  std::vector<std::string> notes = plan.notes;
  if (translucent) {
    notes.insert(notes.begin(),
                 std::to_string(translucent) + (translucent == 1 ? " pixel was" : " pixels were") +
                     " not opaque: GEM IMG has no transparency, so they were flattened over white");
  }
  if (!notes.empty()) {
    std::string text = "GEM IMG export of " + Name(filename) + ":";
    for (const std::string& note : notes) text += "\n- " + note;
    g_message("%s", text.c_str());
  }
  result.ok = true;
  return result;
}

} // namespace gemgimp
