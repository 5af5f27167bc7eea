/* swap_counter.c: an LD_PRELOAD library that counts the program's buffer swaps without changing
 * it, and notes at each swap how many heap bytes are in use, by the program and every library
 * together, and how many the allocator holds from the system, free space included (glibc's
 * mallinfo2). They live in a file named by SWAP_COUNTER_FILE, mapped shared, so that a test
 * reads them while the program runs. A test that writes N into stopEvery has the program stop
 * itself (SIGSTOP) at each frame whose number N divides, so that it sees that very frame held
 * still; SIGCONT lets it go on, and 0 in stopEvery lets it run on without stopping again. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

struct SwapRecord {
    long swaps;
    long heapInUseBytes;  /* at the latest swap, between two frames */
    long heapHeldBytes;
    long stopEvery;
};

static struct SwapRecord* record;
static void (*realSwapBuffers)(void);

__attribute__((constructor)) static void openCounter(void)
{
    const char* path = getenv("SWAP_COUNTER_FILE");
    if (path == NULL)
        return;
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (ftruncate(fd, sizeof *record) == 0) {
        void* mapped = mmap(NULL, sizeof *record, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED)
            record = mapped;
    }
    close(fd);
}

/* Sees that the frame just presented has reached the X server before the program stops: the
 * GL's last requests for it may still sit in Xlib's buffer. Natively on Wayland there is no GLX
 * display, and the swap has already sent the frame to the compositor. */
static void sendFrame(void)
{
    void* (*currentDisplay)(void) = (void* (*)(void))dlsym(RTLD_DEFAULT, "glXGetCurrentDisplay");
    int (*sync)(void*, int) = (int (*)(void*, int))dlsym(RTLD_DEFAULT, "XSync");
    void* display = currentDisplay ? currentDisplay() : NULL;
    if (display != NULL && sync != NULL)
        sync(display, 0);
}

void SDL_GL_SwapBuffers(void)
{
    if (realSwapBuffers == NULL)
        realSwapBuffers = (void (*)(void))dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers");
    realSwapBuffers();
    if (record) {
        const struct mallinfo2 heap = mallinfo2();
        __atomic_store_n(&record->heapInUseBytes, (long)(heap.uordblks + heap.hblkhd),
                         __ATOMIC_RELAXED);
        __atomic_store_n(&record->heapHeldBytes, (long)(heap.arena + heap.hblkhd),
                         __ATOMIC_RELAXED);
        const long swaps = __atomic_add_fetch(&record->swaps, 1, __ATOMIC_RELAXED);
        const long stopEvery = __atomic_load_n(&record->stopEvery, __ATOMIC_RELAXED);
        if (stopEvery > 0 && swaps % stopEvery == 0) {
            sendFrame();
            raise(SIGSTOP);
        }
    }
}
