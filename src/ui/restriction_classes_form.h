#pragma once

// "设置专业的体检受限类" (TSetTJSXBZForm): for one restriction code at a time the leader checks
// the majors (plan items) that refuse examinees of that class; up and down (buttons or arrow
// keys in the code field) move between codes. "确定" saves every code's checks at once
// (rules/restriction_classes.h: TJSXBZ and the TJHG of the majors' examinees in one
// transaction) and closes; a failed save is shown and the window stays open with its checks.
// Not modal, one at a time: opened again while shown, it comes back to its normal size.

#include "common/message_prompter.h"
#include "rules/restriction_classes.h"
#include "ui/plan_rule_window.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;
class QPushButton;
class QTableView;
class QToolButton;

namespace zelmar {

class TMainDM;

// The plan items with a check for the code shown; five columns as the list's.
class RestrictionItemModel : public QAbstractTableModel {
public:
    explicit RestrictionItemModel(RestrictionClasses& classes, QObject* parent = nullptr);
    void setCode(int code);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    RestrictionClasses& m_classes;
    int m_code = -1;
};

struct RestrictionFormEnvironment {
    TMainDM* main = nullptr;
    MessagePrompter* prompter = nullptr; // default: message boxes
    std::function<void()> reopenTrack; // after a save that changed something, while a track is open
    std::function<void(int topic)> showHelp;
    QWidget* parent = nullptr;
};

class TSetTJSXBZForm : public PlanRuleWindow {
public:
    static constexpr int kHelpContext = 12230;

    // Reads the codes and plan items; false (after "初始化出错:\r\n" + reason) when they
    // cannot be read: the window is not shown then.
    static TSetTJSXBZForm* Init(const RestrictionFormEnvironment& env);
    // The window while it is open, else null.
    static TSetTJSXBZForm* Open();
    ~TSetTJSXBZForm() override;

    // Moves to a code position (stops at the first and last).
    void MoveTo(int position);
    int CurrentSxIndex() const { return m_index; }
    void Confirm(); // "确定"
    RestrictionClasses& classes() { return *m_classes; }
    RestrictionItemModel* model() const { return m_model; }
    QTableView* list() const { return m_list; }
    QLineEdit* codeField() const { return m_code; }
    QLineEdit* descriptionField() const { return m_description; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TSetTJSXBZForm(const RestrictionFormEnvironment& env, std::unique_ptr<RestrictionClasses> classes);

    RestrictionFormEnvironment m_env;
    std::unique_ptr<RestrictionClasses> m_classes;
    RestrictionItemModel* m_model = nullptr;
    int m_index = -1;
    QLineEdit* m_code = nullptr;
    QLineEdit* m_description = nullptr;
    QTableView* m_list = nullptr;
};

} // namespace zelmar
