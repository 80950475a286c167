// kivpack a: files and folders, recursively and in name order, into an archive that may be
// solid, compressed, encrypted and split into volumes, with an optional comment.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "pack/archive_writer.h"
#include "pack/entry_pool.h"
#include "pack/lz_entry_encoder.h"
#include "pack/volume_writer.h"
#include "platform/disk_file.h"
#include "platform/encoding.h"
#include "platform/paths.h"
#include "tools/common/tool_names.h"
#include "tools/kivpack/output_checks.h"
#include "tools/kivpack/pack_commands.h"
#include "tools/kivpack/code_pages.h"
#include "tools/kivpack/pack_names.h"
#include "tools/kivpack/pack_progress.h"
#include "tools/kivpack/reproducible.h"
#include "tools/kivpack/script_check.h"
#include "tools/kivpack/script_text.h"

namespace kiv_tools {

namespace {

// The level at which --prefer size is the default (balanced below it).
constexpr int kBestLevel = kiv::kMaxLzLevel;

bool parse_size(const char* text, uint64_t* out) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (end == text) return false;
  uint64_t unit = 1;
  if (*end == 'k' || *end == 'K') unit = 1024, end++;
  else if (*end == 'm' || *end == 'M') unit = 1024 * 1024, end++;
  else if (*end == 'g' || *end == 'G') unit = 1024ull * 1024 * 1024, end++;
  if (*end) return false;
  *out = v * unit;
  return *out > 0;
}

// The extended time group that keeps the odd second and the part below a second.
void set_times(const kiv::FileTime& t, kiv::EntryOptions& o) {
  if (!t.is_set()) return;
  o.dos_mtime = t.to_dos();
  uint32_t f = static_cast<uint32_t>(t.fraction) & 0xFFFFFF;
  kiv::ExtTimeGroup& g = o.ext_time[0];
  g.present = true;
  g.one_second = (t.second & 1) != 0;
  g.fraction = f;
  g.fraction_bytes = f == 0 ? 0 : (f & 0xFF) ? 3 : (f & 0xFF00) ? 2 : 1;
}

// Packs in two steps: the arguments are walked first and every entry listed, in the order
// the archive will hold them; then the list is written. With a pool of workers, files are
// read a few entries ahead of the writer and packed meanwhile; files are opened on this
// thread only. A file too large to hold in memory is packed on this thread, piece by piece as
// it is read, by an encoder of its own; in a solid archive it starts a new chain, and so does
// the entry after it.
class Packer {
 public:
  Packer(kiv::ArchiveWriter& writer, const PackSettings& settings, PackProgress* progress,
         kiv::EntryPool* pool)
      : writer_(writer), settings_(settings), progress_(progress), pool_(pool) {
    for (int i = 0; i < settings.exclusion_count; i++) {
      exclusions_.add(1);
      char narrow[kiv::kPathSize];
      arg_to_names(settings.exclusions[i], narrow, exclusions_[i].mask);
      char16_t* m = exclusions_[i].mask;
      for (char16_t* p = m; *p; p++)
        if (*p == u'/') *p = u'\\';
      // "dir/" leaves out the folder as "dir" does.
      for (size_t n = kiv::wlen(m); n > 1 && m[n - 1] == u'\\'; n--) m[n - 1] = 0;
    }
  }

  // Lists what an argument names (warnings for what cannot be found).
  void add_argument(const PackName& name);
  // The listed names, for the script check.
  void index(EntryIndex& out) const {
    for (const Item& it : items_) out.add(wide_.data() + it.stored, it.is_directory);
  }
  // The bytes of the listed files, for the progress line.
  uint64_t total_bytes() const {
    uint64_t total = 0;
    for (const Item& it : items_) total += it.is_directory ? 0 : it.size;
    return total;
  }
  // Puts like files next to each other (see the definition).
  void order_for_solid();
  // Writes every listed entry; false when the archive cannot be written.
  bool write_all();
  int warnings = 0;

