// gemimg formats: what the plug-in says about the formats it handles.
#include "gemimg/commands.h"

#include "plugin/format_info.h"

#include <cstdio>

namespace {

// The descriptor comes back as a global memory handle that this function has to free: the failed
// lock frees it before returning, and the normal path after printing.
int RunFormats(CommandContext& context) {
  if (!context.args.operands.empty()) {
    return UsageError("formats", "unexpected argument '" + context.args.operands[0] + "'");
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
  // The precisions 48 and 4 bound how far printf reads, so a name or extension that fills its
  // field without a terminating zero still ends there. GlobalSize gives the size of the allocated
  // block, which can be larger than was asked for.
  std::printf("name: %.48s\nextension: %.4s\nword 0: %u\nlong 80: %d\nsize: %u bytes\n",
              info->formatName, info->formatExtension, info->infoWord0, info->infoLong80,
              static_cast<unsigned>(GlobalSize(handle)));
  // Comes after the last use of info, since the pointer is good only while the block is locked.
  GlobalUnlock(handle);
  GlobalFree(handle);
  return ExitOk;
}

const Command registration(
    {"formats",
     "print the format count and descriptor of the plug-in",
     "formats",
     "Prints the format count and the format descriptor that the plug-in returns: name, "
     "extension, and the two fields a host reads.",
     "nothing but the plug-in's entry points.",
     "the descriptor's fields on standard output.",
     {},
     RunFormats});

} // namespace
