#pragma once

// The editors of one row of a request's pending page, modal:
//   TJhXGEditorForm   a major of the plan change ("修改专业计划数", "增加新专业", "修改新专业")
//   TPJTDEditorForm   an examinee of the special delivery ("增加新的批件投档考生",
//                     "修改批件投档考生信息")
// The checks are the core's (CheckPlanChangeEntry, CheckSpecialDeliveryEntry); a refused OK
// shows its warning and keeps the dialog open. OK stores the row in one transaction.

#include "sync/plan_change_request.h"
#include "sync/special_delivery_request.h"

#include <QDialog>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace zelmar {

class Database;
class MessagePrompter;

// The unit list of an editor: "请选择..." and every unit; `current` is selected (-1: none).
void FillUnitChoice(QComboBox* box, const std::vector<DeliveryUnit>& units, int current);

class TJhXGEditorForm : public QDialog {
    Q_OBJECT
public:
    TJhXGEditorForm(
        Database& univ, const std::vector<DeliveryUnit>& units, MessagePrompter& prompter, QWidget* parent = nullptr);
    // Edits `row` (a new major when `newFlag`; `row` is then ignored); `lastUnit` is selected
    // for a new major. True when a row was stored; `lastUnit` then holds the unit chosen.
    bool Execute(bool newFlag, const PlanChangeRow& row, int& lastUnit);
    void accept() override;

    QComboBox* unitBox() const { return m_unit; }
    QLineEdit* codeEdit() const { return m_code; }
    QLineEdit* nameEdit() const { return m_name; }
    QLineEdit* yearsEdit() const { return m_years; }
    QCheckBox* normalSchoolBox() const { return m_normalSchool; }
    QLineEdit* changeEdit() const { return m_change; }

private:
    Database& m_univ;
    const std::vector<DeliveryUnit>& m_units;
    MessagePrompter& m_prompter;
    PlanChangeEditMode m_mode = PlanChangeEditMode::ChangeCount;
    PlanChangeRow m_row;
    int m_help = 0;
    QLabel* m_prompt = nullptr;
    QComboBox* m_unit = nullptr;
    QLineEdit* m_code = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_years = nullptr;
    QCheckBox* m_normalSchool = nullptr;
    QLabel* m_held = nullptr;
    QLineEdit* m_change = nullptr;
};

class TPJTDEditorForm : public QDialog {
    Q_OBJECT
public:
    TPJTDEditorForm(
        Database& univ, const std::vector<DeliveryUnit>& units, MessagePrompter& prompter, QWidget* parent = nullptr);
    bool Execute(bool newFlag, const SpecialDeliveryRow& row, int& lastUnit);
    void accept() override;

    QComboBox* unitBox() const { return m_unit; }
    QLineEdit* examineeEdit() const { return m_ksh; }
    QLineEdit* nameEdit() const { return m_name; }
    QLineEdit* scoreEdit() const { return m_score; }
    QLineEdit* preferenceEdit() const { return m_preference; }
    QLineEdit* noteEdit() const { return m_note; }

private:
    Database& m_univ;
    const std::vector<DeliveryUnit>& m_units;
    MessagePrompter& m_prompter;
    bool m_new = true;
    SpecialDeliveryRow m_row;
    int m_help = 0;
    QLabel* m_prompt = nullptr;
    QComboBox* m_unit = nullptr;
    QLineEdit* m_ksh = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_score = nullptr;
    QLineEdit* m_preference = nullptr;
    QLineEdit* m_note = nullptr;
};

} // namespace zelmar
