# A DLL planted beside the installer under the name of a system library it loads at run time
# (riched20.dll, riched32.dll) is never loaded: the module loads them from the system folder.
# A plain LoadLibrary from the same folder shows that the planted copy would be taken.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/module_lib.sh"
need_win32
command -v i686-w64-mingw32-gcc >/dev/null || skip "needs i686-w64-mingw32-gcc"
exe="$BUILD/app/gui/kivsfx.exe"
[ -f "$exe" ] || fail "no $exe"

cat >"$WORK/planted.c" <<'C'
#include <windows.h>
/* Leaves a marker file beside itself when it is loaded. */
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID unused) {
  (void)unused;
  if (reason == DLL_PROCESS_ATTACH) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\') n--;
    lstrcpyA(path + n, "planted-dll-was-loaded.txt");
    CloseHandle(CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
  }
  return TRUE;
}
C
cat >"$WORK/naive.c" <<'C'
#include <windows.h>
/* What the module must not do: load by plain name, with the program's folder searched first. */
int main(void) { return LoadLibraryA("riched20.dll") ? 0 : 1; }
C
i686-w64-mingw32-gcc -shared -O2 -o "$WORK/riched20.dll" "$WORK/planted.c" || fail "cannot build the DLL"
cp "$WORK/riched20.dll" "$WORK/riched32.dll"
i686-w64-mingw32-gcc -O2 -o "$WORK/naive.exe" "$WORK/naive.c" || fail "cannot build the control program"
marker="$WORK/planted-dll-was-loaded.txt"
# Wine prefers its own builtin libraries; native first is how Windows treats a DLL file.
export WINEDLLOVERRIDES="mscoree,mshtml=;riched20,riched32=n,b"

run_win "$WORK/naive.exe"
[ -f "$marker" ] || skip "this Wine does not load a DLL from the program's folder; nothing to show"
rm -f "$marker"

make_installer "$WORK/setup.exe"
(cd "$WORK" && "$WINE_RUN" "$WORK/setup.exe" /s)
rc=$?
[ "$rc" = 0 ] || fail "exit code $rc"
[ -f "$marker" ] && fail "the module loaded the planted DLL"
echo "ok"
