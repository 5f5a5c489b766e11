/*
 * Forwards each progress call to a ProgressModel that has this object as its view. The model calls
 * back into the text and position setters, which redraw one carriage-return line on standard error
 * when it is a terminal. hideProgressView ends that line with a newline.
 */
#include "console_progress.h"

#include <cstdio>
#include <unistd.h>

namespace zelmarc {

ConsoleProgress::ConsoleProgress()
    : m_model(*this)
    , m_tty(isatty(fileno(stderr)) != 0)
{
}

ConsoleProgress::~ConsoleProgress()
{
    hideProgressView();
}

void ConsoleProgress::ShowProgress(const QString& caption, const QString& text, int stepCount, int ratio, int base)
{
    m_model.ShowProgress(caption, text, stepCount, ratio, base);
}

void ConsoleProgress::UpdateProgressTrans()
{
    m_model.UpdateProgressTrans();
}

void ConsoleProgress::HideProgress()
{
    m_model.HideProgress();
}

void ConsoleProgress::setProgressPosition(int position)
{
    if (!m_tty)
        return;
    // Cleared to the end of the line: the next step's text may be shorter.
    std::fprintf(stderr, "\r%s %3d%%\033[K", m_text.toUtf8().constData(), position);
    std::fflush(stderr);
    m_shown = true;
}

void ConsoleProgress::hideProgressView()
{
    // m_shown keeps a newline from being written when nothing was drawn, and the destructor calls
    // this so a drawn line is always ended.
    if (m_tty && m_shown)
        std::fputc('\n', stderr);
    m_shown = false;
}

} // namespace zelmarc
