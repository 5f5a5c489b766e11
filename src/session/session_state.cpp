/*
 * Drives a session over one college's admission database. It owns the database handle and the
 * loaded code tables, reaches the shared database through WithUnivShare, and pushes captions,
 * menus and messages to a SessionView. Choosing a batch runs ChangeCurrTDDPc, which lists the
 * batch's tracks, prefers the one remembered in T_YXZT, rebuilds the track menu through
 * ReadKL_JHXZ and then calls ChangeCurrTDDKlJhxz. That method closes the open track, reads the new
 * track's state, opens it through the track loader and remembers it. Code tables are rebuilt in a
 * separate object and swapped in only once loaded.
 */
#include "session/session_state.h"

#include "common/catalogue.h"
#include "common/codes.h"
#include "common/shared_database.h"
#include "common/states.h"
#include "store/change_journal.h"
#include "store/examinee_indexes.h"
#include "store/refused_packages.h"

#include <QDebug>

namespace zelmar {

// A function-local static is created once, on the first call, and every caller and thread gets the
// same object.
ProcessFlags& processFlags()
{
    static ProcessFlags flags;
    return flags;
}

TMainDM::TMainDM(const SessionPaths& paths, SessionView* view)
    : m_paths(paths)
    , m_view(view ? view : &silentSessionView())
    , m_univ(paths.univDb)
    , m_tables(std::make_unique<TCodeTables>())
{
    // A database of an earlier version gains the examinee tables' newer indexes. They only make
    // lookups faster: a file that cannot take them now is used as it is.
    try {
        ensureExamineeIndexes(m_univ);
    } catch (const std::exception& e) {
        qWarning().noquote() << "the examinee tables' indexes could not be brought up to date:" << errorText(e);
    }
    // The change journal and its triggers, also in a database of an earlier version. A file
    // that cannot take them cannot take the changes either: they fail when they are made.
    try {
        ensureChangeJournal(m_univ);
    } catch (const std::exception& e) {
        qWarning().noquote() << "the change journal could not be brought up to date:" << errorText(e);
    }
}

TMainDM::~TMainDM() = default;

void TMainDM::WithUnivShare(const std::function<void(Database&)>& work)
{
    withUnivShare(m_paths.provincePinyin, m_paths.univShareDb, work);
}

void TMainDM::message(const QString& caption, const QString& text, MessageIcon icon)
{
    m_view->showMessage(caption, text, icon);
}

QString TMainDM::BatchCaption(const QString& pcdm) const
{
    // The code, a space, then the name GetDMMC finds for it in the batch table.
    return pcdm + QLatin1Char(' ') + GetDMMC(kBatchTable, pcdm);
}

QString TMainDM::TrackCaption(const QString& kldm, const QString& jhxz) const
{
    return kldm + QLatin1Char(' ') + GetDMMC(kCategoryTable, kldm) + QStringLiteral(" - ") + jhxz + QLatin1Char(' ')
        + GetDMMC(kPlanNatureTable, jhxz);
}

void TMainDM::applyTablesToView()
{
    m_view->setImageActionCaptions(m_tables->BmbName, m_tables->TjbName, m_tables->FjbName);
    std::vector<SessionMenuItem> items;
    for (const QString& pcdm : m_tables->Batches) {
        SessionMenuItem item;
        item.caption = BatchCaption(pcdm);
        item.pcdm = pcdm;
        // The tag equals the item's index in Batches, so a chosen item maps back to its batch.
        item.tag = int(items.size());
        items.push_back(item);
    }
    m_view->setBatchMenu(items);
}

void TMainDM::ReadCommonParams()
{
    // Works on a copy, so a throw leaves m_tables as it was and propagates to the caller.
    auto fresh = std::make_unique<TCodeTables>(*m_tables);
    fresh->ReadCommonParams(m_univ);
    m_tables = std::move(fresh);
    m_view->setImageActionCaptions(m_tables->BmbName, m_tables->TjbName, m_tables->FjbName);
}

// Returns true when loading failed, after warning the user, and false on success. It starts from
// new tables rather than a copy of the current ones.
bool TMainDM::ReadDMTable()
{
    auto fresh = std::make_unique<TCodeTables>();
    // step holds the last stage reached and is reported when an ordinary exception escapes; a
    // LoadStepError reports its own step. Because m_tables is replaced before applyTablesToView, a
    // failure after that point keeps the new tables.
    int step = 0;
    try {
        fresh->ReadCommonParams(m_univ);
        step = 1;
        WithUnivShare([&](Database& share) { fresh->ReadUnivState(share); });
        step = 2;
        fresh->ReadCatalogue(m_univ);
        step = 5;
        fresh->ReadRankVocabulary(m_univ);
        // Every loading step succeeded: the new tables replace the old ones whole.
        m_tables = std::move(fresh);
        applyTablesToView();
        step = 8;
        m_view->prepareDetailPage();
        step = 9;
        if (Hooks.ReadDMKAppendix)
            Hooks.ReadDMKAppendix();
    } catch (const LoadStepError& e) {
        message(QStringLiteral("读取代码库"),
            QStringLiteral("读取代码库第 %1 步出错:\r\n%2").arg(e.step()).arg(e.message()), MessageIcon::Warning);
        return true;
    } catch (const std::exception& e) {
        message(QStringLiteral("读取代码库"),
            QStringLiteral("读取代码库第 %1 步出错:\r\n%2").arg(step).arg(errorText(e)), MessageIcon::Warning);
        return true;
    }
    return false;
}

void TMainDM::ChangeCurrTDDPc(const QString& defaultPcDm)
{
    // A reported step 0 means reading the remembered track failed, and 1 means listing the tracks
    // failed.
    int step = 0;
    QString rememberedPc, rememberedKl, rememberedJhxz;
    struct Row {
        QString pcdm, kldm, jhxz;
    };
    std::vector<Row> rows;
    try {
        WithUnivShare([&](Database& share) {
            Statement st(share, QStringLiteral("SELECT DQPCDM, DQKLDM, DQJHXZ FROM T_YXZT LIMIT 1"));
            if (st.step()) {
                rememberedPc = st.text(0);
                rememberedKl = st.text(1);
                rememberedJhxz = st.text(2);
            }
        });
        step = 1;
        auto readTracks = [&](bool ofBatch) {
            Statement st(m_univ,
                ofBatch ? QStringLiteral("SELECT PCDM, KLDM, JHXZ FROM T_KLJHXZZT WHERE PCDM = ?1 ORDER BY rowid")
                        : QStringLiteral("SELECT PCDM, KLDM, JHXZ FROM T_KLJHXZZT ORDER BY rowid"));
            if (ofBatch)
                st.bindText(1, defaultPcDm);
            rows.clear();
            while (st.step())
                rows.push_back({ st.text(0), st.text(1), st.text(2) });
        };
        // When the given batch has no tracks, or no batch is given, all tracks are listed, so the
        // chosen track may belong to another batch than the one asked for.
        readTracks(!defaultPcDm.isEmpty());
        if (rows.empty() && !defaultPcDm.isEmpty())
            readTracks(false);
    } catch (const std::exception& e) {
        message(QStringLiteral("打开投档单"), QStringLiteral("切换批次第 %1 步出错:\r\n%2").arg(step).arg(errorText(e)),
            MessageIcon::Warning);
        return;
    }
    if (rows.empty()) {
        message(QStringLiteral("选择投档单"),
            QStringLiteral("目前还没有投出贵院校的任何科类的投档单。\r\n请等待，或与招生办公室联系。"),
            MessageIcon::Information);
        return;
    }
    // The remembered track wins when it is listed; otherwise the first row by rowid is used.
    const Row* chosen = &rows.front();
    for (const Row& row : rows) {
        if (row.pcdm == rememberedPc && row.kldm == rememberedKl && row.jhxz == rememberedJhxz) {
            chosen = &row;
            break;
        }
    }
    const Row track = *chosen;
    // CurrentPCDM comes from the chosen row, and ReadKL_JHXZ runs before the track opens so that
    // the track menu matches that batch.
    CurrentPCDM = track.pcdm;
    m_view->setBatchButton(BatchCaption(CurrentPCDM));
    ReadKL_JHXZ();
    ChangeCurrTDDKlJhxz(track.kldm, track.jhxz);
}

void TMainDM::ReadKL_JHXZ()
{
    m_view->setUnivButton(m_tables->UnivCode + QLatin1Char(' ') + m_tables->UnivName + QStringLiteral(" - ")
        + m_paths.provinceName + QStringLiteral("录取进程"));
    KL_JHXZTable.clear();
    // Database errors from this query are not caught here and reach the caller.
    Statement st(m_univ, QStringLiteral("SELECT KLDM, JHXZ FROM T_KLJHXZZT WHERE PCDM = ?1 ORDER BY rowid"));
    st.bindText(1, CurrentPCDM);
    std::vector<SessionMenuItem> items;
    while (st.step()) {
        TKL_JHXZRec rec { st.text(0), st.text(1) };
        SessionMenuItem item;
        item.caption = TrackCaption(rec.KLDM, rec.JHXZ);
        item.pcdm = CurrentPCDM;
        item.kldm = rec.KLDM;
        item.jhxz = rec.JHXZ;
        // The tag indexes KL_JHXZTable, which is filled in step with the menu items.
        item.tag = int(KL_JHXZTable.size());
        items.push_back(item);
        KL_JHXZTable.push_back(rec);
    }
    m_view->setTrackMenu(items);
}

void TMainDM::BatchMenuChosen(const SessionMenuItem& item)
{
    // Choosing the current batch again does nothing.
    if (item.pcdm != CurrentPCDM)
        ChangeCurrTDDPc(item.pcdm);
}

void TMainDM::TrackMenuChosen(const SessionMenuItem& item)
{
    if (item.kldm != CurrentKLDM || item.jhxz != CurrentJHXZ)
        ChangeCurrTDDKlJhxz(item.kldm, item.jhxz);
}

void TMainDM::CloseCurrentTrack()
{
    // TrackIsOpen makes a second close do nothing; the appendix hook runs before the loader closes
    // the track.
    if (!TrackIsOpen)
        return;
    if (Hooks.CloseTDDAppendix)
        Hooks.CloseTDDAppendix();
    if (m_trackLoader)
        m_trackLoader->CloseTDD();
    TrackIsOpen = false;
}

void TMainDM::ChangeCurrTDDKlJhxz(const QString& kldm, const QString& jhxz)
{
    // The old track is closed before the keys change, so the hook and the loader still act on it.
    CloseCurrentTrack();
    CurrentKLDM = kldm;
    CurrentJHXZ = jhxz;
    m_view->setTrackButton(TrackCaption(kldm, jhxz));
    ReadCurrentZT();
    // With no loader the track counts as open. If opening fails, TrackIsOpen stays false, no open
    // hook runs and the remembered track is not updated.
    const bool opened = m_trackLoader ? m_trackLoader->OpenTDD() : true;
    if (!opened)
        return;
    TrackIsOpen = true;
    if (Hooks.OpenTDDAppendix)
        Hooks.OpenTDDAppendix();
    try {
        WithUnivShare([&](Database& share) {
            share.exec(QStringLiteral("UPDATE T_YXZT SET DQPCDM = ?1, DQKLDM = ?2, DQJHXZ = ?3 "
                                      "WHERE rowid = (SELECT min(rowid) FROM T_YXZT)"),
                { CurrentPCDM, CurrentKLDM, CurrentJHXZ });
        });
    } catch (const std::exception& e) {
        // A failure to remember the track only warns; the track stays open.
        message(
            QStringLiteral("打开投档单"), QStringLiteral("保存院校状态出错:\r\n") + errorText(e), MessageIcon::Warning);
    }
}

void TMainDM::ReadCurrentZT()
{
    Statement st(m_univ,
        QStringLiteral("SELECT ZT, DQTDDBH, ZDTDZY FROM T_KLJHXZZT WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"));
    st.bindText(1, CurrentPCDM);
    st.bindText(2, CurrentKLDM);
    st.bindText(3, CurrentJHXZ);
    // With no row for the track, TrackState, TrackFileNumber and LowestReturnPreference keep their
    // previous values, and the label is still refreshed.
    if (st.step()) {
        bool ok = false;
        // A ZT that is not an integer is treated as the Reading state.
        const int state = st.text(0).trimmed().toInt(&ok);
        TrackState = ok ? state : stateNumber(zelmar::TrackState::Reading);
        TrackFileNumber = st.toInt64(1);
        LowestReturnPreference = Base36Digit(st.text(2));
    }
    SetZTLabel();
}

void TMainDM::SetZTLabel()
{
    // A refused newest package stays visible on the track until a package is imported.
    const bool refused = RefusedPackages::beside(m_univ).find(CurrentPCDM + CurrentKLDM + CurrentJHXZ).has_value();
    const QString refusal = refused ? QStringLiteral("，最新投档单被拒收") : QString();
    // Only states from NotStarted to Finished index TrackStateLabels. Outside that range the label
    // shows only the refusal, with mid(1) dropping its leading comma, or is empty.
    m_view->setStateButton(TrackState >= stateNumber(zelmar::TrackState::NotStarted)
                && TrackState <= stateNumber(zelmar::TrackState::Finished)
            ? QLatin1Char('[') + TrackStateLabels[TrackState] + refusal + QLatin1Char(']')
            : (refused ? QLatin1Char('[') + refusal.mid(1) + QLatin1Char(']') : QString()));
}

void TMainDM::ClearKSLSCZBZ()
{
    try {
        clearExamineeMark(m_univ, ExamineeMark::Operation);
    } catch (const DatabaseError& e) {
        // Rethrown with the method name prefixed and the original code kept, so callers still
        // catch a DatabaseError.
        throw DatabaseError(QStringLiteral("(ClearKSLSCZBZ) ") + errorText(e), e.code());
    }
}

void TMainDM::ClearTaskTag()
{
    try {
        clearExamineeMark(m_univ, ExamineeMark::Task);
    } catch (const DatabaseError& e) {
        throw DatabaseError(QStringLiteral("(ClearTaskTag) ") + errorText(e), e.code());
    }
}

void TMainDM::SetDisplayOptions(bool showCodes, bool archiveImages)
{
    // Changes the current tables in place; ReadCommonParams copies them and so keeps these flags,
    // while ReadDMTable builds new tables.
    m_tables->ShowCodes = showCodes;
    m_tables->ArchiveImageFlag = archiveImages;
}

bool TMainDM::SaveZyStateReportMode(bool detailed)
{
    try {
        WithUnivShare([&](Database& share) {
            // The update has no WHERE clause, so every row of T_YXZT is changed.
            share.exec(QStringLiteral("UPDATE T_YXZT SET zy_state_report = ?1"), { boolChar(detailed) });
        });
    } catch (const std::exception& e) {
        message(QStringLiteral("专业信息显示"), QStringLiteral("保存专业信息显示设置失败:\r\n") + errorText(e),
            MessageIcon::Warning);
        return false;
    }
    // The in-memory flag changes only after the shared database accepted the update, so a failure
    // leaves both unchanged and returns false.
    m_tables->ZyStateReportDetailed = detailed;
    return true;
}

} // namespace zelmar
