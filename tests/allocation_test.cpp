// allocation_test.cpp: frames allocate nothing. The C allocator is replaced in this binary so
// that every heap allocation, including those behind operator new, is counted.
#include "pattern/field.h"
#include "pattern/render.h"
#include "support/gl_recorder.h"

#include <gtest/gtest.h>

#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {
bool counting = false;
long allocations = 0;

void* counted(void* block)
{
    if (counting)
        ++allocations;
    return block;
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) { return counted(__libc_malloc(size)); }
void* calloc(std::size_t count, std::size_t size) { return counted(__libc_calloc(count, size)); }
void* realloc(void* block, std::size_t size) { return counted(__libc_realloc(block, size)); }
void* memalign(std::size_t alignment, std::size_t size)
{
    return counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    return counted(__libc_memalign(alignment, size));
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size)
{
    *block = counted(__libc_memalign(alignment, size));
    return *block ? 0 : 12;  // ENOMEM
}
void free(void* block) { __libc_free(block); }
}

namespace {

TEST(Frames, AllocateNothing)
{
    renderFrame();  // lets the recorder reach its full size; it keeps it when cleared
    clearGlCalls();

    counting = true;
    for (int frame = 0; frame < 200; ++frame) {
        renderFrame();
        clearGlCalls();
    }
    counting = false;
    EXPECT_EQ(allocations, 0);
}

// The counter itself works: an allocation in the counted window is seen.
TEST(Frames, CounterSeesAnAllocation)
{
    allocations = 0;
    counting = true;
    int* volatile block = new int(1);
    delete block;
    counting = false;
    EXPECT_EQ(allocations, 1);
}

}  // namespace
