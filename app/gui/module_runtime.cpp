// Run-time support the module supplies itself. The module has one thread and no exceptions,
// so a static's first-use guard is a flag; the library's own guard would drag in exception
// handling, thread support and a symbol demangler, a third of the module's size.
// Linked into kivsfx.exe only; test programs keep the library's versions.
#include <windows.h>

#include <cstdint>

extern "C" {

int __cxa_guard_acquire(uint64_t* guard) { return *reinterpret_cast<volatile uint8_t*>(guard) == 0; }

void __cxa_guard_release(uint64_t* guard) { *reinterpret_cast<volatile uint8_t*>(guard) = 1; }

void __cxa_guard_abort(uint64_t*) {}

// A call through a pure virtual function is a bug; end the way a fatal error does.
void __cxa_pure_virtual() { ExitProcess(2); }

}
