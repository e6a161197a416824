// The fast scan-line encoder and decoder against the rules they stand for.
// Encoder: many generated lines (runs of every length around the 127 limit,
// literal stretches around 255, pairs inside stretches, small alphabets,
// every length up to past a few words) must encode to the same bytes as the
// byte-at-a-time rules. Decoder: long generated record streams, so that
// records of every kind meet the end of the buffered data at many offsets,
// must give the bytes, replication counts, buffer positions and reads of a
// plain model of the record grammar and the refill rule. Plane merge and
// split: random planes and random index bytes against the bit-by-bit rules,
// at every width of a few bytes.
#include "img/img_decode.h"
#include "img/img_encode.h"
#include "img/img_read.h"
#include "img_write_host.h"
#include "imgcodec/img_records.h"
#include "plugin/exports.h"
#include "support/plugin_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A bit string is 80, a count byte and the bytes themselves. The count is cut to one byte, so
// callers must keep it at 255 or less.
void ModelBitString(Bytes& out, const uint8_t* bytes, uint32_t count) {
  out.push_back(0x80);
  out.push_back(static_cast<uint8_t>(count));
  out.insert(out.end(), bytes, bytes + count);
}

// Runs of 00 and FF take one byte and any other value takes three: five bytes of 00 give 05, of FF
// give 85, of 07 give 00 05 07. The count must stay within 1 to 127, because bit 7 tells the two
// short forms apart and 80 alone opens a bit string.
void ModelRun(Bytes& out, uint8_t value, uint32_t count) {
  if (value == 0x00) {
    out.push_back(static_cast<uint8_t>(count));
  } else if (value == 0xFF) {
    out.push_back(static_cast<uint8_t>(0x80 | count));
  } else {
    out.insert(out.end(), {0x00, static_cast<uint8_t>(count), value});
  }
}

// The rules one byte at a time, as the format's writer states them.
Bytes ModelEncode(const Bytes& in) {
  Bytes out;
  const uint32_t count = static_cast<uint32_t>(in.size());
  if (count == 0) return out;
  if (count == 1) {
    ModelBitString(out, in.data(), 1);
    return out;
  }
  // The bytes from start on, length of them, are pending and not yet written. isRun says whether
  // they are equal bytes or a literal stretch.
  uint32_t start = 0, length = 1;
  bool isRun = false;
  for (uint32_t i = 1; i < count; ++i) {
    const uint8_t current = in[i], previous = in[i - 1];
    if (!isRun) {
      if (current == previous) {
        // The previous byte belongs to the new run, so the stretch is written without it. For 01
        // 02 03 03 the pair is seen at length 3: 80 02 01 02 goes out and the run starts at index
        // 2 with length 2. A stretch of one byte leaves nothing to write.
        if (length > 1) ModelBitString(out, in.data() + start, length - 1);
        start = i - 1;
        length = 2;
        isRun = true;
      } else if (length == 255) {
        // The pair test comes first, so a full stretch whose last byte is repeated is written as
        // 254 literals and a run, not as 255 literals.
        ModelBitString(out, in.data() + start, length);
        start = i;
        length = 1;
      } else {
        ++length;
      }
    } else if (current == previous && length < 127) {
      ++length;
    } else {
      // A run ends at a different byte or at 127. The current byte then starts a literal stretch
      // even if it has the run's value, so 128 equal bytes give a run of 127 and a bit string of
      // one, while 129 give runs of 127 and 2.
      ModelRun(out, previous, length);
      start = i;
      length = 1;
      isRun = false;
    }
  }
  // The loop writes pending bytes only when a later byte closes them, so the last run or stretch
  // is still due here. It holds at least one byte.
  if (isRun) {
    ModelRun(out, in[start], length);
  } else {
    ModelBitString(out, in.data() + start, length);
  }
  return out;
}

Bytes Encode(const Bytes& in) {
  // The 8 spare bytes let an encoder that slightly exceeds its bound fail the check below instead
  // of writing outside the vector.
  Bytes out(imgrec::EncodeBound(static_cast<uint32_t>(in.size())) + 8, 0xEE);
  const uint32_t n = ImgEncodeLine(out.data(), in.data(), static_cast<uint32_t>(in.size()));
  EXPECT_LE(n, imgrec::EncodeBound(static_cast<uint32_t>(in.size())));
  out.resize(n);
  return out;
}

