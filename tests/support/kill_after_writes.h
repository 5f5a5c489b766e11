#pragma once

// Runs a piece of work in a child process that the database layer kills at its k-th write
// (ZELMAR_TEST_KILL_AFTER_WRITES): how the tests show that a write killed part-way leaves the
// database as before or complete. No database connection of the caller may cross the fork.

#include <QByteArray>
#include <QtGlobal>

#include <csignal>
#include <functional>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace zelmar::testing {

// True when the child was killed at the k-th write, false when the work ran to its end;
// nothing when the child ended otherwise (the work threw, or another signal).
inline std::optional<bool> runKilledAfterWrites(int k, const std::function<void()>& work)
{
    const pid_t child = fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        qputenv("ZELMAR_TEST_KILL_AFTER_WRITES", QByteArray::number(k));
        int rc = 3;
        try {
            work();
            rc = 0;
        } catch (...) {
        }
        _exit(rc);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return true;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return false;
    return std::nullopt;
}

} // namespace zelmar::testing
