#pragma once

// The about box: subsystem name, year, credits and version (on the leader workstation the
// version carries " [组长使用]").

#include <QDialog>

namespace zelmar {

class TAboutForm : public QDialog {
public:
    explicit TAboutForm(bool leader, QWidget* parent = nullptr);
    QString subsystemText() const { return m_subsystem; }
    QString yearText() const { return m_year; }
    QString versionText() const { return m_version; }

private:
    QString m_subsystem, m_year, m_version;
};

} // namespace zelmar
