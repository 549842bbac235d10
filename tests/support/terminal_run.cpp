/*
 * Runs a program on a fresh pseudo-terminal from forkpty, collecting everything it writes and,
 * once a given prompt has appeared in that output, typing a string into it once. The parent reads
 * until the terminal closes, the child exits while idle, or the deadline passes; it then reaps the
 * child and records whether echo is on.
 */
#include "tests/support/terminal_run.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

TerminalRun RunOnATerminal(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& cwd, const std::string& prompt, const std::string& typed,
                           const TerminalSettings& settings) {
    TerminalRun run;
    termios rawSettings = {};
    cfmakeraw(&rawSettings);
    winsize size = {};
    size.ws_row = settings.rows;
    size.ws_col = settings.columns;
    int terminal = -1;
    // With raw set the terminal starts in cfmakeraw's mode; null keeps forkpty's default settings.
    // The window size is applied either way.
    pid_t pid = forkpty(&terminal, nullptr, settings.raw ? &rawSettings : nullptr, &size);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return run;
    }
    if (pid == 0) {
        // 126 for a folder that cannot be entered and 127 for a failed execv, both readable
        // through ExitCodeOf.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        // putenv keeps the pointer itself; the caller's strings stay in place until execv replaces
        // the process.
        for (const std::string& variable : env) putenv(const_cast<char*>(variable.c_str()));
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    bool sent = false;
    const time_t deadline = time(nullptr) + settings.timeoutSeconds;
    while (time(nullptr) < deadline) {
        pollfd ready = {terminal, POLLIN, 0};
        // After 200 ms with no output, reap the child without blocking and stop once it has
        // exited.
        if (poll(&ready, 1, 200) <= 0) {
            if (waitpid(pid, &run.status, WNOHANG) == pid) break;
            continue;
        }
        char buffer[4096];
        ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;  // the program and all it started have closed the terminal
        run.out.append(buffer, (size_t)n);
        // Searched in all output so far, so a prompt split across two reads is still found; the
        // text is typed at most once.
        if (!sent && run.out.find(prompt) != std::string::npos) {
            usleep(200 * 1000);
            sent = write(terminal, typed.data(), typed.size()) == (ssize_t)typed.size();
        }
    }
    if (time(nullptr) >= deadline) kill(pid, SIGKILL);
    // After the kill, waitpid reaps the killed child; its status is then a signal, so ExitCodeOf
    // gives -1.
    if (waitpid(pid, &run.status, 0) != pid && time(nullptr) >= deadline) run.status = -1;
    termios after;
    run.echoAfter = tcgetattr(terminal, &after) == 0 && (after.c_lflag & ECHO) != 0;
    close(terminal);
    return run;
}

int ExitCodeOf(const TerminalRun& run) {
    return run.status != -1 && WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
}
