// The helpers of kivx's group decoding. Helpers take the groups in archive order, each the
// first one nobody has taken, and decode ahead while the extracting thread writes what they
// decoded before; the extracting thread decodes a group itself only when it gets there before
// any helper has started it (it never waits for work it could do). A helper waits before it
// takes a group while it holds its share of decoded bytes.
#include "tools/common/group_workers.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "archive/archive_reader.h"
#include "crypt/key_setup.h"
#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/frontend.h"
#include "platform/memory.h"
#include "tools/common/silent_frontend.h"
#include "unpack/lz_decoder.h"

namespace kiv_tools {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);
constexpr int kUnclaimed = -1;
constexpr int kExtractingThread = 0;  // owners from 1 on are helpers
constexpr uint32_t kVolumeLabel = 0x08;

bool known_version(int version) { return version == 29 || version == 36; }

}  // namespace

thread_local GroupWorkers::Helper* GroupWorkers::this_helper_ = nullptr;

// A file entry the extracting thread passes to the decoder, as the headers describe it.
struct GroupWorkers::Entry {
  uint64_t block_pos = 0;
  uint64_t data_pos = 0;
  uint64_t packed_size = 0;
  uint64_t unpacked_size = 0;
  uint8_t unpack_version = 0;
  bool solid = false;
  bool encrypted = false;
  bool has_salt = false;
  uint8_t salt[8] = {};
  size_t group = kNone;
};

struct GroupWorkers::Group {
  size_t first = 0;  // entries [first, end)
  size_t end = 0;
  // Every entry can be decoded without asking anything: known method, password known.
  bool prefetchable = true;
  uint64_t unpacked = 0;  // the sizes its headers give
  int owner = kUnclaimed;
};

struct GroupWorkers::Piece {
  std::unique_ptr<uint8_t[]> data;
  uint32_t size = 0;
  uint32_t capacity = 0;
  size_t entry = 0;
  bool entry_end = false;
  bool over_limit = false;
};

// A helper reads the archive through a handle of its own, quietly: a read that fails ends the
// entry's data, and the extracting thread meets the damage in the CRC as it would have.
struct GroupWorkers::Helper final : kiv::PipeSource, kiv::OutputStage {
  explicit Helper(GroupWorkers& owner_) : owner(owner_), decoder(pipe) {}
  ~Helper() {
    if (window) kiv::mem_free(window);
    kiv::secure_wipe(key, sizeof key);
    kiv::secure_wipe(iv, sizeof iv);
  }

  bool source_open() override { return file.is_open() && !owner.stopping_; }
  int read_source(void* buffer, int count) override { return file.read(buffer, count); }
  bool current_split_after() override { return false; }
  int64_t current_block_pos() override { return 0; }
  bool switch_to_next_volume(kiv::DataPipe&, char) override { return false; }

  bool takes(uint64_t) const override { return true; }
  void begin(kiv::DiskFile*, bool, uint32_t) override {}
  void put(const uint8_t* data, uint32_t size) override { owner.push(*this, data, size); }
  uint32_t finish() override { return 0; }

  GroupWorkers& owner;
  int id = 0;  // owner number of the groups it takes
  kiv::DiskFile file;
  kiv::DataPipe pipe;
  kiv::LzDecoder decoder;
  uint8_t* window = nullptr;
  std::thread thread;
  bool finished = false;  // its thread has left run()
  bool parked = false;    // its thread handed over a fatal failure and waits for the end
  // Decoded bytes not yet taken by the extracting thread; building is the piece being filled.
  std::deque<Piece> queue;
  uint64_t held = 0;
  Piece building;
  size_t building_entry = 0;
  uint64_t building_left = 0;  // of the entry's size as its header gives it
  size_t next_group = 0;  // its groups go in archive order
  // The last key made, for entries that share their salt.
  bool key_made = false;
  bool key_has_salt = false;
  bool key_new_scheme = false;
  uint8_t key_salt[8] = {};
  uint8_t key[16] = {};
  uint8_t iv[16] = {};
};

GroupWorkers::GroupWorkers(unsigned helpers)
    : helper_count_(helpers),
      held_limit_(helpers ? std::min(kHeldPerHelper, kHeldInAll / helpers) : 0) {}

GroupWorkers::~GroupWorkers() {
  end_archive();
  kiv::secure_wipe(password_, sizeof password_);
}

