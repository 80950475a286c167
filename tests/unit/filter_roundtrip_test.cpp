// Filtered entries from the packer through the decoder: machine code, WAV sound of every
// supported shape, a 24-bit BMP and a table of fixed-width records, each alone and all as one
// solid run, by LZ and by PPM (whose records go through the model); an entry longer than one
// match-finder chunk, with records inside long matches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "pack/coding_choice.h"
#include "pack/filter_choice.h"
#include "pack/lz_encoder.h"
#include "support/memory_source.h"
#include "unpack/lz_decoder.h"

namespace kiv {
namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint32_t v) { b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF); }
void put32(Bytes& b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }

// Code-like bytes: instructions of a few shapes, a call to one of a few hundred functions in
// every few of them, as compilers leave it.
Bytes code_data(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> functions(300);
  for (auto& f : functions) f = rng() % static_cast<uint32_t>(n);
  Bytes out;
  while (out.size() < n) {
    switch (rng() % 6) {
      case 0: {
        out.push_back(rng() % 4 ? 0xE8 : 0xE9);
        uint32_t from = static_cast<uint32_t>(out.size()) + 4;
        put32(out, functions[rng() % functions.size()] - from);
        break;
      }
      case 1: out.insert(out.end(), {0x8B, 0x45, static_cast<uint8_t>(rng() % 32 * 4)}); break;
      case 2: out.insert(out.end(), {0x89, 0x44, 0x24, static_cast<uint8_t>(rng() % 16 * 4)}); break;
      case 3: out.insert(out.end(), {0x83, 0xC4, 0x10}); break;
      case 4: out.insert(out.end(), {0x55, 0x89, 0xE5}); break;
      default: out.push_back(static_cast<uint8_t>(rng() % 8 + 0x50)); break;
    }
  }
  out.resize(n);
  return out;
}

Bytes wav_data(uint32_t channels, uint32_t bits, uint32_t frames) {
  uint32_t align = channels * bits / 8;
  Bytes f = {'R', 'I', 'F', 'F'};
  put32(f, 36 + frames * align);
  f.insert(f.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(f, 16), put16(f, 1), put16(f, channels), put32(f, 44100), put32(f, 44100 * align);
  put16(f, align), put16(f, bits);
  f.insert(f.end(), {'d', 'a', 't', 'a'});
  put32(f, frames * align);
  std::mt19937 rng(channels * 100 + bits);
  double phase = 0;
  for (uint32_t i = 0; i < frames; i++) {
    phase += 0.02 + 0.01 * std::sin(i / 3000.0);
    for (uint32_t c = 0; c < channels; c++) {
      double s = std::sin(phase * (c + 1)) * 0.6 + std::sin(phase * 3.1) * 0.2;
      int noise = static_cast<int>(rng() % 3) - 1;
      if (bits == 8)
        f.push_back(static_cast<uint8_t>(128 + static_cast<int>(s * 100) + noise));
      else
        put16(f, static_cast<uint32_t>(static_cast<int>(s * 20000) + noise * 8) & 0xFFFF);
    }
  }
  return f;
}

Bytes bmp_data(uint32_t width, uint32_t height) {
  uint32_t stride = (width * 3 + 3) & ~3u;
  Bytes f = {'B', 'M'};
  put32(f, 54 + stride * height), put32(f, 0), put32(f, 54);
  put32(f, 40), put32(f, width), put32(f, height), put16(f, 1), put16(f, 24), put32(f, 0);
  put32(f, stride * height), put32(f, 2835), put32(f, 2835), put32(f, 0), put32(f, 0);
  std::mt19937 rng(width);
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width; x++) {
      double v = std::sin(x / 37.0) * std::cos(y / 23.0);
      int n = static_cast<int>(rng() % 5) - 2;
      f.push_back(static_cast<uint8_t>(120 + 60 * v + n));
      f.push_back(static_cast<uint8_t>(100 + 80 * v * v + n));
      f.push_back(static_cast<uint8_t>(90 + x * 100 / width + n));
    }
    f.resize(f.size() + stride - width * 3, 0);
  }
  return f;
}