 private:
  struct Item {
    uint64_t size;
    uint32_t attributes;
    bool is_directory;
    kiv::FileTime mtime;
    size_t narrow, wide, stored;  // offsets into narrow_ and wide_
    bool read;                    // read ahead and handed to the pool
    bool in_pieces;               // packed here in pieces, not by the pool
    bool open_failed;
    bool solid;
    size_t scan_index, name_group;  // for the solid order
    bool may_store;  // a later file of a solid archive may be its copy: it stays packed
    uint64_t count;  // bytes read
  };

  void list_found(const kiv::FindData& fd, const char16_t* stored);
  void list_top_folder(const char* narrow, const char16_t* wide, const char16_t* stored) {
    folders_.enter(narrow, wide);
    list_folder_contents(narrow, wide, stored);
    folders_.leave();
  }
  void list_folder_contents(const char* narrow, const char16_t* wide, const char16_t* stored);
  size_t keep_narrow(const char* s) {
    size_t at = narrow_.size();
    narrow_.append(s, std::strlen(s) + 1);
    return at;
  }
  size_t keep_wide(const char16_t* s) {
    size_t at = wide_.size();
    wide_.append(s, kiv::wlen(s) + 1);
    return at;
  }
  bool packs(const Item& it) const { return !it.is_directory && settings_.level > 0 && it.size > 0; }
  bool packs_in_pieces(const Item& it) const {
    return pool_ && packs(it) && it.size >= kiv::LzEntryEncoder::kPiecesFrom;
  }
  bool write_in_pieces(Item& it, const kiv::EntryName& name, kiv::EntryOptions& o);
  // Opens an item's file by its wide name where it has one; quietly false when it cannot.
  bool open_item(const Item& it, kiv::DiskFile& file) const {
    const char16_t* wide = wide_.data() + it.wide;
    file.report_errors = false;
    return file.open(narrow_.data() + it.narrow, wide[0] ? wide : nullptr);
  }
  void read_ahead(size_t index);
  bool write_item(Item& it);
  void cannot_open(const char16_t* stored) {
    progress_->clear();
    print_text(kiv::kStderr, "kivpack: cannot open ");
    print_entry_name(stderr, "", stored);
    put_text(kiv::kStderr, "\n");
    warnings++;
  }
  void entry_name(const char16_t* stored, char* oem, kiv::EntryName& name) {
    char ansi[kiv::kPathSize];
    kiv::wide_to_ansi(stored, ansi, sizeof ansi);
    kiv::ansi_to_oem(ansi, oem);
    name.oem = oem;
    name.wide = stored;
    name.form = kiv::NameForm::kAuto;
  }

  kiv::ArchiveWriter& writer_;
  const PackSettings& settings_;
  PackProgress* progress_;
  kiv::EntryPool* pool_;
  struct Exclusion {
    char16_t mask[kiv::kPathSize];
  };
  bool excluded(const char16_t* stored) const {
    for (const Exclusion& e : exclusions_)
      if (kiv::mask_matches_path(e.mask, stored, false)) return true;
    return false;
  }

