/* swap_counter.c: an LD_PRELOAD library that counts the program's buffer swaps without changing
 * it. The count lives in a file named by SWAP_COUNTER_FILE, mapped shared, so that a test reads
 * it while the program runs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

static long* swapCount;
static void (*realSwapBuffers)(void);

__attribute__((constructor)) static void openCounter(void)
{
    const char* path = getenv("SWAP_COUNTER_FILE");
    if (path == NULL)
        return;
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (ftruncate(fd, sizeof *swapCount) == 0) {
        void* mapped = mmap(NULL, sizeof *swapCount, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED)
            swapCount = mapped;
    }
    close(fd);
}

void SDL_GL_SwapBuffers(void)
{
    if (realSwapBuffers == NULL)
        realSwapBuffers = (void (*)(void))dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers");
    realSwapBuffers();
    if (swapCount)
        __atomic_add_fetch(swapCount, 1, __ATOMIC_RELAXED);
}
