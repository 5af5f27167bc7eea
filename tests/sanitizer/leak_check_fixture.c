// leak_check_fixture.c: what the sanitized build's leak check must tell apart. libc and the
// dynamic loader keep what they allocate for a library opened with RTLD_GLOBAL, and for one that
// could not be opened, where only thread-local storage reaches it; their code keeps no frame
// pointers, so the check's stack for such a block ends in them, its function named only where
// their debugging symbols are installed. SDL does both as it looks for a GL driver. With "leak"
// the fixture also loses a block of its own, which the check must report.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

// Volatile, so that the block is really allocated and really lost.
static void* volatile ownBlock;

static void loseOwnBlock(void)
{
    ownBlock = malloc(77);
    ownBlock = NULL;
}

int main(int argc, char* argv[])
{
    if (dlopen("liblumevra-no-such-driver.so", RTLD_NOW) != NULL)
        return 2;
    if (dlopen("libm.so.6", RTLD_NOW | RTLD_GLOBAL) == NULL)
        return 2;
    if (argc > 1 && strcmp(argv[1], "leak") == 0)
        loseOwnBlock();
    return 0;
}
