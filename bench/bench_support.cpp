/*
 * Makes, opens and releases the image files that the benchmarks run on. BenchImgFile has the
 * plug-in's writer call GenerateLine for the lines, so no whole image is held here, and remembers
 * the path by kind and size. BenchOpenImg has the plug-in probe such a file and copies fields of
 * its record into a BenchImg, which BenchCloseImg releases. Both attach the plug-in before calling
 * it. BenchWritePnm uses the same row generators but goes round the plug-in.
 */
#include "bench_support.h"

#include "gemimg/native_module.h"
#include "img/img_header.h"
#include "plugin/exports.h"
#include "plugin/file_data.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct DirGuard {
  std::string path;
  DirGuard() {
    // mkdtemp fills in the X's in place, so the pattern has to be a writable array, and the result
    // is copied before the array goes.
    char pattern[] = "/tmp/gemimg-bench.XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made ? made : "/tmp";
  }
  ~DirGuard() {
    // The fallback directory /tmp is shared with other programs, so only a directory made here is
    // removed.
    if (path != "/tmp") {
      // The error_code overload reports a failed removal instead of throwing, which in a
      // destructor would end the program.
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  }
};

struct GeneratorContext {
  Workload kind;
  uint32_t width;
  std::vector<uint8_t> line;
  LinePointer cell = nullptr;
};

intptr_t VX_STDCALL GenerateLine(intptr_t context, int32_t, int32_t lineIndex, int32_t, int32_t,
                                 int32_t, int32_t, int32_t) {
  auto* g = reinterpret_cast<GeneratorContext*>(context);
  BenchHostLine(g->kind, g->width, static_cast<uint32_t>(lineIndex), g->line.data());
  // The writer receives the address of a pointer to the line, so that pointer lives in the context
  // and outlasts this call. The one line buffer is overwritten at each call.
  g->cell = g->line.data();
  return reinterpret_cast<intptr_t>(&g->cell);
}

} // namespace

const std::string& BenchDir() {
  static DirGuard dir;
  return dir.path;
}

void BenchAttachPlugin() { NativeModuleAttach(); }

uint32_t BenchHostLineBytes(Workload kind, uint32_t width) {
  // A width of 1001 takes 1001 bytes in colour, one a pixel, and 126 in black and white.
  return WorkloadIsColour(kind) ? width : (width + 7) / 8;
}

void BenchHostLine(Workload kind, uint32_t width, uint32_t y, uint8_t* line) {
  if (WorkloadIsColour(kind)) {
    WorkloadIndexRow(kind, width, y, line);
    return;
  }
  WorkloadMonoRow(kind, width, y, line);
  // The host's black-and-white lines have 0 = black.
  const uint32_t bytes = (width + 7) / 8;
  // WorkloadMonoRow leaves the padding bits 0, so inverting whole bytes turns them to 1, which is
  // white.
  for (uint32_t i = 0; i < bytes; ++i) line[i] = static_cast<uint8_t>(~line[i]);
}

std::string BenchImgFile(Workload kind, uint32_t width, uint32_t height) {
  static std::map<std::tuple<int, uint32_t, uint32_t>, std::string> made;
  const auto key = std::make_tuple(static_cast<int>(kind), width, height);
  auto found = made.find(key);
  if (found != made.end()) return found->second;

  BenchAttachPlugin();
  const std::string path = BenchDir() + "/" + WorkloadName(kind) + "-" + std::to_string(width) +
                           "x" + std::to_string(height) + ".img";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return {};
  // GHND memory starts zeroed, so the fields not set below are zero when the writer gets the
  // record.
  HGLOBAL record = GlobalAlloc(GHND, FileDataPublicSize);
  auto* data = static_cast<FileData*>(GlobalLock(record));
  const bool colour = WorkloadIsColour(kind);
  data->bitsPerPixel = colour ? 8 : 1;
  data->width = static_cast<int32_t>(width);
  data->height = static_cast<int32_t>(height);
  data->xResolution = data->yResolution = 3000000; // 300 dpi
  data->dataType = colour ? DataTypeIndexed16 : DataTypeBlackWhite;
  GlobalUnlock(record);
  GeneratorContext context{kind, width, std::vector<uint8_t>(BenchHostLineBytes(kind, width) + 8)};
  const int32_t result =
      vxImgFileWrite(fd, record, reinterpret_cast<intptr_t>(&context), GenerateLine);
  GlobalFree(record);
  ::close(fd);
  std::string kept = result == 1 ? path : std::string();
  // A refusal is remembered too, as an empty path, so the writer isn't run again for that key; a
  // failed open returns earlier and is tried again.
  made[key] = kept;
  return kept;
}

