// Where the volumes of an archive go while it is written: into memory (tests, seed corpora)
// or into files named by the volume naming rules, numbered (name.part1.kiv, name.part2.kiv)
// or by extension (name.kiv, name.k00, name.k01, ...).
#pragma once
#include <cstddef>

#include "pack/archive_sink.h"
#include "platform/containers.h"
#include "platform/output_file.h"
#include "platform/paths.h"

namespace kiv {

class VolumeSet {
 public:
  virtual ~VolumeSet() = default;
  // The sink of volume index (from 0), or null when it cannot be made.
  virtual ArchiveSink* begin_volume(unsigned index) = 0;
  virtual bool end_volume(unsigned index) = 0;
  // After the last volume has ended: the set is complete.
  virtual bool finish_set() { return true; }
  // The file and the system's reason of a failure, when the set knows them.
  virtual bool describe_failure(char* out, size_t capacity) const {
    (void)out;
    (void)capacity;
    return false;
  }
};

class MemoryVolumes final : public VolumeSet {
 public:
  ~MemoryVolumes() override;
  ArchiveSink* begin_volume(unsigned index) override;
  bool end_volume(unsigned) override { return true; }

  size_t count() const { return volumes_.size(); }
  const ByteArray& volume(size_t i) const { return volumes_[i]->bytes; }

 private:
  GrowArray<MemoryArchiveSink*> volumes_;
};

// The file name of volume index of a set whose first volume was asked for as name (a single
// archive keeps the name as it is). False when the scheme has no name for that index.
bool volume_file_name(const char* name, unsigned index, bool split, bool old_style, char* out,
                      size_t capacity);

// Each volume is written under a temporary name beside its own; the set replaces what is at
// those names only once the archive is finished (an unfinished set is removed).
class FileVolumes final : public VolumeSet {
 public:
  // split: the archive may need several volumes, which are then named by the scheme.
  // wide: the name in full when the ANSI code page cannot hold it (null or empty: name is all).
  FileVolumes(const char* name, const char16_t* wide, bool split, bool old_style);
  ~FileVolumes() override;
  ArchiveSink* begin_volume(unsigned index) override;
  bool end_volume(unsigned index) override;
  bool finish_set() override;
  bool describe_failure(char* out, size_t capacity) const override;

  unsigned count() const { return count_; }
  // Names of the volumes written so far, for the caller's report.
  bool name_of(unsigned index, char* out, size_t capacity) const {
    return volume_file_name(name_, index, split_, old_style_, out, capacity);
  }
  // The same name in its wide form; empty when the set has a plain ANSI name.
  bool wide_name_of(unsigned index, char16_t* out, size_t capacity) const;

 private:
  char name_[kPathSize] = {};
  char16_t wide_[kPathSize] = {};
  bool split_;
  bool old_style_;
  unsigned count_ = 0;
  GrowArray<OutputFile*> files_;
  OutputArchiveSink* sink_ = nullptr;
  unsigned failed_index_ = 0;
  uint32_t failed_error_ = 0;
};

}  // namespace kiv
