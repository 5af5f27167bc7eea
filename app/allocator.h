// allocator.h: settles the C library's allocator for a program that frees and takes back large
// buffers every frame.
#pragma once

// Called first thing by main, before SDL or GL allocate anything.
void tuneAllocator();