// Runs and stretches of chosen lengths: each piece is a run of one value
// or a stretch with no two equal neighbours.
Bytes Pieces(std::mt19937& random, uint32_t pieces, uint32_t maxPiece, uint32_t alphabet) {
  Bytes line;
  std::uniform_int_distribution<uint32_t> length(1, maxPiece);
  std::uniform_int_distribution<uint32_t> coin(0, 3);
  std::uniform_int_distribution<uint32_t> value(0, alphabet - 1);
  // 00 and FF have the one-byte run form and 07 needs the three-byte form, so the favourites reach
  // each branch of the run rule.
  const uint8_t favourites[] = {0x00, 0xFF, 0x07};
  for (uint32_t p = 0; p < pieces; ++p) {
    const uint32_t n = length(random);
    if (coin(random) < 2) {
      // About a quarter of the runs take a value from the alphabet. The others pick a favourite by
      // a draw of 0 to 3 modulo 3, which makes 00 twice as likely as FF or 07.
      const uint8_t v =
          coin(random) == 0 ? static_cast<uint8_t>(value(random)) : favourites[coin(random) % 3];
      line.insert(line.end(), n, v);
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t v = static_cast<uint8_t>(value(random));
        // The comparison also covers the last byte of the piece before, so a stretch never
        // lengthens a preceding run. The step wraps from FF to 00 and may leave a small alphabet.
        if (!line.empty() && v == line.back()) v = static_cast<uint8_t>(v + 1);
        line.push_back(v);
      }
    }
  }
  return line;
}

TEST(EncodeModel, GeneratedLinesEncodeAsTheByteRulesSay) {
  std::mt19937 random(20261222);
  for (uint32_t round = 0; round < 4000; ++round) {
    // Pieces of up to 300 bytes can pass both the 127 and the 255 limit, those of up to 130 only
    // the run limit; the short ones make records change often.
    const uint32_t maxPiece = round % 4 == 0 ? 300 : round % 4 == 1 ? 20 : round % 4 == 2 ? 3 : 130;
    const uint32_t alphabet = round % 3 == 0 ? 2 : round % 3 == 1 ? 256 : 5;
    Bytes line = Pieces(random, 1 + round % 9, maxPiece, alphabet);
    ASSERT_EQ(Encode(line), ModelEncode(line))
        << "round " << round << ", " << line.size() << " bytes";
  }
}

TEST(EncodeModel, EveryShortLengthOfEveryShape) {
  for (uint32_t n = 1; n <= 40; ++n) {
    for (uint32_t shape = 0; shape < 6; ++shape) {
      Bytes line(n);
      for (uint32_t i = 0; i < n; ++i) {
        switch (shape) {
        case 0: line[i] = 0; break;
        case 1: line[i] = static_cast<uint8_t>(i); break;
        case 2: line[i] = static_cast<uint8_t>(i / 2); break;              // pairs
        case 3: line[i] = static_cast<uint8_t>(i % 3 == 0 ? 1 : 9); break; // x y y
        // Every third byte breaks a pair, so single literals alternate with runs of two, and the
        // line's end falls at each place in that pattern.
        case 4: line[i] = static_cast<uint8_t>(i == n - 1 ? 5 : 0xFF); break;
        default: line[i] = static_cast<uint8_t>((i * 37) ^ (i >> 3)); break;
        }
      }
      ASSERT_EQ(Encode(line), ModelEncode(line)) << "length " << n << ", shape " << shape;
    }
  }
}

