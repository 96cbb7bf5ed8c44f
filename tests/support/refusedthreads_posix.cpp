#include "refusedthreads.h"

#include <dlfcn.h>

void* TestSupport::systemThreadCreate() { return dlsym(RTLD_NEXT, "pthread_create"); }
