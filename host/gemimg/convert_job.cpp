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

// A message about a file, named as the user knows it.
std::string Located(const std::string& path, const std::string& reason) {
  return (path == "-" ? std::string("standard input") : path) + ": " + reason;
}

struct TempGuard {
  std::string path;
  ~TempGuard() { os::RemoveFile(path); }
};

void ConvertToImg(const Plugin& plugin, InputFile& input, FileFormat format, int fd,
                  const ConvertOptions& options, ConvertResult* result) {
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
      reader->ReadRow(row.data());
      if (!census.Add(row.data())) break;
    }
    description.colours = census.Colours();
    description.coloursCounted = true;
    reader.reset();
    reader = OpenReader(input.Stream(), format, options);
    plan = PlanOutput(description, options);
  }
  for (const std::string& note : plan.notes) result->notes.push_back(Located(input.Name(), note));

  // The plug-in pulls the lines one at a time.
  RowConverter converter(description.raster, plan);
  WriteOutcome outcome = WriteImg(plugin, fd, plan.target, [&](uint32_t, uint8_t* line) {
    reader->ReadRow(row.data());
    converter.Convert(row.data(), line);
  });
  if (!outcome.ok) {
    result->cancelled = outcome.cancelled;
    throw OutputError(outcome.reason);
  }
  const uint64_t pixels = static_cast<uint64_t>(plan.target.width) * plan.target.height;
  if (const auto* compositing = dynamic_cast<const CompositingReader*>(reader.get())) {
    if (const uint64_t translucent = compositing->Translucent()) {
      result->notes.push_back(Located(
          input.Name(), std::to_string(translucent) + " of " + std::to_string(pixels) +
                            " pixels are transparent or partly so: composited over " +
                            ColourName(options.background) + " (--background)"));
    }
  }
  const std::string reduction = ReductionNote(plan, converter.ChangedPixels(), pixels);
  if (!reduction.empty()) result->notes.push_back(Located(input.Name(), reduction));
}

void ConvertFromImg(const Plugin& plugin, InputFile& input, std::FILE* out,
                    const ConvertOptions& options, ConvertResult* result) {
  ImgSource source(plugin, input.Descriptor(), input.Path(), input.Size());
  InputDescription description;
  description.raster = source.Raster();
  const OutputPlan plan = PlanOutput(description, options);
  for (const std::string& note : plan.notes) result->notes.push_back(Located(input.Name(), note));
  std::unique_ptr<ImageWriter> writer = plan.container == FileFormat::Png
                                            ? OpenPngWriter(out, plan.raster)
                                            : OpenPnmWriter(out, plan.raster, plan.container);
  if (plan.raster.width != description.raster.width || plan.raster.height != description.raster.height) {
    writer = OpenScalingWriter(std::move(writer), description.raster, plan.raster); // --square
  }
  ReadOutcome outcome = source.Read([&](uint32_t, const uint8_t* line) { writer->WriteRow(line); });
  if (!outcome.complete) {
    result->cancelled = outcome.cancelled;
    const uint32_t height = description.raster.height;
    throw InputError(outcome.lines < height && !outcome.cancelled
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
  const std::string shownOut = out == "-" ? "standard output" : out;
  TempGuard output; // the output until it is complete
  try {
    InputFile input(in);
    result.bytesIn = input.Size();
    uint8_t head[SniffBytes];
    const FileFormat format = SniffFormat(head, input.Peek(head, sizeof head));
    ConvertOptions resolved = options;
    resolved.to = OutputFormat(out, options);
    CheckConversion(format, resolved);
    if (out != "-" && !options.force && PathExists(out)) {
      throw OutputError("exists (use --force to overwrite it)");
    }
    TempFile temp = CreateTempFile(out == "-" ? std::string() : out);
    output.path = temp.path;
    if (resolved.to == FileFormat::Img) {
      // The plug-in writes through its own handle; close only afterwards.
      struct Closer {
        int fd;
        ~Closer() { os::Close(fd); }
      } closer{temp.fd};
      ConvertToImg(plugin, input, format, temp.fd, resolved, &result);
    } else {
      std::FILE* stream = os::StreamOf(temp.fd, "wb");
      if (!stream) {
        os::Close(temp.fd);
        throw OutputError("cannot write the output: " + os::LastError());
      }
      // Rows are short (a PBM row of 1,000 pixels is 125 bytes): a large
      // buffer sends them to the file in a few big writes. It outlives the
      // stream, which is closed in this block.
      std::vector<char> streamBuffer(1 << 18);
      std::setvbuf(stream, streamBuffer.data(), _IOFBF, streamBuffer.size());
      try {
        ConvertFromImg(plugin, input, stream, resolved, &result);
      } catch (...) {
        std::fclose(stream);
        throw;
      }
      if (std::fclose(stream) != 0) throw OutputError("cannot write the file: " + os::LastError());
    }
    result.bytesOut = FileSizeOf(output.path);
    if (out == "-") {
      if (!CopyToStandardOutput(output.path)) throw OutputError("cannot write: " + os::LastError());
    } else {
      std::string error;
      if (!CommitTempFile(output.path, out, options.force, &error)) throw OutputError(error);
      output.path.clear();
    }
    result.ok = true;
  } catch (const ImageError& e) {
    result.error = Located(e.side == Side::Input ? in : shownOut, e.what());
  } catch (const std::bad_alloc&) {
    result.error = Located(in, "out of memory");
  }
  return result;
}
