/* signal_in_init.c: an LD_PRELOAD library that raises a signal inside SDL_Init, as a terminal
 * closing or a Ctrl-C at that moment would: before SDL's own start-up when SIGNAL_IN_INIT is
 * "before", after it (SDL's display open, its signal handlers installed) when it is "after".
 * The signal is SIGHUP, or the one whose number SIGNAL_IN_INIT_NUMBER gives. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

int SDL_Init(unsigned int flags)
{
    int (*realInit)(unsigned int) = (int (*)(unsigned int))dlsym(RTLD_NEXT, "SDL_Init");
    const char* when = getenv("SIGNAL_IN_INIT");
    const char* number = getenv("SIGNAL_IN_INIT_NUMBER");
    const int signal = number ? atoi(number) : SIGHUP;
    if (when && strcmp(when, "before") == 0)
        raise(signal);
    const int result = realInit(flags);
    if (when && strcmp(when, "after") == 0)
        raise(signal);
    return result;
}