TEST(EncodeModel, LongLinesAroundTheLimits) {
  // Stretches of 254 to 257 literals ending in a pair, runs of 126 to 129,
  // and lines of widest-image length.
  for (uint32_t literals = 250; literals <= 260; ++literals) {
    for (uint32_t run = 1; run <= 260; run += 1 + run / 20) {
      Bytes line;
      // The values cycle through 1 to 254, so neighbours always differ and neither 00 nor FF
      // occurs in the stretch.
      for (uint32_t i = 0; i < literals; ++i) line.push_back(static_cast<uint8_t>(1 + i % 254));
      // The run repeats the last literal, so run + 1 equal bytes follow literals - 1 others.
      line.insert(line.end(), run, line.back());
      // 42 differs from every value the stretch can end on here, so the run is closed inside the
      // encoder's loop and not by the end of the line.
      line.push_back(0x42);
      ASSERT_EQ(Encode(line), ModelEncode(line)) << literals << " literals, run " << run;
    }
  }
  std::mt19937 random(7);
  Bytes wide = Pieces(random, 3000, 80, 256);
  // A shorter line is filled up with 11, which makes its tail one long run to be cut at the limit
  // again and again.
  wide.resize(3 * 65535, 0x11);
  EXPECT_EQ(Encode(wide), ModelEncode(wide));
}

// The decoder as the rules state it, over a file in memory.
struct ModelDecoder {
  Bytes file;
  size_t filePos = 0;
  Bytes buffer = Bytes(ReadBufferDataBytes);
  int32_t fill = 0, pos = 0;
  uint32_t reads = 0;
  uint32_t replication = 1;

  // Reads into the buffer from offset at to its end, keeping the bytes before it. At the end of
  // the file nothing is copied, but the call still counts as a read.
  void Read(int32_t at) {
    const size_t got =
        std::min<size_t>(ReadBufferDataBytes - static_cast<uint32_t>(at), file.size() - filePos);
    std::memcpy(buffer.data() + at, file.data() + filePos, got);
    filePos += got;
    fill = at + static_cast<int32_t>(got);
    ++reads;
  }
  void Refill() {
    // The unread bytes move to the front and the file continues behind them. With fill 100 and pos
    // 97, three bytes move to offset 0, the read starts at offset 3, and pos returns to 0.
    int32_t tail = fill - pos;
    if (tail > 0) {
      std::memmove(buffer.data(), buffer.data() + pos, static_cast<size_t>(tail));
    } else {
      tail = 0;
    }
    Read(tail);
    pos = 0;
  }
  // Returns the planes of one scan line one after the other. A replication record only sets the
  // member and produces nothing, so the caller has to reset it between scan lines.
  Bytes Line(uint32_t planeLineBytes, uint32_t planes, uint32_t pattern) {
    Bytes out;
    for (uint32_t k = 0; k < planes; ++k) {
      // The count restarts for each plane. A last record that runs past the line stays whole in
      // the output, so the next plane starts after the surplus.
      uint32_t lineFill = 0;
      while (lineFill < planeLineBytes) {
        // The test for a replication record looks at four bytes. The refill already happens with
        // exactly four left, and the limit matters because the test compares reads and positions
        // with the decoder's.
        if (fill - pos <= 4) Refill();
        const uint8_t* r = buffer.data() + pos;
        // This must be tested before the pattern run, since both start with 00 and an empty
        // pattern run also has 00 second. Only the FF in third place separates them.
        if (r[0] == 0 && r[1] == 0 && r[2] == 0xFF) {
          replication = r[3];
          pos += 4;
        } else if (r[0] == 0) {
          // The look ahead covers four bytes only, and a pattern record takes pattern + 2. The
          // refill moves the record to the front of the buffer, so r has to be taken again.
          if (fill - pos <= static_cast<int32_t>(pattern + 2)) Refill();
          r = buffer.data() + pos;
          // With a count of 0 nothing is produced, yet the record's pattern + 2 bytes are still
          // skipped.
          for (uint32_t i = 0; i < r[1]; ++i) out.insert(out.end(), r + 2, r + 2 + pattern);
          lineFill += r[1] * pattern;
          pos += static_cast<int32_t>(pattern + 2);
        } else if (r[0] == 0x80) {
          // A bit string can need up to 257 bytes, far more than the look ahead, so its own count
          // decides whether to refill.
          if (fill - pos <= r[1] + 2) Refill();
          r = buffer.data() + pos;
          out.insert(out.end(), r + 2, r + 2 + r[1]);
          lineFill += r[1];
          pos += r[1] + 2;
        } else {
          // 00 and 80 were handled above, so the low seven bits hold a count of 1 to 127 and each
          // pass makes progress. 83 gives three bytes of FF, 03 three of 00.
          out.insert(out.end(), r[0] & 0x7Fu, (r[0] & 0x80) ? 0xFF : 0x00);
          lineFill += r[0] & 0x7Fu;
          pos += 1;
        }
      }
    }
    return out;
  }
};

