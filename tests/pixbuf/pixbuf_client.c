/* A small client of gdk-pixbuf, as an image viewer is one: it knows nothing
 * of GEM files and reads them only through whatever loader gdk-pixbuf
 * finds (with GDK_PIXBUF_MODULE_FILE and XDG_DATA_DIRS set by the test).
 *
 *   pixbuf_client load FILE OUT.ppm
 *     gdk_pixbuf_new_from_file, and the same file again fed to a
 *     GdkPixbufLoader in pieces of PIXBUF_CHUNK bytes (default 997); both
 *     must give the same picture and options, or the same error. Prints
 *     "ok WIDTH HEIGHT X-DPI Y-DPI STORED-WIDTH STORED-HEIGHT" ("-" for an
 *     option that is not set; the last two are the loader's
 *     gem-stored-width and gem-stored-height) and writes the pixels as a
 *     binary PPM, or prints "error DOMAIN CODE: MESSAGE" and exits 1.
 *     Exit 3: the two ways differ.
 *
 *   pixbuf_client at FILE WIDTH HEIGHT OUT.ppm
 *     gdk_pixbuf_new_from_file_at_scale (aspect not kept), as a viewer
 *     asks for a size: prints "ok WIDTH HEIGHT PEAK-KB" (the process's
 *     peak resident memory, from getrusage) and writes the PPM (not for an
 *     OUT of "-"), or the error as load does.
 *
 *   pixbuf_client info FILE
 *     gdk_pixbuf_get_file_info: prints "FORMAT WIDTH HEIGHT", or exits 1.
 *
 *   pixbuf_client scale IN.ppm WIDTH HEIGHT OUT.ppm
 *     gdk_pixbuf_scale_simple with GDK_INTERP_BILINEAR, as GdkPixbufLoader
 *     scales to the size a size-prepared handler asks for.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <sys/resource.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* code_name(const GError* error) {
  if (error->domain != GDK_PIXBUF_ERROR) return "OTHER";
  switch (error->code) {
  case GDK_PIXBUF_ERROR_CORRUPT_IMAGE: return "CORRUPT_IMAGE";
  case GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY: return "INSUFFICIENT_MEMORY";
  case GDK_PIXBUF_ERROR_BAD_OPTION: return "BAD_OPTION";
  case GDK_PIXBUF_ERROR_UNKNOWN_TYPE: return "UNKNOWN_TYPE";
  case GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION: return "UNSUPPORTED_OPERATION";
  case GDK_PIXBUF_ERROR_FAILED: return "FAILED";
  case GDK_PIXBUF_ERROR_INCOMPLETE_ANIMATION: return "INCOMPLETE_ANIMATION";
  }
  return "UNKNOWN_CODE";
}

static int write_ppm(GdkPixbuf* pixbuf, const char* path) {
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  FILE* out;
  int x, y;
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels != 3) {
    fprintf(stderr, "pixbuf_client: %s: %d channels of %d bits, not R, G, B\n", path, channels,
            gdk_pixbuf_get_bits_per_sample(pixbuf));
    return 0;
  }
  out = fopen(path, "wb");
  if (!out) {
    perror(path);
    return 0;
  }
  fprintf(out, "P6\n%d %d\n255\n", width, height);
  for (y = 0; y < height; ++y)
    for (x = 0; x < width; ++x) fwrite(pixels + (size_t)y * stride + 3 * (size_t)x, 1, 3, out);
  return fclose(out) == 0;
}

static GdkPixbuf* read_ppm(const char* path) {
  FILE* in = fopen(path, "rb");
  int width, height, maxval;
  GdkPixbuf* pixbuf;
  int y;
  if (!in) {
    perror(path);
    return NULL;
  }
  if (fscanf(in, "P6 %d %d %d", &width, &height, &maxval) != 3 || maxval != 255 ||
      fgetc(in) == EOF || width <= 0 || height <= 0) {
    fprintf(stderr, "pixbuf_client: %s: not a P6 PPM of maxval 255\n", path);
    fclose(in);
    return NULL;
  }
  pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  for (y = 0; pixbuf && y < height; ++y) {
    guchar* row = gdk_pixbuf_get_pixels(pixbuf) + (size_t)y * gdk_pixbuf_get_rowstride(pixbuf);
    if (fread(row, 3, (size_t)width, in) != (size_t)width) {
      fprintf(stderr, "pixbuf_client: %s: short\n", path);
      g_clear_object(&pixbuf);
    }
  }
  fclose(in);
  return pixbuf;
}

static GdkPixbuf* load_in_pieces(const char* path, gsize chunk, GError** error) {
  gchar* bytes = NULL;
  gsize size = 0, at;
  GdkPixbufLoader* loader;
  GdkPixbuf* pixbuf = NULL;
  if (!g_file_get_contents(path, &bytes, &size, error)) return NULL;
  loader = gdk_pixbuf_loader_new();
  for (at = 0; at < size; at += chunk) {
    if (!gdk_pixbuf_loader_write(loader, (const guchar*)bytes + at, MIN(chunk, size - at), error))
      break;
  }
  /* After a failed write the loader is closed already. */
  if (at >= size && gdk_pixbuf_loader_close(loader, error)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  g_free(bytes);
  return pixbuf;
}

