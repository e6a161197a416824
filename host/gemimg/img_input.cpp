// The header phase, the choice of reader, and one face over both.
#include "gemimg/img_input.h"

#include "gemimg/os.h"
#include "gemimg/report_log.h"
#include "plugin/file_data.h"

#include <cstring>
#include <vector>

namespace {

// What a file of another format is, in a user's words.
std::string FormatWords(FileFormat format, const std::vector<uint8_t>& head) {
  switch (format) {
  case FileFormat::Png: return "PNG";
  case FileFormat::Pam: return "PAM";
  default: break;
  }
  const char kind = head.size() >= 2 ? static_cast<char>(head[1]) : '0';
  if (kind == '1' || kind == '4') return "PBM";
  if (kind == '2' || kind == '5') return "PGM";
  return "PPM";
}

// A refusal of the header phase in words; a file of another format gemimg
// knows says which it is and what to run.
InputError Refusal(const imgcodec::HeaderResult& h, const InputFile& input) {
  if (h.status == imgcodec::HeaderStatus::NotImg) {
    const std::vector<uint8_t>& head = input.Head();
    const FileFormat format = SniffFormat(head.data(), head.size());
    if (format != FileFormat::Img && format != FileFormat::Unknown) {
      const std::string words = "a " + FormatWords(format, head) + " file, not an IMG file";
      if (format == FileFormat::Pam)
        return InputError(words + " (gemimg does not read PAM; pamtopnm makes netpbm of it)");
      const std::string& name = input.Name();
      const std::string out = name == "-" ? "OUT.img" : ReplaceExtension(name, ".img");
      if (out == name)
        return InputError(words + "; to make an IMG file of it: gemimg convert " + name +
                          " OUT.img");
      return InputError(words + "; to make an IMG file of it: gemimg convert " + name + " " + out);
    }
  }
  return InputError(h.refusal);
}

// The plug-in's own verdict on a file gemimg's reader reads or refuses: its
// report goes to the sink, which -v prints.
void ShowPluginVerdict(const Plugin& plugin, InputFile& input) {
  if (!input.Seekable()) return;
  try {
    PluginImgReader probe(plugin, input.Descriptor(), input.Name(), input.Size());
  } catch (const InputError&) {
  }
}

bool StandardFile(const imgcodec::Description& d) {
  return (d.header == imgcodec::HeaderKind::Plain || d.header == imgcodec::HeaderKind::NineWords) &&
         d.layout == imgcodec::Layout::Planar && (d.planes == 1 || d.planes == 4) &&
         d.paletteSource == imgcodec::PaletteSource::Default;
}

} // namespace

const char* ImgReaderWords(ImgReader reader) {
  return reader == ImgReader::Plugin ? "the plug-in" : "gemimg's own reader";
}

const char* ImgReaderName(ImgReader reader) {
  return reader == ImgReader::Plugin ? "plug-in" : "gemimg";
}

bool PluginTakes(const imgcodec::Description& d) {
  const bool nine = d.headerWords == imgcodec::HeaderWordsNine;
  return d.version == imgcodec::Version && (d.headerWords == imgcodec::HeaderWordsPlain || nine) &&
         (!nine || !d.hasModelWord || d.modelWord <= imgcodec::ColourModelMax) &&
         d.pixelWidth != 0 && d.pixelHeight != 0 && (d.planes == 1 || d.planes == 4);
}

ImgReader ChooseImgReader(const imgcodec::Description& d, const imgcodec::RecordWalk& walk) {
  const bool plain = d.layout == imgcodec::Layout::Planar && d.padding == 8;
  const bool clipped = walk.walked && walk.clippedRecords > 0;
  return PluginTakes(d) && plain && !clipped ? ImgReader::Plugin : ImgReader::Codec;
}

std::string ImgKindWords(const ImgFileFacts& f) {
  if (f.dataType) return DataTypeWords(f.dataType);
  const imgcodec::Description& d = f.description;
  return std::string(imgcodec::HeaderKindWords(d.header)) + ", " + std::to_string(d.planes) +
         (d.planes == 1 ? " plane" : " planes");
}

