// Setup launch and shortcuts on the real Win32 API: the temporary folder is made by the
// module itself and removed with its contents, Delete with masks, folders and a locked file,
// the remembered destination in the registry, and shell links read back through
// IShellLinkA.
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/gui/module_state.h"
#include "app/gui/setup_launch.h"
#include "app/gui/shortcut.h"
#include "app/script.h"
#include "platform/encoding.h"
#include "support/temp_folder.h"

namespace kiv {
namespace {

// A copy of this test program started as a setup program leaves "<its path>.ran" and ends
// at once (before any test runs), so a test can tell which copy was started.
const char kLaunchedVariable[] = "KIV_SETUP_LAUNCH_CHILD";
[[maybe_unused]] const bool launched_child = [] {
  char flag[8];
  if (GetEnvironmentVariableA(kLaunchedVariable, flag, sizeof flag) == 0) return false;
  char self[MAX_PATH + 8];
  DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) ExitProcess(3);
  std::strcat(self, ".ran");
  HANDLE f = CreateFileA(self, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  ExitProcess(0);
}();

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void write(const std::string& path, const char* data = "x") {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(data, f);
  std::fclose(f);
}

std::string current_folder() {
  char folder[MAX_PATH];
  GetCurrentDirectoryA(sizeof folder, folder);
  return folder;
}

// Runs a test body with the current folder set to dir, and back afterwards.
class InFolder {
 public:
  explicit InFolder(const std::string& dir) : saved_(current_folder()) {
    SetCurrentDirectoryA(dir.c_str());
  }
  ~InFolder() { SetCurrentDirectoryA(saved_.c_str()); }

 private:
  std::string saved_;
};

std::string temp_path() {
  char base[MAX_PATH];
  GetTempPathA(sizeof base, base);
  std::string s = base;
  if (s.back() != '\\') s += '\\';
  return s;
}

TEST(TempFolder, MadeByTheModuleAndRemovedWithItsContents) {
  // Someone else's KivSFX names, a folder and a file, are passed over.
  std::string base = temp_path();
  int first_free = 0;
  while (exists(base + "KivSFX" + std::to_string(first_free))) first_free++;
  std::string planted_folder = base + "KivSFX" + std::to_string(first_free);
  std::string planted_file = base + "KivSFX" + std::to_string(first_free + 1);
  ASSERT_TRUE(CreateDirectoryA(planted_folder.c_str(), nullptr));
  write(planted_file);

  char made[1024];
  ASSERT_TRUE(choose_temp_folder(made, sizeof made));
  EXPECT_EQ(std::string(made), base + "KivSFX" + std::to_string(first_free + 2));
  DWORD attributes = GetFileAttributesA(made);
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);

  // A second TempMode command's folder replaces the first, which is still empty.
  char second[1024];
  ASSERT_TRUE(choose_temp_folder(second, sizeof second));
  EXPECT_FALSE(exists(made));
  ASSERT_TRUE(exists(second));

  std::string folder = second;
  ASSERT_TRUE(CreateDirectoryA((folder + "\\sub").c_str(), nullptr));
  write(folder + "\\sub\\setup.exe");
  {
    InFolder inside(folder + "\\sub");
    remove_temp_folder();
    EXPECT_FALSE(exists(folder));
    EXPECT_EQ(current_folder() + "\\", base);
  }
  remove_temp_folder();  // nothing left to remove

