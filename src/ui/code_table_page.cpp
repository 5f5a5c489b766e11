/*
 * Writes the code-table page into the user folder and opens it through the given callback, the
 * desktop's browser, or, when that fails, a QTextBrowser window of the program.
 */
#include "ui/code_table_page.h"

#include "session/code_table_html.h"
#include "session/session_state.h"

#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QUrl>

namespace zelmar {

bool ShowCodeTableHtml(
    QWidget* parent, TMainDM& dm, const QString& userDir, const std::function<void(const QString& url)>& openUrl)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Qt's geometry is in device-independent pixels, already at 96 dots per inch.
    const int width = codeTablePageWidth(screen ? screen->geometry().width() : 1024, 96);
    const QString path = QDir(userDir).filePath(QStringLiteral("codetable.htm"));
    try {
        // The current year goes into the page; any exception ends with an error message and false,
        // before anything is opened.
        writeCodeTablePage(
            dm.UnivConn(), dm.Codes(), dm.Paths().provinceName, QDate::currentDate().year(), width, path);
    } catch (const std::exception& e) {
        // Through the session's view, the one place message boxes are shown from.
        dm.ShowMessage(QStringLiteral("代码表页面"), QStringLiteral("生成代码表时出错：") + QString::fromUtf8(e.what()),
            MessageIcon::Error);
        return false;
    }
    const QUrl url = QUrl::fromLocalFile(path);
    // The callback gets the local file's URL as a string; the program's own window opens only when
    // the desktop fails to open the URL.
    if (openUrl)
        openUrl(url.toString());
    else if (!QDesktopServices::openUrl(url))
        ShowHtmlPageWindow(path, QStringLiteral("代码表页面"), parent);
    return true;
}

QWidget* ShowHtmlPageWindow(const QString& filePath, const QString& caption, QWidget* parent)
{
    QFile file(filePath);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    // The byte-order mark tells UTF-16 pages from UTF-8 ones.
    QStringDecoder decode(QStringDecoder::encodingForData(bytes).value_or(QStringConverter::Utf8));
    const QString html = decode(bytes);
    auto* page = new QTextBrowser(parent);
    page->setWindowFlag(Qt::Window);
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->setObjectName(QStringLiteral("HtmlPageWindow"));
    page->setWindowTitle(caption);
    page->setOpenExternalLinks(true);
    page->setHtml(html);
    page->showMaximized();
    return page;
}

} // namespace zelmar
