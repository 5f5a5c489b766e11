// The examinee detail window: navigation, page loading, downloads on demand, printing and
// saving around the core's page generator.
#include "ui/detail_form.h"

#include "common/downloaded_file.h"
#include "common/file_names.h"
#include "common/form_archive.h"
#include "rules/examinee_history.h"
#include "session/code_tables.h"
#include "session/detail_page.h"
#include "session/session_state.h"
#include "session/track_lists.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "sync/task/ui_hooks.h"
#include "ui/value_dialog.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace zelmar {

namespace {

const QString kCaption = QStringLiteral("考生信息");
// Object names of the six page actions, indexed by page: 0–2 are generated pages and 3–5 are image
// pages, whose captions Prepare may replace from the code tables.
const char* const kPageNames[6] = { "BMXXAction", "CJZYXXAction", "TJXXAction", "BMBAction", "TJBAction", "FJBAction" };
const QString kDefaultPageCaptions[6] = { QStringLiteral("报名信息"), QStringLiteral("成绩与志愿"),
    QStringLiteral("体检信息"), QStringLiteral("报名表"), QStringLiteral("体检表"), QStringLiteral("附加表") };

} // namespace

// The page generator writes into the detail-page folder under the download directory, and the
// destructor has it remove that output again.
TDNForm::TDNForm(TMainDM& dm, TrackLists* lists, const QString& programDir, const QString& downloadDir, QWidget* parent)
    : QMainWindow(parent, Qt::Window)
    , m_dm(dm)
    , m_lists(lists)
    , m_programDir(programDir)
    , m_downloadDir(downloadDir)
    , m_generator(
          std::make_unique<DetailPageGenerator>(dm, lists, programDir, QDir(downloadDir).filePath(kDetailPageFolder)))
{
    setObjectName(QStringLiteral("DNForm"));
    setWindowTitle(kCaption);
    m_browser = new QTextBrowser(this);
    m_browser->setObjectName(QStringLiteral("DNBrowser"));
    m_browser->setOpenLinks(false);
    m_browser->setOpenExternalLinks(false);
    connect(m_browser, &QTextBrowser::anchorClicked, this, &TDNForm::linkClicked);
    setCentralWidget(m_browser);
    createActions();
    // The generator asks for extra HTML for each page it builds, and only the history page gets
    // any, see historySection.
    m_generator->setAppendix([this](int page, const QString& ksh) { return historySection(page, ksh); });
    // A function-local static, so the default prompter outlives every window; SetPrompter falls
    // back to its own static of the same kind.
    static ModalMessagePrompter boxes;
    m_prompter = &boxes;
    const QRect area = screen()->availableGeometry();
    // Fits the window into the screen's available area with a 40-pixel margin, capped at 980×720;
    // for example, an 800×600 area gives 760×560.
    resize(std::min(980, area.width() - 40), std::min(720, area.height() - 40));
}

TDNForm::~TDNForm()
{
    m_generator->RemoveOutput();
}

void TDNForm::SetPrompter(MessagePrompter* prompter)
{
    static ModalMessagePrompter boxes;
    m_prompter = prompter ? prompter : &boxes;
}

QString TDNForm::historySection(int page, const QString& ksh) const
{
    // Gives no content for every other page, and also when CurrentPCDM is empty.
    if (page != kHistoryDetailPage || m_dm.CurrentPCDM.isEmpty())
        return QString();
    try {
        return examineeHistoryHtml(m_dm.UnivConn(), m_lists ? m_lists->Templates() : nullptr, m_dm.CurrentPCDM,
            m_dm.CurrentKLDM, m_dm.CurrentJHXZ, ksh, m_lists);
    } catch (const std::exception& e) {
        // The page itself is still worth showing; say why its history is missing.
        return QStringLiteral("<p>读取变更记录时出错: %1</p>").arg(QString::fromUtf8(e.what()).toHtmlEscaped());
    }
}

// Finds the action by object name among the window's children, giving null if none has it, e.g.
// action("NextAction").
QAction* TDNForm::action(const char* objectName) const
{
    return findChild<QAction*>(QString::fromLatin1(objectName));
}

QString TDNForm::captionText() const
{
    return m_caption->text();
}

QString TDNForm::CurrentFile() const
{
    return m_generator->CurrentFile();
}

