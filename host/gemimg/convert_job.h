// Converting one file: IMG to PNG or netpbm through the plug-in's reader, or
// PNG/netpbm to IMG through its writer. The output appears only when it is
// complete.
#pragma once

#include "gemimg/plugin_api.h"
#include "gemimg/raster.h"

#include <cstdint>
#include <string>
#include <vector>

enum class ImgType { Auto, BlackWhite, Colour16, EightBit, Rgb, HiColor };
bool ParseImgType(const std::string& text, ImgType* type);

struct ConvertOptions {
  FileFormat to = FileFormat::Unknown; // Unknown: from the output's extension
  ImgType type = ImgType::Auto;
  bool reduce = false;
  int dpi = 0; // 0: the input's own, else 72
  bool force = false;
  int compression = -1; // PNG: -1 gemimg's fast encoder, else zlib's level 0-9
};

struct ConvertResult {
  bool ok = false;
  bool cancelled = false;
  std::string error;              // "FILE: reason", one line
  std::vector<std::string> notes; // warnings for the user, one line each
  int64_t bytesIn = 0;
  int64_t bytesOut = 0;
};

// in and out may be "-" for standard input and output.
ConvertResult ConvertFile(const Plugin& plugin, const std::string& in, const std::string& out,
                          const ConvertOptions& options);

// The format an output gets: options.to, else its extension.
FileFormat OutputFormat(const std::string& out, const ConvertOptions& options);
