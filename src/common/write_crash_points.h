#pragma once

// Crash tests set ZELMAR_TEST_KILL_AFTER_WRITES=k: the process dies at the k-th write of an
// operation, as a power cut or a killed program would. Each kind of operation counts its own
// writes over the life of the process: `Tag` (any type private to the writing code) selects
// the counter, so writes of one kind never move another kind's count.

#include <QtGlobal>

#include <csignal>

namespace zelmar {

template<typename Tag> class WriteCrashPoints {
public:
    // Reads the variable once, so that a step costs a compare when the variable is unset.
    WriteCrashPoints()
        : m_limit(qEnvironmentVariableIntValue("ZELMAR_TEST_KILL_AFTER_WRITES"))
    {
    }

    // One write done: dies when it is the k-th of its kind. Nothing is counted while the
    // variable is unset or not positive.
    void step()
    {
        if (m_limit > 0 && ++s_count >= m_limit)
            std::raise(SIGKILL);
    }

private:
    static inline int s_count = 0;
    int m_limit;
};

} // namespace zelmar