void GroupWorkers::begin_archive(kiv::ArchiveReader& archive, const char* file_password) {
  end_archive();
  group_count = groups_by_helpers = groups_inline = 0;
  reached_group_ = 0;
  stopping_ = false;
  // Volumes, and headers that would need a password first, stay on the extracting thread.
  if (helper_count_ == 0 || archive.is_volume) return;
  if (!archive.is_solid && !single_entry_groups) return;
  if (archive.headers_encrypted && archive.options->password[0] == 0) return;
  kiv::copy_bounded(password_, file_password ? file_password : "", kiv::kPasswordSize);
  scan(archive, password_);
  group_count = static_cast<unsigned>(groups_.size());
  size_t shared = 0;
  for (Group& g : groups_) {
    if (g.prefetchable)
      shared++;
    else
      g.owner = kExtractingThread;
  }
  if (shared < 2) return;  // nothing to share
  next_unclaimed_ = 0;

  const char16_t* wide = archive.wide_name[0] ? archive.wide_name : nullptr;
  for (unsigned i = 0; i < helper_count_; i++) {
    auto h = std::make_unique<Helper>(*this);
    h->id = static_cast<int>(i) + 1;
    h->file.report_errors = false;
    h->window = static_cast<uint8_t*>(kiv::mem_alloc(kiv::LzDecoder::kWindowSize));
    if (!h->window || !h->file.open(archive.name, wide)) break;
    h->decoder.set_window(h->window);
    h->pipe.source = h.get();
    h->pipe.output_stage = h.get();
    h->pipe.on_helper_thread = true;
    h->pipe.show_progress = false;
    h->pipe.test_mode = true;
    h->pipe.skip_crc = true;
    helpers_.push_back(std::move(h));
  }
  kiv::set_fatal_handler(&GroupWorkers::hand_over);
  for (auto& h : helpers_) {
    Helper* helper = h.get();
    helper->thread = std::thread([this, helper] { run(*helper); });
  }
}

void GroupWorkers::scan(kiv::ArchiveReader& archive, const char* file_password) {
  entries_.clear();
  groups_.clear();
  kiv::Frontend* shown = &kiv::frontend();
  const kiv::ErrorState kept = kiv::error_state();
  SilentFrontend silent;
  silent.stop_state = shown->stop_state;
  kiv::set_frontend(&silent);
  auto troubled = [&] {
    return silent.message_count != 0 || kiv::error_state().error_count != kept.error_count ||
           kiv::error_state().result_code != kept.result_code;
  };

  kiv::ReaderOptions reader_options;
  kiv::copy_bounded(reader_options.password, archive.options->password, kiv::kPasswordSize);
  {
    kiv::ArchiveReader r(&reader_options);
    r.report_errors = false;
    const char16_t* wide = archive.wide_name[0] ? archive.wide_name : nullptr;
    bool more = r.open(archive.name, wide) && r.identify(true) && !troubled();
    while (more) {
      if (r.read_header() <= 0 || r.broken_header || troubled()) break;
      switch (r.current_type) {
        case kiv::kBlockFile: {
          const kiv::FileHeader& h = r.file_header;
          if (h.flags & (kiv::kFileSplitBefore | kiv::kFileSplitAfter)) {
            more = false;
            break;
          }
          // Folders, stored entries and volume labels never reach the decoder.
          if ((h.host_os <= 2 && (h.attributes & kVolumeLabel)) || h.is_directory() ||
              h.method == '0')
            break;
          Entry e;
          e.block_pos = r.block_pos;
          e.data_pos = r.next_block_pos - h.packed_size;
          e.packed_size = h.packed_size;
          e.unpacked_size = h.unpacked_size;
          e.unpack_version = h.unpack_version;
          e.solid = (h.flags & kiv::kFileSolid) != 0;
          e.encrypted = (h.flags & kiv::kFileEncrypted) != 0;
          e.has_salt = (h.flags & kiv::kFileSalt) != 0;
          std::memcpy(e.salt, h.salt, sizeof e.salt);
          const bool known = known_version(e.unpack_version);
          // The decoder starts afresh only at an entry it can decode that does not go on.
          if (!e.solid && known) {
            Group g;
            g.first = g.end = entries_.size();
            groups_.push_back(g);
          }
          // Entries in front of the first group go on from what came before: left alone.
          if (groups_.empty()) break;
          Group& g = groups_.back();
          if (!known || (e.encrypted && file_password[0] == 0)) g.prefetchable = false;
          e.group = groups_.size() - 1;
          entries_.push_back(e);
          g.end = entries_.size();
          g.unpacked += e.unpacked_size;
          break;
        }
        case kiv::kBlockAreaEnd76:
        case kiv::kBlockAreaEnd79:
        case kiv::kBlockEnd:
          more = false;
          break;
        case kiv::kBlockSub:
          if (std::strcmp(r.subblock_header.name, "AV") == 0) more = false;
          break;
        default:
          break;
      }
      if (more) r.seek_next_block();
    }
    r.close();
  }
  kiv::secure_wipe(reader_options.password, sizeof reader_options.password);
  kiv::set_frontend(shown);
  kiv::error_state() = kept;
}

