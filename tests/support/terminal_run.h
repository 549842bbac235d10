// A program run on a terminal of its own (a pseudo-terminal), for what only
// a terminal shows: the echo of a typed password, a console's text.
#pragma once

#include <string>
#include <vector>

struct TerminalSettings {
    // Raw from the start: what is typed before wine takes the terminal over
    // is then neither echoed nor turned from CR into LF by the terminal.
    bool raw = false;
    int timeoutSeconds = 60;
    // Wide enough that the console wraps no line of the run.
    unsigned short rows = 50;
    unsigned short columns = 500;
};

struct TerminalRun {
    std::string out;         // what the terminal received, cursor controls and all
    int status = -1;         // waitpid's status; -1 when ended after the timeout
    bool echoAfter = false;  // the terminal echoes again once the run is over
};

// Runs argv in `cwd` with `env` added; once `prompt` has appeared, waits a
// moment, as a person would, and types `typed`.
TerminalRun RunOnATerminal(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& cwd, const std::string& prompt, const std::string& typed,
                           const TerminalSettings& settings = {});

// The exit code of a run that ended by itself, or -1.
int ExitCodeOf(const TerminalRun& run);