// Records of 12 bytes: a rising 32-bit key, a slowly changing 32-bit value, a small count.
Bytes table_data(size_t records) {
  Bytes f;
  std::mt19937 rng(12);
  uint32_t key = 1000, value = 500000;
  for (size_t i = 0; i < records; i++) {
    key += 3 + rng() % 5;
    value += static_cast<uint32_t>(static_cast<int>(rng() % 201) - 100);
    put32(f, key), put32(f, value), put32(f, 40 + rng() % 20);
  }
  return f;
}

struct Sample {
  const char* name;
  Bytes data;
  FilterType expect;
};

std::vector<Sample>& samples() {
  static std::vector<Sample> s = {
      {"code", code_data(700000, 1), FilterType::kX86Calls},
      {"wav8mono", wav_data(1, 8, 150000), FilterType::kAudioPredict},
      {"wav8stereo", wav_data(2, 8, 100000), FilterType::kAudioPredict},
      {"wav16mono", wav_data(1, 16, 100000), FilterType::kAudioPredict},
      {"wav16stereo", wav_data(2, 16, 80000), FilterType::kAudioPredict},
      {"bmp24", bmp_data(400, 300), FilterType::kRgbPredict},
      {"table", table_data(40000), FilterType::kByteDelta},
  };
  return s;
}

struct Unpacker {
  DataPipe pipe;
  LzDecoder dec{pipe};
  Unpacker() { pipe.show_progress = false; }
  Bytes decode(const Bytes& packed, size_t size, bool solid) {
    test::MemorySource src(packed);
    src.prepare(pipe);
    Bytes out(size + 1);
    pipe.set_memory_output(out.data(), static_cast<uint32_t>(out.size()));
    dec.output.dest_size = static_cast<int64_t>(size);
    dec.decode_entry(29, solid);
    out.resize(out.size() - pipe.memory_left);
    return out;
  }
};

struct Packed {
  Bytes bytes;
  GrowArray<FilterBlock> blocks;
};

// solid: the entry goes on from the one before; solid_archive: entries go on from one another.
Packed pack(LzEncoder& enc, FilterChooser& chooser, const Bytes& data, bool solid,
            bool solid_archive) {
  Packed p;
  Bytes work = data;
  FilterHints hints;
  hints.x86_defined = solid && enc.filter_defined(FilterType::kX86Calls);
  hints.x86_jumps = !solid_archive;
  chooser.choose(work.data(), work.size(), p.blocks, hints);
  ByteArraySink sink;
  enc.encode_entry(work.data(), work.size(), sink, solid, p.blocks.data(), p.blocks.size());
  p.bytes.assign(sink.bytes.begin(), sink.bytes.end());
  return p;
}

TEST(FilterRoundTrip, TheSameBytesOnEveryRun) {
  Bytes first;
  for (int run = 0; run < 2; run++) {
    FilterChooser chooser;
    LzEncoder enc;
    ASSERT_TRUE(enc.init(2));
    Bytes all;
    bool go_on = false;
    for (const Sample& s : samples()) {
      Packed p = pack(enc, chooser, s.data, go_on, true);
      all.insert(all.end(), p.bytes.begin(), p.bytes.end());
      go_on = true;
    }
    if (run == 0)
      first = all;
    else
      EXPECT_EQ(all, first);
  }
}

