// PNG on Windows, through the system's imaging component (WIC), so that
// gemimg.exe needs no library of its own and writes what Windows programs
// open. It reads and writes the pixels the native build (libpng) does:
//
// Writing: 1-bit black and white, a 4-bit palette image for 16 colours (8-bit
// palette for larger palettes), 8-bit grey and 24-bit RGB, with pHYs from the
// pixel size. WIC chooses its own compression; --compression changes nothing
// here.
//
// Reading: 1-bit grey without transparency stays 1-bit; everything else comes
// out as 8-bit grey or RGB, as the native reader gives it: palettes expanded,
// lower grey depths scaled to 8 bits, 16-bit samples cut to their high byte,
// and transparency (an alpha channel or tRNS) as an alpha sample a pixel,
// which the host composites over the background as it does natively.
// Whether the image is grey or colour, whether it has a tRNS chunk and its
// pHYs come from the file's own chunks (read before WIC opens it): WIC hands
// grey images with alpha over as BGRA, and does not say whether the
// resolution it reports was in the file.
//
// The file is checked as libpng checks it natively, so that both builds
// accept and refuse the same files and take the same facts from them: a
// critical chunk with a bad CRC fails the file ("IDAT: CRC error"), an
// ancillary one is dropped, as is an invalid tRNS or pHYs or a repeated one
// (the first counts), an unknown critical chunk fails it, and nothing after
// the image data is read. WIC decodes the chunks that pass, followed by an
// IEND of ours. (One difference is left: libpng stops at the IDAT in which
// the compressed data ends and never sees a bad CRC in an IDAT after it;
// here every IDAT of the run is checked.)
#include "gemimg/raster.h"

#include <wincodec.h>
#include <windows.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The image factory, made once; COM is started on the first use.
IWICImagingFactory* Factory() {
  static IWICImagingFactory* factory = [] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory* made = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&made)))) {
      made = nullptr;
    }
    return made;
  }();
  return factory;
}

[[noreturn]] void Fail(Side side, const char* what, HRESULT hr) {
  char text[160];
  std::snprintf(text, sizeof text, "PNG: %s (WIC error 0x%08lX)", what,
                static_cast<unsigned long>(hr));
  throw ImageError(side, text);
}

void CheckIn(HRESULT hr, const char* what) {
  if (FAILED(hr)) Fail(Side::Input, what, hr);
}

void CheckOut(HRESULT hr, const char* what) {
  if (FAILED(hr)) Fail(Side::Output, what, hr);
}

template <class T> struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

uint32_t BigEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// What the chunks before the image data say.
struct PngFacts {
  uint32_t width = 0, height = 0;
  int depth = 0, colourType = 0;
  bool interlaced = false;
  bool transparency = false;
  double dpiX = 0, dpiY = 0;
  uint64_t idatBytes = 0;
};