size_t GroupWorkers::find_entry(uint64_t block_pos) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), block_pos,
                             [](const Entry& e, uint64_t pos) { return e.block_pos < pos; });
  if (it == entries_.end() || it->block_pos != block_pos) return kNone;
  return static_cast<size_t>(it - entries_.begin());
}

bool GroupWorkers::deliver(uint64_t block_pos, kiv::DataPipe& pipe, bool* over_limit) {
  if (helpers_.empty()) return false;
  const size_t e = find_entry(block_pos);
  if (e == kNone) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  end_with_handed_failure(lock);
  const size_t gi = entries_[e].group;
  Group& g = groups_[gi];
  if (gi + 1 > reached_group_) {
    reached_group_ = gi + 1;
    changed_.notify_all();
  }
  while (!take_unstarted && g.owner == kUnclaimed) {
    changed_.wait(lock);
    end_with_handed_failure(lock);
  }
  if (g.owner == kUnclaimed) {
    g.owner = kExtractingThread;
    groups_inline++;
    changed_.notify_all();
    return false;
  }
  if (g.owner == kExtractingThread) return false;

  Helper& h = *helpers_[static_cast<size_t>(g.owner - 1)];
  for (;;) {
    if (h.queue.empty()) {
      end_with_handed_failure(lock);
      // The user break is watched while waiting, as it is while decoding.
      if (changed_.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout &&
          !stopping_) {
        lock.unlock();
        kiv::poll_user_break();
        lock.lock();
      }
      continue;
    }
    Piece p = std::move(h.queue.front());
    h.queue.pop_front();
    h.held -= p.size;
    changed_.notify_all();
    // Pieces of entries the run has passed over are dropped.
    if (p.entry >= e) {
      lock.unlock();
      if (p.size) pipe.write_unpacked(p.data.get(), p.size);
      lock.lock();
    }
    if (p.capacity == kPieceSize) spare_.push_back(std::move(p.data));
    if (p.entry_end) {
      *over_limit = p.over_limit;
      return true;
    }
  }
}

void GroupWorkers::end_archive() {
  stop();
  kiv::set_fatal_handler(nullptr);
  for (auto& h : helpers_) h->file.close();
  helpers_.clear();
  spare_.clear();
  entries_.clear();
  groups_.clear();
}

void GroupWorkers::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // A parked helper never ends: it is let go, and the process ends around it.
  for (auto& h : helpers_) {
    if (!h->thread.joinable()) continue;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return h->finished || h->parked; });
    const bool parked = h->parked;
    lock.unlock();
    if (parked)
      h->thread.detach();
    else
      h->thread.join();
  }
}

bool GroupWorkers::claim(Helper& helper, std::unique_lock<std::mutex>& lock, size_t* group) {
  changed_.wait(lock, [&] {
    return stopping_ || (helper.held < held_limit_ && reached_group_ >= hold_helpers_until);
  });
  if (stopping_) return false;
  // The first group nobody has taken after the helper's last one (the extracting thread
  // takes a helper's data in order). When it is the next one the extracting thread comes to
  // and that thread has little decoded data left to take, it decodes faster than it writes:
  // the group is left to it, and the helper takes the one after.
  auto unclaimed_from = [&](size_t i) {
    while (i < groups_.size() && groups_[i].owner != kUnclaimed) i++;
    return i;
  };
  next_unclaimed_ = unclaimed_from(next_unclaimed_);
  size_t found = unclaimed_from(std::max(next_unclaimed_, helper.next_group));
  if (take_unstarted && found < groups_.size() && found == reached_group_) {
    uint64_t queued = 0;
    for (const auto& h : helpers_) queued += h->held;
    if (queued < groups_[found].unpacked / 2) {
      const size_t after = unclaimed_from(found + 1);
      if (after < groups_.size()) found = after;
    }
  }
  if (found >= groups_.size()) return false;
  groups_[found].owner = helper.id;
  helper.next_group = found + 1;
  groups_by_helpers++;
  *group = found;
  changed_.notify_all();
  return true;
}

void GroupWorkers::run(Helper& helper) {
  this_helper_ = &helper;
  std::unique_lock<std::mutex> lock(mutex_);
  size_t group = 0;
  while (claim(helper, lock, &group)) {
    lock.unlock();
    decode_group(helper, group);
    lock.lock();
  }
  helper.finished = true;
  changed_.notify_all();
}

