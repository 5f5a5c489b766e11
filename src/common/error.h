#pragma once

// The one base of the core's failures. Every subsystem throws its own error class derived from
// ZelmarError, so a caller that only wants the text catches one type, and the text the user
// sees is the QString the thrower wrote (what() holds the same text in UTF-8 for std code).

#include <QString>

#include <exception>
#include <stdexcept>
#include <string>

namespace zelmar {

class ZelmarError : public std::runtime_error {
public:
    explicit ZelmarError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    explicit ZelmarError(const std::string& what)
        : std::runtime_error(what)
        , m_message(QString::fromStdString(what))
    {
    }
    explicit ZelmarError(const char* what)
        : ZelmarError(std::string(what))
    {
    }
    QString message() const { return m_message; }

private:
    QString m_message;
};

// A failure of one numbered step of a multi-step procedure: the step number goes into the
// message the user sees ("第 %1 步出错").
class NumberedStepError : public ZelmarError {
public:
    NumberedStepError(int step, const QString& message)
        : ZelmarError(message)
        , m_step(step)
    {
    }
    int step() const { return m_step; }

private:
    int m_step;
};

// The text of any exception: the thrower's own message for the core's errors, what() for
// the others.
inline QString errorText(const std::exception& e)
{
    if (const auto* z = dynamic_cast<const ZelmarError*>(&e))
        return z->message();
    return QString::fromUtf8(e.what());
}

} // namespace zelmar