// Records that fill each plane line exactly, of every kind, with a
// replication record before some scan lines. With `beyond`, the last record
// of a plane line may produce up to its longest beyond the line's end.
Bytes RecordStream(std::mt19937& random, uint32_t lines, uint32_t planeLineBytes, uint32_t planes,
                   uint32_t pattern, bool beyond = false) {
  Bytes stream;
  std::uniform_int_distribution<uint32_t> kind(0, 9), byteValue(0, 255);
  for (uint32_t line = 0; line < lines; ++line) {
    if (kind(random) == 0)
      stream.insert(stream.end(), {0x00, 0x00, 0xFF, static_cast<uint8_t>(kind(random))});
    for (uint32_t k = 0; k < planes; ++k) {
      uint32_t left = planeLineBytes;
      while (left > 0) {
        const uint32_t choice = kind(random);
        if (beyond && left <= 255 && choice < 3) {
          // n lies between left and 255: with 13 bytes left the remainder is 0 to 242. The record
          // therefore completes the plane line by itself, and the break ends it.
          const uint32_t n = left + byteValue(random) % (256 - left);
          if (choice == 0 && n <= 127) {
            stream.push_back(static_cast<uint8_t>(0x80 | n));
          } else if (choice == 1 && pattern == 1) {
            stream.insert(stream.end(), {0x00, static_cast<uint8_t>(n), 0x3C});
          } else {
            // This also takes solid runs drawn longer than 127 and pattern runs when the pattern
            // is not one byte, since n could not be stated exactly in those forms.
            stream.insert(stream.end(), {0x80, static_cast<uint8_t>(n)});
            for (uint32_t i = 0; i < n; ++i)
              stream.push_back(static_cast<uint8_t>(byteValue(random)));
          }
          break;
        }
        if (choice < 4) {
          // The quotient stays below min(left, 127), so n runs from 1 to that limit. It is never
          // 0, which would turn the byte into the head of another record.
          const uint32_t n = 1 + std::min<uint32_t>(left, 127) * (byteValue(random) + 1) / 257;
          stream.push_back(static_cast<uint8_t>((choice & 1 ? 0x80 : 0x00) | n));
          left -= n;
        } else if (choice < 6 && left >= pattern) {
          // left is at least one pattern here, so n is 1 or more and the record cannot be taken
          // for 00 00 FF even if the pattern starts with FF.
          const uint32_t n = std::min<uint32_t>(left / pattern, 1 + byteValue(random) % 40);
          stream.push_back(0x00);
          stream.push_back(static_cast<uint8_t>(n));
          for (uint32_t i = 0; i < pattern; ++i)
            stream.push_back(static_cast<uint8_t>(byteValue(random) | 1));
          left -= n * pattern;
        } else if (choice == 6) {
          // An empty pattern run: 00 00, not followed by FF.
          stream.insert(stream.end(), {0x00, 0x00});
          stream.insert(stream.end(), pattern, 0x12);
        } else if (choice == 7) {
          // An empty bit string, like the empty pattern run, leaves left as it is; the loop goes
          // on until other records fill the line.
          stream.insert(stream.end(), {0x80, 0x00});
        } else {
          // Choices 4 and 5 also end up here when fewer bytes than one pattern are left, so the
          // rest of the line can always be filled.
          const uint32_t n =
              std::min<uint32_t>(left, choice == 8 ? 255 : 1 + byteValue(random) % 12);
          stream.push_back(0x80);
          stream.push_back(static_cast<uint8_t>(n));
          for (uint32_t i = 0; i < n; ++i)
            stream.push_back(static_cast<uint8_t>(byteValue(random)));
          left -= n;
        }
      }
    }
  }
  return stream;
}

