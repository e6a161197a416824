// Every block the plug-in allocates, in order, with its flags and size, as
// the stand-in's allocation log sees them: the reader's read buffer and its
// plane and line buffers (planes x L x 2 + 16), the writer's palette block
// (80 bytes) and its three work buffers (2 x L + 16, L the host line length),
// the written record grown to 753 bytes, the probe's record and LOGPALETTE
// block, the format descriptor and the dialog parameter block.
#include "img_read_support.h"

#include <cstring>
#include <functional>

namespace {

// The writing host: every line is `line`, handed over through one cell.
struct WriteHost {
  Bytes line;
  LinePointer cell = nullptr;
};

intptr_t VX_STDCALL ServeLine(intptr_t context, int32_t, int32_t, int32_t, int32_t, int32_t,
                              int32_t, int32_t) {
  auto* host = reinterpret_cast<WriteHost*>(context);
  host->cell = host->line.data();
  return reinterpret_cast<intptr_t>(&host->cell);
}

struct Block {
  standin::Call call;
  UINT flags;
  SIZE_T bytes;
  bool operator==(const Block& other) const {
    return call == other.call && flags == other.flags && bytes == other.bytes;
  }
};

std::ostream& operator<<(std::ostream& out, const Block& b) {
  return out << standin::CallName(b.call) << "(flags " << b.flags << ", " << b.bytes << " bytes)";
}

Block Moveable(SIZE_T bytes) { return {standin::Call::GlobalAlloc, GHND, bytes}; }
Block Grown(SIZE_T bytes) { return {standin::Call::GlobalReAlloc, GMEM_MOVEABLE, bytes}; }

constexpr SIZE_T ReadBuffer = 8208;
constexpr SIZE_T PaletteBlock = 80;
constexpr SIZE_T RecordBytes = 753;

// planes x L x 2 + 16, for the reader's plane and line buffers.
SIZE_T LineBuffer(SIZE_T planes, SIZE_T planeLineBytes) { return planes * planeLineBytes * 2 + 16; }
// 2 x L + 16, for the writer's work buffers.
SIZE_T WorkBuffer(SIZE_T hostLineLength) { return 2 * hostLineLength + 16; }

class BufferSizes : public PluginTest {
protected:
  TempDir dir_;

  // The blocks `call` allocates, the log running only around it.
  std::vector<Block> Logged(const std::function<void()>& call) {
    standin::StartAllocationLog();
    call();
    standin::StopAllocationLog();
    std::vector<Block> blocks;
    for (const standin::AllocationRecord& r : standin::AllocationLog()) {
      EXPECT_TRUE(r.granted) << "an allocation failed";
      blocks.push_back({r.call, r.flags, r.bytes});
    }
    return blocks;
  }

  // Probes a file and reads it whole.
  std::vector<Block> Read(const Bytes& file) {
    const std::string path = dir_.Write("r.img", file);
    HFILE handle = OpenForRead(path);
    const auto record = static_cast<HGLOBAL>(vxImgGetFileData(handle, 0, 0, 0));
    EXPECT_TRUE(record != 0);
    LineLog log;
    log.lineBytes = HostLineBytes(Snapshot(record).imgDataType, Snapshot(record).width);
    int32_t result = 0;
    std::vector<Block> blocks = Logged([&] {
      result = vxImgFileRead(handle, 0, record, reinterpret_cast<intptr_t>(&log), CollectLine, 0);
    });
    EXPECT_GT(result, 0);
    CloseFile(handle);
    DiscardRecord(record);
    return blocks;
  }

  // Writes a 3-line image of width 10 of the data type at bitsPerPixel.
  std::vector<Block> Write(int32_t dataType, int32_t bitsPerPixel) {
    WriteHost host{Bytes(static_cast<size_t>(bitsPerPixel) * 2, 0x11)};
    HGLOBAL record = GlobalAlloc(GHND, FileDataPublicSize);
    auto* data = static_cast<FileData*>(GlobalLock(record));
    data->dataType = dataType;
    data->bitsPerPixel = bitsPerPixel;
    data->width = 10;
    data->height = 3;
    data->xResolution = data->yResolution = 720000;
    GlobalUnlock(record);
    HFILE file = OpenForWrite(dir_.Path("w.img"));
    int32_t result = 0;
    std::vector<Block> blocks = Logged([&] {
      result = vxImgFileWrite(file, record, reinterpret_cast<intptr_t>(&host), ServeLine);
    });
    EXPECT_EQ(result, 1);
    CloseFile(file);
    GlobalFree(record);
    return blocks;
  }

