// One conversion, either way.
#include "gemimg/convert_job.h"

#include "gemimg/composite.h"
#include "gemimg/host_file.h"
#include "gemimg/img_input.h"
#include "gemimg/img_session.h"
#include "gemimg/os.h"
#include "gemimg/report_log.h"
#include "gemimg/row_convert.h"
#include "gemimg/square.h"
#include "imgcodec/variant_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// The input's rows, made opaque over the background when they have alpha.
std::unique_ptr<ImageReader> OpenReader(std::FILE* in, FileFormat format,
                                        const ConvertOptions& options) {
  std::unique_ptr<ImageReader> reader =
      format == FileFormat::Png ? OpenPngReader(in) : OpenPnmReader(in);
  if (reader->Info().alpha)
    reader = std::make_unique<CompositingReader>(std::move(reader), options.background);
  return reader;
}

std::string Shown(const std::string& name, const char* standard) {
  return name == "-" ? std::string(standard) : name;
}

// A message about a file, named as the user knows it.
std::string Located(const std::string& shown, const std::string& reason) {
  return shown + ": " + reason;
}

// The codec's writer's bytes, gathered into large writes to fd.
class DescriptorSink {
public:
  explicit DescriptorSink(int fd) : fd_(fd) { buffer_.reserve(Capacity); }
  void Put(const uint8_t* bytes, size_t count) {
    if (buffer_.size() + count > Capacity) Flush();
    if (count >= Capacity) {
      Write(bytes, count);
      return;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + count);
  }
  void Flush() {
    Write(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

private:
  static constexpr size_t Capacity = 1 << 18;
  void Write(const uint8_t* bytes, size_t count) {
    if (count && !os::WriteAll(fd_, bytes, count))
      throw OutputError("cannot write the file: " + os::LastError());
  }
  int fd_;
  std::vector<uint8_t> buffer_;
};

// Writes plan.codecForm through the codec's writer into fd; fill(line) fills
// one zeroed line of the plan's mapping (indices, or red, green, blue).
// False when interrupted.
bool WriteWithCodec(const OutputPlan& plan, int fd, const std::function<void(uint8_t*)>& fill) {
  imgcodec::WriteRequest request;
  request.width = plan.target.width;
  request.height = plan.target.height;
  request.pixelWidth = plan.pixelWidth;
  request.pixelHeight = plan.pixelHeight;
  request.form = plan.codecForm;
  const bool rgb = plan.mapping == RowMapping::Rgb24;
  std::vector<uint8_t> line((rgb ? 3 : 1) * static_cast<size_t>(request.width));
  DescriptorSink sink(fd);
  try {
    imgcodec::VariantWriter writer(
        request, [&](const uint8_t* bytes, size_t count) { sink.Put(bytes, count); });
    for (uint32_t y = 0; y < request.height; ++y) {
      if (CancelRequested()) return false;
      std::fill(line.begin(), line.end(), 0);
      fill(line.data());
      if (rgb) writer.WriteRgbRow(line.data());
      else if (plan.mapping == RowMapping::InkBits) writer.WriteInkBitRow(line.data());
      else writer.WriteIndexRow(line.data());
    }
    writer.Finish();
  } catch (const imgcodec::VariantWriteError& e) {
    throw OutputError(e.what());
  }
  sink.Flush();
  return true;
}

void ConvertToImg(const Plugin& plugin, InputFile& input, FileFormat format, OutputFile& output,
                  const ConvertOptions& options, ConvertResult* result) {
  const std::string shownIn = Shown(input.Name(), "standard input");
  std::unique_ptr<ImageReader> reader = OpenReader(input.Stream(), format, options);
  InputDescription description;
  description.format = format;
  description.raster = reader->Info();
  OutputPlan plan = PlanOutput(description, options);
  std::vector<uint8_t> row(RowBytes(description.raster));
  if (plan.countColours) {
    // A first pass for the colours, then the writing pass from the start.
    ColourCensus census(description.raster, plan.countColours);
    for (uint32_t y = 0; y < description.raster.height; ++y) {
      if (os::Interrupted()) throw Interrupted();
      reader->ReadRow(row.data());
      if (!census.Add(row.data())) break;
    }
    description.colours = census.Colours();
    description.coloursCounted = true;
    reader.reset();
    reader = OpenReader(input.Stream(), format, options);
    plan = PlanOutput(description, options);
  }
  for (const std::string& note : plan.notes) result->notes.push_back(Located(shownIn, note));

  RowConverter converter(description.raster, plan);
  if (WrittenByCodec(plan.form)) {
    const bool done = WriteWithCodec(plan, output.Descriptor(), [&](uint8_t* line) {
      reader->ReadRow(row.data());
      converter.Convert(row.data(), line);
    });
    if (!done) throw Interrupted();
  } else {
    // The plug-in pulls the lines one at a time.
    WriteOutcome outcome =
        WriteImg(plugin, output.Descriptor(), plan.target, [&](uint32_t, uint8_t* line) {
          reader->ReadRow(row.data());
          converter.Convert(row.data(), line);
        });
    if (!outcome.ok) {
      if (outcome.cancelled) throw Interrupted();
      throw OutputError(outcome.reason);
    }
  }
  const uint64_t pixels = static_cast<uint64_t>(plan.target.width) * plan.target.height;
  if (const auto* compositing = dynamic_cast<const CompositingReader*>(reader.get())) {
    if (const uint64_t translucent = compositing->Translucent()) {
      result->notes.push_back(
          Located(shownIn, std::to_string(translucent) + " of " + std::to_string(pixels) +
                               " pixels are transparent or partly so: composited over " +
                               ColourName(options.background) + " (--background)"));
    }
  }
  const std::string reduction = ReductionNote(plan, converter.ChangedPixels(), pixels);
  if (!reduction.empty()) result->notes.push_back(Located(shownIn, reduction));
}

// From IMG through whichever reader reads the file (img_input.h). With
// --salvage a read that stops still gives a whole output: the rows not read
// are the blank rows of the image, and *salvaged says where it stopped.
void ConvertFromImg(const Plugin& plugin, InputFile& input, OutputFile& output,
                    const ConvertOptions& options, ConvertResult* result, std::string* salvaged) {
  // A large file to PNG: the deflate threads get ready while the header
  // and the records are looked at.
  if (options.to == FileFormat::Png && options.compression < 0 && input.Size() > PngWarmInputBytes)
    WarmPngWriter();
  ImgInput source(plugin, input);
  InputDescription description;
  description.raster = source.Raster();
  const OutputPlan plan = PlanOutput(description, options);
  for (const std::string& note : plan.notes)
    result->notes.push_back(Located(Shown(input.Name(), "standard input"), note));
  std::FILE* out = output.Stream();
  std::unique_ptr<ImageWriter> writer = plan.container == FileFormat::Png
                                            ? OpenPngWriter(out, plan.raster, options.compression)
                                            : OpenPnmWriter(out, plan.raster, plan.container);
  if (plan.raster.width != description.raster.width ||
      plan.raster.height != description.raster.height) {
    writer = OpenScalingWriter(std::move(writer), description.raster, plan.raster); // --square
  }
  ReadOutcome outcome = source.Read([&](uint32_t, const uint8_t* line) { writer->WriteRow(line); });
  if (!outcome.complete) {
    if (outcome.cancelled) throw Interrupted();
    const uint32_t height = description.raster.height;
    const bool stopped = outcome.lines < height;
    const std::string words = stopped
                                  ? "the read stopped at line " + std::to_string(outcome.lines) +
                                        " of " + std::to_string(height) + ": " + outcome.reason
                                  : outcome.reason;
    // No row read is nothing to salvage: the file fails as without
    // --salvage, rather than becoming a whole picture of blank rows.
    if (!stopped || !options.salvage) throw InputError(words);
    if (outcome.lines == 0) throw InputError(words + "; no row was read, so nothing is salvaged");
    std::vector<uint8_t> blank(RowBytes(description.raster));
    source.BlankRow(blank.data());
    for (uint32_t y = outcome.lines; y < height; ++y) writer->WriteRow(blank.data());
    const uint32_t missing = height - outcome.lines;
    *salvaged = words + "; the " +
                (missing == 1 ? std::string("last row is")
                              : std::to_string(missing) + " rows after it are") +
                " written blank (--salvage)";
  }
  writer->Finish();
}

} // namespace

struct OutputGroup::Held {
  size_t tag;
  std::unique_ptr<OutputFile> output;
  ConvertResult result;
  std::string shownOut;
};

namespace {
// A group is put in place at this many files or bytes, or once its first
// file has waited this long when a conversion ends (so a batch of slow
// conversions does not hold finished files for several of them; the batch
// also places its group before a stream input, whose wait has no bound).
constexpr size_t GroupFiles = 32;
constexpr int64_t GroupBytes = 16 << 20;
constexpr double GroupSeconds = 0.25;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

OutputGroup::OutputGroup() = default;
OutputGroup::~OutputGroup() = default; // files not placed are removed

bool OutputGroup::Empty() const { return held_.empty(); }

bool OutputGroup::Due() const {
  return !held_.empty() &&
         (held_.size() >= GroupFiles || bytes_ >= GroupBytes || Now() - since_ >= GroupSeconds);
}

void OutputGroup::Hold(size_t tag, std::unique_ptr<OutputFile> output, const ConvertResult& result,
                       const std::string& shownOut) {
  if (held_.empty()) since_ = Now();
  bytes_ += output->Bytes();
  held_.push_back(Held{tag, std::move(output), result, shownOut});
}

std::vector<std::pair<size_t, ConvertResult>> OutputGroup::Place() {
  // Each file to the disk and into place, then each folder that got a name
  // flushed once, after the last name put there.
  std::vector<std::string> folderOf(held_.size()); // "" for a file not placed
  for (size_t i = 0; i < held_.size(); ++i) {
    Held& h = held_[i];
    try {
      h.output->Place();
      h.result.bytesOut = h.output->Bytes();
      folderOf[i] = DirectoryOf(h.output->Name());
    } catch (const ImageError& e) {
      h.result.ok = false;
      h.result.error = Located(h.shownOut, e.what());
    }
    h.output.reset(); // a temporary not placed is removed here
  }
  std::vector<std::string> flushed;
  for (size_t i = 0; i < held_.size(); ++i) {
    const std::string& folder = folderOf[i];
    if (folder.empty() || std::find(flushed.begin(), flushed.end(), folder) != flushed.end())
      continue;
    flushed.push_back(folder);
    if (os::SyncDirectory(folder)) continue;
    const std::string error = FolderNotFlushed + os::LastError();
    for (size_t j = i; j < held_.size(); ++j) {
      if (folderOf[j] != folder) continue;
      held_[j].result.ok = false;
      held_[j].result.error = Located(held_[j].shownOut, error);
    }
  }
  std::vector<std::pair<size_t, ConvertResult>> results;
  results.reserve(held_.size());
  for (Held& h : held_) {
    h.result.held = false;
    results.emplace_back(h.tag, std::move(h.result));
  }
  held_.clear();
  bytes_ = 0;
  return results;
}

ConvertResult ConvertFile(const Plugin& plugin, const std::string& in, const std::string& out,
                          const ConvertOptions& options, OutputGroup* group, size_t tag) {
  ConvertResult result;
  const std::string shownIn = Shown(in, "standard input");
  const std::string shownOut = Shown(out, "standard output");
  const std::string interrupted = out == "-" ? "interrupted" : "interrupted, nothing written";
  std::string salvaged; // a salvaged read: where it stopped
  try {
    ConvertOptions resolved = options;
    resolved.to = OutputFormat(out, options);
    InputFile input(in);
    const std::vector<uint8_t>& head = input.Head();
    const FileFormat format = SniffFormat(head.data(), head.size());
    if (out == "-" && resolved.to != FileFormat::Img && format != FileFormat::Unknown &&
        format != FileFormat::Img && format != FileFormat::Pam) {
      // Standard output has no name to take a format from (without --to it gets PNM).
      throw OutputError(
          std::string("a ") + FormatName(format) +
          " file converts to IMG only: give --to img to write IMG onto standard output");
    }
    CheckConversion(format, resolved);
    auto output = std::make_unique<OutputFile>(out, options.force);
    if (format == FileFormat::Img || format == FileFormat::Unknown) {
      // ImgInput makes a stream a file, once the header phase takes its
      // first bytes (both readers go back); a file of no known format gets
      // its refusal in words there.
      ConvertFromImg(plugin, input, *output, resolved, &result, &salvaged);
    } else {
      if (MayReadTwice(format, head, resolved)) input.Stage();
      ConvertToImg(plugin, input, format, *output, resolved, &result);
    }
    result.bytesIn = input.Size() > 0 ? input.Size() : 0;
    if (group && out != "-") {
      // An interrupt before this point keeps the old file, as Commit does.
      if (os::Interrupted()) throw Interrupted();
      output->Finish();
      // A salvaged output is kept, but the file still failed.
      result.ok = salvaged.empty();
      if (!salvaged.empty()) result.error = Located(shownIn, salvaged);
      group->Hold(tag, std::move(output), result, shownOut);
      result.held = true;
      return result;
    }
    output->Commit();
    result.bytesOut = output->Bytes();
    // A salvaged output is kept, but the file still failed.
    if (!salvaged.empty()) throw InputError(salvaged);
    result.ok = true;
  } catch (const Interrupted&) {
    result.cancelled = true;
    result.error = Located(shownOut, interrupted);
  } catch (const ImageError& e) {
    // A read or write cut short by an interrupt fails in its own words.
    result.cancelled = os::Interrupted();
    result.error = result.cancelled ? Located(shownOut, interrupted)
                                    : Located(e.side == Side::Input ? shownIn : shownOut, e.what());
  } catch (const std::bad_alloc&) {
    result.error = Located(shownIn, "out of memory");
  }
  return result;
}