TEST(FilterRoundTrip, EachSampleAloneAndAllSolid) {
  FilterChooser chooser;
  for (bool solid : {false, true}) {
    LzEncoder enc;
    ASSERT_TRUE(enc.init(3));
    Unpacker un;
    bool first = true;
    for (const Sample& s : samples()) {
      SCOPED_TRACE(s.name);
      bool go_on = solid && !first;
      Packed p = pack(enc, chooser, s.data, go_on, solid);
      first = false;
      ASSERT_GT(p.blocks.size(), 0u);
      // Jumps are converted in entries of their own only.
      FilterType want = s.expect == FilterType::kX86Calls && !solid ? FilterType::kX86CallsJumps
                                                                    : s.expect;
      EXPECT_EQ(p.blocks[0].type, want);
      EXPECT_EQ(un.decode(p.bytes, s.data.size(), go_on), s.data);
      // The filter must have paid.
      LzEncoder plain;
      ASSERT_TRUE(plain.init(3));
      ByteArraySink sink;
      plain.encode_entry(s.data.data(), s.data.size(), sink, false);
      if (!go_on) {
        EXPECT_LT(p.bytes.size(), sink.bytes.size());
      }
    }
  }
}

// The same samples coded by PPM with their records, alone and as one solid run in which the
// definitions carry over (from PPM entries and from LZ ones: with the choice by size the run
// mixes the two, and a text between them ends an LZ block for the model).
TEST(FilterRoundTrip, PpmEntriesCarryTheRecords) {
  FilterChooser chooser;
  Bytes text;
  for (int i = 0; text.size() < 60000; i++) {
    std::string line = "a line of text between the samples, number ";
    line += std::to_string(i * 31 % 977);
    line += "\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  for (Coding coding : {Coding::kPpm, Coding::kAuto}) {
    for (bool solid : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(coding)) + (solid ? " solid" : ""));
      LzEncoder enc;
      ASSERT_TRUE(enc.init(3));
      CodingChoice choice(coding, 8, 16, Prefer::kSize);
      Unpacker un;
      bool first = true;
      size_t filtered = 0;
      std::vector<Sample> set = samples();
      set.insert(set.begin() + 2, Sample{"text", text, FilterType::kX86Calls});
      for (const Sample& s : set) {
        SCOPED_TRACE(s.name);
        const bool go_on = solid && !first;
        first = false;
        Bytes work = s.data;
        GrowArray<FilterBlock> blocks;
        FilterHints hints;
        hints.x86_defined = go_on && enc.filter_defined(FilterType::kX86Calls);
        hints.x86_jumps = !solid;
        chooser.choose(work.data(), work.size(), blocks, hints);
        filtered += blocks.size() > 0;
        ByteArraySink sink;
        choice.encode_entry(enc, work.data(), work.size(), sink, go_on, blocks.data(),
                            blocks.size());
        EXPECT_EQ(un.decode(Bytes(sink.bytes.begin(), sink.bytes.end()), s.data.size(), go_on),
                  s.data);
      }
      EXPECT_EQ(filtered, set.size() - 1);
      if (coding == Coding::kPpm) {
        EXPECT_EQ(choice.ppm_entries, set.size());
      } else {
        EXPECT_GT(choice.ppm_entries, 0u);
      }
    }
  }
}

TEST(FilterRoundTrip, LongEntryWithRecordsInsideMatchesAcrossChunks) {
  // 9 MB: more than two match-finder chunks; repeated code makes long matches that run over
  // block starts, so records sit some bytes ahead of their blocks.
  Bytes code = code_data(1500000, 7);
  Bytes data;
  while (data.size() < 9000000) data.insert(data.end(), code.begin(), code.end());
  FilterChooser chooser;
  LzEncoder enc;
  ASSERT_TRUE(enc.init(1));
  Unpacker un;
  Packed p = pack(enc, chooser, data, false, true);
  EXPECT_GT(p.blocks.size(), 30u);
  EXPECT_EQ(un.decode(p.bytes, data.size(), false), data);
  // A plain entry after it, solid: no filter left pending.
  Bytes text(200000, 'a');
  Packed q = pack(enc, chooser, text, true, true);
  EXPECT_EQ(q.blocks.size(), 0u);
  EXPECT_EQ(un.decode(q.bytes, text.size(), true), text);
}

}  // namespace
}  // namespace kiv
