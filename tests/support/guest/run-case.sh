#!/bin/sh
# run-case: typed at the shell on tty1 by the console tests, runs there, as that shell's user,
# the command the host left in /run/case/command; its process id, output, errors and exit status
# are left beside it (pid and status written whole, so that a reader never sees half of one).
set -eu
cd /run/case
status=0
sh -c 'echo $$ >pid.part && mv pid.part pid && exec sh ./command' >stdout 2>stderr || status=$?
echo "$status" >status.part && mv status.part status
