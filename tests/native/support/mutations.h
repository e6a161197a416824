// One pass of small changes over a file, shared by the hostile-input tests
// of every reader (the plug-in's, the variant reader, the gdk-pixbuf
// loader): each changed file goes to the test's own check with words that
// name the change, so that a failure says which byte, bit or cut it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mutations {

using Bytes = std::vector<uint8_t>;

enum Kinds : unsigned {
  ByteValues = 1, // each byte set to 0x00, 0xFF, its complement, its top and low bit flipped
  BitFlips = 2,   // each bit flipped
  Cuts = 4,       // the file cut to every shorter length (from `shortest` on)
};

// Calls check(file, what) for every changed file of the kinds asked for, in
// the order above; a byte value equal to one already tried is not tried
// twice.
template <typename Check>
void Pass(const Bytes& original, unsigned kinds, Check&& check, size_t shortest = 0) {
  if (kinds & ByteValues) {
    for (size_t at = 0; at < original.size(); ++at) {
      const uint8_t was = original[at];
      const uint8_t values[] = {0x00, 0xFF, static_cast<uint8_t>(~was),
                                static_cast<uint8_t>(was ^ 0x80), static_cast<uint8_t>(was ^ 0x01)};
      for (size_t k = 0; k < sizeof values; ++k) {
        bool seen = values[k] == was;
        for (size_t j = 0; j < k; ++j) seen = seen || values[j] == values[k];
        if (seen) continue;
        Bytes file = original;
        file[at] = values[k];
        check(file, "byte " + std::to_string(at) + " = " + std::to_string(values[k]));
      }
    }
  }
  if (kinds & BitFlips) {
    for (size_t bit = 0; bit < 8 * original.size(); ++bit) {
      Bytes file = original;
      file[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      check(file, "bit " + std::to_string(bit) + " flipped");
    }
  }
  if (kinds & Cuts) {
    for (size_t length = shortest; length < original.size(); ++length) {
      check(Bytes(original.begin(), original.begin() + static_cast<long>(length)),
            "cut at " + std::to_string(length));
    }
  }
}

} // namespace mutations
