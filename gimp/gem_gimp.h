// The GIMP 2.10 file plug-in for GEM IMG: what its procedures share.
// Loading and exporting talk to GIMP through libgimp only; the format is the
// codec's (imgcodec/variant_reader.h, imgcodec/variant_writer.h).
#pragma once

#include "export_plan.h"

#include <libgimp/gimp.h>

#include <string>

namespace gemgimp {

// The procedures (documented in docs/gimp.md).
constexpr const char* LoadProcedure = "file-gem-img-load";
constexpr const char* ThumbProcedure = "file-gem-img-load-thumb";
constexpr const char* SaveProcedure = "file-gem-img-save";
constexpr const char* PluginBinary = "file-gem-img";

struct Loaded {
  gint32 image = -1; // -1: failed, error says why
  std::string error;
};

// The whole file as a new image: indexed (its palette), grey (the Windows
// plug-in's 8-bit form) or RGB, its pixel size as the resolution.
Loaded LoadImage(const char* filename, bool interactive);

struct Thumb {
  gint32 image = -1;
  std::string error;
  gint width = 0, height = 0;          // of the file's picture
  GimpImageType type = GIMP_RGB_IMAGE; // the type LoadImage would give
};

// A preview of at most `size` pixels a side, decoded and scaled down row by
// row (RGB).
Thumb LoadThumb(const char* filename, gint size);

struct Exported {
  bool ok = false;
  std::string error;
};

// The drawable into filename, as the choices say. Notes about the choice
// (reductions, flattened transparency) go to the user through g_message.
Exported ExportImage(const char* filename, gint32 image, gint32 drawable,
                     const ExportChoices& choices);

// The export dialog: false when the user cancels.
bool ExportDialog(ExportChoices* choices);

} // namespace gemgimp
