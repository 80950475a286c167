// The per-test temporary folder (see temp_folder.h).
#include "support/temp_folder.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace kiv_test {

namespace {

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

// Turns both '/' and '\' into the platform separator, so paths may be given in either form.
std::string native(std::string s) {
  for (char& c : s)
    if (c == '/' || c == '\\') c = kSep;
  return s;
}

}  // namespace

TempFolder::TempFolder() {
  // The name joins the low 24 bits of a steady clock stamp with a counter shared by all instances.
  // When create_directory fails, for example on an existing name, the loop tries the next counter
  // value.
  static std::atomic<unsigned> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  fs::path base = fs::temp_directory_path();
  for (;;) {
    std::ostringstream name;
    name << "kivtest-" << (stamp & 0xFFFFFF) << "-" << counter++;
    fs::path p = base / name.str();
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = native(p.string());
      break;
    }
  }
}

TempFolder::TempFolder(const std::string& fixed_name) {
  fs::path p = fs::temp_directory_path() / fixed_name;
  std::error_code ec;
  // Errors from removal and creation are swallowed through ec.
  fs::remove_all(p, ec);
  fs::create_directories(p, ec);
  path_ = native(p.string());
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // Read-only files would stop remove_all on Windows.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempFolder::join(const std::string& relative) const {
  return path_ + kSep + native(relative);
}

void TempFolder::write_file(const std::string& relative, const std::string& data) const {
  std::ofstream out(join(relative), std::ios::binary);
  out << data;
}

std::string TempFolder::read_file(const std::string& relative) const {
  std::ifstream in(join(relative), std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened yields an empty string.
  s << in.rdbuf();
  return s.str();
}

bool TempFolder::exists(const std::string& relative) const {
  std::error_code ec;
  // Errors count as absent.
  return fs::exists(join(relative), ec);
}

}  // namespace kiv_test
