// Seed inputs that a fuzz target's LLVMFuzzerInitialize writes into the folder named by
// KIV_SEED_DIR (tests/fuzz/run.sh and smoke.sh start new corpora from them).
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

namespace kiv_fuzz {

inline void write_seed(const char* dir, const std::string& name, const void* data, size_t size) {
  std::string path = std::string(dir) + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

inline void write_seed(const char* dir, const std::string& name, const std::string& text) {
  write_seed(dir, name, text.data(), text.size());
}

// Any other byte container with data() and size(): vectors, ByteArray.
template <class Bytes>
  requires requires(const Bytes& b) { b.data(); b.size(); }
inline void write_seed(const char* dir, const std::string& name, const Bytes& bytes) {
  write_seed(dir, name, bytes.data(), bytes.size());
}

}  // namespace kiv_fuzz
