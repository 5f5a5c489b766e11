/*
 * Implements the busy window: the constructor uses the animation file beside the program when it
 * loads as a valid movie and otherwise an idle progress bar; ShowAnim sets the text, fits the
 * height, starts the animation and places the window, StopAnim stops it and hides it, and
 * isAnimating reads the state of whichever of the two exists.
 */
#include "ui/busy_window.h"

#include "common/workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace zelmar {

namespace {
// The animation beside the program; without it an indeterminate bar moves instead.
const QString kAnimationFile = QStringLiteral("zelmarc.gif");
constexpr int kWidth = 320;
constexpr int kLeastHeight = 96;
} // namespace

TAnimateForm::TAnimateForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    auto* layout = new QHBoxLayout(this);
    const QString file = QDir(programDir()).filePath(kAnimationFile);
    if (QFileInfo(file).isFile()) {
        m_movie = new QMovie(file, QByteArray(), this);
        // A file that is not a valid movie is dropped and m_movie set back to null, so the
        // progress bar below is built instead.
        if (m_movie->isValid()) {
            m_animation = new QLabel(this);
            m_animation->setMovie(m_movie);
            layout->addWidget(m_animation);
        } else {
            delete m_movie;
            m_movie = nullptr;
        }
    }
    auto* column = new QVBoxLayout;
    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    column->addWidget(m_message);
    if (!m_movie) {
        m_busyBar = new QProgressBar(this);
        m_busyBar->setTextVisible(false);
        // The range 0..1 is an idle bar; ShowAnim sets 0..0 to make it busy, and isAnimating tests
        // exactly that maximum of 0.
        m_busyBar->setRange(0, 1);
        column->addWidget(m_busyBar);
    }
    layout->addLayout(column, 1);
    setFixedSize(kWidth, kLeastHeight);
}

void TAnimateForm::fitHeightToMessage()
{
    // A fixed width keeps the window's place at the screen's edge; the height grows until the
    // whole message shows, wrapped.
    layout()->activate();
    setFixedSize(kWidth, std::max(kLeastHeight, layout()->totalHeightForWidth(kWidth)));
}

void TAnimateForm::ShowAnim(const QString& title, const QString& text)
{
    setWindowTitle(title);
    m_message->setText(text);
    fitHeightToMessage();
    if (m_movie)
        m_movie->start();
    else
        m_busyBar->setRange(0, 0); // an indeterminate bar animates by itself
    // The window's own screen is preferred, then the primary one; with neither the window stays
    // where it was.
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen)
        move(placement(screen->geometry()));
    show();
    raise();
}

void TAnimateForm::StopAnim()
{
    if (m_movie)
        m_movie->stop();
    else
        m_busyBar->setRange(0, 1);
    hide();
}

QString TAnimateForm::message() const
{
    return m_message->text();
}

bool TAnimateForm::isAnimating() const
{
    if (m_movie)
        return m_movie->state() == QMovie::Running;
    return m_busyBar->maximum() == 0;
}

QPoint TAnimateForm::placement(const QRect& screen) const
{
    // For a screen at x 0 that is 1920 wide and a window 320 wide, x is 1920 - 320 - 150 = 1450,
    // at the screen's top.
    return QPoint(screen.left() + screen.width() - width() - 150, screen.top());
}

} // namespace zelmar
