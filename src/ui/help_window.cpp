/*
 * Shows the program's help in one shared window: a contents list, a filterable keyword index and a
 * browser pane. A plain-text map file in the help folder lists pages, topic numbers and keywords,
 * each pointing to a file with an optional anchor. ShowTopic turns a topic number into such a
 * target through the map, and showTarget loads the target's file. The window is kept through a
 * guarded pointer, so it can be deleted by its parent dialog, by ShowTopic or at shutdown without
 * leaving a dangling pointer.
 */
#include "ui/help_window.h"

#include "common/file_names.h"
#include "common/workspace.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextStream>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace zelmar {

namespace {

const QString kCaption = QStringLiteral("院校子系统 帮助");

// The guarded pointer turns null when the window is deleted, whether by its parent dialog or
// explicitly.
QPointer<THelpWindow>& helpWindow()
{
    static QPointer<THelpWindow> window;
    return window;
}

// The window is not owned by another one; it goes with the application object.
void deleteHelpWindow()
{
    // Registered as a post routine; deleting a null pointer does nothing when the window is
    // already gone.
    delete helpWindow().data();
}

} // namespace

// An unknown topic falls back to the first contents page. With no pages it gives an empty target,
// which showTopic ignores.
QString HelpCatalogue::target(int topic) const
{
    const auto it = topics.constFind(topic);
    if (it != topics.constEnd())
        return it.value();
    return contents.empty() ? QString() : contents.front().file;
}

// Each line is a kind, a key and a value separated by tabs. Blank lines and lines starting with #
// are skipped, as are unknown kinds. A missing or unreadable file gives an empty catalogue. For
// example, "topic\t42\tpage.html#part" maps topic 42 to "page.html#part". A topic key that is not
// a number is dropped, and a repeated topic number keeps the later line.
HelpCatalogue LoadHelpCatalogue(const QString& helpDir)
{
    HelpCatalogue c;
    const QString path = resolveEntry(helpDir, QStringLiteral("help.map"));
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return c;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Empty parts are dropped, so doubled tabs do not create empty fields. A line with fewer
        // than three fields is ignored.
        QStringList f = line.split(QLatin1Char('\t'), Qt::SkipEmptyParts);
        if (f.size() < 3)
            continue;
        const QString kind = f.at(0).trimmed(), key = f.at(1).trimmed(), value = f.at(2).trimmed();
        if (kind == QLatin1String("page")) {
            c.contents.push_back({ key, value });
        } else if (kind == QLatin1String("topic")) {
            bool ok = false;
            const int topic = key.toInt(&ok);
            if (ok)
                c.topics.insert(topic, value);
        } else if (kind == QLatin1String("index")) {
            c.index.emplace_back(key, value);
        }
    }
    return c;
}

// When no help folder is found, the expected path is still returned, so the window can name it in
// its not-found message.
QString helpDirectory()
{
    const QString dir = resolveEntry(programDir(), QStringLiteral("help"));
    return dir.isEmpty() ? programDir() + QStringLiteral("/help") : dir;
}

THelpWindow::THelpWindow(const QString& helpDir, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_dir(helpDir)
    , m_catalogue(LoadHelpCatalogue(helpDir))
{
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(kCaption);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(splitter);

    auto* tabs = new QTabWidget(splitter);
    m_contents = new QListWidget(tabs);
    m_contents->setObjectName(QStringLiteral("HelpContents"));
    for (const HelpCatalogue::Page& p : m_catalogue.contents) {
        auto* item = new QListWidgetItem(p.title, m_contents);
        item->setData(Qt::UserRole, p.file);
    }
    tabs->addTab(m_contents, QStringLiteral("目录"));

    auto* indexPage = new QWidget(tabs);
    auto* indexLayout = new QVBoxLayout(indexPage);
    indexLayout->setContentsMargins(2, 2, 2, 2);
    indexLayout->addWidget(new QLabel(QStringLiteral("键入要查找的关键字:"), indexPage));
    m_indexFilter = new QLineEdit(indexPage);
    m_indexFilter->setObjectName(QStringLiteral("HelpIndexFilter"));
    indexLayout->addWidget(m_indexFilter);
    m_index = new QListWidget(indexPage);
    m_index->setObjectName(QStringLiteral("HelpIndex"));
    // Sorted with the locale's collation. The stable sort keeps map-file order for equal keywords.
    auto sorted = m_catalogue.index;
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const auto& a, const auto& b) { return QString::localeAwareCompare(a.first, b.first) < 0; });
    for (const auto& [keyword, target] : sorted) {
        auto* item = new QListWidgetItem(keyword, m_index);
        item->setData(Qt::UserRole, target);
    }
    indexLayout->addWidget(m_index);
    tabs->addTab(indexPage, QStringLiteral("索引"));

    m_browser = new QTextBrowser(splitter);
    m_browser->setObjectName(QStringLiteral("HelpBrowser"));
    m_browser->setSearchPaths({ m_dir });
    m_browser->setOpenExternalLinks(true);
    splitter->addWidget(tabs);
    splitter->addWidget(m_browser);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({ 220, 620 });

    auto open = [this](QListWidgetItem* item) {
        if (item)
            showTarget(item->data(Qt::UserRole).toString());
    };
    connect(m_contents, &QListWidget::itemClicked, this, open);
    connect(m_contents, &QListWidget::itemActivated, this, open);
    connect(m_index, &QListWidget::itemClicked, this, open);
    connect(m_index, &QListWidget::itemActivated, this, open);
    connect(m_indexFilter, &QLineEdit::textChanged, this, &THelpWindow::filterIndex);
    // Enter opens the first keyword the filter left visible; when all are hidden, nothing happens.
    connect(m_indexFilter, &QLineEdit::returnPressed, this, [this, open] {
        for (int i = 0; i < m_index->count(); ++i) {
            if (!m_index->item(i)->isHidden()) {
                m_index->setCurrentRow(i);
                open(m_index->item(i));
                return;
            }
        }
    });
    resize(860, 600);

    // With no contents pages, the browser explains where the help files belong instead of staying
    // blank.
    if (m_catalogue.contents.empty()) {
        m_browser->setHtml(QStringLiteral("<h3>没有找到帮助文件</h3><p>帮助文件应在程序文件夹的 help 文件夹中"
                                          "（%1）。请重新安装本程序。</p>")
                               .arg(m_dir.toHtmlEscaped()));
    }
}

