/* Looks at the Windows side for the module's end-to-end tests:
     shell_check folder CSIDL     prints the path of a shell folder
     shell_check link FILE        prints target|arguments|working folder|description of a link
     shell_check exists PATH      exit code 0 when PATH exists, 1 otherwise
     shell_check temp             prints the temporary path
     shell_check remove PATH      deletes a file or an empty folder
     shell_check texts            prints every visible dialog's caption and the text of each
                                  of its controls as another process reads them (WM_GETTEXT),
                                  in UTF-8: "caption" then "  ID|CLASS|TEXT" per control */
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static int print_link(const char* file) {
  IShellLinkA* link = NULL;
  IPersistFile* persist = NULL;
  WCHAR wide[MAX_PATH];
  char path[1024] = "", args[1024] = "", dir[1024] = "", desc[1024] = "";
  int rc = 1;
  CoInitialize(NULL);
  if (SUCCEEDED(CoCreateInstance(&CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, &IID_IShellLinkA,
                                 (void**)&link))) {
    if (SUCCEEDED(link->lpVtbl->QueryInterface(link, &IID_IPersistFile, (void**)&persist))) {
      MultiByteToWideChar(CP_ACP, 0, file, -1, wide, MAX_PATH);
      if (SUCCEEDED(persist->lpVtbl->Load(persist, wide, STGM_READ))) {
        link->lpVtbl->GetPath(link, path, sizeof path, NULL, 0);
        link->lpVtbl->GetArguments(link, args, sizeof args);
        link->lpVtbl->GetWorkingDirectory(link, dir, sizeof dir);
        link->lpVtbl->GetDescription(link, desc, sizeof desc);
        printf("%s|%s|%s|%s\n", path, args, dir, desc);
        rc = 0;
      }
      persist->lpVtbl->Release(persist);
    }
    link->lpVtbl->Release(link);
  }
  CoUninitialize();
  return rc;
}

/* UTF-16 text as UTF-8 bytes on standard output, line breaks in it as "\n" so that a
   control's text stays on its line. */
static void put_utf8(const WCHAR* text) {
  char out[8192];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, NULL, NULL);
  if (n <= 0) return;
  for (const char* p = out; *p; p++) {
    if (*p == '\r') continue;
    if (*p == '\n')
      fputs("\\n", stdout);
    else
      fputc(*p, stdout);
  }
}

static BOOL CALLBACK print_control(HWND control, LPARAM unused) {
  WCHAR text[4096] = {0}, cls[64] = {0};
  DWORD_PTR got = 0;
  (void)unused;
  GetClassNameW(control, cls, 64);
  SendMessageTimeoutW(control, WM_GETTEXT, 4096, (LPARAM)text, SMTO_ABORTIFHUNG, 2000, &got);
  printf("  %d|", GetDlgCtrlID(control));
  put_utf8(cls);
  fputc('|', stdout);
  put_utf8(text);
  fputc('\n', stdout);
  return TRUE;
}

static BOOL CALLBACK print_dialog(HWND window, LPARAM unused) {
  WCHAR caption[1024] = {0}, cls[64] = {0};
  (void)unused;
  GetClassNameW(window, cls, 64);
  if (!IsWindowVisible(window) || wcscmp(cls, L"#32770") != 0) return TRUE;
  GetWindowTextW(window, caption, 1024);
  put_utf8(caption);
  fputc('\n', stdout);
  EnumChildWindows(window, print_control, 0);
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc == 2 && !strcmp(argv[1], "texts")) return !EnumWindows(print_dialog, 0);
  if (argc < 2 || (argc < 3 && strcmp(argv[1], "temp") != 0)) return 2;
  if (!strcmp(argv[1], "folder")) {
    char path[MAX_PATH];
    if (!SHGetSpecialFolderPathA(NULL, path, atoi(argv[2]), FALSE)) return 1;
    printf("%s\n", path);
    return 0;
  }
  if (!strcmp(argv[1], "link")) return print_link(argv[2]);
  if (!strcmp(argv[1], "exists")) return GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES;
  if (!strcmp(argv[1], "temp")) {
    char path[MAX_PATH];
    if (!GetTempPathA(sizeof path, path)) return 1;
    printf("%s\n", path);
    return 0;
  }
  if (!strcmp(argv[1], "remove")) return !(DeleteFileA(argv[2]) || RemoveDirectoryA(argv[2]));
  return 2;
}
