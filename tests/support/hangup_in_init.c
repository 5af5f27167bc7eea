/* hangup_in_init.c: an LD_PRELOAD library that raises SIGHUP inside SDL_Init, as a terminal
 * closing at that moment would: before SDL's own start-up when HANGUP_IN_INIT is "before", after
 * it (SDL's display open, its signal handlers installed) when it is "after". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

int SDL_Init(unsigned int flags)
{
    int (*realInit)(unsigned int) = (int (*)(unsigned int))dlsym(RTLD_NEXT, "SDL_Init");
    const char* when = getenv("HANGUP_IN_INIT");
    if (when && strcmp(when, "before") == 0)
        raise(SIGHUP);
    const int result = realInit(flags);
    if (when && strcmp(when, "after") == 0)
        raise(SIGHUP);
    return result;
}