class DecodeModel : public PluginTest {};

TEST_F(DecodeModel, LongStreamsDecodeAsTheRulesSay) {
  // beyond: plane lines' last records produce past the line's end; tight:
  // the destination holds only what the scan lines produce, so that records
  // meet its end. Every byte of the destination past what a scan line
  // produced must be left as it was.
  struct Shape {
    uint32_t planeLineBytes, planes, pattern, lines;
    bool beyond, tight;
  };
  const Shape shapes[] = {{125, 1, 1, 3000, false, false}, {13, 4, 1, 3000, false, false},
                          {300, 1, 2, 1000, false, false}, {40, 4, 3, 800, false, false},
                          {1, 1, 1, 5000, false, false},   {8192, 1, 1, 30, false, false},
                          {125, 1, 1, 3000, true, false},  {13, 4, 1, 3000, true, false},
                          {125, 1, 1, 3000, false, true},  {40, 3, 1, 2000, false, true},
                          {2000, 1, 1, 200, true, false},  {65535, 1, 1, 4, false, true}};
  constexpr uint8_t Untouched = 0xC5;
  std::mt19937 random(5);
  TempDir dir;
  for (const Shape& shape : shapes) {
    ModelDecoder model;
    model.file = RecordStream(random, shape.lines, shape.planeLineBytes, shape.planes,
                              shape.pattern, shape.beyond);
    model.file.resize(model.file.size() + 16, 0x81); // room for the last look ahead
    HFILE file = OpenForRead(dir.Write("s.img", model.file));
    Bytes readBuffer(ReadBufferBytes);
    // A record is at most 255 bytes long, so that much room per plane covers any surplus. For 4
    // planes of 13 bytes with surplus this is 4 x 268 x 2 + 16 = 2,160 bytes.
    const uint32_t destinationBytes =
        shape.tight ? shape.planes * shape.planeLineBytes
                    : shape.planes * (shape.planeLineBytes + (shape.beyond ? 255 : 0)) * 2 + 16;
    Bytes destination(destinationBytes);
    // The counts are cleared before the first _lread, so that it is counted just as the model's
    // first Read is.
    standin::ResetCounts();
    // The reading state lives in these variables and not in the arguments, and it carries over
    // from one scan line to the next. Each stream must set it anew, or it would start from the
    // previous stream's position.
    readBufferPos = 0;
    planeLineFill = 0;
    replicationCount = 1;
    readBufferFill = static_cast<uint16_t>(_lread(file, readBuffer.data(), ReadBufferDataBytes));
    model.Read(0);
    for (uint32_t line = 0; line < shape.lines; ++line) {
      Bytes want = model.Line(shape.planeLineBytes, shape.planes, shape.pattern);
      // Lengthening the expected line to the whole destination lets one comparison check both the
      // produced bytes and those that must stay untouched.
      want.resize(destinationBytes, Untouched);
      std::fill(destination.begin(), destination.end(), Untouched);
      ASSERT_EQ(ImgDecodeLine(file, destination.data(), readBuffer.data(),
                              static_cast<uint16_t>(shape.planeLineBytes),
                              static_cast<uint8_t>(shape.planes),
                              static_cast<uint16_t>(shape.pattern), destinationBytes),
                static_cast<int32_t>(shape.planes));
      ASSERT_EQ(destination, want)
          << "plane line bytes " << shape.planeLineBytes << ", line " << line;
      ASSERT_EQ(replicationCount, model.replication) << "line " << line;
      ASSERT_EQ(readBufferPos, model.pos) << "line " << line;
      ASSERT_EQ(readBufferFill, model.fill) << "line " << line;
      if (shape.beyond) {
        ASSERT_GE(planeLineFill, shape.planeLineBytes);
      } else {
        ASSERT_EQ(planeLineFill, shape.planeLineBytes);
      }
      ASSERT_EQ(standin::CallCount(standin::Call::Read), model.reads) << "line " << line;
      // Both sides go back to 1, so a replication count applies only to the scan line whose record
      // set it.
      replicationCount = 1;
      model.replication = 1;
    }
    EXPECT_TRUE(Reports().empty());
    CloseFile(file);
  }
}