  // Only the folder the module made is ever removed, whatever the current folder is called.
  {
    InFolder someone_elses(planted_folder);
    remove_temp_folder();
  }
  EXPECT_TRUE(exists(planted_folder));
  RemoveDirectoryA(planted_folder.c_str());
  DeleteFileA(planted_file.c_str());
}

TEST(DeleteMatching, MasksAndFolders) {
  kiv_test::TempFolder dir;
  const std::string d = dir.path();
  write(d + "\\a.log");
  write(d + "\\b.log");
  write(d + "\\keep.txt");
  ASSERT_TRUE(CreateDirectoryA((d + "\\old").c_str(), nullptr));
  write(d + "\\old\\inner.dat");
  write(d + "\\ro.log");
  SetFileAttributesA((d + "\\ro.log").c_str(), FILE_ATTRIBUTE_READONLY);
  InFolder in(d);

  delete_matching("*.log");
  EXPECT_FALSE(exists(d + "\\a.log"));
  EXPECT_FALSE(exists(d + "\\b.log"));
  EXPECT_FALSE(exists(d + "\\ro.log"));  // attributes are cleared first
  EXPECT_TRUE(exists(d + "\\keep.txt"));

  delete_matching("old");
  EXPECT_FALSE(exists(d + "\\old"));

  // The mask is always taken inside the current folder.
  std::string outside = d + "\\outside.log";
  write(outside);
  delete_matching((d + "\\*.log").c_str());
  EXPECT_TRUE(exists(outside));

}

// A file that cannot be deleted (a mapped view keeps it, as with a loaded DLL) is moved
// aside under the next free name.
TEST(DeleteMatching, LockedFileIsMovedAside) {
  kiv_test::TempFolder dir;
  const std::string d = dir.path();
  InFolder in(d);
  write(d + "\\locked.dll", "mapped");
  write(d + "\\locked.dll.0.tmp");
  HANDLE file = CreateFileA((d + "\\locked.dll").c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  CloseHandle(file);
  delete_matching("locked.dll");
  bool moved = exists(d + "\\locked.dll.1.tmp");
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  if (!moved) {
    EXPECT_FALSE(exists(d + "\\locked.dll"));
    GTEST_SKIP() << "this system deletes a mapped file instead of refusing (Wine)";
  }
  EXPECT_FALSE(exists(d + "\\locked.dll"));
  EXPECT_TRUE(exists(d + "\\locked.dll.0.tmp"));
}

TEST(RememberedDestination, SavedUnderTheScriptPathAndRestored) {
  ModuleState& st = module_state();
  st.save_path = true;
  std::strcpy(st.script_path, "C:\\Kiv Test\\Tools");
  save_destination("D:\\Other");

  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Ombrix SFX", 0, KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  char value[1024];
  DWORD size = sizeof value;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "C%%Kiv Test%Tools", nullptr, &type,
                             reinterpret_cast<BYTE*>(value), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_STREQ(value, "D:\\Other");

  char path[1024] = "C:\\Kiv Test\\Tools";
  restore_destination(path);
  EXPECT_STREQ(path, "D:\\Other");
  char unknown[1024] = "C:\\Kiv Test\\Unknown";
  restore_destination(unknown);
  EXPECT_STREQ(unknown, "C:\\Kiv Test\\Unknown");

  // Without SavePath nothing is read or written.
  st.save_path = false;
  char again[1024] = "C:\\Kiv Test\\Tools";
  restore_destination(again);
  EXPECT_STREQ(again, "C:\\Kiv Test\\Tools");
  st.save_path = true;
  st.script_path[0] = 0;
  save_destination("E:\\Never");  // no Path in the script: nothing to file it under

  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Ombrix SFX", 0, KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  RegDeleteValueA(key, "C%%Kiv Test%Tools");
  RegCloseKey(key);
  st.save_path = false;
}

struct LinkInfo {
  std::string path, arguments, folder, description;
};

bool read_link(const std::string& file, LinkInfo* info) {
  IShellLinkA* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              reinterpret_cast<void**>(&link))))
    return false;
  IPersistFile* persist = nullptr;
  bool ok = SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)));
  if (ok) {
    wchar_t wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, wide, MAX_PATH);
    ok = SUCCEEDED(persist->Load(wide, STGM_READ));
    persist->Release();
  }
  char text[1024];
  if (ok) {
    text[0] = 0;
    link->GetPath(text, sizeof text, nullptr, 0);
    info->path = text;
    text[0] = 0;
    link->GetArguments(text, sizeof text);
    info->arguments = text;
    text[0] = 0;
    link->GetWorkingDirectory(text, sizeof text);
    info->folder = text;
    text[0] = 0;
    link->GetDescription(text, sizeof text);
    info->description = text;
  }
  link->Release();
  return ok;
}

