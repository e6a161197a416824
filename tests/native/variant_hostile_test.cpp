// Hostile files for the variant reader: every byte of a few small variant
// files set to 0, 255 and its complement, every bit flipped, the file cut
// at every length, each read from a source that rewinds and from one that
// does not. A read either refuses the header in words, or hands over rows
// in order and then completes or says why it stopped; it never touches
// memory outside its buffers (the sanitizers watch) and every index it
// hands over has a colour.
#include "support/mutations.h"
#include "variant_support.h"

namespace {

using namespace vtest;

std::vector<std::pair<const char*, Bytes>> SmallFiles() {
  Bytes palette;
  for (uint16_t i = 0; i < 48; ++i)
    palette = Concat({palette, Words({static_cast<uint16_t>(i * 21)})});
  Bytes ximg4 = Words({1, 59, 4, 2, 85, 85, 12, 3, 0x5849, 0x4D47, 0});
  ximg4 = Concat({ximg4,
                  palette,
                  Replicate(2),
                  BitString({0xA5, 0x5A}),
                  {0x00, 0x01, 0x3C, 0xC3},
                  {0x82, 0x81, 0x01},
                  {0x00, 0x02, 0x12, 0x34},
                  {0x83, 0x02, 0x80, 0x02, 1, 2}});
  const Bytes chunky = Concat({Words({1, 11, 24, 3, 85, 85, 5, 3, 0x5849, 0x4D47, 0}),
                               Replicate(2),
                               BitString({1, 2, 3, 4, 5, 6, 7, 8, 9}),
                               {0x00, 0x02, 9, 8, 7, 0x09},
                               {0x80, 0x0F},
                               Bytes(15, 0x44),
                               {0x09}});
  const Bytes timg = Concat({Words({3, 14, 15, 1, 278, 278, 3, 4, 0x5449, 0x4D47, 3, 5, 5, 5}),
                             BitString({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
                             {0x00, 0x00, 0x0E},
                             Replicate(1),
                             {0x94},
                             BitString({0xE0, 0xC0, 1, 2, 3, 4, 5, 6, 7, 8})});
  const Bytes units = Concat({Words({1, 9, 1, 3, 85, 85, 4, 2, 3}),
                              {0x80, 0x01, 1, 2, 3},
                              {0x00, 0x01, 7, 8, 9},
                              Replicate(1),
                              {0x84}});
  const Bytes plugin8 = Concat({Words({1, 9, 8, 1, 85, 85, 4, 3, 1}),
                                {0x00, 0x02, 0x40, 0x80, 0x02, 7, 9},
                                Replicate(2),
                                {0x84}});
  const Bytes st =
      Concat({Words({1, 25, 2, 2, 169, 372, 9, 2, 0x0080, 0x0777, 0x0700, 0x0070, 0x0007}),
              Bytes(24, 0),
              {0x80, 2, 0xFF, 0x80, 0x00, 0x01, 0x55, 0xAA},
              Replicate(1),
              {0x82, 0x82}});
  return {{"XIMG 4 planes", ximg4},         {"XIMG 24 planes", chunky},       {"TIMG", timg},
          {"9 words in units of 3", units}, {"the plug-in's 8-bit", plugin8}, {"ST palette", st}};
}

void ExpectClean(const Decoded& out, const std::string& what) {
  if (!out.ok) {
    EXPECT_FALSE(out.refusal.empty()) << what;
    return;
  }
  const imgvariant::ReadProgress& p = out.progress;
  ASSERT_EQ(out.rows.size(), static_cast<size_t>(out.rowBytes) * p.rows) << what;
  ASSERT_LE(p.rows, out.d.height) << what;
  if (p.complete) {
    EXPECT_EQ(p.rows, out.d.height) << what;
    EXPECT_EQ(p.stop, imgvariant::StopReason::None) << what;
  } else {
    EXPECT_NE(p.stop, imgvariant::StopReason::None) << what;
    EXPECT_FALSE(p.reason.empty()) << what;
  }
  if (out.d.indexed) {
    ASSERT_FALSE(out.d.palette.empty()) << what;
    for (uint8_t index : out.rows) ASSERT_LT(index, out.d.palette.size()) << what;
  }
}

void ReadBothWays(const Bytes& file, const std::string& what) {
  ExpectClean(Decode(file, true), what);
  ExpectClean(Decode(file, false), what + " (read once)");
}

TEST(VariantHostile, TheSmallFilesReadWhole) {
  for (const auto& [name, file] : SmallFiles()) {
    const Decoded out = Decode(file);
    ASSERT_TRUE(out.ok) << name << ": " << out.refusal;
    EXPECT_TRUE(out.progress.complete) << name << ": " << out.progress.reason;
    EXPECT_EQ(out.progress.trailingBytes, 0u) << name;
  }
}

TEST(VariantHostile, EveryByteSetTo0To255AndItsComplement) {
  for (const auto& [name, original] : SmallFiles()) {
    mutations::Pass(original, mutations::ByteValues,
                    [&](const Bytes& file, const std::string& what) {
                      ReadBothWays(file, std::string(name) + ": " + what);
                    });
  }
}

TEST(VariantHostile, EveryBitFlipped) {
  for (const auto& [name, original] : SmallFiles()) {
    mutations::Pass(original, mutations::BitFlips, [&](const Bytes& file, const std::string& what) {
      ReadBothWays(file, std::string(name) + ": " + what);
    });
  }
}

TEST(VariantHostile, EveryCut) {
  for (const auto& [name, original] : SmallFiles()) {
    const uint32_t headerBytes = 2u * (original[2] << 8 | original[3]);
    mutations::Pass(original, mutations::Cuts, [&](const Bytes& file, const std::string& cut) {
      const size_t length = file.size();
      const std::string what = std::string(name) + ": " + cut;
      ReadBothWays(file, what);
      const Decoded out = Decode(file);
      // A cut in the header is a refusal; one in the records keeps the rows
      // before it and says the file ended.
      EXPECT_EQ(out.ok, length >= headerBytes) << what;
      if (out.ok && !out.progress.complete) {
        EXPECT_EQ(out.progress.stop, imgvariant::StopReason::FileEnded) << what;
      }
    });
  }
}

TEST(VariantHostile, HugeClaimsOnTinyFiles) {
  // Sizes at the format's limits over a few bytes: the reader stops where
  // the data does, without sizing anything from the claim it cannot hold.
  const Bytes data = Concat({Replicate(255), {0x81, 0x7F}});
  const Bytes cases[] = {
      Words({1, 8, 32, 65535, 85, 85, 65535, 65535}, data),
      Words({1, 8, 8, 65535, 85, 85, 65535, 65535}, data),
      Words({3, 14, 24, 4096, 85, 85, 65535, 65535, 0x5449, 0x4D47, 3, 8, 8, 8}, data),
      Words({1, 9, 1, 3, 85, 85, 65535, 65535, 3}, data),
      Words({1, 9, 8, 1, 85, 85, 65535, 65535, 1}, data),
  };
  for (const Bytes& file : cases) {
    const Decoded out = Decode(file);
    ASSERT_TRUE(out.ok) << out.refusal;
    EXPECT_EQ(out.progress.stop, imgvariant::StopReason::FileEnded);
    EXPECT_EQ(out.progress.rows, 0u);
  }
}

} // namespace