// CRC-32 of PNG chunks (the zlib polynomial, reflected).
uint32_t ChunkCrc(const uint8_t* p, size_t n) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Checks the file's chunks as libpng does (see the head of this file),
// keeping in file only what libpng would use, and returns what they say.
PngFacts CheckChunks(std::vector<uint8_t>& file) {
  PngFacts facts;
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) {
    throw InputError("PNG: not a PNG file, or its header is damaged");
  }
  std::vector<uint8_t> kept(file.begin(), file.begin() + 8);
  bool haveHeader = false, havePalette = false, haveTransparency = false, havePhys = false,
       inData = false;
  bool cut = false;
  uint32_t paletteEntries = 0;
  size_t at = 8;
  while (file.size() - at >= 8) {
    const uint8_t* chunk = file.data() + at;
    const uint32_t length = BigEndian32(chunk);
    const std::string type(reinterpret_cast<const char*>(chunk + 4), 4);
    const bool isData = type == "IDAT";
    if (inData && !isData) break; // past the image data: libpng reads no further
    // A chunk cut short is handed on as it is, for WIC to fail on as libpng
    // fails on it. Sizes in 64 bits, so a length near 4 GiB cannot wrap.
    if (static_cast<uint64_t>(length) + 12 > file.size() - at) {
      kept.insert(kept.end(), file.begin() + static_cast<long>(at), file.end());
      cut = true;
      break;
    }
    const uint8_t* body = chunk + 8;
    const size_t whole = static_cast<size_t>(length) + 12;
    const bool critical = (type[0] & 0x20) == 0;
    at += whole;
    if (ChunkCrc(chunk + 4, length + 4) != BigEndian32(body + length)) {
      if (critical) throw InputError("PNG: " + type + ": CRC error");
      continue;
    }
    bool keep = true;
    if (type == "IHDR") {
      if (length == 13) {
        facts.width = BigEndian32(body);
        facts.height = BigEndian32(body + 4);
        facts.depth = body[8];
        facts.colourType = body[9];
        facts.interlaced = body[12] != 0;
        haveHeader = true;
      }
    } else if (type == "PLTE") {
      havePalette = true;
      paletteEntries = length / 3;
    } else if (isData) {
      inData = true;
      facts.idatBytes += length;
    } else if (type == "IEND") {
      break;
    } else if (critical) {
      throw InputError("PNG: " + type + ": unhandled critical chunk");
    } else if (type == "tRNS") {
      // libpng's rules: a grey or RGB sample's worth, or up to one opacity
      // an entry of a palette that came first; none with an alpha channel.
      const bool valid =
          !haveTransparency &&
          ((facts.colourType == 0 && length == 2) || (facts.colourType == 2 && length == 6) ||
           (facts.colourType == 3 && havePalette && length >= 1 && length <= paletteEntries));
      keep = valid;
      haveTransparency = haveTransparency || valid;
    } else if (type == "pHYs") {
      keep = !havePhys && length == 9;
      if (keep) {
        havePhys = true;
        if (body[8] == 1) {
          facts.dpiX = imgcodec::DpiFromPixelsPerMetre(BigEndian32(body));
          facts.dpiY = imgcodec::DpiFromPixelsPerMetre(BigEndian32(body + 4));
        }
      }
    }
    if (keep) kept.insert(kept.end(), chunk, chunk + whole);
  }
  if (inData && !cut) {
    // WIC sees an end where libpng stops reading.
    static const uint8_t end[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    kept.insert(kept.end(), end, end + sizeof end);
  }
  facts.transparency = haveTransparency;
  if (!haveHeader) throw InputError("PNG: not a PNG file, or its header is damaged");
  if (facts.width == 0 || facts.height == 0 || facts.width > 65535 || facts.height > 65535) {
    throw InputError("PNG: the image is empty or wider or higher than 65,535 pixels");
  }
  file.swap(kept);
  return facts;
}

// The whole stream: WIC decodes from memory, since the input may be a pipe
// or an already open file with no name to give it.
std::vector<uint8_t> ReadAll(std::FILE* in) {
  std::vector<uint8_t> bytes;
  uint8_t block[1 << 16];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, in)) > 0)
    bytes.insert(bytes.end(), block, block + got);
  if (std::ferror(in)) throw InputError("PNG: cannot read the file");
  if (bytes.size() > 0xFFFFFFFFu) throw InputError("PNG: the file is larger than 4 GB");
  return bytes;
}

// How a row of a WIC pixel format becomes one of ours.
enum class Source {
  BlackWhite,
  Gray2,
  Gray4,
  Gray8,
  Gray16,
  Indexed1,
  Indexed2,
  Indexed4,
  Indexed8,
  Bgr24,
  Rgb24,
  Bgra32,
  Rgba32,
  Rgb48,
  Rgba64,
  Converted
};

struct FormatRow {
  const GUID* format;
  Source source;
  uint32_t bits;
};

const FormatRow Formats[] = {
    {&GUID_WICPixelFormatBlackWhite, Source::BlackWhite, 1},
    {&GUID_WICPixelFormat2bppGray, Source::Gray2, 2},
    {&GUID_WICPixelFormat4bppGray, Source::Gray4, 4},
    {&GUID_WICPixelFormat8bppGray, Source::Gray8, 8},
    {&GUID_WICPixelFormat16bppGray, Source::Gray16, 16},
    {&GUID_WICPixelFormat1bppIndexed, Source::Indexed1, 1},
    {&GUID_WICPixelFormat2bppIndexed, Source::Indexed2, 2},
    {&GUID_WICPixelFormat4bppIndexed, Source::Indexed4, 4},
    {&GUID_WICPixelFormat8bppIndexed, Source::Indexed8, 8},
    {&GUID_WICPixelFormat24bppBGR, Source::Bgr24, 24},
    {&GUID_WICPixelFormat24bppRGB, Source::Rgb24, 24},
    {&GUID_WICPixelFormat32bppBGRA, Source::Bgra32, 32},
    {&GUID_WICPixelFormat32bppBGR, Source::Bgra32, 32},
    {&GUID_WICPixelFormat32bppRGBA, Source::Rgba32, 32},
    {&GUID_WICPixelFormat48bppRGB, Source::Rgb48, 48},
    {&GUID_WICPixelFormat64bppRGBA, Source::Rgba64, 64},
};

