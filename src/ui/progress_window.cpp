#include "ui/progress_window.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace zelmar {

TProgressForm::TProgressForm(std::function<bool()> fgLongTaskIdle, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_model(*this, std::move(fgLongTaskIdle))
{
    auto* layout = new QVBoxLayout(this);
    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    layout->addWidget(m_message);
    layout->addWidget(m_bar);
    setMinimumWidth(360);
    setModal(false);
}

void TProgressForm::ShowProgress(const QString& caption, const QString& text, int stepCount, int ratio, int base)
{
    m_model.ShowProgress(caption, text, stepCount, ratio, base);
}

void TProgressForm::UpdateProgressTrans()
{
    m_model.UpdateProgressTrans();
}

void TProgressForm::KeepAnswering()
{
    m_model.KeepAnswering();
}

void TProgressForm::HideProgress()
{
    m_model.HideProgress();
}

QString TProgressForm::message() const
{
    return m_message->text();
}

int TProgressForm::position() const
{
    return m_bar->value();
}

void TProgressForm::setProgressCaption(const QString& caption)
{
    setWindowTitle(caption);
}

void TProgressForm::setProgressText(const QString& text)
{
    m_message->setText(text);
    // A longer message than the last one makes the window higher rather than cut off.
    layout()->activate();
    const int wanted = layout()->totalHeightForWidth(width());
    if (wanted > height())
        resize(width(), wanted);
}

void TProgressForm::setProgressPosition(int position)
{
    if (position > m_bar->maximum())
        m_bar->setMaximum(position);
    m_bar->setValue(std::max(position, m_bar->minimum()));
}

void TProgressForm::showProgressView()
{
    show();
    raise();
}

void TProgressForm::hideProgressView()
{
    hide();
}

void TProgressForm::repaintNow()
{
    m_bar->repaint();
}

void TProgressForm::processEvents()
{
    // Paints, timers and the thread's queued calls, but no clicks or keys: the operation
    // holds a transaction on the main thread's connection that no action may join, and the
    // program may not close under it.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace zelmar
