#pragma once

// What the program's entry needs of the batch mode: deciding which mode runs, running the
// batch command, and the usage errors of arguments that belong to it.

#include <stdexcept>
#include <string>

namespace qv {

// Exit statuses of the batch command line.
inline constexpr int BatchExitOk = 0;
inline constexpr int BatchExitSomeFilesNotAdded = 1;
inline constexpr int BatchExitUsage = 2;
inline constexpr int BatchExitNotExported = 3;

// A command line the batch mode cannot run; the text says what is wrong with it.
class EBatchUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the program was started as a batch command (--output, --help or --version among
// its arguments) rather than as the desktop program.
bool IsBatchInvocation(int argc, char** argv);

// The usage error of an option given to the desktop program, which takes image files only:
// the options belong to the batch mode and need --output.
EBatchUsage OptionWithoutOutput(const std::string& argument);

// Checks the desktop program's arguments before the window system is touched, so that a
// usage error needs no display: Qt's own options (-platform NAME, -style NAME, ... with one
// or two dashes) pass, as does everything after "--"; any other argument that begins with a
// dash throws OptionWithoutOutput.
void CheckWindowArguments(int argc, char** argv);

// The help text, "Usage: ..." first.
std::string BatchUsageText();

// The whole command: parse, run, report. Creates no window and needs no display.
int RunBatch(int argc, char** argv);

} // namespace qv
