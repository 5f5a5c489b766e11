#pragma once

// TSetFJBJTJForm "设置附加比较条件": the kind and content of a major template's extra
// comparison. One radio button per kind, each with its own control; only the checked kind's
// controls are enabled. The expressions and the feature are chosen through the other
// template dialogs (`dialogs`), so an editor and its tests decide which ones answer.

#include "rules/template_dialogs.h"

#include <QDialog>

#include <array>

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace zelmar {

class TMainDM;
class TMBDataModule;

class TSetFJBJTJForm : public QDialog {
    Q_OBJECT
public:
    TSetFJBJTJForm(TMainDM& main, const TMBDataModule& templates, TemplateDialogs& dialogs, QWidget* parent = nullptr);

    void Init(const QStringList& cjzdList, const QStringList& cjzdNames, const QStringList& rankPermCodes,
        const QStringList& rankPermNames);
    // Edits an extra comparison; true on OK with the three values changed.
    bool Execute(int& FJBJZt, int& FJBJZdId, QString& text);
    bool Execute(ExtraComparison& c) { return Execute(c.kind, c.position, c.text); }

    // Prepares the dialog as Execute does, and reads what OK returns, without showing it.
    void prepare(int kind, int position, const QString& text);
    void collect(int& kind, int& position, QString& text) const;

    QRadioButton* kindButton(int kind) const { return m_radios[size_t(kind)]; }
    QComboBox* scoreList() const { return m_scoreList; }
    QComboBox* rankList() const { return m_rankList; }
    QPlainTextEdit* scoreExprEdit() const { return m_scoreExpr; }
    QPlainTextEdit* condExprEdit() const { return m_condExpr; }
    QLineEdit* featureText() const { return m_feature; }
    QPushButton* scoreExprButton() const { return m_scoreExprButton; }
    QPushButton* condExprButton() const { return m_condExprButton; }
    QPushButton* featureButton() const { return m_featureButton; }
    int featurePosition() const { return m_featureId; }
    QString featureSelection() const { return m_featureSelection; }

private:
    void enableKindControls();
    void chooseFeature();
    void showFeature();

    TMainDM& m_main;
    const TMBDataModule& m_templates;
    TemplateDialogs& m_dialogs;
    QStringList m_cjzdList, m_rankPermCodes;
    int m_featureId = 0; // FJBJZDId
    QString m_featureSelection; // KsTzSelStr
    std::array<QRadioButton*, 6> m_radios {};
    QComboBox* m_scoreList = nullptr;
    QComboBox* m_rankList = nullptr;
    QPlainTextEdit* m_scoreExpr = nullptr;
    QPlainTextEdit* m_condExpr = nullptr;
    QLineEdit* m_feature = nullptr;
    QPushButton* m_scoreExprButton = nullptr;
    QPushButton* m_condExprButton = nullptr;
    QPushButton* m_featureButton = nullptr;
};

} // namespace zelmar
