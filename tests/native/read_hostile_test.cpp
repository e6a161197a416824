// Hostile files: every byte of a few small files mutated, every cut, counts
// that overrun, huge pattern lengths, and the format's largest sizes. A read
// either hands over every line in order and succeeds, or reports and fails;
// it never touches memory outside its buffers (the sanitizers watch) and
// never leaves anything behind (the fixture checks).
#include "img_read_support.h"
#include "support/failure_rows.h"
#include "support/mutations.h"

namespace {

// What must hold for any input.
void ExpectCleanOutcome(const ReadOutcome& out, const std::string& what) {
  if (out.probe <= 0) {
    EXPECT_FALSE(out.reports.empty()) << what;
    return;
  }
  const int32_t height = out.record.height;
  for (size_t i = 0; i < out.calls.size(); ++i) {
    ASSERT_EQ(out.calls[i].line, static_cast<int32_t>(i)) << what;
  }
  if (out.result > 0) {
    EXPECT_EQ(out.calls.size(), static_cast<size_t>(height)) << what;
    EXPECT_TRUE(out.reports.empty()) << what;
  } else {
    EXPECT_EQ(out.reports.size(), height == 0 ? 0u : 1u) << what;
    EXPECT_EQ(out.record.palette, 0u) << what;
  }
}

std::vector<Bytes> SmallFiles() {
  return {
      ImgFile8(
          1, 2, 12, 4,
          Concat({Replicate(2), BitString({0xA5, 0x5A}), {0x00, 0x01, 0x3C, 0xC3}, {0x81, 0x01}})),
      ImgFile({1, 9, 4, 1, 85, 85, 9, 2, 0}, Concat({{0x82},
                                                     {0x00, 0x02, 0x0F},
                                                     BitString({0x11, 0x22}),
                                                     {0x02},
                                                     Replicate(1),
                                                     {0x01, 0x81},
                                                     {0x00, 0x00, 0x55},
                                                     {0x82},
                                                     {0x80, 0x00, 0x02},
                                                     {0x82}})),
      ImgFile8(4, 3, 16, 3,
               Concat({{0x82, 0x82},
                       {0x00, 0x01, 1, 2, 3},
                       BitString({7, 8}),
                       Replicate(0),
                       {0x82, 0x02, 0x82, 0x02},
                       Replicate(2),
                       {0x81, 0x01, 0x82, 0x02, 0x82}})),
  };
}

class HostileTest : public PluginTest {
protected:
  TempDir dir_;
};

TEST_F(HostileTest, TheSmallFilesReadWhole) {
  for (const Bytes& file : SmallFiles()) {
    const ReadOutcome out = ProbeAndRead(dir_, file);
    EXPECT_GT(out.result, 0);
    EXPECT_EQ(out.reports, std::vector<Report>{});
  }
}

TEST_F(HostileTest, EveryByteSetTo0To255AndItsComplement) {
  for (const Bytes& original : SmallFiles()) {
    mutations::Pass(original, mutations::ByteValues,
                    [&](const Bytes& file, const std::string& what) {
                      ClearReports();
                      ExpectCleanOutcome(ProbeAndRead(dir_, file), what);
                    });
  }
}

TEST_F(HostileTest, EveryCutEndsWithTheFileEndedReport) {
  for (const Bytes& original : SmallFiles()) {
    // Cuts in the records only (past the longest header, of 9 words).
    mutations::Pass(
        original, mutations::Cuts,
        [&](const Bytes& file, const std::string& what) {
          ClearReports();
          const ReadOutcome out = ProbeAndRead(dir_, file);
          ASSERT_GT(out.probe, 0) << what;
          ExpectCleanOutcome(out, what);
          if (out.result <= 0) {
            EXPECT_EQ(out.reports, std::vector<Report>{rows::DecodeFileEnded}) << what;
          }
        },
        18);
  }
}

TEST_F(HostileTest, CountsThatOverrunTheBuffersEndTheRead) {
  struct {
    Bytes file;
  } cases[] = {
      {ImgFile8(1, 1, 8, 1, {0x7F})},                                  // 127 into 18 bytes
      {ImgFile8(1, 200, 8, 1, Concat({{0x00, 0xFF}, Bytes(200, 1)}))}, // 51,000 bytes
      {ImgFile8(4, 1, 1, 1, {0x81, 0x81, 0x81, 0x80, 0xFF})},          // bit string of 255
  };
  for (const auto& c : cases) {
    ClearReports();
    const ReadOutcome out = ProbeAndRead(dir_, Concat({c.file, Bytes(300, 0x01)}));
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.reports, std::vector<Report>{rows::DecodeOverrun});
  }
}

TEST_F(HostileTest, PatternLengthsUpTo65535) {
  for (uint32_t pattern : {8189u, 8190u, 8191u, 30000u, 65535u}) {
    ClearReports();
    // One pattern run of count 1 fills a line of `pattern` bytes when it fits.
    const uint16_t width = static_cast<uint16_t>(pattern > 8190 ? 8 : pattern * 8);
    const Bytes body = Concat({{0x00, 0x01}, Bytes(pattern, 0x81)});
    const ReadOutcome out =
        ProbeAndRead(dir_, ImgFile8(1, static_cast<uint16_t>(pattern), width, 1, body));
    if (pattern + 2 <= 8192) {
      EXPECT_EQ(out.result, 1) << pattern;
      EXPECT_EQ(Pixels(out), Bytes(pattern, 0x7E)) << pattern;
    } else {
      EXPECT_EQ(out.result, 0) << pattern;
      EXPECT_EQ(out.reports, std::vector<Report>{rows::DecodePatternTooLong}) << pattern;
    }
  }
}

TEST_F(HostileTest, The65535By65535Limit) {
  // 257 scan lines of 255 lines each (the last of 0): every line number
  // once, in order. Black and white and 16 colours, one plane line of
  // 8,192 bytes as 64 solid runs of 127 and one of 64.
  Bytes planeLine(64, 0xFF);
  planeLine.push_back(0xC0);
  for (uint16_t planes : {1, 4}) {
    Bytes body;
    for (uint32_t line = 0; line < 65535; line += 255) {
      body =
          Concat({body, Replicate(static_cast<uint8_t>(65535 - line < 255 ? 65535 - line : 255))});
      for (uint16_t p = 0; p < planes; ++p) body = Concat({body, planeLine});
    }
    LineLog log;
    log.keepEveryLine = false;
    const ReadOutcome out = ProbeAndRead(dir_, ImgFile8(planes, 1, 65535, 65535, body), log);
    EXPECT_EQ(out.result, 1);
    ASSERT_EQ(out.calls.size(), 65535u);
    EXPECT_EQ(out.calls.back().line, 65534);
    EXPECT_EQ(out.calls.back().flags, 3);
    const Bytes expected(planes == 1 ? 8192 : 65535, planes == 1 ? 0x00 : 0x0F);
    EXPECT_EQ(out.calls.back().bytes, expected);
    EXPECT_TRUE(out.reports.empty());
  }
}

} // namespace
