// untuned_allocator.cpp: stands in for the program's allocator tuning and leaves glibc's
// defaults as they are.
#include "app/allocator.h"

void tuneAllocator() {}
