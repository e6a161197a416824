// Routing an IMG input to its reader.
#include "gemimg/img_input.h"

#include "gemimg/os.h"
#include "gemimg/report_log.h"

#include <cstring>
#include <vector>

namespace {

uint16_t HeaderWord(const uint8_t* head, size_t i) {
  return static_cast<uint16_t>(head[2 * i] << 8 | head[2 * i + 1]);
}

constexpr size_t NineWords = 18;

} // namespace

const char* ImgReaderWords(ImgReader reader) {
  return reader == ImgReader::Plugin ? "the plug-in" : "gemimg's own reader";
}

ImgReader ChooseImgReader(bool probeTookIt, const uint8_t* head, size_t size) {
  if (!probeTookIt) return ImgReader::Host;
  const bool pluginTrueColour = size >= NineWords && HeaderWord(head, 1) == 9 &&
                                HeaderWord(head, 2) == 1 && HeaderWord(head, 8) == 3;
  return pluginTrueColour ? ImgReader::Host : ImgReader::Plugin;
}

ImgInput::ImgInput(const Plugin& plugin, InputFile& input) {
  const std::vector<uint8_t>& head = input.Head();
  // A stream the host's header check refuses is refused before it is read
  // whole. A head shorter than InputFile::HeadBytes is the whole file; a
  // header longer than the head is checked as far as the head goes.
  input.Stage([&](int, int64_t) {
    const size_t got = head.size();
    const size_t words = got >= 4 ? static_cast<size_t>(HeaderWord(head.data(), 1)) : 0;
    const bool whole = got >= 2 * words || got == InputFile::HeadBytes;
    const imgcodec::HeaderResult parsed = imgcodec::ParseHeader(head.data(), got, whole);
    if (!parsed.ok) throw InputError(parsed.refusal);
  });
  bool took = false;
  try {
    fd_ = input.Descriptor();
    plugin_.reset(new ImgSource(plugin, fd_, input.Name(), input.Size()));
    took = true;
  } catch (const InputError&) {
    // The plug-in's report went to the sink (printed with -v); the host's
    // reader has its own words for the file.
  }
  if (ChooseImgReader(took, head.data(), head.size()) == ImgReader::Plugin) {
    // An 8- or 9-word header: the head holds it whole.
    header_ = imgcodec::ParseHeader(head.data(), head.size(), true).description;
    return;
  }
  plugin_.reset();
  host_.reset(new ImgVariantSource(input.Stream()));
}

int64_t ImgInput::PluginOffset() const { return plugin_ ? os::Offset(fd_) : -1; }

ImgInput::~ImgInput() = default;

RasterInfo ImgInput::Raster() const { return plugin_ ? plugin_->Raster() : host_->Info(); }

ReadOutcome ImgInput::Read(const std::function<void(uint32_t, const uint8_t*)>& onLine) {
  if (plugin_) return plugin_->Read(onLine);
  ReadOutcome outcome;
  const RasterInfo& info = host_->Info();
  std::vector<uint8_t> row(RowBytes(info));
  for (uint32_t y = 0; y < info.height; ++y) {
    if (CancelRequested()) {
      outcome.cancelled = true;
      outcome.reason = "interrupted";
      return outcome;
    }
    try {
      host_->ReadRow(row.data());
    } catch (const InputError&) {
      outcome.reason = host_->Progress().reason;
      return outcome;
    }
    onLine(y, row.data());
    ++outcome.lines;
  }
  // The last row has also settled where the data ends (HostProgress).
  outcome.complete = true;
  return outcome;
}

void ImgInput::BlankRow(uint8_t* row) const {
  if (host_) {
    host_->BlankRow(row);
    return;
  }
  const RasterInfo info = plugin_->Raster();
  // The plug-in's black-and-white lines have 0 = black; zero data is white.
  std::memset(row, info.kind == PixelKind::Bits1 ? 0xFF : 0x00, RowBytes(info));
}
