#pragma once

// Answering the modal dialogs a window opens while a test drives it offscreen. A modal dialog
// runs its own event loop, so the test cannot act on it after the call that opens it returns;
// these helpers poll for the active modal window on a timer and act on it from inside that
// loop.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <initializer_list>

namespace zelmar::testing {

// Runs `act` once, on the next modal window of type T, as soon as it shows.
template<class T> void whenModalShows(std::function<void(T&)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* form = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!form)
            return;
        timer->stop();
        timer->deleteLater();
        act(*form);
    });
    timer->start();
}

// Answers the modal dialogs as they come up, one step per dialog, in order, while it lives.
class ModalScript {
public:
    using Step = std::function<void(QWidget*)>;
    explicit ModalScript(std::initializer_list<Step> steps)
        : m_steps(steps)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || w->property("scripted").toBool() || m_steps.empty())
                return;
            w->setProperty("scripted", true);
            Step step = m_steps.front();
            m_steps.pop_front();
            ++m_answered;
            step(w);
        });
        m_timer.start(5);
    }
    int answered() const { return m_answered; }
    bool done() const { return m_steps.empty(); }

private:
    std::deque<Step> m_steps;
    QTimer m_timer;
    int m_answered = 0;
};

} // namespace zelmar::testing
