// Making an installer: the module's executable image, then an optional translation block
// (its marker, the entries, a closing zero byte), then the archive. The module finds the
// archive by searching its own file, so the layout keeps both inside the searched range.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pack/archive_sink.h"
#include "pack/data_source.h"
#include "pack/volume_writer.h"
#include "platform/containers.h"

namespace kiv {

// The module reads translations only from the first 523,280 bytes, and finds the archive
// only when its signature starts at offset 524,272 or earlier.
constexpr uint64_t kTranslationSearchLimit = 523280;
constexpr uint64_t kLastArchiveOffset = 524272;
constexpr size_t kTranslationBlockLimit = 65536;

// The translation block for text: the marker line first (unless the text starts with it),
// then the text. False when the text holds a zero byte or the block would be too long.
bool make_translation_block(const uint8_t* text, size_t size, ByteArray& out);

// Whether module and block leave the block and an archive behind them where the module finds
// them. error receives a short reason.
bool check_sfx_layout(const uint8_t* module, size_t module_size, const ByteArray& block, const char** error);

// Writes module, block (may be empty) and archive into out. error receives a short reason.
bool assemble_sfx(ArchiveSink& out, const uint8_t* module, size_t module_size, const ByteArray& block,
                  DataSource& archive, const char** error);

// The archive writer's sink for an archive written straight behind module and block: its
// offsets count from the archive's first byte.
class ShiftedSink final : public ArchiveSink {
 public:
  explicit ShiftedSink(ArchiveSink& inner) : inner_(inner), base_(inner.size()) {}
  bool write(const void* data, size_t size) override { return inner_.write(data, size); }
  bool write_at(uint64_t offset, const void* data, size_t size) override {
    return inner_.write_at(base_ + offset, data, size);
  }
  uint64_t size() const override { return inner_.size() - base_; }

 private:
  ArchiveSink& inner_;
  uint64_t base_;
};

// The one volume of an installer's archive.
class InstallerVolume final : public VolumeSet {
 public:
  explicit InstallerVolume(ArchiveSink& inner) : sink_(inner) {}
  ArchiveSink* begin_volume(unsigned index) override { return index == 0 ? &sink_ : nullptr; }
  bool end_volume(unsigned) override { return true; }

 private:
  ShiftedSink sink_;
};

}  // namespace kiv