// Ending the process from a helper would race the extracting thread, which goes on writing
// and may be deleting the same files: the failure waits for that thread instead (the first
// one counts), and the helper never returns into its decoder.
void GroupWorkers::hand_over(int code, bool out_of_memory) {
  if (!this_helper_) return;  // not a helper: the failure ends the process as always
  Helper& helper = *this_helper_;
  GroupWorkers& owner = helper.owner;
  {
    std::lock_guard<std::mutex> lock(owner.mutex_);
    if (owner.handed_code_ == 0) {
      owner.handed_code_ = code;
      owner.handed_out_of_memory_ = out_of_memory;
    }
    helper.parked = true;
  }
  owner.changed_.notify_all();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void GroupWorkers::end_with_handed_failure(std::unique_lock<std::mutex>& lock) {
  if (handed_code_ == 0) return;
  const int code = handed_code_;
  const bool out_of_memory = handed_out_of_memory_;
  lock.unlock();
  // As the extracting thread would have ended on the same failure.
  if (out_of_memory) kiv::memory_error();
  kiv::fatal_exit(code);
}

void GroupWorkers::set_key(Helper& helper, const Entry& e) {
  kiv::DataPipe& pipe = helper.pipe;
  // As the extracting thread's set_decryption, with a key of the helper's own making: the
  // process's key cache serves the extracting thread alone.
  if (!e.encrypted || password_[0] == 0) {
    pipe.encryption_version = 0;
    return;
  }
  pipe.encryption_version = e.unpack_version;
  const bool new_scheme = e.unpack_version >= kiv::kNewKeySchemeVersion;
  const bool same = helper.key_made && helper.key_has_salt == e.has_salt &&
                    helper.key_new_scheme == new_scheme &&
                    (!e.has_salt || std::memcmp(helper.key_salt, e.salt, 8) == 0);
  if (!same) {
    kiv::derive_key_uncached(password_, e.has_salt ? e.salt : nullptr, new_scheme, helper.key,
                             helper.iv);
    helper.key_made = true;
    helper.key_has_salt = e.has_salt;
    helper.key_new_scheme = new_scheme;
    std::memcpy(helper.key_salt, e.salt, 8);
  }
  pipe.decryptor.aes_init(helper.key, helper.iv);
}

void GroupWorkers::decode_group(Helper& helper, size_t group) {
  if (helpers_out_of_memory) kiv::memory_error();
  const Group& g = groups_[group];
  for (size_t i = g.first; i < g.end && !stopping_; i++) {
    const Entry& e = entries_[i];
    kiv::DataPipe& pipe = helper.pipe;
    pipe.start_entry();
    set_key(helper, e);
    pipe.packed_left = static_cast<int64_t>(e.packed_size);
    helper.building_entry = i;
    helper.building_left = e.unpacked_size;
    helper.file.seek(static_cast<int64_t>(e.data_pos), kiv::kSeekBegin);
    helper.decoder.output.dest_size = static_cast<int64_t>(e.unpacked_size);
    helper.decoder.decode_entry(e.unpack_version, e.solid);
    queue_piece(helper, true, helper.decoder.output.over_limit);
  }
}

void GroupWorkers::push(Helper& helper, const uint8_t* data, uint32_t size) {
  while (size > 0 && !stopping_) {
    Piece& p = helper.building;
    if (!p.data) {
      // A small entry takes a piece of its own size: most entries of a group are small.
      p.capacity = static_cast<uint32_t>(
          std::clamp<uint64_t>(std::max<uint64_t>(helper.building_left, size), 1, kPieceSize));
      if (p.capacity == kPieceSize) {
        // Whole pieces go round: fresh memory of that size costs a page fault every 4 KB.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!spare_.empty()) {
          p.data = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      if (!p.data) p.data.reset(new uint8_t[p.capacity]);
      p.size = 0;
    }
    const uint32_t n = std::min<uint32_t>(size, p.capacity - p.size);
    std::memcpy(p.data.get() + p.size, data, n);
    p.size += n;
    data += n;
    size -= n;
    helper.building_left -= std::min<uint64_t>(helper.building_left, n);
    if (p.size == p.capacity) queue_piece(helper, false, false);
  }
}

void GroupWorkers::queue_piece(Helper& helper, bool entry_end, bool over_limit) {
  Piece p = std::move(helper.building);
  helper.building = Piece();
  p.entry = helper.building_entry;
  p.entry_end = entry_end;
  p.over_limit = over_limit;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || helper.held < held_limit_; });
  if (stopping_) return;
  helper.held += p.size;
  helper.queue.push_back(std::move(p));
  changed_.notify_all();
}

}  // namespace kiv_tools
