// A fresh folder under the system's temporary folder for one test, removed with everything
// in it when the object goes away. Paths are plain ASCII narrow names in the system's form.
#pragma once
#include <string>

namespace kiv_test {

class TempFolder {
 public:
  TempFolder();
  // A folder of a fixed name, emptied first. Death tests use it: on Windows the child
  // process runs the test again from the start and must find the same folder.
  explicit TempFolder(const std::string& fixed_name);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // path + separator + relative (relative may use '\' or '/').
  std::string join(const std::string& relative) const;
  // Writes or reads a whole file given relative to the folder.
  void write_file(const std::string& relative, const std::string& data) const;
  std::string read_file(const std::string& relative) const;
  bool exists(const std::string& relative) const;

 private:
  std::string path_;
};

}  // namespace kiv_test
