/*
 * Builds a fixed-size, frameless, always-on-top start-up window with white text on dark blue: a
 * large bold program name, then a stretch, then a title line and a status line. ShowAndPaint
 * centres the window on the primary screen and paints it before the event loop runs. SetStatusText
 * then repaints the status line at once while the window is visible, so the line stays current
 * during blocking start-up work.
 */
#include "ui/splash_form.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace zelmar {

TSplashForm::TSplashForm(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("SplashForm"));
    setWindowTitle(QStringLiteral("启动院校子系统"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0x1F, 0x4E, 0x79));
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 20);
    auto* name = new QLabel(QStringLiteral("Veltrana - 院校子系统"), this);
    QFont big = name->font();
    // The name is 1.8 times the default font size and bold.
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    name->setFont(big);
    m_title = new QLabel(QStringLiteral("启动院校子系统"), this);
    m_status = new QLabel(this);
    layout->addWidget(name);
    layout->addStretch(1);
    layout->addWidget(m_title);
    layout->addWidget(m_status);
    setFixedSize(460, 220);
}

void TSplashForm::ShowAndPaint()
{
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    raise();
    repaint();
    // Lets the window paint while leaving user input unprocessed, since the caller blocks right
    // after.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TSplashForm::SetStatusText(const QString& text)
{
    m_status->setText(text);
    if (isVisible())
        m_status->repaint();
}

QString TSplashForm::title() const
{
    return m_title->text();
}

QString TSplashForm::statusText() const
{
    return m_status->text();
}

} // namespace zelmar
