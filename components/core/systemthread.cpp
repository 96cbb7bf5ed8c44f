#include "systemthread.h"

int startSystemThread(pthread_t* thread, std::size_t stackBytes, bool detached, void* (*entry)(void*), void* argument)
{
    pthread_attr_t attributes;
    if (int result = pthread_attr_init(&attributes); result != 0)
        return result;
    pthread_attr_setstacksize(&attributes, stackBytes);
    if (detached)
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t started {};
    const int result = pthread_create(thread ? thread : &started, &attributes, entry, argument);
    pthread_attr_destroy(&attributes);
    return result;
}
