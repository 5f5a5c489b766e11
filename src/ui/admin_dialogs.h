#pragma once

// The dialogs of the manual admission actions: the major choice (TSelectZYForm), the return
// reason (TTDYYForm) and the admission method (TChangeLQFSForm), and the AdminDialogs the
// core's actions ask through. Each Execute returns true when the user cancelled, or when the
// track was reloaded while the dialog was open (then the user is told), else false with the
// choice. The classes carry no Q_OBJECT: they declare no signals or slots of their own.

#include "rules/manual_admission.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QListWidget;
class QTreeWidget;
class QWidget;

namespace zelmar {

// A dialog of the open track: notices a reload of the track while it is open.
class TrackDialog : public QDialog {
public:
    TrackDialog(TrackLists& lists, const QString& caption, int helpContext, QWidget* parent);
    int helpContext() const { return m_helpContext; }
    // A counter that changes whenever the track's examinee files are opened or closed.
    void setTrackGeneration(const int* generation)
    {
        m_generation = generation;
        m_generationAtStart = generation ? *generation : 0;
    }

protected:
    // Runs the dialog; true on cancel or after a reload.
    bool run();
    // The panel of one examinee ("考生号: ", "姓名: ", ...), hidden with several.
    QWidget* examineePanel(const std::vector<TKSItem*>& selected, bool withScore, bool withObedience);
    TrackLists& m_lists;

private:
    int m_helpContext;
    const TKSItem* m_tableData = nullptr;
    size_t m_tableSize = 0;
    const int* m_generation = nullptr;
    int m_generationAtStart = 0;
};

class TSelectZYForm : public TrackDialog {
public:
    TSelectZYForm(TrackLists& lists, const std::vector<TKSItem*>& selected, QWidget* parent = nullptr);
    // False with the chosen plan item id on OK.
    bool Execute(int& zyId);

    QTreeWidget* majorList() const { return m_list; }
    // The plan item id of the current row, -1 for none.
    int currentZyId() const;
    void selectZyId(int zyId);
    // The text of the information panel (empty with several examinees).
    QString infoText() const;

private:
    // Column widths, the list's least size and the dialog's size for the majors listed.
    void fitMajorList();
    QTreeWidget* m_list = nullptr;
    QWidget* m_panel = nullptr;
};

class TTDYYForm : public TrackDialog {
public:
    TTDYYForm(TrackLists& lists, const std::vector<TKSItem*>& selected, QWidget* parent = nullptr);
    // False with the reason code and note on OK; true at once when there are no reasons.
    bool Execute(QString& tdyydm, QString& tdyybz);

    QListWidget* reasonList() const { return m_list; }
    QLineEdit* noteEdit() const { return m_note; }
    QString infoText() const;

private:
    QListWidget* m_list = nullptr;
    QLineEdit* m_note = nullptr;
    QWidget* m_panel = nullptr;
};

class TChangeLQFSForm : public TrackDialog {
public:
    TChangeLQFSForm(TrackLists& lists, const std::vector<TKSItem*>& selected, QWidget* parent = nullptr);
    // False with the method code on OK; true at once when there are no methods.
    bool Execute(QString& lqfs);

    QListWidget* methodList() const { return m_list; }

private:
    QListWidget* m_list = nullptr;
};

// What the core's manual actions ask, answered by the dialogs above.
class WidgetAdminDialogs : public AdminDialogs {
public:
    // `generation`: TAdminMainDM::TrackGeneration, or null.
    explicit WidgetAdminDialogs(TrackLists& lists, const int* generation = nullptr, QWidget* parent = nullptr)
        : m_lists(lists)
        , m_generation(generation)
        , m_parent(parent)
    {
    }
    std::optional<int> SelectZY(const std::vector<TKSItem*>& selected) override;
    std::optional<ReturnReasonChoice> SelectTDYY(const std::vector<TKSItem*>& selected) override;
    std::optional<QString> SelectLQFS(const std::vector<TKSItem*>& selected) override;

private:
    TrackLists& m_lists;
    const int* m_generation;
    QWidget* m_parent;
};

} // namespace zelmar
