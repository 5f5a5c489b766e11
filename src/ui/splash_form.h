#pragma once

// TSplashForm: the window shown while the client program starts ("启动院校子系统"), with a line
// that tells what is being loaded.

#include <QWidget>

class QLabel;

namespace zelmar {

class TSplashForm : public QWidget {
public:
    explicit TSplashForm(QWidget* parent = nullptr);
    // Shows the window and paints it at once, before the event loop runs.
    void ShowAndPaint();
    void SetStatusText(const QString& text);
    QString title() const;
    QString statusText() const;

private:
    QLabel* m_title = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace zelmar