void TDNForm::createActions()
{
    // Each action is parented to the window, so action() can find it by object name and it is
    // deleted with the window.
    auto make = [this](const char* name, const QString& text, const QString& tip = QString()) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setStatusTip(tip);
        return a;
    };
    m_prior = make("PriorAction", QStringLiteral("向前"), QStringLiteral("显示列表中的前一个考生"));
    m_next = make("NextAction", QStringLiteral("向后"), QStringLiteral("显示列表中的后一个考生"));
    m_fixed = make("FixedPageAction", QStringLiteral("固定页面"), QStringLiteral("换考生时保持当前页面"));
    m_fixed->setCheckable(true);
    connect(m_prior, &QAction::triggered, this, &TDNForm::StepPrior);
    connect(m_next, &QAction::triggered, this, &TDNForm::StepNext);
    m_pageGroup = new QActionGroup(this);
    m_pageGroup->setExclusive(true);
    // The six page actions form one exclusive group, each triggering LoadPage with its own index;
    // page 0 starts checked.
    for (int i = 0; i < 6; ++i) {
        QAction* a = make(kPageNames[i], kDefaultPageCaptions[i]);
        a->setCheckable(true);
        m_pageGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, i] { LoadPage(i); });
        m_pageActions[size_t(i)] = a;
    }
    m_pageActions[0]->setChecked(true);
    m_adjust = make("ModifyLQZYAction", QStringLiteral("调整专业"), QStringLiteral("调整该考生的预录取专业"));
    m_reason = make("ModifyTDYYAction", QStringLiteral("退档原因"), QStringLiteral("修改该考生的退档原因"));
    // Both edits go through runEdit, which locks the window while the operation runs.
    connect(m_adjust, &QAction::triggered, this, [this] { runEdit(m_env.adjustMajor); });
    connect(m_reason, &QAction::triggered, this, [this] { runEdit(m_env.changeReturnReason); });
    QAction* printNow = make("PrintAction", QStringLiteral("打印"), QStringLiteral("打印当前页面"));
    QAction* printAsk = make("PrintDialogAction", QStringLiteral("打印(&P)..."), QStringLiteral("选择打印机并打印"));
    QAction* preview = make("PrintPreviewAction", QStringLiteral("打印预览"));
    QAction* save = make("SaveAction", QStringLiteral("保存"), QStringLiteral("把当前页面保存到文件"));
    QAction* close = make("CloseAction", QStringLiteral("关闭"));
    QAction* help = make("HelpAction", QStringLiteral("帮助"));
    connect(printNow, &QAction::triggered, this, [this] { print(false); });
    connect(printAsk, &QAction::triggered, this, [this] { print(true); });
    connect(preview, &QAction::triggered, this, &TDNForm::printPreview);
    connect(save, &QAction::triggered, this, &TDNForm::save);
    connect(close, &QAction::triggered, this, &QWidget::close);
    connect(help, &QAction::triggered, this, [this] {
        // Help does nothing until an environment with showHelp has been set.
        if (m_env.showHelp)
            m_env.showHelp(11200);
    });

    QMenu* file = menuBar()->addMenu(QStringLiteral("文件(&F)"));
    file->addActions({ printAsk, preview, save });
    file->addSeparator();
    file->addAction(close);
    QMenu* view = menuBar()->addMenu(QStringLiteral("查看(&V)"));
    view->addActions({ m_prior, m_next, m_fixed });
    view->addSeparator();
    for (QAction* a : m_pageActions)
        view->addAction(a);
    QMenu* admit = menuBar()->addMenu(QStringLiteral("录取(&L)"));
    admit->addActions({ m_adjust, m_reason });
    menuBar()->addMenu(QStringLiteral("帮助(&H)"))->addAction(help);

    QToolBar* bar = addToolBar(QStringLiteral("考生信息"));
    bar->setObjectName(QStringLiteral("DNToolBar"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The examinee shown comes first: on a narrow screen the tail of the bar folds away.
    m_caption = new QToolButton(this);
    m_caption->setObjectName(QStringLiteral("DNCaptionButton"));
    m_caption->setAutoRaise(true);
    QFont bold = m_caption->font();
    bold.setBold(true);
    m_caption->setFont(bold);
    bar->addWidget(m_caption);
    bar->addSeparator();
    bar->addActions({ m_prior, m_next, m_fixed });
    bar->addSeparator();
    for (QAction* a : m_pageActions)
        bar->addAction(a);
    bar->addSeparator();
    bar->addActions({ m_adjust, m_reason });
    bar->addSeparator();
    bar->addActions({ printNow, close });
    // Both edit actions start disabled; Execute enables each one only when editing is allowed and
    // its operation is set.
    m_adjust->setEnabled(false);
    m_reason->setEnabled(false);
}

void TDNForm::Prepare()
{
    const TCodeTables& codes = m_dm.Codes();
    // Pages 3–5 take the three form names from the code tables, and a blank name keeps the default
    // caption.
    const QString names[3] = { codes.BmbName, codes.TjbName, codes.FjbName };
    for (int i = 0; i < 3; ++i)
        m_pageActions[size_t(3 + i)]->setText(names[i].trimmed().isEmpty() ? kDefaultPageCaptions[3 + i] : names[i]);
    m_generator->LoadTemplates();
    try {
        // A failed catalogue load is swallowed on purpose, see the comment in the handler.
        m_generator->ReloadCatalogue();
    } catch (const std::exception&) {
        // Without the catalogue every field tag shows its code; the page still opens.
    }
}

void TDNForm::Execute(const ExamineeDetailRecord& record, bool editAllowed, bool returnedTable, Navigator navigator)
{
    // While an edit operation runs (runEdit sets m_locked), a new examinee request is dropped
    // instead of replacing the record under the operation.
    if (m_locked)
        return;
    m_record = record;
    m_navigator = std::move(navigator);
    m_adjust->setEnabled(editAllowed && bool(m_env.adjustMajor));
    m_reason->setEnabled(editAllowed && bool(m_env.changeReturnReason));
    m_returnedTable = returnedTable;
    m_generator->setLists(m_lists);
    // position loads the page, and show, raise and activate bring the window forward even when it
    // is already open.
    position();
    show();
    raise();
    activateWindow();
}

void TDNForm::position()
{
    // Stepping needs a navigator, and the first and last record each disable the direction they
    // cannot go.
    m_prior->setEnabled(!m_record.First && bool(m_navigator));
    m_next->setEnabled(!m_record.Last && bool(m_navigator));
    QString name = m_record.Item ? m_record.Item->Xm : QString();
    // Without an item, the name is read from T_TDKS by KSH and TDXH for the returned table, or
    // from T_TDD by KSH otherwise; a failed read leaves the name empty.
    if (!m_record.Item) {
        try {
            name = m_dm.UnivConn()
                       .scalar(m_returnedTable ? QStringLiteral("SELECT XM FROM T_TDKS WHERE KSH = ?1 AND TDXH = ?2")
                                               : QStringLiteral("SELECT XM FROM T_TDD WHERE KSH = ?1"),
                           m_returnedTable ? QVariantList { m_record.Ksh, m_record.TDXH }
                                           : QVariantList { m_record.Ksh })
                       .toString();
        } catch (const std::exception&) {
            name.clear();
        }
    }
    m_caption->setText(m_record.Ksh + QStringLiteral(" - ") + name);
    setWindowTitle(kCaption + QStringLiteral(" - ") + m_record.Ksh);
    // With the fixed-page option checked, the current page is kept across examinees; otherwise
    // every move returns to page 0.
    if (m_fixed->isChecked()) {
        LoadPage(m_pageIndex);
    } else {
        m_pageActions[0]->setChecked(true);
        LoadPage(0);
    }
}

void TDNForm::LoadPage(int index)
{
    // Nothing is shown before Execute has given a record.
    if (m_record.Ksh.isEmpty())
        return;
    // A negative index, which comes from an 'i' link, keeps the current page and only asks for the
    // image again; the page is redrawn then only when the image is already on disk.
    const bool explicitRequest = index < 0;
    if (!explicitRequest) {
        m_pageIndex = std::clamp(index, 0, 5);
        // Pages 3–5 show image kinds 0–2, while pages 0–2 use kind 3, the photo embedded in the
        // generated page; e.g. page 4 gives kind 1 and page 1 gives kind 3.
        m_photoKind = m_pageIndex >= 3 ? m_pageIndex - 3 : 3;
        m_pageActions[size_t(m_pageIndex)]->setChecked(true);
    }
    m_photoFile = FindDownloadedFile(m_downloadDir, m_record.Ksh, m_photoKind);
    m_photoHeld = !m_photoFile.isEmpty();
    if (!explicitRequest || m_photoHeld) {
        if (m_pageIndex <= 2)
            generate();
        else
            showImagePage();
    }
    // Missing images of kinds 0–2 are always fetched, but the photo only on an explicit request or
    // when AutoPhoto is set.
    const bool wanted = m_photoKind < 3 || explicitRequest || m_dm.Codes().AutoPhoto;
    if (!m_photoHeld && online() && wanted && m_env.fetchImage) {
        const QString ksh = m_record.Ksh;
        const int kind = m_photoKind;
        // The guarded pointer lets the completion be dropped if the window is destroyed before the
        // download ends.
        QPointer<TDNForm> self(this);
        m_env.fetchImage(ksh, kind, [self, ksh, kind](int status, const QString& file) {
            if (self)
                self->imageArrived(ksh, kind, status, file);
        });
    }
}

void TDNForm::generate()
{
    DetailPageRequest r;
    r.Ksh = m_record.Ksh;
    r.KsItem = m_record.Item;
    r.ReturnedTable = m_returnedTable;
    r.TDXH = m_record.TDXH;
    r.Remark = m_record.Remark;
    r.Online = online();
    // The generated page embeds the photo (kind 3). On photo pages it is already held; otherwise
    // it is looked up on disk.
    r.PhotoFile = m_photoKind == 3 ? m_photoFile : FindDownloadedFile(m_downloadDir, m_record.Ksh, 3);
    try {
        showFile(m_generator->Generate(m_pageIndex, r));
    } catch (const std::exception& e) {
        // On failure, the message is shown and the no-image page takes the browser's place.
        message(kDetailPageErrorPrefix + errorText(e), MessageIcon::Warning);
        showNoImage();
    }
}

void TDNForm::showImagePage()
{
    // Without the file, the browser is left blank while online, since a download may still fill
    // it, and shows the no-image page when offline.
    if (!m_photoHeld) {
        if (online())
            m_browser->setHtml(QString()); // about:blank while the download may run
        else
            showNoImage();
        m_shownSource = online() ? QStringLiteral("about:blank") : kNoImagePage;
        return;
    }
    // An archive is unpacked and its folder opened outside the browser, which is left blank; the
    // folder is opened whenever it exists, even after an unpack error.
    if (m_dm.Codes().ArchiveImageFlag && isFormArchive(m_photoFile)) {
        const QString folder = formArchiveFolder(m_photoFile);
        if (UnpackFormArchive(m_photoFile) != kZipOk)
            message(QStringLiteral("不能解压缩文件 ") + QFileInfo(m_photoFile).fileName(), MessageIcon::Warning);
        if (QFileInfo::exists(folder) && m_env.openFolder)
            m_env.openFolder(folder);
        m_browser->setHtml(QString());
        m_shownSource = QStringLiteral("about:blank");
        return;
    }
    // The image is shown through a small HTML page that references the file as an encoded file
    // URL, HTML-escaped for the attribute.
    const QString url = QUrl::fromLocalFile(m_photoFile).toString(QUrl::FullyEncoded);
    m_browser->setHtml(
        QStringLiteral("<html><body><img src=\"") + escapeHtml(url) + QStringLiteral("\"></body></html>"));
    m_shownSource = m_photoFile;
}

void TDNForm::showFile(const QString& file)
{
    // Clearing the history keeps backward navigation from returning to an earlier page.
    m_browser->clearHistory();
    m_browser->setSource(QUrl::fromLocalFile(file));
    m_shownSource = file;
}

void TDNForm::showNoImage()
{
    // Falls back to inline text when resolveEntry gives no path for the no-image page.
    const QString page = resolveEntry(m_programDir, kNoImagePage);
    if (page.isEmpty())
        m_browser->setHtml(QStringLiteral("<p>没有可以显示的内容</p>"));
    else
        m_browser->setSource(QUrl::fromLocalFile(page));
    m_shownSource = kNoImagePage;
}

void TDNForm::linkClicked(const QUrl& url)
{
    // The link kind is the first character after '?', taken from the parsed query or from the raw
    // text when QUrl parsed none; e.g. "x?i1" gives 'i'. An 'i' or 'I' reloads the image, a 'z' or
    // 'Z' fetches all preferences, and anything else is ignored.
    const QString query = url.query();
    const QString text = url.toString();
    const qsizetype q = text.indexOf(QLatin1Char('?'));
    const QChar kind = !query.isEmpty() ? query.at(0) : (q >= 0 && q + 1 < text.size() ? text.at(q + 1) : QChar());
    if (kind == u'i' || kind == u'I')
        LoadPage(-1);
    else if (kind == u'z' || kind == u'Z')
        FetchAllPreferences();
}

void TDNForm::FetchAllPreferences()
{
    // Skipped when offline, without a fetcher, or with no record.
    if (!online() || !m_env.fetchPreferences || m_record.Ksh.isEmpty())
        return;
    const QString ksh = m_record.Ksh;
    QPointer<TDNForm> self(this);
    m_env.fetchPreferences(ksh, [self, ksh](int status) {
        if (self)
            self->preferencesArrived(ksh, status);
    });
}

void TDNForm::imageArrived(const QString& ksh, int kind, int status, const QString& file)
{
    if (ksh != m_record.Ksh || kind != m_photoKind)
        return; // the window moved on meanwhile
    // Success records the file. A failed photo (kind 3) changes nothing, while a failed image of
    // kinds 0–2 falls through to the no-image page.
    if (status == 0) {
        m_photoFile = file;
        m_photoHeld = true;
    } else if (kind == 3) {
        return;
    }
    // Generated pages are rebuilt so that they embed the newly arrived photo.
    if (m_pageIndex <= 2) {
        generate();
    } else if (status == 0) {
        showImagePage();
    } else {
        showNoImage();
    }
}

void TDNForm::preferencesArrived(const QString& ksh, int status)
{
    // Only page 1, with scores and preferences, is rebuilt, and only for the examinee still shown.
    if (status == 0 && ksh == m_record.Ksh && m_pageIndex == 1)
        generate();
}

void TDNForm::runEdit(const std::function<void(TKSItem*)>& operation)
{
    if (!operation || !m_record.Item || m_locked)
        return;
    // m_locked blocks Execute, navigation and another edit while the operation runs.
    m_locked = true;
    operation(m_record.Item);
    m_locked = false;
    // Page 1 is rebuilt so it shows the edited result.
    if (m_pageIndex == 1)
        generate();
}

void TDNForm::StepPrior()
{
    if (!m_navigator || m_locked)
        return;
    // The navigator gets a copy without remark or first/last flags and fills it in for the new
    // examinee; false closes the window and leaves m_record as it was.
    ExamineeDetailRecord r = m_record;
    r.Remark.clear();
    r.First = r.Last = false;
    if (!m_navigator(DetailMove::Previous, r)) {
        close();
        return;
    }
    m_record = r;
    position();
}

void TDNForm::StepNext()
{
    if (!m_navigator || m_locked)
        return;
    // Same protocol as StepPrior, in the other direction.
    ExamineeDetailRecord r = m_record;
    r.Remark.clear();
    r.First = r.Last = false;
    if (!m_navigator(DetailMove::Next, r)) {
        close();
        return;
    }
    m_record = r;
    position();
}

void TDNForm::print(bool prompt)
{
    // With no installed printer, a message is shown instead of printing.
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        message(QStringLiteral("没有安装打印机，不能打印。"), MessageIcon::Information);
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    if (prompt) {
        QPrintDialog dialog(&printer, this);
        if (dialog.exec() != QDialog::Accepted)
            return;
    }
    m_browser->print(&printer);
}

void TDNForm::printPreview()
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog dialog(&printer, this);
    // Each repaint of the preview prints the browser's document to the preview's printer.
    connect(&dialog, &QPrintPreviewDialog::paintRequested, m_browser, [this](QPrinter* p) { m_browser->print(p); });
    dialog.exec();
}

