// allocator.cpp: keeps freed memory in the process instead of handing it back every frame.
#include "app/allocator.h"

#include <cstddef>  // any C library header defines __GLIBC__ on glibc

#ifdef __GLIBC__
#include <malloc.h>
#endif

void tuneAllocator()
{
#ifdef __GLIBC__
    // The GL driver frees a large vertex buffer at the end of every frame and allocates it again
    // on the next. With glibc's defaults that buffer is mapped, returned to the kernel and faulted
    // in anew each frame, a thousand page faults a frame; with these thresholds it stays.
    constexpr int keepMappedBelow = 256 * 1024 * 1024;
    constexpr int trimAbove = 1024 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, keepMappedBelow);
    mallopt(M_TRIM_THRESHOLD, trimAbove);
#endif
}