TEST(Shortcut, LinksInTheShellFoldersReadBack) {
  OleInitialize(nullptr);
  kiv_test::TempFolder dir;
  const std::string d = dir.path();
  ASSERT_TRUE(CreateDirectoryA((d + "\\bin").c_str(), nullptr));
  write(d + "\\bin\\tool.exe");
  write(d + "\\app.exe");
  InFolder in(d);

  char programs[1024];
  special_folder_path(CSIDL_PROGRAMS, programs);
  ASSERT_NE(programs[0], 0);
  std::string sub = std::string(programs) + "\\Kiv Test Tools";
  const char* tool[6] = {"p", "bin\\tool.exe", "Kiv Test Tools", "Start the tool", "Tool", ""};
  make_shortcut(tool);
  LinkInfo info;
  ASSERT_TRUE(read_link(sub + "\\Tool.lnk", &info));
  EXPECT_EQ(info.path, d + "\\bin\\tool.exe");
  EXPECT_EQ(info.arguments, "");
  EXPECT_EQ(info.folder, d + "\\bin");
  EXPECT_EQ(info.description, "Start the tool");
  DeleteFileA((sub + "\\Tool.lnk").c_str());
  RemoveDirectoryA(sub.c_str());

  char startup[1024];
  special_folder_path(CSIDL_STARTUP, startup);
  ASSERT_NE(startup[0], 0);
  const char* app[6] = {"T", "app.exe -debug", "", "", "Kiv Test App", ""};
  make_shortcut(app);
  std::string link = std::string(startup) + "\\Kiv Test App.lnk";
  ASSERT_TRUE(read_link(link, &info));
  EXPECT_EQ(info.path, d + "\\app.exe");
  EXPECT_EQ(info.arguments, "-debug");
  EXPECT_EQ(info.folder, d);
  EXPECT_EQ(info.description, "");
  DeleteFileA(link.c_str());
  OleUninitialize();
}

// An installer downloaded into a folder where someone put a program of the name its script
// starts. The installer here is this test program, so its folder is also the one the system
// itself would search first for a bare name. The program is looked for in the destination,
// the system folders and PATH, never beside the installer.
struct SetupLaunch : ::testing::Test {
  kiv_test::TempFolder destination;
  std::string self;
  std::string own_folder;
  std::vector<std::string> planted;
  char saved_module_path[1024];
  SilentMode saved_silent = SilentMode::kInteractive;

  void SetUp() override {
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
    self = path;
    own_folder = self.substr(0, self.find_last_of('\\'));
    ModuleState& st = module_state();
    std::memcpy(saved_module_path, st.module_path, sizeof saved_module_path);
    saved_silent = st.silent_mode();
    std::snprintf(st.module_path, sizeof st.module_path, "%s", self.c_str());
    // A program found nowhere is then not reported in a message box.
    st.silent_mode() = SilentMode::kNoDialog;
    SetEnvironmentVariableA(kLaunchedVariable, "1");
  }
  void TearDown() override {
    SetEnvironmentVariableA(kLaunchedVariable, nullptr);
    ModuleState& st = module_state();
    std::memcpy(st.module_path, saved_module_path, sizeof saved_module_path);
    st.silent_mode() = saved_silent;
    for (const std::string& p : planted) {
      DeleteFileA(p.c_str());
      DeleteFileA((p + ".ran").c_str());
    }
  }
  std::string beside(const std::string& name) { return own_folder + "\\" + name; }
  void plant(const std::string& path) {
    ASSERT_TRUE(CopyFileA(self.c_str(), path.c_str(), FALSE)) << path;
    planted.push_back(path);
  }
  bool ran(const std::string& path) { return exists(path + ".ran"); }
  void run(const char* line, bool presetup) {
    char buffer[kScriptValueSize];
    std::snprintf(buffer, sizeof buffer, "%s", line);
    InFolder inside(destination.path());
    run_program(buffer, presetup);
  }
  std::string find(const char* name, const std::string& in = "") {
    InFolder inside(in.empty() ? destination.path() : in);
    char out[1024];
    return find_bare_program(name, out, sizeof out) ? std::string(out) : std::string();
  }
};