  kiv::GrowArray<Item> items_;
  kiv::GrowArray<Exclusion> exclusions_;
  kiv::GrowArray<char> narrow_;
  kiv::GrowArray<char16_t> wide_;
  FolderPath folders_;    // the folders the walk is in
  size_t read_next_ = 0;  // the first item not yet read ahead
  bool packed_before_ = false;
  uint64_t group_bytes_ = 0;  // of the solid group read ahead last
  std::unique_ptr<kiv::LzEntryEncoder> pieces_encoder_;  // made for the first large file
  std::unique_ptr<kiv::CodingChoice> pieces_choice_;
};

void Packer::add_argument(const PackName& name) {
  const char* arg = name.path;
  char narrow[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  arg_to_names(arg, narrow, wide);
  // Trailing separators would hide the folder from the lookup.
  for (size_t n = std::strlen(narrow); n > 1 && kiv::is_path_separator(narrow[n - 1]); n--) narrow[n - 1] = 0;
  for (size_t n = kiv::wlen(wide); n > 1 && (wide[n - 1] == u'/' || wide[n - 1] == u'\\'); n--) wide[n - 1] = 0;
  // A folder's contents go in without its name; anything else under its cleaned name.
  const char16_t* stored = name.stored;

  kiv::FindData fd;
  if (!kiv::DirScanner::find_one(narrow, wide, &fd)) {
    // The current folder and roots have no entry of their own: only their contents count.
    uint32_t attr = kiv::get_attributes(narrow, wide);
    if (kiv::is_directory(attr)) return list_top_folder(narrow, wide, stored);
    progress_->clear();
    print_text(kiv::kStderr, "kivpack: cannot find %s\n", arg);
    warnings++;
    return;
  }
  std::strcpy(fd.name, narrow);
  kiv::wcopy_bounded(fd.wide_name, wide, kiv::kPathSize);
  if (!stored[0]) {
    if (fd.is_directory) {
      list_top_folder(narrow, wide, stored);
    } else {
      progress_->clear();
      print_text(kiv::kStderr, "kivpack: %s is no folder: only a folder has contents to pack\n", arg);
      warnings++;
    }
    return;
  }
  list_found(fd, stored);
}

void Packer::list_found(const kiv::FindData& fd, const char16_t* stored) {
  // An excluded folder is left out with everything in it.
  if (excluded(stored)) return;
  // The run's own outputs (an installer being written, the volumes of the set) stay out.
  if (!fd.is_directory && settings_.exclusion && settings_.exclusion->excludes(fd.name, fd.wide_name)) return;
  // A folder link that leads back to a folder the walk is in would repeat it without end.
  if (fd.is_directory && !folders_.enter(fd.name, fd.wide_name)) {
    progress_->clear();
    print_text(kiv::kStderr, "kivpack: skipped the folder link ");
    print_entry_name(stderr, "", stored);
    put_text(kiv::kStderr, ": it leads to a folder it lies in\n");
    warnings++;
    return;
  }
  Item it{};
  it.size = fd.size;
  it.attributes = fd.attributes;
  it.is_directory = fd.is_directory;
  it.mtime = fd.mtime;
  it.narrow = keep_narrow(fd.name);
  it.wide = keep_wide(fd.wide_name);
  it.stored = keep_wide(stored);
  items_.push(it);
  if (fd.is_directory) {
    list_folder_contents(fd.name, fd.wide_name, stored);
    folders_.leave();
  }
}

// A scan of a folder's entries by its wide path: the narrow one loses names outside the ANSI
// code page, and a folder reached through it would be empty.
void scan_folder(kiv::DirScanner& scan, const char* narrow, const char16_t* wide) {
  char mask[kiv::kPathSize];
  kiv::join_path(mask, sizeof mask, narrow, "*");
  char16_t wide_mask[kiv::kPathSize] = {};
  if (wide && wide[0] && kiv::wlen(wide) + 2 < kiv::kPathSize) {
    kiv::wcopy_bounded(wide_mask, wide, kiv::kPathSize);
    kiv::wappend(wide_mask, u"\\*");
  }
  scan.set_mask(mask, wide_mask);
}

void Packer::list_folder_contents(const char* narrow, const char16_t* wide, const char16_t* stored) {
  kiv::DirScanner scan;
  scan_folder(scan, narrow, wide);
  kiv::GrowArray<kiv::FindData> found;
  kiv::FindData fd;
  while (scan.next_entry(&fd)) found.push(fd);
  if (scan.failed()) {
    // Its entry is in the archive already, empty: say so rather than leave its files out
    // without a word.
    progress_->clear();
    print_text(kiv::kStderr, "kivpack: cannot read the folder ");
    print_entry_name(stderr, "", stored[0] ? stored : u".");
    put_text(kiv::kStderr, "\n");
    warnings++;
  }
  // Name order makes the same folder give the same archive on every system.
  kiv::FindData* begin = found.data();
  std::sort(begin, begin + found.size(), [](const kiv::FindData& a, const kiv::FindData& b) {
    int c = std::strcmp(a.name, b.name);
    if (c != 0) return c < 0;
    // Names outside the ANSI code page share their narrow form: their wide names decide.
    const char16_t* wa = a.wide_name;
    const char16_t* wb = b.wide_name;
    while (*wa && *wa == *wb) wa++, wb++;
    return *wa < *wb;
  });
  for (kiv::FindData& f : found) {
    // The child's own wide path: the folder's wide path and the found name.
    char16_t child_wide[kiv::kPathSize];
    char16_t part[kiv::kPathSize];
    if (f.wide_name[0])
      kiv::wcopy_bounded(part, kiv::point_to_name(f.wide_name), kiv::kPathSize);
    else
      kiv::ansi_to_wide(kiv::point_to_name(f.name), part, kiv::kPathSize);
    kiv::wcopy_bounded(child_wide, wide, kiv::kPathSize);
    if (kiv::wlen(child_wide) + 1 < kiv::kPathSize) kiv::wappend(child_wide, u"\\");
    if (kiv::wlen(child_wide) + kiv::wlen(part) < kiv::kPathSize) kiv::wappend(child_wide, part);
    kiv::wcopy_bounded(f.wide_name, child_wide, kiv::kPathSize);
    char16_t child_stored[kiv::kPathSize];
    kiv::wcopy_bounded(child_stored, stored, kiv::kPathSize);
    if (child_stored[0]) kiv::wappend(child_stored, u"\\");
    if (kiv::wlen(child_stored) + kiv::wlen(part) >= kiv::kPathSize) {
      progress_->clear();
      print_text(kiv::kStderr, "kivpack: name too long, skipped\n");
      warnings++;
      continue;
    }
    kiv::wappend(child_stored, part);
    list_found(f, child_stored);
  }
}

namespace {

// The extension of a stored name (after the last dot of its last part; empty when none),
// and its last part.
const char16_t* name_part(const char16_t* stored) {
  const char16_t* part = stored;
  for (const char16_t* p = stored; *p; p++)
    if (*p == u'\\') part = p + 1;
  return part;
}
const char16_t* extension(const char16_t* part) {
  const char16_t* dot = nullptr;
  for (const char16_t* p = part; *p; p++)
    if (*p == u'.') dot = p + 1;
  return dot ? dot : part + kiv::wlen(part);
}
// Names compare as Windows sees them, letters without case (ASCII letters: what matters is
// that like files meet, and the order stays the same on every system).
int compare_names(const char16_t* a, const char16_t* b) {
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  for (;; a++, b++) {
    char16_t x = fold(*a), y = fold(*b);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

}  // namespace

// A solid archive's files are ordered so that like files are neighbours within the window:
// by extension, then by size, then files of one name together (where the first of them was
// scanned), then in the order of the scan. Folder entries come first, in the order of the
// scan, so that every folder exists before anything is extracted into it, as before. (Of the
// orders measured, this one packed an installer-like tree of programs, DLLs, pictures and
// message catalogs and help pages per language 8 % smaller than the scan's order; ordering by
// name before size gained 6 %. On the benchmark's text and machine code the scan's order is
// within half a per cent of either.)
void Packer::order_for_solid() {
  Item* begin = items_.data();
  Item* end = begin + items_.size();
  Item* files = std::stable_partition(begin, end, [](const Item& it) { return it.is_directory; });
  const char16_t* wide = wide_.data();
  std::map<std::u16string, size_t> first_of_name;
  for (Item* it = files; it != end; it++) {
    std::u16string name;
    for (const char16_t* p = name_part(wide + it->stored); *p; p++)
      name.push_back(*p >= u'A' && *p <= u'Z' ? static_cast<char16_t>(*p + 32) : *p);
    it->scan_index = static_cast<size_t>(it - files);
    it->name_group = first_of_name.emplace(name, it->scan_index).first->second;
  }
  std::sort(files, end, [wide](const Item& a, const Item& b) {
    int c = compare_names(extension(name_part(wide + a.stored)), extension(name_part(wide + b.stored)));
    if (c) return c < 0;
    if (a.size != b.size) return a.size < b.size;
    if (a.name_group != b.name_group) return a.name_group < b.name_group;
    return a.scan_index < b.scan_index;
  });
}

// Reads files ahead of the writer into the pool: at least up to item index, and further
// while the pool wants more.
void Packer::read_ahead(size_t index) {
  while (read_next_ < items_.size() && (read_next_ <= index || pool_->wants_more())) {
    Item& it = items_[read_next_++];
    if (!packs(it)) continue;
    if (packs_in_pieces(it)) {
      it.in_pieces = true;
      packed_before_ = false;  // the next entry cannot continue it: it is packed elsewhere
      continue;
    }
    it.read = true;
    kiv::DiskFile file;
    if (!open_item(it, file)) {
      it.open_failed = true;
      continue;
    }
    it.solid = settings_.solid && packed_before_ &&
               (settings_.group_size == 0 || group_bytes_ < settings_.group_size);
    group_bytes_ = it.solid ? group_bytes_ + it.size : it.size;
    packed_before_ = true;
    kiv::FileDataSource data(file);
    kiv::ByteArray bytes;
    bool ok = kiv::read_whole_source(data, it.size, bytes);
    it.count = bytes.size();
    pool_->submit(bytes, it.solid, !ok, it.may_store);
  }
}

bool Packer::write_all() {
  // A file that does not pack goes stored, and a stored entry never reaches the decoder's
  // window; in a solid archive, a file of some size with a later one of the same size (perhaps
  // its copy) is packed all the same, so that the copy can refer to it. (A small file's copy
  // costs little, and packing it would cost it some bytes more than it has.)
  constexpr uint64_t kCopyWorthKeeping = 4096;
  std::unordered_set<uint64_t> later_sizes;
  for (size_t i = items_.size(); i-- > 0;) {
    Item& it = items_[i];
    it.may_store = true;
    if (it.is_directory || !settings_.solid || it.size < kCopyWorthKeeping) continue;
    it.may_store = later_sizes.insert(it.size).second;
  }
  for (size_t i = 0; i < items_.size(); i++) {
    if (pool_) read_ahead(i);
    if (!write_item(items_[i])) return false;
  }
  return true;
}

bool Packer::write_item(Item& it) {
  const char16_t* stored = wide_.data() + it.stored;
  char oem[kiv::kPathSize];
  kiv::EntryName name;
  entry_name(stored, oem, name);
  kiv::EntryOptions o;
  set_times(clamp_to_source_date(it.mtime), o);
  o.attributes = it.attributes & 0x27;
  if (it.is_directory) {
    o.attributes = kiv::kAttrDirectory | (it.attributes & 0x07);
    return writer_.add_directory(name, o);
  }
  if (settings_.password) o.password = settings_.password;
  if (it.in_pieces) return write_in_pieces(it, name, o);
  if (it.read) {
    // Read ahead: the pool's encoder hands the writer the packed bytes.
    if (it.open_failed) {
      cannot_open(stored);
      return true;
    }
    o.method = static_cast<uint8_t>('0' + settings_.level);
    o.solid = it.solid;
    kiv::MemoryDataSource none(nullptr, 0);
    bool ok = writer_.add_file(name, none, it.size, o);
    progress_->add(it.count);
    return ok;
  }
  kiv::DiskFile file;
  if (!open_item(it, file)) {
    cannot_open(stored);
    return true;
  }
  if (packs(it)) {
    o.method = static_cast<uint8_t>('0' + settings_.level);
    o.solid = settings_.solid && packed_before_;
    packed_before_ = true;
  }
  kiv::FileDataSource data(file);
  CountingSource counted(data);
  bool ok = writer_.add_file(name, counted, it.size, o);
  progress_->add(counted.count);
  return ok;
}

bool Packer::write_in_pieces(Item& it, const kiv::EntryName& name, kiv::EntryOptions& o) {
  kiv::DiskFile file;
  if (!open_item(it, file)) {
    cannot_open(wide_.data() + it.stored);
    return true;
  }
  if (!pieces_encoder_) {
    pieces_encoder_ = std::make_unique<kiv::LzEntryEncoder>(settings_.level);
    pieces_encoder_->set_filters(settings_.filters);
    pieces_encoder_->set_solid_archive(settings_.solid);
    pieces_encoder_->set_entries_stand_alone(true);  // large files start and end chains
    // Choosing between LZ and PPM needs the whole file: large ones go by LZ unless PPM is
    // demanded.
    if (settings_.coding == kiv::Coding::kPpm) {
      pieces_choice_ = std::make_unique<kiv::CodingChoice>(kiv::Coding::kPpm, settings_.ppm_order,
                                                           settings_.ppm_megabytes);
      pieces_encoder_->set_coding_choice(pieces_choice_.get());
    }
  }
  o.method = static_cast<uint8_t>('0' + settings_.level);
  o.solid = false;
  kiv::FileDataSource data(file);
  CountingSource counted(data, progress_);
  writer_.set_encoder(pieces_encoder_.get());
  bool ok = writer_.add_file(name, counted, it.size, o);
  writer_.set_encoder(&pool_->encoder());
  return ok;
}

}  // namespace

int parse_pack_option(int argc, char** argv, int* index, PackSettings& s) {
  int& i = *index;
  const char* a = argv[i];
  if (a[1] == 'm' && a[2] >= '0' && a[2] <= '5' && !a[3])
    s.level = a[2] - '0';
  else if (!std::strcmp(a, "-mf"))
    s.filters = true;
  else if (!std::strcmp(a, "-mf-"))
    s.filters = false;
  else if (!std::strcmp(a, "-c") && i + 1 < argc) {
    const char* c = argv[++i];
    if (!std::strcmp(c, "auto")) {
      s.coding = kiv::Coding::kAuto;
    } else if (!std::strcmp(c, "lz")) {
      s.coding = kiv::Coding::kLz;
    } else if (!std::strcmp(c, "ppm")) {
      s.coding = kiv::Coding::kPpm;
    } else {
      print_text(kiv::kStderr, "kivpack: coding must be auto, lz or ppm, not %s\n", c);
      return -1;
    }
  } else if (!std::strcmp(a, "--prefer") && i + 1 < argc) {
    const char* c = argv[++i];
    if (!std::strcmp(c, "size")) {
      s.prefer = kiv::Prefer::kSize;
    } else if (!std::strcmp(c, "balanced")) {
      s.prefer = kiv::Prefer::kBalanced;
    } else if (!std::strcmp(c, "speed")) {
      s.prefer = kiv::Prefer::kSpeed;
    } else {
      print_text(kiv::kStderr, "kivpack: --prefer takes size, balanced or speed, not %s\n", c);
      return -1;
    }
    s.prefer_given = true;
  } else if (!std::strcmp(a, "-po") && i + 1 < argc) {
    char* end = nullptr;
    long v = std::strtol(argv[++i], &end, 10);
    if (*end || v < kiv::PpmEncoder::kMinOrder || v > kiv::PpmEncoder::kMaxOrder) {
      print_text(kiv::kStderr, "kivpack: PPM order must be 2..64, not %s\n", argv[i]);
      return -1;
    }
    s.ppm_order = static_cast<int>(v);
  } else if (!std::strcmp(a, "-pm") && i + 1 < argc) {
    char* end = nullptr;
    long v = std::strtol(argv[++i], &end, 10);
    if (*end || v < 1 || v > static_cast<long>(kiv::PpmEncoder::kMaxMegabytes)) {
      print_text(kiv::kStderr, "kivpack: PPM memory must be 1..256 MB, not %s\n", argv[i]);
      return -1;
    }
    s.ppm_megabytes = static_cast<uint32_t>(v);
  }
  else if (!std::strcmp(a, "-s"))
    s.solid = true;
  else if (!std::strcmp(a, "-sg") && i + 1 < argc) {
    const char* v = argv[++i];
    if (!std::strcmp(v, "0")) {
      s.group_size = 0;
    } else if (!parse_size(v, &s.group_size)) {
      print_text(kiv::kStderr, "kivpack: -sg takes a size (as 16m) or 0, not %s\n", v);
      return -1;
    }
  } else if (!std::strcmp(a, "--scan-order"))
    s.scan_order = true;
  else if (!std::strncmp(a, "-mt", 3)) {
    char* end = nullptr;
    long v = a[3] >= '0' && a[3] <= '9' ? std::strtol(a + 3, &end, 10) : 0;
    if (!end || *end || v < 1 || v > 256) {
      print_text(kiv::kStderr, "kivpack: -mt wants a number of workers, 1..256, as in -mt2, not %s\n", a);
      return -1;
    }
    s.workers = static_cast<unsigned>(v);
  }
  else if (!std::strcmp(a, "-ve"))
    s.old_names = true;
  else if (!std::strcmp(a, "-v") && i + 1 < argc) {
    if (!parse_size(argv[++i], &s.volume_size)) {
      print_text(kiv::kStderr, "kivpack: bad volume size %s\n", argv[i]);
      return -1;
    }
  } else if (!std::strcmp(a, "-z") && i + 1 < argc)
    s.comment_file = argv[++i];
  else if (!std::strcmp(a, "-C") && i + 1 < argc)
    s.base_dir = argv[++i];
  else if (!std::strcmp(a, "-x") && i + 1 < argc) {
    if (s.exclusion_count == PackSettings::kMaxExclusions) {
      print_text(kiv::kStderr, "kivpack: at most %d -x masks\n", PackSettings::kMaxExclusions);
      return -1;
    }
    s.exclusions[s.exclusion_count++] = argv[++i];
  } else if (!std::strcmp(a, "--script-codepage") && i + 1 < argc) {
    char* end = nullptr;
    unsigned long v = std::strtoul(argv[++i], &end, 10);
    if (*end || v == 0 || v > 65535 || !code_page_known(static_cast<unsigned>(v))) {
      print_text(kiv::kStderr, "kivpack: --script-codepage takes a code page kivpack knows (1252, 1251, 936, ...), not %s\n",
                 argv[i]);
      return -1;
    }
    s.script_code_page = static_cast<unsigned>(v);
  } else if (!std::strcmp(a, "--target-codepages") && i + 1 < argc) {
    kiv::GrowArray<unsigned> pages;
    if (!parse_code_page_list(argv[++i], pages)) return -1;
    s.target_code_pages = argv[i];
  } else if (!std::strcmp(a, "--strict"))
    s.strict = true;
  else if (!std::strcmp(a, "--license") && i + 1 < argc)
    s.license_file = argv[++i];
  else if (!std::strncmp(a, "-hp", 3) && a[3])
    s.header_password = a + 3;
  else if (!std::strncmp(a, "-p", 2) && a[2])
    s.password = a + 2;
  else
    return 0;
  return 1;
}

namespace {

// A password in the form kivx and the installer take it, wiped when the run is done with it.
struct PasswordText {
  ~PasswordText() { kiv::secure_wipe(text, sizeof text); }
  const char* from(const char* arg) {
    if (!arg) return nullptr;
    arg_to_password(arg, text);
    return text;
  }
  char text[kiv::kPasswordSize] = {};
};

}  // namespace

int pack_files(PackSettings s, kiv::VolumeSet& volumes, char** files, int count, bool* wrote) {
  *wrote = false;
  PasswordText password, header_password;
  s.password = password.from(s.password);
  s.header_password = header_password.from(s.header_password);
  kiv::ByteArray comment;
  bool comment_utf16 = false;
  ScriptText script;
  if ((s.comment_file || s.license_file) && !prepare_script(s, script)) return 2;
  comment_bytes(script, comment, &comment_utf16);
  kiv::GrowArray<PackName> names;
  if (!expand_pack_names(s.base_dir, files, count, names)) return 2;
  // Files that are compressed are packed by the pool's workers; stored ones need no encoder.
  std::unique_ptr<kiv::EntryPool> pool;
  if (s.level > 0) {
    kiv::PoolSettings ps;
    ps.level = s.level;
    ps.filters = s.filters;
    ps.solid_archive = s.solid;
    ps.coding = s.coding;
    ps.prefer = s.prefer_given          ? s.prefer
                : s.level >= kBestLevel ? kiv::Prefer::kSize
                                        : kiv::Prefer::kBalanced;
    ps.ppm_order = s.ppm_order;
    ps.ppm_megabytes = s.ppm_megabytes;
    ps.group_size = s.group_size;
    pool = std::make_unique<kiv::EntryPool>(ps, s.workers);
    if (!pool->ready()) {
      print_text(kiv::kStderr, "kivpack: not enough memory for the encoder\n");
      return 2;
    }
  }
  kiv::ArchiveOptions ao;
  ao.solid = s.solid;
  ao.volume_size = s.volume_size;
  ao.old_style_names = s.old_names;
  ao.header_password = s.header_password;
  kiv::ArchiveWriter writer(volumes, ao);
  if (pool) writer.set_encoder(&pool->encoder());
  if (s.header_password && !s.password) s.password = s.header_password;
  PackProgress progress;
  Packer packer(writer, s, &progress, pool.get());
  for (const PackName& name : names) packer.add_argument(name);
  if (s.solid && !s.scan_order) packer.order_for_solid();
  if (!comment.empty()) {
    // Checked against what the archive will hold, before anything is written.
    EntryIndex index;
    packer.index(index);
    const char* shown = s.comment_file ? s.comment_file : s.license_file;
    int findings = check_script(reinterpret_cast<const char*>(script.utf8.data()), shown, &index, s.strict);
    if (s.strict && findings) {
      print_text(kiv::kStderr, "kivpack: the script has %d error%s (--strict): nothing written\n", findings,
                 findings == 1 ? "" : "s");
      return 2;
    }
  }
  if (progress.enabled()) {
    progress.set_total(packer.total_bytes());
    progress.add(0);
  }
  bool ok = comment.empty() || writer.add_comment(comment.data(), comment.size(), comment_utf16);
  ok = ok && packer.write_all();
  ok = ok && writer.finish();
  progress.clear();
  if (!ok) {
    char failure[kiv::kPathSize + 256];
    if (volumes.describe_failure(failure, sizeof failure)) {
      print_text(kiv::kStderr, "kivpack: cannot write %s\n", failure);
      return kWriteFailed;
    }
    print_text(kiv::kStderr, "kivpack: %s\n", *writer.error() ? writer.error() : "failed");
    return 2;
  }
  *wrote = true;
  return packer.warnings ? 1 : 0;
}

int add_command(int argc, char** argv) {
  PackSettings s;
  int i = 0;
  for (; i < argc && argv[i][0] == '-'; i++) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      print_add_help(stdout);
      return 0;
    }
    int r = parse_pack_option(argc, argv, &i, s);
    if (r < 0) return 2;
    if (r == 0) {
      print_text(kiv::kStderr, "kivpack: unknown option %s (see kivpack a --help)\n", argv[i]);
      return 2;
    }
  }
  if (argc - i < 2) {
    std::fprintf(stderr, "Usage: kivpack a [OPTIONS] ARCHIVE FILES... (see kivpack a --help)\n");
    return 2;
  }
  // Everything named is checked before anything is written.
  const char* archive_arg = argv[i];
  if (s.volume_size == 0 && !check_target(archive_arg)) return 2;
  bool inputs_ok = !s.comment_file || check_input(s.comment_file, false);
  if (s.license_file) inputs_ok = check_input(s.license_file, false) && inputs_ok;
  inputs_ok = check_pack_inputs(s.base_dir, argv + i + 1, argc - i - 1) && inputs_ok;
  if (!inputs_ok) return 2;
  OutputExclusion exclusion;
  exclusion.add(archive_arg, s.volume_size > 0, s.old_names);
  s.exclusion = &exclusion;
  char narrow[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  arg_to_names(archive_arg, narrow, wide);
  kiv::FileVolumes volumes(narrow, wide, s.volume_size > 0, s.old_names);
  bool wrote = false;
  return pack_files(s, volumes, argv + i + 1, argc - i - 1, &wrote);
}

}  // namespace kiv_tools
