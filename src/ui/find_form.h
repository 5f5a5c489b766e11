#pragma once

// Finding an examinee of the open track by examinee number: the texts of the value dialog and
// its initial text, and a small dialog that asks for the number where the program's value
// dialog is not supplied.

#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;

namespace zelmar {

class TrackLists;

struct FindKSPrompt {
    QString title = QStringLiteral("查找考生");
    QString prompt = QStringLiteral("请输入要查询的考生的考生号。");
    QString label = QStringLiteral("考生号:");
    int helpContext = 11210;
    QString initial; // the first 4 characters of the track's first examinee number
};

FindKSPrompt findKSPrompt(const TrackLists& lists);

class TFindForm : public QDialog {
public:
    TFindForm(const QString& title, const QString& prompt, const QString& label, const QString& initial,
        QWidget* parent = nullptr);
    QLineEdit* edit() const { return m_edit; }
    // The entered text, nothing on cancel.
    std::optional<QString> Execute();

private:
    QLineEdit* m_edit = nullptr;
};

} // namespace zelmar