class WicPngReader : public ImageReader {
public:
  explicit WicPngReader(std::FILE* in) : file_(ReadAll(in)) {
    const PngFacts facts = CheckChunks(file_);
    // Before WIC sets aside the rows of a picture the data cannot hold.
    const std::string refusal = PngDataRefusal(facts.width, facts.height, facts.depth,
                                               facts.colourType, facts.interlaced, facts.idatBytes);
    if (!refusal.empty()) throw InputError(refusal);
    IWICImagingFactory* factory = Factory();
    if (!factory) throw InputError("PNG: the system's imaging component (WIC) is not available");
    CheckIn(factory->CreateStream(&stream_), "cannot read the file");
    CheckIn(stream_->InitializeFromMemory(file_.data(), static_cast<DWORD>(file_.size())),
            "cannot read the file");
    CheckIn(factory->CreateDecoderFromStream(stream_.p, nullptr, WICDecodeMetadataCacheOnDemand,
                                             &decoder_),
            "cannot read the file");
    CheckIn(decoder_->GetFrame(0, &frame_), "cannot read the image");
    UINT width = 0, height = 0;
    CheckIn(frame_->GetSize(&width, &height), "cannot read the image");
    if (width != facts.width || height != facts.height)
      throw InputError("PNG: the image is damaged");
    info_.width = width;
    info_.height = height;
    info_.dpiX = facts.dpiX;
    info_.dpiY = facts.dpiY;
    if (facts.colourType == 0 && facts.depth == 1 && !facts.transparency) {
      info_.kind = PixelKind::Bits1;
    } else {
      info_.kind = (facts.colourType & 2) ? PixelKind::Rgb24 : PixelKind::Gray8;
    }

    WICPixelFormatGUID format{};
    CheckIn(frame_->GetPixelFormat(&format), "cannot read the image");
    source_ = Source::Converted;
    uint32_t bits = 24;
    for (const FormatRow& row : Formats) {
      if (IsEqualGUID(format, *row.format)) {
        source_ = row.source;
        bits = row.bits;
      }
    }
    if (info_.kind == PixelKind::Bits1 && source_ != Source::BlackWhite)
      source_ = Source::Converted;
    // Transparency (an alpha channel or tRNS) reaches the rows as an alpha
    // sample a pixel, as the native reader gives it; a decoded format that
    // carries none is converted to one that does.
    info_.alpha = info_.kind != PixelKind::Bits1 && (facts.transparency || (facts.colourType & 4));
    const bool carriesAlpha = source_ == Source::Bgra32 || source_ == Source::Rgba32 ||
                              source_ == Source::Rgba64 ||
                              (source_ >= Source::Indexed1 && source_ <= Source::Indexed8);
    if (info_.alpha && !carriesAlpha) source_ = Source::Converted;
    if (source_ == Source::Converted) {
      // A format outside the table: WIC converts it to what the row needs.
      const GUID& target = info_.alpha                      ? GUID_WICPixelFormat32bppBGRA
                           : info_.kind == PixelKind::Bits1 ? GUID_WICPixelFormatBlackWhite
                           : info_.kind == PixelKind::Gray8 ? GUID_WICPixelFormat8bppGray
                                                            : GUID_WICPixelFormat24bppBGR;
      CheckIn(factory->CreateFormatConverter(&converter_), "cannot convert the image");
      CheckIn(converter_->Initialize(frame_.p, target, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom),
              "cannot convert the image");
      source_ = info_.alpha                      ? Source::Bgra32
                : info_.kind == PixelKind::Bits1 ? Source::BlackWhite
                : info_.kind == PixelKind::Gray8 ? Source::Gray8
                                                 : Source::Bgr24;
      bits = info_.alpha                      ? 32
             : info_.kind == PixelKind::Bits1 ? 1
             : info_.kind == PixelKind::Gray8 ? 8
                                              : 24;
    }
    if (source_ >= Source::Indexed1 && source_ <= Source::Indexed8) {
      ComPtr<IWICPalette> palette;
      CheckIn(factory->CreatePalette(&palette), "cannot read the palette");
      CheckIn(frame_->CopyPalette(palette.p), "cannot read the palette");
      UINT count = 0;
      WICColor colours[256] = {};
      CheckIn(palette->GetColors(256, colours, &count), "cannot read the palette");
      for (UINT i = 0; i < 256; ++i) {
        const WICColor c = i < count ? colours[i] : 0;
        palette_[i] = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                       static_cast<uint8_t>(c)};
        paletteAlpha_[i] = static_cast<uint8_t>(c >> 24);
      }
    }
    stride_ = (static_cast<size_t>(width) * bits + 7) / 8;
    raw_.resize(stride_);
  }

  void ReadRow(uint8_t* row) override {
    WICRect rect{0, static_cast<INT>(next_), static_cast<INT>(info_.width), 1};
    IWICBitmapSource* from = converter_.p ? static_cast<IWICBitmapSource*>(converter_.p)
                                          : static_cast<IWICBitmapSource*>(frame_.p);
    CheckIn(from->CopyPixels(&rect, static_cast<UINT>(stride_), static_cast<UINT>(stride_),
                             raw_.data()),
            "cannot read the image data");
    ++next_;
    const uint8_t* s = raw_.data();
    const uint32_t w = info_.width;
    // A pixel's levels, then its opacity when the rows carry one (as the
    // native reader gives them: grey or RGB, then alpha).
    const bool alpha = info_.alpha;
    const uint32_t step = (info_.kind == PixelKind::Rgb24 ? 3 : 1) + (alpha ? 1 : 0);
    auto put = [&](uint32_t x, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
      uint8_t* p = row + static_cast<size_t>(x) * step;
      if (info_.kind == PixelKind::Rgb24) {
        p[0] = r;
        p[1] = g;
        p[2] = b;
        if (alpha) p[3] = a;
      } else {
        p[0] = g; // grey images have r = g = b
        if (alpha) p[1] = a;
      }
    };
    auto packed = [&](uint32_t x, uint32_t bits) -> uint32_t {
      const uint32_t bit = x * bits;
      return (s[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    };
    switch (source_) {
    case Source::BlackWhite:
      if (info_.kind == PixelKind::Bits1) {
        std::memcpy(row, s, stride_);
        // The bits past the width are made white, as natively.
        if (w % 8) row[stride_ - 1] |= static_cast<uint8_t>(0xFF >> (w % 8));
      } else {
        for (uint32_t x = 0; x < w; ++x) {
          uint8_t v = packed(x, 1) ? 255 : 0;
          put(x, v, v, v);
        }
      }
      break;
    case Source::Gray2:
    case Source::Gray4: {
      const uint32_t bits = source_ == Source::Gray2 ? 2 : 4;
      const uint32_t scale = 255 / ((1u << bits) - 1);
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t v = static_cast<uint8_t>(packed(x, bits) * scale);
        put(x, v, v, v);
      }
      break;
    }
    case Source::Gray8:
      for (uint32_t x = 0; x < w; ++x) put(x, s[x], s[x], s[x]);
      break;
    case Source::Gray16: // little-endian samples: the high byte second
      for (uint32_t x = 0; x < w; ++x) put(x, s[2 * x + 1], s[2 * x + 1], s[2 * x + 1]);
      break;
    case Source::Indexed1:
    case Source::Indexed2:
    case Source::Indexed4:
    case Source::Indexed8: {
      const uint32_t bits = source_ == Source::Indexed1   ? 1
                            : source_ == Source::Indexed2 ? 2
                            : source_ == Source::Indexed4 ? 4
                                                          : 8;
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t i = packed(x, bits);
        const Rgb& c = palette_[i];
        put(x, c.r, c.g, c.b, paletteAlpha_[i]);
      }
      break;
    }
    case Source::Bgr24:
      for (uint32_t x = 0; x < w; ++x) put(x, s[3 * x + 2], s[3 * x + 1], s[3 * x]);
      break;
    case Source::Rgb24:
      for (uint32_t x = 0; x < w; ++x) put(x, s[3 * x], s[3 * x + 1], s[3 * x + 2]);
      break;
    case Source::Bgra32:
      for (uint32_t x = 0; x < w; ++x) put(x, s[4 * x + 2], s[4 * x + 1], s[4 * x], s[4 * x + 3]);
      break;
    case Source::Rgba32:
      for (uint32_t x = 0; x < w; ++x) put(x, s[4 * x], s[4 * x + 1], s[4 * x + 2], s[4 * x + 3]);
      break;
    case Source::Rgb48:
      for (uint32_t x = 0; x < w; ++x) put(x, s[6 * x + 1], s[6 * x + 3], s[6 * x + 5]);
      break;
    case Source::Rgba64:
      for (uint32_t x = 0; x < w; ++x)
        put(x, s[8 * x + 1], s[8 * x + 3], s[8 * x + 5], s[8 * x + 7]);
      break;
    case Source::Converted: break;
    }
  }

