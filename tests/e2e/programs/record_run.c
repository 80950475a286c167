/* A stand-in setup program for the module's end-to-end tests: appends its command line, its
   current folder and what it finds there to the file named by KIV_RECORD, optionally makes a
   file or waits, and writes "end" as its last line. Arguments it understands anywhere on its
   command line: make=NAME creates NAME in the current folder, sleep=MS waits. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* find_arg(const char* line, const char* key) {
  const char* p = strstr(line, key);
  return p ? p + strlen(key) : NULL;
}

int main(void) {
  const char* line = GetCommandLineA();
  char record[MAX_PATH];
  if (!GetEnvironmentVariableA("KIV_RECORD", record, sizeof record)) return 3;
  FILE* out = fopen(record, "a");
  if (!out) return 4;
  char folder[MAX_PATH];
  GetCurrentDirectoryA(sizeof folder, folder);
  char sfxname[MAX_PATH] = "";
  GetEnvironmentVariableA("sfxname", sfxname, sizeof sfxname);
  fprintf(out, "line=%s\ncwd=%s\nsfxname=%s\n", line, folder, sfxname);
  fprintf(out, "has_readme=%d\n", GetFileAttributesA("readme.txt") != INVALID_FILE_ATTRIBUTES);
  fflush(out);

  const char* make = find_arg(line, "make=");
  if (make) {
    char name[MAX_PATH];
    size_t n = strcspn(make, " \"");
    if (n >= sizeof name) n = sizeof name - 1;
    memcpy(name, make, n);
    name[n] = 0;
    FILE* f = fopen(name, "w");
    if (f) {
      fputs("made by the presetup program\n", f);
      fclose(f);
    }
  }
  const char* sleep_ms = find_arg(line, "sleep=");
  if (sleep_ms) Sleep((DWORD)atoi(sleep_ms));
  fprintf(out, "end\n");
  fclose(out);
  return 0;
}
