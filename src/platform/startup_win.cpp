#include <windows.h>

#include "platform/startup.hpp"

namespace orvel::platform {

void restrict_library_loading() {
    // Cannot fail with this flag on the systems the program's manifest names
    // (Windows 10 and later). A library loaded by full path still loads; its
    // own imports then come from the system folder too.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

namespace {

void NTAPI restrict_at_process_start(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_PROCESS_ATTACH) restrict_library_loading();
}

}  // namespace
}  // namespace orvel::platform

// A TLS callback: the loader calls the image's callbacks, in the order of
// their section names, once the static imports are bound and before the
// entry point. ".CRT$XLB" comes before the run-time library's own (XLC).
extern "C" {
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK orvel_restrict_library_loading =
    orvel::platform::restrict_at_process_start;
}
