#pragma once

// TOptionsForm: the options dialog "选项". Its pages share one set of values read from T_YXZT
// when the dialog opens and saved on "确定" by the saving rules of sync/options.h. More pages
// join through AddPage (the field layout page is one); each page shows the values it owns and
// writes them back. While the dialog is open the background image download is paused; after
// "确定" the saved options are in force (and the worker woken when the download is on), after
// "取消" the previous state returns.

#include "sync/options.h"

#include <QDialog>

#include <functional>
#include <vector>

class QTabWidget;

namespace zelmar {

class MessagePrompter;
class NetworkFlags;

class TOptionsPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual QString Title() const = 0;
    virtual void LoadValues(const TOptionsValues& values) = 0;
    virtual void StoreValues(TOptionsValues& values) const = 0;
};

struct OptionsFormEnvironment {
    TMainDM* main = nullptr;
    NetworkFlags* flags = nullptr; // may be null (no background download)
    MessagePrompter* prompter = nullptr; // default: message boxes
    std::function<void()> wakeWorker;
    // After a save: the timers, the open examinee files or the grid follow the changes.
    std::function<void(const TOptionsChanges&)> afterSave;
};

class TOptionsForm : public QDialog {
    Q_OBJECT
public:
    explicit TOptionsForm(OptionsFormEnvironment env, QWidget* parent = nullptr);

    // Adds a page after the built-in ones.
    void AddPage(TOptionsPage* page);
    // Reads the options (a failure is shown, and the dialog does not open), shows the dialog
    // and saves on "确定". True when saved.
    bool Execute();

    // For tests: the read values and the pages.
    bool ReadValues();
    // The values the pages show now.
    TOptionsValues PageValues() const;
    // "确定" without closing when the save fails.
    bool Save();
    QTabWidget* pages() const { return m_tabs; }

private:
    OptionsFormEnvironment m_env;
    QTabWidget* m_tabs = nullptr;
    std::vector<TOptionsPage*> m_pages;
    TOptionsValues m_read;
};

// The built-in pages: downloads, the return reasons of the automatic assignment and the
// display of examinee files (whose two boxes the field layout page takes over when it comes).
TOptionsPage* CreateDownloadOptionsPage(QWidget* parent = nullptr);
TOptionsPage* CreateReasonOptionsPage(const QStringList& reasonChoices, QWidget* parent = nullptr);
TOptionsPage* CreateDisplayOptionsPage(QWidget* parent = nullptr);

} // namespace zelmar