static int same_option(GdkPixbuf* a, GdkPixbuf* b, const char* key) {
  return g_strcmp0(gdk_pixbuf_get_option(a, key), gdk_pixbuf_get_option(b, key)) == 0;
}

static int same_picture(GdkPixbuf* a, GdkPixbuf* b) {
  const int width = gdk_pixbuf_get_width(a), height = gdk_pixbuf_get_height(a);
  int y;
  if (width != gdk_pixbuf_get_width(b) || height != gdk_pixbuf_get_height(b) ||
      gdk_pixbuf_get_n_channels(a) != gdk_pixbuf_get_n_channels(b))
    return 0;
  for (y = 0; y < height; ++y) {
    const size_t bytes = (size_t)width * gdk_pixbuf_get_n_channels(a);
    if (memcmp(gdk_pixbuf_read_pixels(a) + (size_t)y * gdk_pixbuf_get_rowstride(a),
               gdk_pixbuf_read_pixels(b) + (size_t)y * gdk_pixbuf_get_rowstride(b), bytes) != 0)
      return 0;
  }
  return same_option(a, b, "x-dpi") && same_option(a, b, "y-dpi") &&
         same_option(a, b, "gem-stored-width") && same_option(a, b, "gem-stored-height");
}

static int load(const char* path, const char* out) {
  GError *error = NULL, *piece_error = NULL;
  const char* chunk_text = getenv("PIXBUF_CHUNK");
  const gsize chunk = chunk_text && atoi(chunk_text) > 0 ? (gsize)atoi(chunk_text) : 997;
  GdkPixbuf* whole = gdk_pixbuf_new_from_file(path, &error);
  GdkPixbuf* pieces = load_in_pieces(path, chunk, &piece_error);
  int status = 0;
  if (whole) {
    const char *x = gdk_pixbuf_get_option(whole, "x-dpi"),
               *y = gdk_pixbuf_get_option(whole, "y-dpi");
    const char* sw = gdk_pixbuf_get_option(whole, "gem-stored-width");
    const char* sh = gdk_pixbuf_get_option(whole, "gem-stored-height");
    printf("ok %d %d %s %s %s %s\n", gdk_pixbuf_get_width(whole), gdk_pixbuf_get_height(whole),
           x ? x : "-", y ? y : "-", sw ? sw : "-", sh ? sh : "-");
    if (!write_ppm(whole, out)) status = 1;
    if (!pieces || !same_picture(whole, pieces)) {
      fprintf(stderr, "pixbuf_client: %s: read in pieces of %u bytes, %s\n", path, (unsigned)chunk,
              pieces ? "the picture differs" : piece_error->message);
      status = 3;
    }
  } else {
    printf("error %s %s: %s\n", g_quark_to_string(error->domain), code_name(error), error->message);
    status = 1;
    if (pieces || piece_error->domain != error->domain || piece_error->code != error->code) {
      fprintf(stderr, "pixbuf_client: %s: read in pieces: %s\n", path,
              pieces ? "a picture" : piece_error->message);
      status = 3;
    }
  }
  g_clear_error(&error);
  g_clear_error(&piece_error);
  g_clear_object(&whole);
  g_clear_object(&pieces);
  return status;
}

static int at_size(const char* path, int width, int height, const char* out) {
  GError* error = NULL;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(path, width, height, FALSE, &error);
  struct rusage usage;
  int ok;
  if (!pixbuf) {
    printf("error %s %s: %s\n", g_quark_to_string(error->domain), code_name(error), error->message);
    g_error_free(error);
    return 1;
  }
  getrusage(RUSAGE_SELF, &usage);
  printf("ok %d %d %ld\n", gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
         usage.ru_maxrss);
  ok = strcmp(out, "-") == 0 || write_ppm(pixbuf, out);
  g_object_unref(pixbuf);
  return ok ? 0 : 1;
}

static int scale(const char* in, int width, int height, const char* out) {
  GdkPixbuf *source = read_ppm(in), *scaled;
  int ok;
  if (!source) return 1;
  scaled = gdk_pixbuf_scale_simple(source, width, height, GDK_INTERP_BILINEAR);
  ok = scaled && write_ppm(scaled, out);
  g_object_unref(source);
  g_clear_object(&scaled);
  return ok ? 0 : 1;
}

static int info(const char* path) {
  int width = 0, height = 0;
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path, &width, &height);
  gchar* name;
  if (!format) return 1;
  name = gdk_pixbuf_format_get_name(format);
  printf("%s %d %d\n", name, width, height);
  g_free(name);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "load") == 0) return load(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "info") == 0) return info(argv[2]);
  if (argc == 6 && strcmp(argv[1], "at") == 0)
    return at_size(argv[2], atoi(argv[3]), atoi(argv[4]), argv[5]);
  if (argc == 6 && strcmp(argv[1], "scale") == 0)
    return scale(argv[2], atoi(argv[3]), atoi(argv[4]), argv[5]);
  fprintf(stderr, "usage: pixbuf_client load FILE OUT.ppm\n"
                  "       pixbuf_client info FILE\n"
                  "       pixbuf_client at FILE WIDTH HEIGHT OUT.ppm\n"
                  "       pixbuf_client scale IN.ppm WIDTH HEIGHT OUT.ppm\n");
  return 2;
}
