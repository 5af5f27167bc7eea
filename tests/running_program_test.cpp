// running_program_test.cpp: what the test support reads of a program under test from /proc,
// checked on real child processes: a figure while it runs, and a clear "ended" once it has ended,
// whether or not its end has been noted yet.
#include <gtest/gtest.h>

#include "support/program.h"

#include <string>
#include <vector>

namespace {

ProgramSetup command(std::vector<std::string> words)
{
    ProgramSetup setup;
    setup.executable = words.front();
    setup.arguments.assign(words.begin() + 1, words.end());
    return setup;
}

TEST(ResidentMemory, IsReadWhileTheProgramRuns)
{
    RunningProgram program(command({"sleep", "30"}));
    EXPECT_GT(program.residentKiB().value_or(0), 0);
}

TEST(ResidentMemory, IsNothingOnceTheProgramHasEndedThoughItsEndIsNotNotedYet)
{
    RunningProgram program(command({"true"}));
    ASSERT_TRUE(waitUntil(10, [&] { return processState(program.pid()) == 'Z'; }));
    EXPECT_FALSE(program.residentKiB().has_value()) << "a zombie was read as running";
}

TEST(ResidentMemory, IsNothingOnceTheProgramHasEndedAndBeenReaped)
{
    RunningProgram program(command({"true"}));
    ASSERT_EQ(program.waitForExit(10), 0);
    EXPECT_FALSE(program.residentKiB().has_value()) << "an ended program was read as running";
}

}  // namespace
