/* A library planted under a system library's name, beside a program: when
   loaded, it leaves a file named after itself in the folder that
   ORVEL_PLANTED_MARKS names, and does nothing else. Its exports are none of
   the real library's: Wine binds what is missing to stubs and loads it all
   the same, so the mark shows the load whatever the program imports. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t mark[MAX_PATH * 2];
    wchar_t module[MAX_PATH];
    const DWORD folder = GetEnvironmentVariableW(L"ORVEL_PLANTED_MARKS", mark, MAX_PATH);
    const DWORD length = GetModuleFileNameW(self, module, MAX_PATH);
    if (folder == 0 || folder >= MAX_PATH || length == 0 || length >= MAX_PATH) return TRUE;
    const wchar_t* name = module;
    for (const wchar_t* p = module; *p != L'\0'; ++p)
        if (*p == L'\\' || *p == L'/') name = p + 1;
    lstrcatW(mark, L"\\");
    lstrcatW(mark, name);
    const HANDLE file = CreateFileW(mark, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return TRUE;
}