// A window made under a different modal dialog, or under none, is deleted and rebuilt under the
// current one. The shutdown cleanup is registered only once, however many windows are created.
THelpWindow* THelpWindow::ShowTopic(int topic)
{
    QPointer<THelpWindow>& window = helpWindow();
    // A modal dialog blocks every window but its own: the help of one of its buttons must be
    // a window of that dialog to be read (it goes when the dialog goes).
    QWidget* modal = QApplication::activeModalWidget();
    // Deleting the window clears the guarded pointer, so the next test builds a new one.
    if (window && window->parentWidget() != modal)
        delete window.data();
    if (!window) {
        window = new THelpWindow(helpDirectory(), modal);
        static bool routineAdded = false;
        if (!routineAdded) {
            qAddPostRoutine(deleteHelpWindow);
            routineAdded = true;
        }
    }
    window->showTopic(topic);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

THelpWindow* THelpWindow::current()
{
    return helpWindow();
}

// An empty target, as from an empty catalogue, leaves the current page in place.
void THelpWindow::showTopic(int topic)
{
    const QString target = m_catalogue.target(topic);
    if (!target.isEmpty())
        showTarget(target);
}

// Splits a target at the first #: "a.html#x" loads a.html and scrolls to x. A file that cannot be
// found shows a message naming it. The contents row with the same file, compared
// case-insensitively, becomes current; if several match, the last one wins.
void THelpWindow::showTarget(const QString& target)
{
    const qsizetype hash = target.indexOf(QLatin1Char('#'));
    const QString file = hash < 0 ? target : target.left(hash);
    const QString path = resolveEntry(m_dir, file);
    if (path.isEmpty()) {
        m_browser->setHtml(QStringLiteral("<h3>没有找到帮助页</h3><p>%1</p>").arg(file.toHtmlEscaped()));
        return;
    }
    QUrl url = QUrl::fromLocalFile(path);
    if (hash >= 0)
        url.setFragment(target.mid(hash + 1));
    m_browser->setSource(url);
    for (int i = 0; i < m_contents->count(); ++i) {
        if (m_contents->item(i)->data(Qt::UserRole).toString().compare(file, Qt::CaseInsensitive) == 0)
            m_contents->setCurrentRow(i);
    }
}

// Rebuilds a target from the shown page, using the bare file name plus any anchor, in the same
// form showTarget accepts.
QString THelpWindow::shownTarget() const
{
    const QUrl url = m_browser->source();
    const QString file = QFileInfo(url.toLocalFile()).fileName();
    return url.hasFragment() ? file + QLatin1Char('#') + url.fragment() : file;
}

// Hides keywords that do not contain the typed text, compared case-insensitively. Empty or blank
// input shows them all.
void THelpWindow::filterIndex(const QString& text)
{
    const QString typed = text.trimmed();
    for (int i = 0; i < m_index->count(); ++i) {
        QListWidgetItem* item = m_index->item(i);
        item->setHidden(!typed.isEmpty() && !item->text().contains(typed, Qt::CaseInsensitive));
    }
}

} // namespace zelmar
