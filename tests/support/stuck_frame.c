/* stuck_frame.c: an LD_PRELOAD library that stands for a GL driver that stops answering: after
 * STUCK_FRAME_AFTER buffer swaps (5 when unset) the next swap never returns. Signal handlers
 * still run meanwhile, as they do while a driver waits for its own threads. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

/* The console tests copy this library into machines of an earlier Debian than the one it was
 * built on, so it keeps to what their C library has: atol and strtol, built against glibc 2.38
 * or later with _GNU_SOURCE, call that release's C23 strtol. */
static long wholeNumber(const char* text)
{
    long number = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        number = 10 * number + (*text - '0');
    return number;
}

void SDL_GL_SwapBuffers(void)
{
    static void (*realSwapBuffers)(void);
    static long swaps, stuckAfter = -1;
    if (realSwapBuffers == NULL)
        realSwapBuffers = (void (*)(void))dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers");
    if (stuckAfter < 0) {
        const char* after = getenv("STUCK_FRAME_AFTER");
        stuckAfter = after ? wholeNumber(after) : 5;
    }
    if (swaps++ >= stuckAfter)
        for (;;)
            pause();
    realSwapBuffers();
}