TEST(MergeModel, FourPlanesMergeAsTheBitRuleSays) {
  std::mt19937 random(11);
  std::uniform_int_distribution<uint32_t> byteValue(0, 255);
  for (uint32_t planeLineBytes = 0; planeLineBytes <= 6; ++planeLineBytes) {
    // The extra byte keeps the vector from being empty when a plane line has no bytes.
    Bytes planes(4 * planeLineBytes + 1);
    for (uint8_t& b : planes) b = static_cast<uint8_t>(byteValue(random));
    // Widths up to 5 past the planes' pixels are tried. The rule stops at the end of the planes,
    // so the surplus pixels must keep their EE.
    for (uint32_t width = 0; width <= 8 * planeLineBytes + 5; ++width) {
      Bytes want(64, 0xEE), got(64, 0xEE);
      uint32_t written = 0;
      for (uint32_t x = 0; x < planeLineBytes && written < width; ++x) {
        for (uint32_t p = 0; p < 8 && written < width; ++p) {
          uint8_t value = 0;
          for (uint32_t j = 0; j < 4; ++j) {
            // Plane j supplies bit j of the pixel, and the leftmost pixel is a byte's high bit. A
            // pixel set in planes 0 and 2 only becomes 5.
            value = static_cast<uint8_t>(value | ((planes[j * planeLineBytes + x] >> (7 - p)) & 1u)
                                                     << j);
          }
          want[written++] = value;
        }
      }
      ImgMergePlanes(got.data(), planes.data(), 4, static_cast<uint16_t>(planeLineBytes),
                     static_cast<uint16_t>(width));
      ASSERT_EQ(got, want) << planeLineBytes << " bytes a plane, width " << width;
    }
  }
}

class SplitModel : public PluginTest {};

TEST_F(SplitModel, SixteenColourLinesSplitAsTheBitRuleSays) {
  std::mt19937 random(13);
  std::uniform_int_distribution<uint32_t> byteValue(0, 255);
  TempDir dir;
  for (int32_t width = 1; width <= 41; ++width) {
    // One byte of a plane line holds eight pixels, so width 41 takes 6 bytes a plane and the host
    // hands over 48 index bytes.
    const uint32_t groups = (static_cast<uint32_t>(width) + 7) / 8;
    LineSource source;
    for (int line = 0; line < 3; ++line) {
      Bytes indices(8 * groups);
      for (uint8_t& b : indices) b = static_cast<uint8_t>(byteValue(random)); // above 15 too
      source.lines.push_back(indices);
    }
    HGLOBAL record = MakeHostRecord({DataTypeIndexed16, 8, width, 3});
    const std::string path = dir.Path("split.img");
    HFILE file = OpenForWrite(path);
    ASSERT_EQ(vxImgFileWrite(file, record, reinterpret_cast<intptr_t>(&source), ServeLine), 1);
    CloseFile(file);
    GlobalFree(record);
    const std::vector<ScanLine> lines =
        ReadScanLines(ReadFileBytes(path), {groups, groups, groups, groups});
    ASSERT_EQ(lines.size(), 3u);
    for (size_t line = 0; line < 3; ++line) {
      for (uint32_t k = 0; k < 4; ++k) {
        // The bits past the width are expected to be 0, although the host's line has random
        // indices there.
        Bytes want(groups, 0);
        for (uint32_t pixel = 0; pixel < static_cast<uint32_t>(width); ++pixel) {
          // Only bits 0 to 3 of an index reach a plane, so its upper half must have no effect. At
          // width 9 the last pixel is bit 80 of the second byte.
          if (source.lines[line][pixel] & (1u << k))
            want[pixel / 8] |= static_cast<uint8_t>(0x80u >> (pixel % 8));
        }
        ASSERT_EQ(lines[line].byteLines[k], want)
            << "width " << width << ", line " << line << ", plane " << k;
      }
    }
  }
}

} // namespace
