/* exit_relay.c: runs the command it is given as its own child and writes into FILE the child's
 * process id, then how it ended, a line each ("pid N", then "exit N" or "signal N"); it ends as
 * the child did. Put between a program that starts another and waits for it (a kiosk compositor:
 * `cage -- exit_relay FILE lumevra`) and the one started, it lets a test watch that one as it
 * watches a child of its own. A signal that ends the relay (the launcher ending its client) is
 * passed on to the child, and the child goes when the relay goes.
 * Usage: exit_relay FILE COMMAND [ARGUMENT...] */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

static pid_t child = -1;

static void passOn(int signal)
{
    if (child > 0)
        kill(child, signal);
}

int main(int argc, char* argv[])
{
    if (argc < 3) {
        fprintf(stderr, "usage: exit_relay FILE COMMAND [ARGUMENT...]\n");
        return 2;
    }
    FILE* record = fopen(argv[1], "w");
    if (record == NULL) {
        perror(argv[1]);
        return 2;
    }
    /* The launcher gone (killed at a test's end), the relay goes too, and with it the child. */
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int passed[] = {SIGHUP, SIGINT, SIGTERM};
    for (size_t n = 0; n < sizeof passed / sizeof *passed; ++n)
        signal(passed[n], passOn);

    child = fork();
    if (child < 0) {
        perror("fork");
        return 2;
    }
    if (child == 0) {
        fclose(record);
        for (size_t n = 0; n < sizeof passed / sizeof *passed; ++n)
            signal(passed[n], SIG_DFL);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execvp(argv[2], argv + 2);
        perror(argv[2]);
        _exit(127);
    }
    fprintf(record, "pid %d\n", (int)child);
    fflush(record);

    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) {
            perror("waitpid");
            return 2;
        }
    if (WIFEXITED(status))
        fprintf(record, "exit %d\n", WEXITSTATUS(status));
    else
        fprintf(record, "signal %d\n", WTERMSIG(status));
    fclose(record);
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
