#pragma once

#include <QMainWindow>

namespace zelmar {

// The bare main window both programs open until their real windows take its place.
class MainWindowShell : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindowShell(const QString& caption, QWidget* parent = nullptr);
};

} // namespace zelmar
