#include "ui/code_table_page.h"

#include "session/code_table_html.h"
#include "session/session_state.h"

#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>

namespace zelmar {

bool ShowCodeTableHtml(QWidget* parent, TMainDM& dm, const QString& userDir)
{
    (void)parent;
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Qt's geometry is in device-independent pixels, already at 96 dots per inch.
    const int width = codeTablePageWidth(screen ? screen->geometry().width() : 1024, 96);
    const QString path = QDir(userDir).filePath(QStringLiteral("codetable.htm"));
    try {
        writeCodeTablePage(
            dm.UnivConn(), dm.Codes(), dm.Paths().provinceName, QDate::currentDate().year(), width, path);
    } catch (const std::exception& e) {
        // Through the session's view, the one place message boxes are shown from.
        dm.ShowMessage(QStringLiteral("代码表页面"), QStringLiteral("生成代码表时出错：") + QString::fromUtf8(e.what()),
            MessageIcon::Error);
        return false;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    return true;
}

} // namespace zelmar
