// One conversion, either way.
#include "gemimg/convert_job.h"

#include "gemimg/composite.h"
#include "gemimg/host_file.h"
#include "gemimg/img_session.h"
#include "gemimg/os.h"
#include "gemimg/row_convert.h"
#include "gemimg/square.h"

#include <cstdio>
#include <memory>

namespace {

// The input's rows, made opaque over the background when they have alpha.
std::unique_ptr<ImageReader> OpenReader(std::FILE* in, FileFormat format, const ConvertOptions& options) {
  std::unique_ptr<ImageReader> reader = format == FileFormat::Png ? OpenPngReader(in) : OpenPnmReader(in);
  if (reader->Info().alpha) reader = std::make_unique<CompositingReader>(std::move(reader), options.background);
  return reader;
}

std::string Shown(const std::string& name, const char* standard) {
  return name == "-" ? std::string(standard) : name;
}

// A message about a file, named as the user knows it.
std::string Located(const std::string& shown, const std::string& reason) { return shown + ": " + reason; }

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

  // The plug-in pulls the lines one at a time.
  RowConverter converter(description.raster, plan);
  WriteOutcome outcome = WriteImg(plugin, output.Descriptor(), plan.target, [&](uint32_t, uint8_t* line) {
    reader->ReadRow(row.data());
    converter.Convert(row.data(), line);
  });
  if (!outcome.ok) {
    if (outcome.cancelled) throw Interrupted();
    throw OutputError(outcome.reason);
  }
  const uint64_t pixels = static_cast<uint64_t>(plan.target.width) * plan.target.height;
  if (const auto* compositing = dynamic_cast<const CompositingReader*>(reader.get())) {
    if (const uint64_t translucent = compositing->Translucent()) {
      result->notes.push_back(Located(
          shownIn, std::to_string(translucent) + " of " + std::to_string(pixels) +
                       " pixels are transparent or partly so: composited over " +
                       ColourName(options.background) + " (--background)"));
    }
  }
  const std::string reduction = ReductionNote(plan, converter.ChangedPixels(), pixels);
  if (!reduction.empty()) result->notes.push_back(Located(shownIn, reduction));
}

void ConvertFromImg(const Plugin& plugin, InputFile& input, OutputFile& output,
                    const ConvertOptions& options, ConvertResult* result) {
  ImgSource source(plugin, input.Descriptor(), input.Name(), input.Size());
  InputDescription description;
  description.raster = source.Raster();
  const OutputPlan plan = PlanOutput(description, options);
  for (const std::string& note : plan.notes) result->notes.push_back(Located(Shown(input.Name(), "standard input"), note));
  std::FILE* out = output.Stream();
  std::unique_ptr<ImageWriter> writer = plan.container == FileFormat::Png
                                            ? OpenPngWriter(out, plan.raster, options.compression)
                                            : OpenPnmWriter(out, plan.raster, plan.container);
  if (plan.raster.width != description.raster.width || plan.raster.height != description.raster.height) {
    writer = OpenScalingWriter(std::move(writer), description.raster, plan.raster); // --square
  }
  ReadOutcome outcome = source.Read([&](uint32_t, const uint8_t* line) { writer->WriteRow(line); });
  if (!outcome.complete) {
    if (outcome.cancelled) throw Interrupted();
    const uint32_t height = description.raster.height;
    throw InputError(outcome.lines < height
                         ? "the read stopped at line " + std::to_string(outcome.lines) + " of " +
                               std::to_string(height) + ": " + outcome.reason
                         : outcome.reason);
  }
  writer->Finish();
}

} // namespace

ConvertResult ConvertFile(const Plugin& plugin, const std::string& in, const std::string& out,
                          const ConvertOptions& options) {
  ConvertResult result;
  const std::string shownIn = Shown(in, "standard input");
  const std::string shownOut = Shown(out, "standard output");
  const std::string interrupted = out == "-" ? "interrupted" : "interrupted, nothing written";
  try {
    ConvertOptions resolved = options;
    resolved.to = OutputFormat(out, options);
    InputFile input(in);
    const std::vector<uint8_t>& head = input.Head();
    const FileFormat format = SniffFormat(head.data(), head.size());
    CheckConversion(format, resolved);
    OutputFile output(out, options.force);
    if (format == FileFormat::Unknown) {
      // The plug-in seeks: a stream becomes a file, once the probe takes
      // its first bytes.
      input.Stage([&](int fd, int64_t size) { ImgSource probe(plugin, fd, in, size); });
      ConvertFromImg(plugin, input, output, resolved, &result);
    } else {
      if (MayReadTwice(format, head, resolved)) input.Stage();
      ConvertToImg(plugin, input, format, output, resolved, &result);
    }
    output.Commit();
    result.bytesIn = input.Size() > 0 ? input.Size() : 0;
    result.bytesOut = output.Bytes();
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