void TDNForm::save()
{
    // Image pages save the downloaded file under its own suffix, and every other case saves the
    // generated page as .htm; e.g. a jpg image of examinee 123 suggests "123.jpg".
    const bool image = m_pageIndex > 2 && m_photoHeld;
    const QString source = image ? m_photoFile : m_generator->CurrentFile();
    if (source.isEmpty() || !QFileInfo::exists(source)) {
        message(QStringLiteral("当前页面没有可以保存的内容。"), MessageIcon::Information);
        return;
    }
    const QString suggested
        = m_record.Ksh + (image ? QLatin1Char('.') + QFileInfo(source).suffix() : QStringLiteral(".htm"));
    const QString target = QFileDialog::getSaveFileName(this, QStringLiteral("保存"), suggested);
    if (target.isEmpty())
        return;
    // An existing target is removed first because QFile::copy does not overwrite.
    if (QFileInfo::exists(target))
        QFile::remove(target);
    if (!QFile::copy(source, target))
        message(QStringLiteral("不能保存到文件 ") + target, MessageIcon::Warning);
}

void TDNForm::message(const QString& text, MessageIcon icon)
{
    if (m_prompter)
        m_prompter->showMessage(kCaption, text, icon);
}

void TDNForm::keyPressEvent(QKeyEvent* event)
{
    // Escape, Return and Enter all close the window, and other keys go on to the main window.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        close();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// Connects the window's detail form to the background task thread: online state, image and
// preference downloads, and the delayed-request starters the thread calls later.
void UseBackgroundDownloads(TKVMainForm& window, std::function<TAdminBgTaskThread*()> thread, BusyIndicator* busy)
{
    TDNForm* form = window.detailForm();
    if (!form)
        return;
    DetailFormEnvironment env;
    // The thread is fetched anew on every call rather than captured once, and a missing thread
    // counts as offline.
    env.online = [thread] {
        TAdminBgTaskThread* t = thread();
        return t && t->flags().Online.load();
    };
    // Returns false without a thread; otherwise StartNetworkTask runs DoGetPhoto with KSH and
    // kind, and the completion passes on the status (−1 when absent) and the file.
    env.fetchImage = [thread, busy](const QString& ksh, int kind, std::function<void(int, const QString&)> done) {
        TAdminBgTaskThread* t = thread();
        if (!t)
            return false;
        NetworkFlags& flags = t->flags();
        return StartNetworkTask(
            *t, flags, busy, QStringLiteral("考生信息"), QStringLiteral("正在下载考生照片，请稍候..."),
            [t](const QVariantList& in, QVariantList& out) { t->DoGetPhoto(in, out); }, { ksh, kind },
            [&flags, busy, done](const QVariantList&, const QVariantList& out) {
                if (busy)
                    busy->StopAnim();
                // The completion stops the busy animation and marks the network idle before
                // reporting to done.
                flags.NetTaskIdle = true;
                done(out.value(0, -1).toInt(), out.value(1).toString());
            },
            &flags.DelayedLoadDNPage);
    };
    env.fetchPreferences = [thread, busy](const QString& ksh, std::function<void(int)> done) {
        TAdminBgTaskThread* t = thread();
        if (!t)
            return false;
        NetworkFlags& flags = t->flags();
        return StartNetworkTask(
            *t, flags, busy, QStringLiteral("考生信息"), QStringLiteral("正在下载考生的全部志愿信息，请稍候..."),
            [t](const QVariantList& in, QVariantList& out) { t->DoGetQBZY(in, out); }, { ksh },
            [&flags, busy, done](const QVariantList&, const QVariantList& out) {
                if (busy)
                    busy->StopAnim();
                flags.NetTaskIdle = true;
                done(out.value(0, -1).toInt());
            },
            &flags.DelayedLoadQBZY);
    };
    window.SetDetailEnvironment(env);
    // Starters are installed only when a thread exists now. Each clears its delayed flag, then
    // acts only if the form still exists and is visible.
    if (TAdminBgTaskThread* t = thread()) {
        DelayedRequestStarters starters = t->delayedRequestStarters();
        QPointer<TDNForm> guarded(form);
        NetworkFlags* flags = &t->flags();
        starters.loadDNPage = [guarded, flags] {
            flags->DelayedLoadDNPage = false;
            if (guarded && guarded->isVisible())
                guarded->ReloadAfterDelay();
        };
        starters.loadQBZY = [guarded, flags] {
            flags->DelayedLoadQBZY = false;
            if (guarded && guarded->isVisible())
                guarded->FetchAllPreferences();
        };
        t->setDelayedRequestStarters(std::move(starters));
    }
}

} // namespace zelmar
