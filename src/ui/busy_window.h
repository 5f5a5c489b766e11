#pragma once

// The busy window shown while a network task runs: a small always-on-top tool window near the
// top right corner of the screen with a looping animation, a caption and a message.

#include "sync/task/ui_hooks.h"

#include <QWidget>

class QLabel;
class QMovie;
class QProgressBar;

namespace zelmar {

class TAnimateForm : public QWidget, public BusyIndicator {
    Q_OBJECT
public:
    explicit TAnimateForm(QWidget* parent = nullptr);

    // Sets caption and message, starts the animation and shows the window at the top of the
    // screen, 150 pixels left of the right edge.
    void ShowAnim(const QString& title, const QString& text) override;
    // Stops the animation and hides the window.
    void StopAnim() override;

    QString message() const;
    bool isAnimating() const;
    // Where the window goes on a screen of this width (screen coordinates).
    QPoint placement(const QRect& screen) const;

private:
    void fitHeightToMessage();

    QLabel* m_animation = nullptr;
    QMovie* m_movie = nullptr;
    QProgressBar* m_busyBar = nullptr;
    QLabel* m_message = nullptr;
};

} // namespace zelmar
