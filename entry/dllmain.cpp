// The DLL's load notification: it records the module handle and answers
// success to every notification. Loading does no other work.
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

static HINSTANCE gModule;  // the one piece of state outside the instance records

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) gModule = instance;
    return TRUE;
}
#endif