  std::vector<Block> Probe(const Bytes& file) {
    HFILE handle = OpenForRead(dir_.Write("p.img", file));
    intptr_t record = 0;
    std::vector<Block> blocks = Logged([&] { record = vxImgGetFileData(handle, 0, 0, 0); });
    EXPECT_GT(record, 0);
    CloseFile(handle);
    DiscardRecord(static_cast<HGLOBAL>(record));
    return blocks;
  }
};

// Width 10: L = 2 bytes a plane line; the 16-colour buffers hold 4 planes.
TEST_F(BufferSizes, TheReaderAllocatesItsThreeBuffers) {
  const Bytes blackWhite = ImgFile8(1, 1, 10, 2, {0x82, 0x82});
  EXPECT_EQ(Read(blackWhite), (std::vector<Block>{Moveable(ReadBuffer), Moveable(LineBuffer(1, 2)),
                                                  Moveable(LineBuffer(1, 2))}));
  const Bytes sixteen = ImgFile({1, 9, 4, 1, 85, 85, 10, 1, 1}, {0x82, 0x82, 0x82, 0x82});
  EXPECT_EQ(Read(sixteen), (std::vector<Block>{Moveable(ReadBuffer), Moveable(LineBuffer(4, 2)),
                                               Moveable(LineBuffer(4, 2))}));
  // 1,000 pixels: L = 125.
  EXPECT_EQ(Read(Concat({ImgFile8(1, 1, 1000, 1), BitString(Bytes(125, 0x5A))})),
            (std::vector<Block>{Moveable(ReadBuffer), Moveable(LineBuffer(1, 125)),
                                Moveable(LineBuffer(1, 125))}));
}

// The palette block first (the mapping runs for every data type), then the
// three work buffers of L = bitsPerPixel x (width + 7) / 8 bytes, then the
// record grown behind the host's handle.
TEST_F(BufferSizes, TheWriterAllocatesItsPaletteBlockAndWorkBuffers) {
  struct Case {
    const char* name;
    int32_t dataType;
    int32_t bitsPerPixel;
  };
  const Case cases[] = {{"black and white", DataTypeBlackWhite, 1},
                        {"16 colours", DataTypeIndexed16, 8},
                        {"8-bit", DataType8Bit, 8},
                        {"hi-colour", DataTypeHiColor, 16},
                        {"RGB", DataTypeRgb24, 24}};
  for (const Case& c : cases) {
    const SIZE_T work = WorkBuffer(static_cast<SIZE_T>(c.bitsPerPixel) * 2);
    EXPECT_EQ(Write(c.dataType, c.bitsPerPixel),
              (std::vector<Block>{Moveable(PaletteBlock), Moveable(work), Moveable(work),
                                  Moveable(work), Grown(RecordBytes)}))
        << c.name;
  }
}

TEST_F(BufferSizes, TheProbeAllocatesTheRecordAndTheLogicalPalette) {
  EXPECT_EQ(Probe(ImgFile8(1, 1, 10, 1, {0x82, 0x82})),
            (std::vector<Block>{Moveable(RecordBytes)}));
  // A LOGPALETTE of 16 entries: 4 bytes of head and 16 of 4 bytes, sized as
  // the record and one entry more.
  EXPECT_EQ(Probe(ImgFile8(4, 1, 10, 1, {0x82, 0x82})),
            (std::vector<Block>{Moveable(RecordBytes), Moveable(72)}));
}

TEST_F(BufferSizes, TheDescriptorAndTheDialogBlock) {
  HGLOBAL info = 0;
  EXPECT_EQ(Logged([&] { info = vxImgGetFormatInfo(); }), (std::vector<Block>{Moveable(112)}));
  FreeOwned(info);
  // The dialog parameter block is fixed, not moveable, and zero-filled.
  standin::ClearDialogActions();
  EXPECT_EQ(Logged([] { EXPECT_EQ(vxImgShowDlgFormatInfo(0, 0, 0), 1); }),
            (std::vector<Block>{{standin::Call::GlobalAlloc, GMEM_ZEROINIT, 24}}));
}

} // namespace
