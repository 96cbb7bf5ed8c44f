/*
 * Finds pthread_create in the winpthreads DLL, which must already be loaded, since
 * GetModuleHandleW loads nothing.
 */
#include "refusedthreads.h"

#include <windows.h>

void* TestSupport::systemThreadCreate()
{
    return reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"libwinpthread-1.dll"), "pthread_create"));
}
