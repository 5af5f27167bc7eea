/* slow_call.c: an LD_PRELOAD library that makes one of SDL's calls slow, as a loaded machine or
 * a cold start does: SDL_SetVideoMode or SDL_Quit, as SLOW_CALL names it, takes
 * SLOW_CALL_SECONDS longer (or never returns, for "forever") before it does its work. SLOW_CALL_WAY
 * says how it spends that time: "busy" computing, as a slow but moving run does, or "waiting"
 * for what never comes, using no processor time, as a stuck driver does. With SLOW_CALL_UNTIL
 * instead, it waits until a file of that path exists, for a test that holds the program there
 * while it changes the display. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static void slowDown(const char* call)
{
    const char* slow = getenv("SLOW_CALL");
    if (slow == NULL || strcmp(slow, call) != 0)
        return;
    const char* file = getenv("SLOW_CALL_UNTIL");
    if (file != NULL) {
        const struct timespec step = {0, 10000000};
        while (access(file, F_OK) != 0)
            nanosleep(&step, NULL);
        return;
    }
    const char* seconds = getenv("SLOW_CALL_SECONDS");
    const int forever = seconds == NULL || strcmp(seconds, "forever") == 0;
    const double until = forever ? 0 : now() + atof(seconds);
    const char* way = getenv("SLOW_CALL_WAY");
    const int busy = way != NULL && strcmp(way, "busy") == 0;
    volatile unsigned long work = 0;
    for (double left = until - now(); forever || left > 0; left = until - now()) {
        if (busy) {
            for (int n = 0; n < 100000; ++n)
                work += n;
        } else if (forever) {
            pause();
        } else {
            const struct timespec wait = {(time_t)left, (long)((left - (time_t)left) * 1e9)};
            nanosleep(&wait, NULL);
        }
    }
}

void* SDL_SetVideoMode(int width, int height, int bpp, unsigned flags)
{
    void* (*real)(int, int, int, unsigned) =
        (void* (*)(int, int, int, unsigned))dlsym(RTLD_NEXT, "SDL_SetVideoMode");
    slowDown("SDL_SetVideoMode");
    return real(width, height, bpp, flags);
}

void SDL_Quit(void)
{
    void (*real)(void) = (void (*)(void))dlsym(RTLD_NEXT, "SDL_Quit");
    slowDown("SDL_Quit");
    real();
}
