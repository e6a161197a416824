// gemimg formats: what the plug-in says about the formats it handles.
#include "gemimg/commands.h"

#include "plugin/format_info.h"

#include <cstdio>

namespace {

int RunFormats(CommandContext& context) {
  for (const std::string& arg : context.args) {
    if (arg == "--help" || arg == "-h") {
      std::puts("usage: gemimg formats\n\nPrints the format count and the format descriptor that the plug-in returns.");
      return ExitOk;
    }
    std::fprintf(stderr, "gemimg formats: unexpected argument '%s'\n", arg.c_str());
    return ExitUsage;
  }
  const Plugin& plugin = *context.plugin;
  std::printf("formats: %d\n", plugin.getFileFmtNum());
  HGLOBAL handle = plugin.getFormatInfo();
  if (!handle) {
    std::fprintf(stderr, "gemimg: the plug-in gave no format descriptor\n");
    return ExitFailed;
  }
  const auto* info = static_cast<const FormatInfo*>(GlobalLock(handle));
  if (!info) {
    GlobalFree(handle);
    std::fprintf(stderr, "gemimg: cannot lock the format descriptor\n");
    return ExitFailed;
  }
  std::printf("name: %.48s\nextension: %.4s\nword 0: %u\nlong 80: %d\nsize: %u bytes\n",
              info->formatName, info->formatExtension, info->infoWord0, info->infoLong80,
              static_cast<unsigned>(GlobalSize(handle)));
  GlobalUnlock(handle);
  GlobalFree(handle);
  return ExitOk;
}

const Command registration({"formats", "print the format count and descriptor of the plug-in",
                            RunFormats});

} // namespace