bool BenchOpenImg(const std::string& path, BenchImg* img) {
  BenchAttachPlugin();
  *img = BenchImg{};
  img->file = ::open(path.c_str(), O_RDONLY);
  if (img->file < 0) return false;
  struct stat st;
  if (::fstat(img->file, &st) == 0) img->fileBytes = st.st_size;
  const intptr_t handle = vxImgGetFileData(img->file, 0, 0, 0);
  if (handle == 0 || handle == -1) {
    ::close(img->file);
    return false;
  }
  img->record = FieldToHandle<HGLOBAL>(static_cast<uint32_t>(handle));
  auto* data = static_cast<FileData*>(GlobalLock(img->record));
  img->width = static_cast<uint32_t>(data->width);
  img->height = static_cast<uint32_t>(data->height);
  img->planes = data->imgPlanes;
  img->patternLength = data->imgPatternLength;
  img->planeLineBytes = data->imgPlaneLineBytes;
  img->dataOffset = data->imgDataOffset;
  GlobalUnlock(img->record);
  return true;
}

void BenchCloseImg(BenchImg* img) {
  if (img->record) {
    auto* data = static_cast<FileData*>(GlobalLock(img->record));
    // The palette is an object of its own whose handle is stored in the record, so it is deleted
    // before the record is freed.
    if (data && data->palette) DeleteObject(FieldToHandle<HPALETTE>(data->palette));
    if (data) GlobalUnlock(img->record);
    GlobalFree(img->record);
  }
  // The reset that follows leaves no record and no open file, so a second call finds nothing to
  // release.
  if (img->file >= 0) ::close(img->file);
  *img = BenchImg{};
}

int BenchWritePnm(Workload kind, uint32_t width, uint32_t height, std::FILE* out) {
  // The stream keeps using this buffer after the function returns, up to its close at exit, hence
  // static. setvbuf has to come before the first output.
  static std::vector<char> buffer(1 << 20);
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
  const bool colour = WorkloadIsColour(kind);
  if (colour) {
    std::fprintf(out, "P6\n%u %u\n255\n", width, height);
  } else {
    std::fprintf(out, "P4\n%u %u\n", width, height);
  }
  std::vector<uint8_t> row(colour ? width : (width + 7) / 8);
  std::vector<uint8_t> rgb(colour ? 3 * static_cast<size_t>(width) : 0);
  for (uint32_t y = 0; y < height; ++y) {
    if (colour) {
      WorkloadIndexRow(kind, width, y, row.data());
      for (uint32_t x = 0; x < width; ++x) {
        // The mask keeps the index within the 16 standard colours.
        const StandardPaletteEntry& c = StandardPalette[row[x] & 15];
        rgb[3 * x] = c.r;
        rgb[3 * x + 1] = c.g;
        rgb[3 * x + 2] = c.b;
      }
      if (std::fwrite(rgb.data(), 1, rgb.size(), out) != rgb.size()) return 1;
    } else {
      // PBM has 1 = black, as the ink bits do, so this row isn't inverted as BenchHostLine's is.
      WorkloadMonoRow(kind, width, y, row.data());
      if (std::fwrite(row.data(), 1, row.size(), out) != row.size()) return 1;
    }
  }
  // With so large a buffer, a write error may show only at the flush, so its result decides the
  // return value.
  return std::fflush(out) == 0 ? 0 : 1;
}