ImgInput::ImgInput(const Plugin& plugin, InputFile& input) {
  // The header phase on the first bytes: a file no reader takes is refused
  // here, a stream before it is read whole. A head shorter than
  // InputFile::HeadBytes is the whole file.
  const std::vector<uint8_t>& head = input.Head();
  imgcodec::HeaderResult header =
      imgcodec::ReadHeader(head.data(), head.size(), head.size() < InputFile::HeadBytes);
  if (!header.ok && header.status != imgcodec::HeaderStatus::NeedMore) {
    ShowPluginVerdict(plugin, input);
    throw Refusal(header, input);
  }
  input.Stage();
  std::FILE* stream = input.Stream();
  imgcodec::StdioSource source(stream);
  if (!header.ok) {
    // A header longer than the head: read whole from the file.
    header = imgcodec::ReadHeader(source);
    if (!header.ok) {
      ShowPluginVerdict(plugin, input);
      throw Refusal(header, input);
    }
  }
  facts_.description = header.description;
  facts_.fileSize = input.Size();
  std::string refusal;
  if (!imgcodec::SettleLayout(source, &facts_.description, &refusal, &walk_))
    throw InputError(refusal);
  const imgcodec::Description& d = facts_.description;
  // The plug-in reads records on over plane-line ends; whether any do is
  // what the walk says, so its files are walked once when nothing else
  // walked them.
  if (PluginTakes(d) && !walk_.walked) walk_ = imgcodec::WalkRecords(source, d);
  facts_.reader = ChooseImgReader(d, walk_);
  if (!PluginTakes(d)) ShowPluginVerdict(plugin, input);
  if (StandardFile(d)) {
    facts_.dataType = d.planes == 1 ? DataTypeBlackWhite : DataTypeIndexed16;
    facts_.planeLineBytes = (d.width + 7) / 8;
  }
  if (d.pixelWidth) facts_.xResolution = imgcodec::ResolutionFromPixelSize(d.pixelWidth);
  if (d.pixelHeight) facts_.yResolution = imgcodec::ResolutionFromPixelSize(d.pixelHeight);

  if (facts_.reader == ImgReader::Plugin) {
    try {
      fd_ = input.Descriptor();
      plugin_.reset(new PluginImgReader(plugin, fd_, input.Name(), input.Size()));
      return;
    } catch (const InputError&) {
      // The plug-in's report went to the sink (printed with -v); gemimg's
      // own reader reads the file instead.
      facts_.reader = ImgReader::Codec;
    }
  }
  codec_.reset(new CodecImgReader(input.Stream(), d));
}

ImgInput::~ImgInput() = default;

RasterInfo ImgInput::Raster() const { return plugin_ ? plugin_->Raster() : codec_->Info(); }

ReadOutcome ImgInput::Read(const std::function<void(uint32_t, const uint8_t*)>& onLine) {
  ReadOutcome outcome;
  if (plugin_) {
    outcome = plugin_->Read(onLine);
    progress_.bytesRead = os::Offset(fd_);
    // The records are the walk's: where they end is where it found them end.
    if (outcome.complete && walk_.walked && walk_.complete)
      progress_.dataEnd = static_cast<int64_t>(walk_.dataEnd);
    progress_.clippedRecords = walk_.walked ? walk_.clippedRecords : 0;
  } else {
    const RasterInfo& info = codec_->Info();
    std::vector<uint8_t> row(RowBytes(info));
    outcome.complete = true;
    for (uint32_t y = 0; y < info.height; ++y) {
      if (CancelRequested()) {
        outcome.complete = false;
        outcome.cancelled = true;
        outcome.reason = "interrupted";
        break;
      }
      try {
        codec_->ReadRow(row.data());
      } catch (const InputError&) {
        outcome.complete = false;
        outcome.reason = codec_->Progress().reason;
        break;
      }
      onLine(y, row.data());
      ++outcome.lines;
    }
    const imgcodec::ReadProgress& p = codec_->Progress();
    progress_.clippedRecords = p.clippedRecords;
    if (p.complete) {
      progress_.dataEnd = static_cast<int64_t>(p.dataEnd);
      progress_.bytesRead = static_cast<int64_t>(p.dataEnd);
    } else if (p.stop != imgcodec::StopReason::None) {
      progress_.bytesRead = static_cast<int64_t>(p.stopOffset);
    }
  }
  progress_.rows = outcome.lines;
  progress_.complete = outcome.complete;
  progress_.reason = outcome.reason;
  return outcome;
}

void ImgInput::BlankRow(uint8_t* row) const {
  if (codec_) {
    codec_->BlankRow(row);
    return;
  }
  const RasterInfo info = plugin_->Raster();
  // The plug-in's black-and-white lines have 0 = black; zero data is white.
  std::memset(row, info.kind == PixelKind::Bits1 ? 0xFF : 0x00, RowBytes(info));
}
