// What the benchmark programs share: timing, files, packed bytes in memory and through the
// decoder, peer tools, and the decoder's peak memory measured in a child process.
//
// Timing: the machine is shared and noisy, so contenders run in alternation, round after
// round, and each keeps its fastest run: the one least disturbed by others, under the same
// conditions as its peers.
#pragma once
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "pack/byte_sink.h"
#include "unpack/data_pipe.h"
#include "unpack/lz_decoder.h"

namespace kiv_bench {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline double seconds_of(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

// Best time of each function over `rounds` alternating rounds.
inline std::vector<double> race(int rounds, const std::vector<std::function<void()>>& fns) {
  std::vector<double> best(fns.size(), 1e30);
  for (int r = 0; r < rounds; r++) {
    for (size_t i = 0; i < fns.size(); i++) {
      const double s = seconds_of(fns[i]);
      if (s < best[i]) best[i] = s;
    }
  }
  return best;
}

template <typename Fn>
double best_seconds(int runs, Fn&& fn) {
  return race(runs, {std::function<void()>(fn)})[0];
}

// Processor time of this process: packing runs long on a machine shared with others, where
// wall-clock time says more about them than about the packer.
inline double cpu_seconds_of(const std::function<void()>& fn) {
  timespec a{}, b{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
  fn();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
  return double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
}

// Processor time (user + system) of finished child processes so far.
inline double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs a shell command and returns the processor time it took.
inline double cpu_of(const std::string& cmd) {
  double before = children_cpu_seconds();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
  return children_cpu_seconds() - before;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double mbps(uint64_t bytes, double s) { return s > 0 ? double(bytes) / s / 1e6 : 0; }

inline Bytes read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline bool have_tool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Packed bytes for the decoder from memory.
class MemorySource : public kiv::PipeSource {
 public:
  MemorySource(const uint8_t* d, size_t n) : data_(d), size_(n) {}
  bool source_open() override { return true; }
  int read_source(void* buffer, int count) override {
    size_t n = std::min(size_ - pos_, static_cast<size_t>(count));
    std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  bool current_split_after() override { return false; }
  int64_t current_block_pos() override { return 0; }
  bool switch_to_next_volume(kiv::DataPipe&, char) override { return false; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Packed bytes read from a file as extraction reads them, so they need not sit in memory.
class FileSource : public kiv::PipeSource {
 public:
  explicit FileSource(FILE* f) : f_(f) {}
  bool source_open() override { return true; }
  int read_source(void* buffer, int count) override {
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(count), f_));
  }
  bool current_split_after() override { return false; }
  int64_t current_block_pos() override { return 0; }
  bool switch_to_next_volume(kiv::DataPipe&, char) override { return false; }

 private:
  FILE* f_;
};

struct VectorSink : kiv::ByteSink {
  Bytes bytes;
  void put(const uint8_t* d, size_t n) override { bytes.insert(bytes.end(), d, d + n); }
};

// Decodes one entry through the pipe into out (as large as the entry), with the running CRC,
// as extraction to memory does; returns the CRC.
inline uint32_t decode_to_memory(kiv::LzDecoder& dec, kiv::DataPipe& pipe, const Bytes& packed,
                                 Bytes& out, bool solid = false) {
  MemorySource src(packed.data(), packed.size());
  pipe.start_entry();
  pipe.packed_left = static_cast<int64_t>(packed.size());
  pipe.set_endpoints(&src, nullptr);
  pipe.show_progress = false;
  pipe.set_memory_output(out.data(), static_cast<uint32_t>(out.size()));
  dec.output.dest_size = static_cast<int64_t>(out.size());
  dec.decode_entry(29, solid);
  pipe.source = nullptr;
  return ~pipe.unpacked_crc;
}

inline long status_kb(const char* key) {
  FILE* s = std::fopen("/proc/self/status", "r");
  char line[256];
  long v = 0;
  while (s && std::fgets(line, sizeof line, s))
    if (std::strncmp(line, key, std::strlen(key)) == 0) v = std::atol(line + std::strlen(key));
  if (s) std::fclose(s);
  return v;
}

// Run in a fresh process (the benchmark program with --peak): decodes a packed file read
// piece by piece, in test mode, and prints the peak resident memory above what the process
// held before the decoder existed, in kB.
inline int peak_child(const char* path, uint64_t size) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return 1;
  long before = status_kb("VmRSS:");
  {
    FileSource src(f);
    kiv::DataPipe pipe;
    kiv::LzDecoder dec(pipe);
    pipe.start_entry();
    pipe.packed_left = INT64_MAX;
    pipe.set_endpoints(&src, nullptr);
    pipe.show_progress = false;
    pipe.test_mode = true;
    dec.output.dest_size = static_cast<int64_t>(size);
    dec.decode_entry(29, false);
    if (pipe.unpacked_written != size) return 1;
  }
  std::printf("%ld\n", status_kb("VmHWM:") - before);
  std::fclose(f);
  return 0;
}

// The peak of peak_child, in MB, for the entry of size bytes packed in the file.
inline double decoder_peak_mb(const std::string& packed_path, uint64_t size) {
  std::string cmd = "/proc/" + std::to_string(getpid()) + "/exe --peak " + packed_path + " " +
                    std::to_string(size);
  FILE* p = popen(cmd.c_str(), "r");
  long kb = -1024;
  if (p && std::fscanf(p, "%ld", &kb) != 1) kb = -1024;
  if (p) pclose(p);
  return kb / 1024.0;
}

}  // namespace kiv_bench
