#pragma once

// The program's help: HTML pages in the "help" folder beside the program, shown in a help
// window with a contents list, a keyword index and the page itself. The catalogue file
// "help.map" in that folder lists the pages of the contents, which page (and place on it)
// each help topic of the windows opens, and the index's keywords:
//
//   page   FILE            TITLE          a page of the contents, in order
//   topic  NUMBER          FILE[#PLACE]   the help topic of a window or button
//   index  KEYWORD         FILE[#PLACE]   a keyword of the index
//
// (fields separated by tabs; empty lines and lines starting with "#" are skipped). A topic
// without an entry opens the first page, so a help button always shows something.

#include <QHash>
#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QTextBrowser;

namespace zelmar {

struct HelpCatalogue {
    struct Page {
        QString file;
        QString title;
    };
    std::vector<Page> contents;
    QHash<int, QString> topics; // topic -> "file" or "file#place"
    std::vector<std::pair<QString, QString>> index; // keyword -> "file" or "file#place"

    // Where a topic leads: its entry, else the first page of the contents (empty without one).
    QString target(int topic) const;
};

// Reads `helpDir`/help.map; an empty catalogue when it is missing.
HelpCatalogue LoadHelpCatalogue(const QString& helpDir);
// The help folder beside the program.
QString helpDirectory();

class THelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit THelpWindow(const QString& helpDir, QWidget* parent = nullptr);

    // The program's one help window (made on first use, freed when the application ends),
    // shown and raised at the topic. Asked from a modal dialog, it is a window of that dialog.
    static THelpWindow* ShowTopic(int topic);
    // The window while it exists.
    static THelpWindow* current();

    void showTopic(int topic);
    // "file" or "file#place" of the help folder.
    void showTarget(const QString& target);
    // The shown page's file name and, after "#", the place on it.
    QString shownTarget() const;
    const HelpCatalogue& catalogue() const { return m_catalogue; }
    QTextBrowser* browser() const { return m_browser; }

private:
    void filterIndex(const QString& text);

    QString m_dir;
    HelpCatalogue m_catalogue;
    QListWidget* m_contents = nullptr;
    QLineEdit* m_indexFilter = nullptr;
    QListWidget* m_index = nullptr;
    QTextBrowser* m_browser = nullptr;
};

} // namespace zelmar