TEST_F(SetupLaunch, AProgramBesideTheInstallerIsNeverStarted) {
  plant(beside("kiv_planted_setup.exe"));
  plant(beside("kiv_planted_prep.exe"));
  // Setup: absent from the destination, so it is found nowhere and nothing starts.
  run("kiv_planted_setup.exe /q", false);
  EXPECT_FALSE(ran(beside("kiv_planted_setup.exe")));
  EXPECT_EQ(find("kiv_planted_setup.exe"), "");
  EXPECT_EQ(find("kiv_planted_setup"), "");
  // Presetup: skipped without one in the destination; with one there, that one runs.
  run("kiv_planted_prep", true);
  EXPECT_FALSE(ran(beside("kiv_planted_prep.exe")));
  plant(destination.join("kiv_planted_prep.exe"));
  run("kiv_planted_prep", true);
  EXPECT_TRUE(ran(destination.join("kiv_planted_prep.exe")));
  EXPECT_FALSE(ran(beside("kiv_planted_prep.exe")));
  // Setup from the destination: started there (waited for in temporary mode).
  plant(destination.join("kiv_planted_setup.exe"));
  module_state().temp_mode = true;
  run("kiv_planted_setup.exe", false);
  module_state().temp_mode = false;
  EXPECT_TRUE(ran(destination.join("kiv_planted_setup.exe")));
  EXPECT_FALSE(ran(beside("kiv_planted_setup.exe")));
}

TEST_F(SetupLaunch, SystemProgramsAndDocumentsAreFound) {
  char system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryA(system, sizeof system), 0u);
  const std::string system_folder = system;
  EXPECT_EQ(compare_nocase(find("notepad").c_str(), (system_folder + "\\notepad.exe").c_str()), 0)
      << find("notepad");
  EXPECT_EQ(compare_nocase(find("msiexec").c_str(), (system_folder + "\\msiexec.exe").c_str()), 0)
      << find("msiexec");
  write(destination.join("readme.txt"));
  EXPECT_EQ(find("readme.txt"), destination.join("readme.txt"));
  // The destination comes first, also before the system folders; a folder is no program.
  plant(destination.join("notepad.exe"));
  EXPECT_EQ(find("notepad"), destination.join("notepad.exe"));
  ASSERT_TRUE(CreateDirectoryA(destination.join("tool.exe").c_str(), nullptr));
  EXPECT_EQ(find("tool.exe"), "");
  // Beside the installer counts when the user chose that very folder as the destination.
  plant(beside("kiv_planted_setup.exe"));
  EXPECT_EQ(compare_nocase(find("kiv_planted_setup.exe", own_folder).c_str(),
                           beside("kiv_planted_setup.exe").c_str()),
            0);
  // A folder of PATH is searched, but not when it is the installer's own.
  kiv_test::TempFolder tools;
  plant(tools.join("kiv_helper.exe"));
  plant(beside("kiv_helper.exe"));
  char saved_path[32768];
  DWORD n = GetEnvironmentVariableA("PATH", saved_path, sizeof saved_path);
  ASSERT_GT(n, 0u);
  std::string path = own_folder + ";relative;" + tools.path() + ";" + saved_path;
  SetEnvironmentVariableA("PATH", path.c_str());
  EXPECT_EQ(find("kiv_helper"), tools.join("kiv_helper.exe"));
  SetEnvironmentVariableA("PATH", saved_path);
}

}  // namespace
}  // namespace kiv
