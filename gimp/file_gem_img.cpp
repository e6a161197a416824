// The plug-in's procedures as GIMP 2.10 sees them: their registration
// (names, parameters, the img extension, the header-word magic, the MIME
// type) and the dispatch of each call. Parameters are documented in
// docs/gimp.md.
#include "gem_gimp.h"

#include <libgimp/gimpui.h>

#include <exception>
#include <string>

namespace {

using namespace gemgimp;

// GimpParamDef has non-const string fields, hence the casts. Only the pointers are stored, so the
// strings must outlive the definition; Query passes literals.
GimpParamDef Param(GimpPDBArgType type, const char* name, const char* description) {
  return {type, const_cast<gchar*>(name), const_cast<gchar*>(description)};
}

// GIMP's magic rule syntax, triples of offset, type and value: a test whose
// offset holds '&' must hold together with the next one, and the chains
// stand side by side. This one is desktop/gemimg.xml's rule on the header
// words: version 1 to 3, a header length of 8 to 1023 words, at most 63
// planes and a pattern length of at most 15 (the upper bounds in one mask
// of the long at byte 4).
constexpr const char* Magic = "4&,long&0xffc0fff0,0,"
                              "0&,short,>0,"
                              "0&,short,<4,"
                              "2&,short,>7,"
                              "2,short,<1024";

constexpr const char* Author = "GEM IMG plug-in developers";
constexpr const char* Copyright = "MIT License, 2026 the GEM IMG plug-in developers";
constexpr const char* Date = "2026";

// GIMP calls this to learn what the plug-in offers. Each procedure is installed before the
// handlers that refer to it by name, and the argument order set here is the order in which Run
// indexes param.
void Query() {
  const GimpParamDef loadArgs[] = {
      Param(GIMP_PDB_INT32, "run-mode",
            "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"),
      Param(GIMP_PDB_STRING, "filename", "The name of the file to load"),
      Param(GIMP_PDB_STRING, "raw-filename", "The name entered"),
  };
  // The status is not declared here: it goes ahead of the declared values, so the image is
  // Values[1] in Run.
  const GimpParamDef loadReturn[] = {Param(GIMP_PDB_IMAGE, "image", "Output image")};
  gimp_install_procedure(LoadProcedure, "Loads GEM IMG bitmaps",
                         "Opens every GEM IMG variant: black and white as an indexed image of two "
                         "colours, files with a "
                         "palette (bit planes, XIMG, Atari ST palettes) as indexed images of that "
                         "palette, the 8-bit form "
                         "of the Windows plug-in as grey, true and high colour as RGB. The pixel "
                         "size becomes the image's "
                         "resolution. A damaged file fails with where its reading stopped and why.",
                         Author, Copyright, Date, "GEM IMG image", nullptr, GIMP_PLUGIN,
                         G_N_ELEMENTS(loadArgs), G_N_ELEMENTS(loadReturn), loadArgs, loadReturn);
  gimp_register_file_handler_mime(LoadProcedure, "image/x-gem");
  // The empty string is the list of name prefixes. Magic lets GIMP recognise a file by its first
  // words as well as by its extension.
  gimp_register_magic_load_handler(LoadProcedure, "img", "", Magic);

  const GimpParamDef thumbArgs[] = {
      Param(GIMP_PDB_STRING, "filename", "The name of the file to preview"),
      Param(GIMP_PDB_INT32, "thumb-size", "The preview's longest side in pixels"),
  };
  // Run fills Values[1] to Values[5] in this order, so a change here needs the same change there.
  const GimpParamDef thumbReturn[] = {
      Param(GIMP_PDB_IMAGE, "image", "The preview, RGB"),
      Param(GIMP_PDB_INT32, "image-width", "The width of the file's picture"),
      Param(GIMP_PDB_INT32, "image-height", "The height of the file's picture"),
      Param(GIMP_PDB_INT32, "image-type", "The type of the image file-gem-img-load makes"),
      Param(GIMP_PDB_INT32, "num-layers", "The layers it makes (1)"),
  };
  gimp_install_procedure(ThumbProcedure, "Loads a preview of a GEM IMG bitmap",
                         "Decodes the file row by row, each row scaled down as it comes, so that a "
                         "preview of a large file needs little memory.",
                         Author, Copyright, Date, nullptr, nullptr, GIMP_PLUGIN,
                         G_N_ELEMENTS(thumbArgs), G_N_ELEMENTS(thumbReturn), thumbArgs,
                         thumbReturn);
  // Ties the preview to the load procedure, so both must be installed by now.
  gimp_register_thumbnail_loader(LoadProcedure, ThumbProcedure);

  const GimpParamDef saveArgs[] = {
      Param(GIMP_PDB_INT32, "run-mode",
            "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"),
      Param(GIMP_PDB_IMAGE, "image", "Input image"),
      Param(GIMP_PDB_DRAWABLE, "drawable", "Drawable to export"),
      Param(GIMP_PDB_STRING, "filename", "The name of the file to export to"),
      Param(GIMP_PDB_STRING, "raw-filename", "The name entered"),
      Param(GIMP_PDB_INT32, "form",
            "The form { automatic (0), black and white (1), standard 16 colours (2), XIMG with its "
            "own "
            "palette (3), XIMG 24 planes (4) }"),
      Param(
          GIMP_PDB_INT32, "header-length",
          "Header words of the standard forms { default (0) = 8, 8: read by every program, 9: the "
          "Windows plug-in's own }"),
  };
  // The star in each image type takes in the variant with alpha. The export returns nothing beyond
  // its status, hence the 0 and the null.
  gimp_install_procedure(SaveProcedure, "Exports GEM IMG bitmaps",
                         "Writes the drawable as GEM IMG. Automatic: black and white or the "
                         "standard 16 colours when the "
                         "picture's colours are among theirs, else XIMG with its own palette (up "
                         "to 256 colours) or XIMG "
                         "true colour. Transparent pixels are flattened over white. The resolution "
                         "becomes the pixel size.",
                         Author, Copyright, Date, "GEM IMG image", "RGB*, GRAY*, INDEXED*",
                         GIMP_PLUGIN, G_N_ELEMENTS(saveArgs), 0, saveArgs, nullptr);
  gimp_register_file_handler_mime(SaveProcedure, "image/x-gem");
  gimp_register_save_handler(SaveProcedure, "img", "");
}

// Static because GIMP reads the array after the run function has returned. Six slots fit the
// longest answer, the preview's status and five values; a procedure that returns more needs a
// larger array.
GimpParam Values[6];

// 33,554,432 bytes, or 32 MiB. It is a guint64 because g_object_set takes its values as variable
// arguments and the property is read as 64 bits wide.
constexpr guint64 PluginTileCacheBytes = 32u << 20;

// Sets the count, the array and both slots anew, so it can be called at any point, even after Run
// has begun to fill in another answer.
void Fail(gint* nreturn, GimpParam** values, GimpPDBStatusType status, const std::string& error) {
  static std::string kept; // lives until the next call, as GIMP reads it after run returns
  kept = error;
  Values[0].type = GIMP_PDB_STATUS;
  Values[0].data.d_status = status;
  Values[1].type = GIMP_PDB_STRING;
  Values[1].data.d_string = const_cast<gchar*>(kept.c_str());
  *nreturn = 2;
  *values = Values;
}

// Starts from a bare success status; each branch then raises the count for the values it adds, or
// replaces the answer through Fail. A branch that sets nothing reports success.
void Run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn,
         GimpParam** values) {
  *nreturn = 1;
  *values = Values;
  Values[0].type = GIMP_PDB_STATUS;
  Values[0].data.d_status = GIMP_PDB_SUCCESS;
  // Must come before gegl_config and before any image work, which goes through GEGL.
  gegl_init(nullptr, nullptr);
  // libgimp gives the plug-in GIMP's own tile cache size (half the memory
  // by default), and every tile the plug-in writes or reads would stay in
  // it: a small one sends the strips on to GIMP as they are done, so the
  // plug-in holds little more than a strip whatever the picture's size.
  g_object_set(gegl_config(), "tile-cache-size", static_cast<guint64>(PluginTileCacheBytes),
               nullptr);
  const std::string procedure = name;

  if (procedure == LoadProcedure) {
    // The count is checked before param is indexed. The third argument, the name as entered, is
    // required but not used.
    if (nparams < 3)
      return Fail(nreturn, values, GIMP_PDB_CALLING_ERROR, "file-gem-img-load takes 3 arguments");
    // A run with the last values counts as interactive too.
    const bool interactive = param[0].data.d_int32 != GIMP_RUN_NONINTERACTIVE;
    const Loaded loaded = LoadImage(param[1].data.d_string, interactive);
    // A negative image id marks failure, and the reason then comes along in error.
    if (loaded.image < 0) return Fail(nreturn, values, GIMP_PDB_EXECUTION_ERROR, loaded.error);
    *nreturn = 2;
    Values[1].type = GIMP_PDB_IMAGE;
    Values[1].data.d_image = loaded.image;
    return;
  }

  if (procedure == ThumbProcedure) {
    if (nparams < 2)
      return Fail(nreturn, values, GIMP_PDB_CALLING_ERROR,
                  "file-gem-img-load-thumb takes 2 arguments");
    // This procedure has no run mode, so the filename is argument 0 here and not 1.
    const Thumb thumb = LoadThumb(param[0].data.d_string, param[1].data.d_int32);
    if (thumb.image < 0) return Fail(nreturn, values, GIMP_PDB_EXECUTION_ERROR, thumb.error);
    *nreturn = 6;
    Values[1].type = GIMP_PDB_IMAGE;
    Values[1].data.d_image = thumb.image;
    Values[2].type = GIMP_PDB_INT32;
    Values[2].data.d_int32 = thumb.width;
    Values[3].type = GIMP_PDB_INT32;
    Values[3].data.d_int32 = thumb.height;
    Values[4].type = GIMP_PDB_INT32;
    Values[4].data.d_int32 = thumb.type;
    Values[5].type = GIMP_PDB_INT32;
    Values[5].data.d_int32 = 1;
    return;
  }

  if (procedure == SaveProcedure) {
    if (nparams < 5)
      return Fail(nreturn, values, GIMP_PDB_CALLING_ERROR,
                  "file-gem-img-save takes 5 or 7 arguments");
    const GimpRunMode mode = static_cast<GimpRunMode>(param[0].data.d_int32);
    // Copies, because gimp_export_image may put the ids of a temporary image and its drawable in
    // their place.
    gint32 image = param[1].data.d_image;
    gint32 drawable = param[2].data.d_drawable;
    const char* filename = param[3].data.d_string;

    // Starts as Automatic with header length 0, which holds wherever nothing below replaces it.
    ExportChoices choices;
    if (mode == GIMP_RUN_NONINTERACTIVE) {
      // Five arguments (as gimp-file-save passes them): the defaults.
      if (nparams >= 7) {
        // Checked as integers before the cast to FormChoice. With six arguments neither is read
        // and the defaults stand.
        const std::string wrong = CheckChoices(param[5].data.d_int32, param[6].data.d_int32);
        if (!wrong.empty())
          return Fail(nreturn, values, GIMP_PDB_CALLING_ERROR, "file-gem-img-save: " + wrong);
        choices.form = static_cast<FormChoice>(param[5].data.d_int32);
        choices.headerWords = param[6].data.d_int32;
      }
    } else {
      // The last choices, when they are of this plug-in's size: gimp_get_data
      // copies whatever was stored.
      if (gimp_get_data_size(SaveProcedure) == static_cast<gint>(sizeof choices))
        gimp_get_data(SaveProcedure, &choices);
      // The right size does not prove the values are in range. One bad field resets both.
      if (!CheckChoices(static_cast<int32_t>(choices.form), choices.headerWords).empty())
        choices = {};
    }

    // The id of the temporary copy, or -1 when there is none. Each exit after the copy is made
    // deletes it, while the caller's own image must never be deleted.
    gint32 exported = -1;
    if (mode != GIMP_RUN_NONINTERACTIVE) {
      // Needed before any dialog, and gimp_export_image may show one, also in a run with the last
      // values.
      gimp_ui_init(PluginBinary, FALSE);
      // Several layers are not among the listed abilities, so GIMP offers to convert such an image
      // first. Alpha is listed and reaches ExportImage as it is.
      const GimpExportReturn how =
          gimp_export_image(&image, &drawable, "GEM IMG",
                            static_cast<GimpExportCapabilities>(
                                GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY |
                                GIMP_EXPORT_CAN_HANDLE_INDEXED | GIMP_EXPORT_CAN_HANDLE_ALPHA));
      if (how == GIMP_EXPORT_CANCEL) {
        // The count is still 1, so the status alone goes back. No copy has been noted, so there is
        // none to delete.
        Values[0].data.d_status = GIMP_PDB_CANCEL;
        return;
      }
      if (how == GIMP_EXPORT_EXPORT) exported = image;
    }
    // Only a fully interactive run asks; one with the last values goes on with the choices fetched
    // above.
    if (mode == GIMP_RUN_INTERACTIVE && !ExportDialog(&choices)) {
      if (exported >= 0) gimp_image_delete(exported);
      Values[0].data.d_status = GIMP_PDB_CANCEL;
      return;
    }
    const Exported done = ExportImage(filename, image, drawable, choices);
    // Before the result is looked at, so that the copy goes after a failed export too.
    if (exported >= 0) gimp_image_delete(exported);
    if (!done.ok) return Fail(nreturn, values, GIMP_PDB_EXECUTION_ERROR, done.error);
    // Kept only after a successful export, for the gimp_get_data above in a later call. The struct
    // is stored as raw bytes, so its fields must stay plain values without pointers.
    if (mode == GIMP_RUN_INTERACTIVE) gimp_set_data(SaveProcedure, &choices, sizeof choices);
    return;
  }
  // No procedure matched the name: the answer is the status alone.
  Values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
}

// GIMP is given this function and not Run. An exception may leave a half-filled answer behind, and
// Fail replaces it with two values, the status and the message.
void RunGuarded(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn,
                GimpParam** values) {
  // Nothing thrown may cross into libgimp's C.
  try {
    Run(name, nparams, param, nreturn, values);
  } catch (const std::exception& e) {
    Fail(nreturn, values, GIMP_PDB_EXECUTION_ERROR, std::string(name) + ": " + e.what());
  } catch (...) {
    Fail(nreturn, values, GIMP_PDB_EXECUTION_ERROR, std::string(name) + " failed");
  }
}

} // namespace

// The order is init, quit, query, run; the plug-in needs neither of the first two.
const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, RunGuarded};

// The libgimp macro that supplies the program's entry point and passes on PLUG_IN_INFO, which must
// therefore keep that name and be defined above.
MAIN()
