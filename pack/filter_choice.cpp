// Choosing filters from the data.
#include "pack/filter_choice.h"

#include <cmath>
#include <cstring>

#include "pack/filter_programs.h"
#include "pack/filter_transforms.h"

namespace kiv {

namespace {

constexpr size_t kMinFiltered = 1024;  // smaller entries are not worth a record
// x86: the data is judged in units; neighbouring units that agree form one block.
constexpr uint32_t kX86Unit = 0x8000;
constexpr uint32_t kX86Block = 7 * kX86Unit;  // below the routine's limit of 0x3C000
static_assert(kX86Block < kX86BlockLimit);
constexpr uint64_t kX86HitsForProgram = 32;
constexpr uint32_t kMediaBlock = kDeltaBlockLimit - 1;
constexpr size_t kTrialSample = 3 * kMediaBlock;

uint32_t le16(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

struct CountingSink final : ByteSink {
  void put(const uint8_t*, size_t size) override { count += size; }
  uint64_t count = 0;
};

// Order-0 entropy of a byte histogram, in bits per byte.
double entropy(const uint32_t* hist, uint32_t total) {
  double h = 0;
  for (int i = 0; i < 256; i++) {
    if (!hist[i]) continue;
    double p = static_cast<double>(hist[i]) / total;
    h -= p * std::log2(p);
  }
  return h;
}

}  // namespace

void apply_filter_block(uint8_t* data, const FilterBlock& b, ByteArray& scratch, uint32_t data_offset) {
  uint8_t* p = data + (b.start - data_offset);
  switch (b.type) {
    case FilterType::kX86Calls:
    case FilterType::kX86CallsJumps:
      x86_forward(p, b.length, b.start, b.type == FilterType::kX86CallsJumps);
      return;
    default:
      break;
  }
  scratch.resize(b.length);
  switch (b.type) {
    case FilterType::kByteDelta:
      delta_forward(p, scratch.data(), b.length, b.r0);
      break;
    case FilterType::kRgbPredict:
      rgb_forward(p, scratch.data(), b.length, b.r0, b.r1);
      break;
    case FilterType::kAudioPredict:
      audio_forward(p, scratch.data(), b.length, b.r0);
      break;
    default:
      return;
  }
  std::memcpy(p, scratch.data(), b.length);
}

void FilterChooser::choose(uint8_t* data, size_t size, GrowArray<FilterBlock>& blocks,
                           FilterHints hints, uint32_t offset, ByteArray* originals) {
  blocks.resize(0);
  originals_ = originals;
  if (originals) originals->resize(0);
  // The call filter's decoder maps addresses one to one only where positions stay below 2^31
  // (see x86_forward): nothing that reaches that far is filtered.
  if (size < kMinFiltered || uint64_t{offset} + size >= 0x7FFFFFFF) return;
  base_ = offset;
  if (choose_wav(data, size, blocks)) return;
  if (choose_bmp(data, size, blocks)) return;
  if (choose_x86(data, size, blocks, hints)) return;
  choose_delta(data, size, blocks);
}

uint64_t FilterChooser::trial_size(const uint8_t* data, size_t size) {
  if (!trial_ready_) {
    if (!trial_.init(1)) memory_error();
    trial_ready_ = true;
  }
  CountingSink sink;
  trial_.encode_entry(data, size, sink, false);
  return sink.count;
}

int FilterChooser::pick(const uint8_t* data, size_t begin, size_t end, const Candidate* c,
                        int count) {
  size_t len = end - begin;
  if (len > kTrialSample) {
    begin += (len - kTrialSample) / 2;
    len = kTrialSample;
  }
  ByteArray sample(len);
  std::memcpy(sample.data(), data + begin, len);
  uint64_t best = trial_size(sample.data(), len);
  int best_index = -1;
  GrowArray<FilterBlock> blocks;
  for (int i = 0; i < count; i++) {
    std::memcpy(sample.data(), data + begin, len);
    blocks.resize(0);
    apply(sample.data(), 0, len, c[i], blocks, 0, false);
    // Its program and records count too; and it has to win clearly, the sample being only
    // part of the data.
    uint64_t n = trial_size(sample.data(), len) + filter_code(c[i].type).size + 8 * blocks.size();
    if (n + n / 64 < best) best = n, best_index = i;
  }
  return best_index;
}

void FilterChooser::transform(uint8_t* data, const FilterBlock& b, uint32_t base, bool keep) {
  if (keep && originals_) originals_->append(data + (b.start - base), b.length);
  apply_filter_block(data, b, scratch_, base);
}

void FilterChooser::apply(uint8_t* data, size_t begin, size_t end, const Candidate& c,
                          GrowArray<FilterBlock>& blocks, uint32_t base, bool keep) {
  for (size_t at = begin; at < end;) {
    uint32_t n = static_cast<uint32_t>(end - at < c.block ? end - at : c.block);
    FilterBlock b{base + static_cast<uint32_t>(at), n, c.type, c.r0, c.r1};
    transform(data, b, base, keep);
    blocks.push(b);
    at += n;
  }
}

// 8- and 16-bit PCM: each byte of a sample frame is a channel of audio_predict (or of
// byte_delta, which some recordings prefer).
bool FilterChooser::choose_wav(uint8_t* data, size_t size, GrowArray<FilterBlock>& blocks) {
  if (size < 44 || std::memcmp(data, "RIFF", 4) || std::memcmp(data + 8, "WAVE", 4)) return false;
  uint32_t format = 0, channels = 0, align = 0, bits = 0;
  uint64_t pos = 12, body = 0, body_len = 0;
  while (pos + 8 <= size) {
    const uint8_t* h = data + pos;
    uint64_t len = le32(h + 4);
    uint64_t at = pos + 8;
    if (!std::memcmp(h, "fmt ", 4) && len >= 16 && at + 16 <= size) {
      format = le16(data + at);
      channels = le16(data + at + 2);
      align = le16(data + at + 12);
      bits = le16(data + at + 14);
    } else if (!std::memcmp(h, "data", 4)) {
      body = at;
      body_len = at + len <= size ? len : size - at;
      break;
    }
    pos = at + len + (len & 1);
  }
  if (format != 1 || (bits != 8 && bits != 16) || channels == 0 ||
      align != channels * (bits / 8) || align > 32 || body_len < kMinFiltered)
    return false;
  uint32_t block = kMediaBlock / align * align;
  size_t end = static_cast<size_t>(body + body_len);
  Candidate c[2] = {{FilterType::kAudioPredict, align, 0, block},
                    {FilterType::kByteDelta, align, 0, block}};
  int best = pick(data, static_cast<size_t>(body), end, c, 2);
  if (best < 0) return false;
  apply(data, static_cast<size_t>(body), end, c[best], blocks, base_);
  return true;
}

// Uncompressed 24-bit BMP whose rows are a whole number of pixels long (so that the byte
// above is in the same colour plane): rgb_predict over blocks of whole rows.
bool FilterChooser::choose_bmp(uint8_t* data, size_t size, GrowArray<FilterBlock>& blocks) {
  if (size < 54 || data[0] != 'B' || data[1] != 'M') return false;
  uint32_t offset = le32(data + 10);
  int32_t width = static_cast<int32_t>(le32(data + 18));
  int32_t height = static_cast<int32_t>(le32(data + 22));
  if (le32(data + 14) < 40 || le16(data + 26) != 1 || le16(data + 28) != 24 ||
      le32(data + 30) != 0 || width <= 0 || width > 0x100000 || height == 0 ||
      height < -0x100000 || height > 0x100000)
    return false;
  uint64_t stride = (static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t{3};
  uint64_t rows = static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
  if (offset >= size || stride % 3 || stride >= kMediaBlock) return false;
  size_t end = static_cast<size_t>(offset + stride * rows < size ? offset + stride * rows : size);
  if (end - offset < kMinFiltered) return false;
  uint32_t block = static_cast<uint32_t>(kMediaBlock / stride * stride);
  Candidate c[2] = {{FilterType::kRgbPredict, static_cast<uint32_t>(stride) + 3, 0, block},
                    {FilterType::kByteDelta, 3, 0, block}};
  int best = pick(data, offset, end, c, 2);
  if (best < 0) return false;
  apply(data, offset, end, c[best], blocks, base_);
  return true;
}

// Machine code shows itself by its call instructions: E8 followed by a 32-bit displacement
// that lands inside the file. In other data an E8 is followed by an arbitrary number, which
// lands inside the file almost never.
// Jumps (E9) are converted too (x86_calls_jumps) only when no solid entry follows and they
// look like jumps the same way. Jumps mostly stay inside their function; made absolute, they
// no longer match between two builds of a program whose functions moved, which costs a
// solid archive far more than they gain (exe set: 3.4 % smaller with calls only against
// 2.3 % with jumps too), while entries of their own gain a little from them.
bool FilterChooser::choose_x86(uint8_t* data, size_t size, GrowArray<FilterBlock>& blocks,
                               FilterHints hints) {
  // Targets count from the entry's start, and may lie anywhere in it.
  const int64_t reach = static_cast<int64_t>(hints.entry_size ? hints.entry_size : size) + 0x10000;
  const uint8_t mask = hints.x86_jumps ? 0xFE : 0xFF;  // E8 and E9, or E8 only
  uint64_t jump_hits = 0, jumps = 0;
  size_t units = (size + kX86Unit - 1) / kX86Unit;
  ByteArray code_unit(units);
  size_t code_units = 0;
  uint64_t code_hits = 0;
  for (size_t u = 0; u < units; u++) {
    size_t begin = u * kX86Unit;
    size_t end = begin + kX86Unit < size ? begin + kX86Unit : size;
    uint32_t calls = 0, hits = 0;
    for (size_t i = begin; i + 4 < end;) {
      uint8_t b = data[i++];
      if ((b & mask) != 0xE8) continue;
      int64_t target = static_cast<int64_t>(base_ + i) + 4 + static_cast<int32_t>(le32(data + i));
      bool hit = target >= -0x10000 && target < reach;
      if (b == 0xE8) {
        calls++;
        hits += hit;
      } else {
        jumps++;
        jump_hits += hit;
      }
      i += 4;
    }
    // A quarter of the calls landing inside the file, and enough of them to matter.
    bool code = hits >= 16 && hits * 4 >= calls;
    code_unit[u] = code;
    code_units += code;
    code_hits += code ? hits : 0;
  }
  // A new definition carries some 60 bytes of program, which a few dozen converted calls
  // are needed to pay for; a small program does better without.
  if (!code_units || (!hints.x86_defined && code_hits < kX86HitsForProgram)) return false;
  const FilterType type = hints.x86_jumps && jump_hits >= 16 && jump_hits * 3 >= jumps
                              ? FilterType::kX86CallsJumps
                              : FilterType::kX86Calls;
  for (size_t u = 0; u < units;) {
    if (!code_unit[u]) {
      u++;
      continue;
    }
    size_t v = u;
    while (v < units && code_unit[v] && (v - u + 1) * kX86Unit <= kX86Block) v++;
    size_t begin = u * kX86Unit;
    size_t end = v * kX86Unit < size ? v * kX86Unit : size;
    FilterBlock b{base_ + static_cast<uint32_t>(begin), static_cast<uint32_t>(end - begin), type, 0, 0};
    if (b.length >= 5) {
      transform(data, b, base_, true);
      blocks.push(b);
    }
    u = v;
  }
  return blocks.size() > 0;
}

// Fixed-width records of numbers: the difference to the same byte of the record before is
// far more predictable than the byte. The record width is the stride whose differences have
// the lowest entropy on a sample; a trial packing decides.
bool FilterChooser::choose_delta(uint8_t* data, size_t size, GrowArray<FilterBlock>& blocks) {
  constexpr size_t kSample = 0x4000;
  if (size < 4096) return false;
  size_t begin = size > kSample ? (size - kSample) / 2 : 0;
  size_t len = size - begin < kSample ? size - begin : kSample;
  const uint8_t* s = data + begin;
  uint32_t hist[256] = {};
  for (size_t i = 0; i < len; i++) hist[s[i]]++;
  double plain = entropy(hist, static_cast<uint32_t>(len));
  static const uint32_t kWidths[] = {1, 2, 3, 4, 6, 8, 10, 12, 16, 20, 24, 32};
  double best = plain;
  uint32_t width = 0;
  for (uint32_t k : kWidths) {
    std::memset(hist, 0, sizeof(hist));
    for (size_t i = k; i < len; i++) hist[static_cast<uint8_t>(s[i] - s[i - k])]++;
    double h = entropy(hist, static_cast<uint32_t>(len - k));
    if (h < best) best = h, width = k;
  }
  if (!width || best > plain * 0.75 || plain - best < 1.0) return false;
  Candidate c = {FilterType::kByteDelta, width, 0, kMediaBlock / width * width};
  if (pick(data, 0, size, &c, 1) < 0) return false;
  apply(data, 0, size, c, blocks, base_);
  return true;
}

}  // namespace kiv