private:
  std::vector<uint8_t> file_; // what stream_ reads: freed after the decoder lets go
  ComPtr<IWICStream> stream_;
  ComPtr<IWICBitmapDecoder> decoder_;
  ComPtr<IWICBitmapFrameDecode> frame_;
  ComPtr<IWICFormatConverter> converter_;
  Source source_ = Source::Converted;
  Rgb palette_[256];
  uint8_t paletteAlpha_[256] = {};
  size_t stride_ = 0;
  std::vector<uint8_t> raw_;
  uint32_t next_ = 0;
};

// The encoder writes into the caller's stdio stream through this IStream.
class FileStream final : public IStream {
public:
  explicit FileStream(std::FILE* file) : file_(file) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISequentialStream) ||
        IsEqualIID(iid, IID_IStream)) {
      *out = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The stream lives on the writer; the last release does not free it.
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }

  HRESULT STDMETHODCALLTYPE Read(void* data, ULONG size, ULONG* done) override {
    size_t n = std::fread(data, 1, size, file_);
    if (done) *done = static_cast<ULONG>(n);
    return n == size ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* done) override {
    size_t n = std::fwrite(data, 1, size, file_);
    if (done) *done = static_cast<ULONG>(n);
    if (n != size && !failed_) {
      failed_ = true;
      cause_ = errno ? std::strerror(errno) : "the system gave no reason";
    }
    return n == size ? S_OK : STG_E_CANTSAVE;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                 ULARGE_INTEGER* position) override {
    const int whence = origin == STREAM_SEEK_SET   ? SEEK_SET
                       : origin == STREAM_SEEK_CUR ? SEEK_CUR
                                                   : SEEK_END;
    if (_fseeki64(file_, move.QuadPart, whence) != 0) return STG_E_INVALIDFUNCTION;
    if (position) position->QuadPart = static_cast<ULONGLONG>(_ftelli64(file_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
    if (std::fflush(file_) == 0) return S_OK;
    if (!failed_) {
      failed_ = true;
      cause_ = errno ? std::strerror(errno) : "the system gave no reason";
    }
    return STG_E_CANTSAVE;
  }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    const long long here = _ftelli64(file_);
    _fseeki64(file_, 0, SEEK_END);
    stat->cbSize.QuadPart = static_cast<ULONGLONG>(_ftelli64(file_));
    _fseeki64(file_, here, SEEK_SET);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

  bool Failed() const { return failed_; }
  // The system's words for the first failed write.
  const std::string& Cause() const { return cause_; }

private:
  std::FILE* file_;
  ULONG references_ = 1;
  bool failed_ = false;
  std::string cause_;
};

class WicPngWriter : public ImageWriter {
public:
  WicPngWriter(std::FILE* out, const RasterInfo& info) : info_(info), stream_(out) {
    IWICImagingFactory* factory = Factory();
    if (!factory) throw OutputError("PNG: the system's imaging component (WIC) is not available");
    if (info_.width == 0 || info_.height == 0)
      throw OutputError("PNG: an image without pixels cannot be written");
    CheckOut(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder_),
             "cannot make a PNG encoder");
    CheckOut(encoder_->Initialize(&stream_, WICBitmapEncoderNoCache), "cannot write the file");
    ComPtr<IPropertyBag2> options;
    CheckOut(encoder_->CreateNewFrame(&frame_, &options), "cannot write the file");
    CheckOut(frame_->Initialize(options.p), "cannot write the file");
    CheckOut(frame_->SetSize(info_.width, info_.height), "cannot write the file");
    if (info_.dpiX > 0 && info_.dpiY > 0)
      CheckOut(frame_->SetResolution(info_.dpiX, info_.dpiY), "cannot write the file");

    WICPixelFormatGUID format{};
    switch (info_.kind) {
    case PixelKind::Bits1: format = GUID_WICPixelFormatBlackWhite; break;
    case PixelKind::Gray8: format = GUID_WICPixelFormat8bppGray; break;
    case PixelKind::Rgb24: format = GUID_WICPixelFormat24bppBGR; break;
    case PixelKind::Index8:
      nibbles_ = info_.palette.size() <= 16;
      format = nibbles_ ? GUID_WICPixelFormat4bppIndexed : GUID_WICPixelFormat8bppIndexed;
      break;
    }
    const WICPixelFormatGUID asked = format;
    CheckOut(frame_->SetPixelFormat(&format), "cannot write the file");
    if (!IsEqualGUID(format, asked)) {
      throw OutputError("PNG: the system's PNG encoder does not take this kind of image");
    }
    if (info_.kind == PixelKind::Index8) {
      ComPtr<IWICPalette> palette;
      CheckOut(factory->CreatePalette(&palette), "cannot write the palette");
      // As natively, an empty palette is written as one black entry.
      std::vector<WICColor> colours(
          std::min<size_t>(std::max<size_t>(info_.palette.size(), 1), 256), 0xFF000000u);
      for (size_t i = 0; i < colours.size() && i < info_.palette.size(); ++i) {
        const Rgb& c = info_.palette[i];
        colours[i] =
            0xFF000000u | static_cast<WICColor>(c.r) << 16 | static_cast<WICColor>(c.g) << 8 | c.b;
      }
      CheckOut(palette->InitializeCustom(colours.data(), static_cast<UINT>(colours.size())),
               "cannot write the palette");
      CheckOut(frame_->SetPalette(palette.p), "cannot write the palette");
    }
    row_.resize(nibbles_ ? (info_.width + 1) / 2 : RowBytes(info_));
  }

  void WriteRow(const uint8_t* row) override {
    const uint32_t w = info_.width;
    uint8_t* data = row_.data();
    switch (info_.kind) {
    case PixelKind::Bits1:
      std::memcpy(data, row, row_.size());
      // Bits past the width are made white, as natively.
      if (w % 8) data[row_.size() - 1] |= static_cast<uint8_t>(0xFF >> (w % 8));
      break;
    case PixelKind::Gray8: std::memcpy(data, row, row_.size()); break;
    case PixelKind::Rgb24:
      for (uint32_t x = 0; x < w; ++x) {
        data[3 * x] = row[3 * x + 2];
        data[3 * x + 1] = row[3 * x + 1];
        data[3 * x + 2] = row[3 * x];
      }
      break;
    case PixelKind::Index8:
      if (!nibbles_) {
        std::memcpy(data, row, row_.size());
        break;
      }
      std::memset(data, 0, row_.size());
      for (uint32_t x = 0; x < w; ++x)
        data[x / 2] |= static_cast<uint8_t>((row[x] & 15) << (x % 2 ? 0 : 4));
      break;
    }
    CheckWrite(frame_->WritePixels(1, static_cast<UINT>(row_.size()),
                                   static_cast<UINT>(row_.size()), data),
               "cannot write the image data");
  }

  void Finish() override {
    CheckWrite(frame_->Commit(), "cannot write the file");
    CheckWrite(encoder_->Commit(), "cannot write the file");
    CheckWrite(S_OK, "cannot write the file");
  }

private:
  // A write that failed in the file is said in the system's words, whatever
  // WIC made of it.
  void CheckWrite(HRESULT hr, const char* what) {
    if (stream_.Failed()) throw OutputError("PNG: cannot write the file: " + stream_.Cause());
    CheckOut(hr, what);
  }

  RasterInfo info_;
  FileStream stream_;
  ComPtr<IWICBitmapEncoder> encoder_;
  ComPtr<IWICBitmapFrameEncode> frame_;
  bool nibbles_ = false;
  std::vector<uint8_t> row_;
};

} // namespace

std::unique_ptr<ImageWriter> OpenPngWriter(std::FILE* out, const RasterInfo& info, int) {
  return std::make_unique<WicPngWriter>(out, info);
}

std::unique_ptr<ImageReader> OpenPngReader(std::FILE* in) {
  return std::make_unique<WicPngReader>(in);
}

void WarmPngWriter() {}

void KeepPngWriterThreads(bool) {}

bool PngAvailable() { return Factory() != nullptr; }
