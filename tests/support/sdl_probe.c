/* sdl_probe.c: prints the version of the SDL 1.2 library the dynamic loader gives it, as that
   library itself reports it (SDL_Linked_Version), so that the tests know which implementation a
   library directory holds. */
#include <SDL.h>
#include <stdio.h>

int main(void)
{
    const SDL_version* linked = SDL_Linked_Version();
    printf("%u.%u.%u\n", linked->major, linked->minor, linked->patch);
    return 0;
}
