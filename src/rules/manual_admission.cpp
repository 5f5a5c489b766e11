/*
 * Makes manual admission changes to the examinees of the open track: moving them to a plan major,
 * to the return entry or to the unassigned entry, changing their admission method, and locking or
 * unlocking their state. Each entry point stores its selection in the Internal* members, bumps
 * m_changeToken and runs a step that may stop to ask the user through m_list. The answer resumes
 * that step later through a callback, which is ignored once a newer change or a track reload
 * (TrackGeneration) has intervened. A move lists its examinees in a temporary table and evaluates
 * restrictions against it inside one transaction. It then writes every row with one set-based
 * UPDATE, reads the stored comparison scores back by the KSLSCZBZ mark, and mirrors the result
 * into the in-memory plan lists. Smaller helpers validate template names, split unit keys, load
 * code appendix tables and install the hooks that the main module calls.
 */
#include "rules/manual_admission.h"

#include "common/change_context.h"
#include "common/database.h"
#include "common/states.h"
#include "rules/row_selector.h"
#include "rules/score_evaluation.h"
#include "session/parameter_templates.h"
#include "store/examinee_tables.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>

namespace zelmar {

namespace {

const QString kChangeZYCaption = QStringLiteral("修改预录专业");
const QString kChangeLQFSCaption = QStringLiteral("修改录取方式");
const QString kLockCaption = QStringLiteral("锁定/解锁考生状态");
// Journal action used by runChangeZY when no change source is current, for example when ChangeZY
// is called directly.
const QString kChangeMajorAction = QStringLiteral("调整预录专业");

// Orders by KshOrder, then drops a pointer that the sort placed next to a copy of itself, so an
// examinee selected twice is handled once.
void sortByKsh(std::vector<TKSItem*>& list)
{
    std::sort(list.begin(), list.end(), [](const TKSItem* a, const TKSItem* b) { return a->KshOrder < b->KshOrder; });
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

// Must match the table name written in ChangeRows' SQL, because RowSelector::listed and the UPDATE
// join read the rows under this name.
const QString kChangeTable = QStringLiteral("admin_change_rows");

// The examinees of a change, in a temporary table of the connection: the rows the evaluation
// reads and the set-based update joins with. Its key is declared as T_TDD's, so both sides of the
// join compare under one collation and the examinee table's key serves it. `keep`: the rows a
// previous step of the same change listed stay (an add replaces an examinee's row).
class ChangeRows {
public:
    // Creates the table once per connection, with its key typed by examineeKeyType(). Unless
    // `keep` is set, it empties the rows that an earlier change left behind.
    explicit ChangeRows(Database& db, bool keep = false)
        : m_db(db)
    {
        m_db.execScript(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS admin_change_rows "
                                       "(KSH %1 PRIMARY KEY, ZYHG TEXT, TJHG TEXT);")
                            .arg(examineeKeyType()));
        if (!keep)
            m_db.execScript(QStringLiteral("DELETE FROM temp.admin_change_rows;"));
    }
    // The insert statement is prepared on the first add and reused for the following ones. Fitness
    // flags are stored as the texts "1" and "0", which the UPDATE copies into ZYHG and TJHG as
    // they are.
    void add(const QString& ksh, bool zyhg = true, bool tjhg = true)
    {
        if (!m_insert.handle())
            m_insert
                = Statement(m_db, QStringLiteral("INSERT OR REPLACE INTO temp.admin_change_rows VALUES (?1, ?2, ?3)"));
        m_insert.bindText(1, ksh);
        m_insert.bindText(2, zyhg ? QStringLiteral("1") : QStringLiteral("0"));
        m_insert.bindText(3, tjhg ? QStringLiteral("1") : QStringLiteral("0"));
        m_insert.exec();
    }

private:
    Database& m_db;
    // Empty until the first add; handle() tells whether it has been prepared yet.
    Statement m_insert;
};

// The rows of the open track named in the temporary table. The examinees of the list are looked
// up by key: the unary "+" keeps the track's index out of the plan, which would walk every row of
// the track to find a few.
const QString kTrackRowsOfChange
    = QStringLiteral("+PCDM = ?1 AND +KLDM = ?2 AND +JHXZ = ?3 AND KSH IN (SELECT KSH FROM temp.admin_change_rows)");

} // namespace

// Outcome of evaluate for the current InternalKsList. The vectors are parallel to that list, and
// zyHg and tjHg hold 1 for fit and 0 for restricted. fjcj and fjDesc stay empty until runChangeZY
// fills them after the write, and applyChange indexes them.
struct TAdminMainDM::Evaluation {
    // Index into JhTable; evaluate copies it from InternalZyId.
    int target = -1;
    // State that is written to KSZT: 1 for a plan major, 2 for the return entry, 0 for any target
    // above it.
    int newState = 0;
    QString unitCode; // DQTDDW for state 1
    QString lqzy;
    std::vector<char> zyHg, tjHg;
    std::vector<QString> notes; // first restriction of each examinee, empty when none
    // Read back after the extra comparison, per examinee of InternalKsList.
    std::vector<double> fjcj;
    std::vector<QString> fjDesc;
};

TAdminMainDM::TAdminMainDM(TMainDM& main, TrackLists& lists, TMBDataModule* templates)
    : m_main(main)
    , m_lists(lists)
    , m_templates(templates)
{
}

void TAdminMainDM::message(const QString& caption, const QString& text, MessageIcon icon)
{
    m_main.ShowMessage(caption, text, icon);
}

// A change needs an open list, no track upload in progress, an editable track, and a track state
// that is neither not-started nor finished.
bool TAdminMainDM::TrackChangeable() const
{
    return m_lists.IsOpen() && !processFlags().UploadingTrack && m_main.TrackEditable
        && m_main.TrackState != stateNumber(TrackState::NotStarted)
        && m_main.TrackState != stateNumber(TrackState::Finished);
}

// Returns true when the change must stop, after the user has been warned.
bool TAdminMainDM::refuseUnchangeable(const QString& caption)
{
    if (TrackChangeable())
        return false;
    message(caption, admin_texts::kNotEditableText, MessageIcon::Warning);
    return true;
}

// Lists the examinees a change must not touch. Locked examinees get the lock note, even when their
// state is also above ReturnUnsent. An empty Entries list means nothing needs asking.
ExamineeListRequest TAdminMainDM::invalidRequest() const
{
    ExamineeListRequest request;
    request.Caption = admin_texts::kInvalidCaption;
    request.Message = admin_texts::kInvalidMessage;
    request.HelpContext = 2190;
    request.ConfirmButton = admin_texts::kInvalidButton;
    for (TKSItem* ks : InternalKsList) {
        if (ks->SdBz)
            request.Entries.push_back({ ks, admin_texts::kLockedNote });
        else if (ks->KsZt > stateNumber(ExamineeState::ReturnUnsent))
            request.Entries.push_back({ ks, admin_texts::kStateNote });
    }
    return request;
}

// Removes from InternalKsList each listed examinee that was not ticked. Without check boxes, or
// past the end of `checked`, every entry counts as unticked. For example, with entries A and B and
// checked = {true, false}, A stays and B is dropped. KsId must be below KsTable.size().
void TAdminMainDM::dropListed(const ExamineeListRequest& request, const std::vector<bool>& checked)
{
    std::vector<char> keep(m_lists.KsTable.size(), 1);
    for (size_t i = 0; i < request.Entries.size(); ++i) {
        if (!request.CheckBoxes || i >= checked.size() || !checked[i])
            keep[size_t(request.Entries[i].Ks->KsId)] = 0;
    }
    std::erase_if(InternalKsList, [&](const TKSItem* ks) { return !keep[size_t(ks->KsId)]; });
}

// Shows the question and hands the answer to `resume`. The token and generation captured here make
// the callback ignore an answer that arrives after a newer change or after a track reload. If the
// window answers inside Show, the resumed result is returned at once. Otherwise Pending is
// returned, and the later outcome stays only in the shared result.
AdminResult TAdminMainDM::ask(const ExamineeListRequest& request, const QString& caption, Resume resume)
{
    if (!m_list)
        return AdminResult::Cancelled;
    const int token = m_changeToken;
    const int generation = TrackGeneration;
    // Filled when the answer comes before Show returns.
    auto result = std::make_shared<std::optional<AdminResult>>();
    auto answered = std::make_shared<bool>(false);
    m_list->Show(request,
        [this, token, generation, caption, resume, result, answered](const std::optional<std::vector<bool>>& answer) {
            if (*answered || token != m_changeToken)
                return; // answered before, or overtaken by a newer change
            *answered = true;
            AdminResult r = AdminResult::Cancelled;
            // No answer means the list window was dismissed.
            if (!answer) {
                r = AdminResult::Cancelled;
            } else if (generation != TrackGeneration) {
                r = AdminResult::Cancelled; // the examinee files were reloaded meanwhile
            } else if (!refuseUnchangeable(caption)) {
                r = resume(answer);
            } else {
                r = AdminResult::Refused;
            }
            *result = r;
        });
    return *result ? **result : AdminResult::Pending;
}

// The examinees of the change, listed for the evaluation; they are marked (KSLSCZBZ) by the
// change's one write, so their rows are written once.
void TAdminMainDM::listRows(const std::vector<TKSItem*>& list)
{
    // Constructed without `keep`, so rows from the previous change are cleared first; every
    // examinee starts with both flags set to "1".
    ChangeRows rows(m_main.UnivConn());
    for (const TKSItem* ks : list)
        rows.add(ks->Ksh);
}

namespace {

// The examinee numbers of the change's rows that meet a condition text.
QSet<QString> listedMeeting(Database& db, const QString& condition)
{
    // Columns are read from T_TDD so that the condition text is checked against the examinee
    // table. The selector limits the query to the rows listed in admin_change_rows.
    const ExpressionColumns columns = ExpressionColumns::fromTable(db, QStringLiteral("T_TDD"));
    SqlFragment sql;
    sql << QStringLiteral("SELECT KSH FROM T_TDD")
        << RowSelector::listed(kChangeTable).whereCondition(condition).whereClause(columns);
    Statement st(db, sql.sql);
    bindFragmentValues(st, sql.values);
    QSet<QString> out;
    while (st.step())
        out.insert(st.text(0));
    return out;
}

} // namespace

// `step` records how far the work got, so runChangeZY's error message can name the failing stage.
// Targets below JhRecCount are plan majors and the index equal to it is the return entry. ChangeZY
// also admits JhRecCount + 1, which lands in the last branch.
void TAdminMainDM::evaluate(Evaluation& ev, int& step)
{
    Database& db = m_main.UnivConn();
    const size_t n = InternalKsList.size();
    ev.target = InternalZyId;
    ev.zyHg.assign(n, 1);
    ev.tjHg.assign(n, 1);
    ev.notes.assign(n, QString());
    const int returned = m_lists.JhRecCount;
    TJHItem& jh = *m_lists.JhTable.at(size_t(ev.target));

    step = 0;
    // Clears the marks of earlier changes. The read-back in runChangeZY selects rows by KSLSCZBZ,
    // so stale marks would mix other examinees into it.
    m_main.ClearKSLSCZBZ();
    step = 1;
    listRows(InternalKsList);

    if (ev.target < returned) {
        ev.newState = 1;
        ev.unitCode = m_lists.CurrentTDDWTable.at(size_t(jh.TDDW)).TDDWDM;
        ev.lqzy = jh.ZYDH;
        step = 2;
        // The template's major condition: each listed examinee missing from the matching set is
        // marked unfit for the major and gets the condition note.
        if (jh.MB && !jh.MB->XZTJBDS.trimmed().isEmpty()) {
            const QSet<QString> met = listedMeeting(db, jh.MB->XZTJBDS);
            for (size_t i = 0; i < n; ++i) {
                if (!met.contains(InternalKsList[i]->Ksh)) {
                    ev.zyHg[i] = 0;
                    ev.notes[i] = admin_texts::kConditionNote;
                }
            }
        }
        step = 3;
        // Checked only when scores are ranked. An earlier condition note is kept, so each examinee
        // shows the first restriction found.
        if (m_lists.RankScores() && !jh.NotAllowedCourseExpr.isEmpty()) {
            const QSet<QString> met = listedMeeting(db, jh.NotAllowedCourseExpr);
            for (size_t i = 0; i < n; ++i) {
                if (!met.contains(InternalKsList[i]->Ksh)) {
                    ev.zyHg[i] = 0;
                    if (ev.notes[i].isEmpty())
                        ev.notes[i] = admin_texts::kCourseNote;
                }
            }
        }
        // Health restriction: a failed examination, or any code in slots 1 to 6 of TjSxDm that
        // appears in the plan's TjSxDmList. For example, if slots 2 and 5 hold listed codes, the
        // note names both codes in slot order. binary_search requires TjSxDmList to be sorted.
        for (size_t i = 0; i < n; ++i) {
            const TKSItem& ks = *InternalKsList[i];
            QString note;
            if (!ks.TjjlHg) {
                note = admin_texts::kExamFailedNote;
            } else {
                QString codes;
                for (int slot = 1; slot <= 6; ++slot) {
                    const QString& code = ks.TjSxDm[size_t(slot)];
                    if (!code.trimmed().isEmpty()
                        && std::binary_search(jh.TjSxDmList.cbegin(), jh.TjSxDmList.cend(), code))
                        codes += QLatin1Char(' ') + code;
                }
                if (!codes.isEmpty())
                    note = QStringLiteral("考生体检结果与该专业有冲突 (第") + codes + QStringLiteral(" 项受限)");
            }
            // Marks the examinee unfit on health, but keeps a major-restriction note if one came
            // first.
            if (!note.isEmpty()) {
                ev.tjHg[i] = 0;
                if (ev.notes[i].isEmpty())
                    ev.notes[i] = note;
            }
        }
    } else if (ev.target == returned) {
        ev.newState = 2;
        ev.unitCode = QStringLiteral("   ");
        ev.lqzy = QStringLiteral("  ");
        const int limit = m_main.LowestReturnPreference;
        for (size_t i = 0; i < n; ++i) {
            const int xh = InternalKsList[i]->ZhiYuanXh;
            if (xh > 0 && xh < limit)
                ev.notes[i] = admin_texts::kReturnLimitNote;
        }
    } else {
        ev.newState = 0;
        ev.unitCode = QStringLiteral("   ");
        ev.lqzy = QStringLiteral(" ?");
    }
}

void TAdminMainDM::writeChange(const Evaluation& ev, int& step)
{
    Database& db = m_main.UnivConn();
    const TJHItem& jh = *m_lists.JhTable.at(size_t(ev.target));
    step = 4;
    // Computes the extra comparison for the listed rows. A plan major with a template uses the
    // template's state and expression; every other target runs with 0 and an empty expression.
    TScoreEvaluator evaluator(db, m_lists.RankScores());
    if (ev.newState == 1 && jh.MB)
        evaluator.CalcFJBJTJ(jh.MB->FJBJZT(), jh.MB->FJBJBDS, RowSelector::listed(kChangeTable));
    else
        evaluator.CalcFJBJTJ(0, QString(), RowSelector::listed(kChangeTable));

    step = 5;
    // The evaluation listed every examinee as fit; only the restricted ones are listed again.
    ChangeRows rows(db, true);
    for (size_t i = 0; i < InternalKsList.size(); ++i) {
        if (!ev.zyHg[i] || !ev.tjHg[i])
            rows.add(InternalKsList[i]->Ksh, ev.zyHg[i], ev.tjHg[i]);
    }
    // One UPDATE writes every row of the change. ?4 to ?8 carry the state, unit code, major,
    // reason code and reason note in that order. DQTDDW takes the unit code only for pre-admission
    // and otherwise falls back to the row's own TDDW. KSLSCZBZ is set so the scores can be read
    // back.
    db.exec(QStringLiteral("UPDATE T_TDD SET KSZT = ?4, DQTDDW = iif(?4 = %1, ?5, TDDW), LQZY = ?6, TDYYDM = ?7, "
                           "BZ = ?8, ZYHG = (SELECT r.ZYHG FROM temp.admin_change_rows r WHERE r.KSH = T_TDD.KSH), "
                           "TJHG = (SELECT r.TJHG FROM temp.admin_change_rows r WHERE r.KSH = T_TDD.KSH), "
                           "KSLSCZBZ = %2 WHERE ")
                .arg(sql(ExamineeState::PreAdmitted), sql(Flag::On))
            + kTrackRowsOfChange,
        { m_main.CurrentPCDM, m_main.CurrentKLDM, m_main.CurrentJHXZ, QString::number(ev.newState), ev.unitCode,
            ev.lqzy, InternalTDYY, InternalTDYYBZ });
}

// Mirrors the committed change in memory. The examinees' previous majors, and then the target, are
// marked for recounting. Requires ev.fjcj and ev.fjDesc to have one entry per examinee.
void TAdminMainDM::applyChange(const Evaluation& ev)
{
    const int n = int(InternalKsList.size());
    std::vector<bool> recount(m_lists.JhTable.size(), false);
    // Flags indexed by KsId, so the removal below can test membership without searching
    // InternalKsList.
    std::vector<char> moving(m_lists.KsTable.size(), 0);
    for (const TKSItem* ks : InternalKsList) {
        moving[size_t(ks->KsId)] = 1;
        if (ks->LqZyId >= 0 && ks->LqZyId < int(recount.size()))
            recount[size_t(ks->LqZyId)] = true;
    }
    // Everyone leaves his old list in one pass per list.
    for (size_t id = 0; id < recount.size(); ++id) {
        if (recount[id])
            std::erase_if(m_lists.JhTable[id]->KsList, [&](const TKSItem* ks) { return moving[size_t(ks->KsId)]; });
    }
    TJHItem& target = *m_lists.JhTable[size_t(ev.target)];
    // For pre-admission, the in-memory unit is the target plan's TDDW index; for other states,
    // each examinee returns to his own Tddw.
    const int unit = ev.newState == 1 ? target.TDDW : -1;
    for (int i = 0; i < n; ++i) {
        TKSItem& ks = *InternalKsList[size_t(i)];
        ks.KsZt = ev.newState;
        ks.DqTddw = ev.newState == 1 ? unit : ks.Tddw;
        ks.LqZyId = ev.target;
        ks.ZyHg = ev.zyHg[size_t(i)];
        ks.TjHg = ev.tjHg[size_t(i)];
        ks.FJBJTJ = ev.fjcj[size_t(i)];
        ks.FjBjRankPermDesc = ev.fjDesc[size_t(i)];
        ks.SetZyXh(m_lists.JhRecCount);
        m_lists.LQGridTableSetTDYY(ks, InternalTDYY, InternalTDYYBZ);
        ks.SetTddwDxCj(m_lists);
        // Examinees are appended unsorted, and the target list is sorted once after the loop.
        target.AddKsNoSorting(&ks);
    }
    target.SortKsByCj();
    recount[size_t(ev.target)] = true;
    refreshAfterChange(recount);
}

// Recounts only the plan items that were marked, then refreshes the totals, the selection and the
// grid in that order.
void TAdminMainDM::refreshAfterChange(const std::vector<bool>& recount)
{
    for (size_t id = 0; id < recount.size(); ++id) {
        if (recount[id])
            m_lists.UpdateJhItem(int(id));
    }
    m_lists.UpdateYLS();
    m_lists.SetSelectedKsList(true);
    m_lists.SetCurrentKsList(false);
    m_lists.SetSelectedListItem();
    m_lists.RefreshKS();
}

// zyId may range from 0 up to JhRecCount + 1 and must also index JhTable. For example, with
// JhRecCount 5 and seven plan entries, 0 to 6 are accepted. The arguments are kept in members so
// that a resumed run after a question sees the same change.
AdminResult TAdminMainDM::ChangeZY(
    const std::vector<TKSItem*>& ksList, int zyId, const QString& tdyy, const QString& tdyybz, const QString& czr)
{
    if (refuseUnchangeable(kChangeZYCaption))
        return AdminResult::Refused;
    if (zyId < 0 || zyId > m_lists.JhRecCount + 1 || zyId >= int(m_lists.JhTable.size()))
        return AdminResult::Refused;
    InternalKsList = ksList;
    sortByKsh(InternalKsList);
    InternalZyId = zyId;
    InternalTDYY = tdyy;
    InternalTDYYBZ = tdyybz;
    InternalCZR = czr;
    // Invalidates any question still pending from an earlier change.
    ++m_changeToken;
    return runChangeZY(true);
}

AdminResult TAdminMainDM::runChangeZY(bool restrictionChecks)
{
    Database& db = m_main.UnivConn();
    {
        // The action that started the change names it in the journal, also when the change
        // resumes after a question.
        QString action = currentChangeSource(db);
        if (action.isEmpty())
            action = kChangeMajorAction;
        const ChangeSource source(db, action);
        // Invalid examinees are asked about first. The resumed run drops the unticked ones and
        // starts again with the same restrictionChecks setting.
        const ExamineeListRequest invalid = invalidRequest();
        if (!invalid.Entries.empty()) {
            return ask(invalid, kChangeZYCaption, [this, invalid, restrictionChecks, action](const auto& checked) {
                const ChangeSource source(m_main.UnivConn(), action);
                dropListed(invalid, *checked);
                return runChangeZY(restrictionChecks);
            });
        }
        // This also covers a selection whose examinees were all dropped by the questions.
        if (InternalKsList.empty())
            return AdminResult::Done;
        Evaluation ev;
        int step = 0;
        try {
            // Held in an optional so it can be ended without a commit before the user is asked.
            std::optional<Transaction> transaction;
            transaction.emplace(db);
            evaluate(ev, step);
            if (restrictionChecks) {
                ExamineeListRequest request;
                request.Caption = admin_texts::kRestrictedCaption;
                request.Message = admin_texts::kRestrictedMessage;
                request.HelpContext = 2200;
                request.ConfirmButton = admin_texts::kRestrictedButton;
                request.CheckBoxes = true;
                for (size_t i = 0; i < InternalKsList.size(); ++i) {
                    if (!ev.notes[i].isEmpty())
                        request.Entries.push_back({ InternalKsList[i], ev.notes[i] });
                }
                if (!request.Entries.empty()) {
                    // The marks are undone before the user is asked; the change restarts.
                    transaction.reset();
                    // The resumed run passes false so that the restrictions already answered are
                    // not asked again.
                    return ask(request, kChangeZYCaption, [this, request, action](const auto& checked) {
                        const ChangeSource source(m_main.UnivConn(), action);
                        dropListed(request, *checked);
                        return runChangeZY(false);
                    });
                }
            }
            writeChange(ev, step);
            // What the extra comparison stored, for the lists in memory.
            ev.fjcj.assign(InternalKsList.size(), kMissingScore);
            ev.fjDesc.assign(InternalKsList.size(), QString());
            const bool rank = m_lists.RankScores();
            Statement st(db,
                (rank ? QStringLiteral("SELECT KSH, ZYYTFJCJ, ZYYTFJDJLX, ZYYTFJDJ FROM T_TDD WHERE KSLSCZBZ = ")
                      : QStringLiteral("SELECT KSH, ZYYTFJCJ FROM T_TDD WHERE KSLSCZBZ = "))
                    + sql(Flag::On));
            // Maps each examinee number to its position in InternalKsList, so each returned row
            // fills the matching slot.
            std::unordered_map<QString, size_t> at;
            for (size_t i = 0; i < InternalKsList.size(); ++i)
                at.emplace(InternalKsList[i]->Ksh, i);
            while (st.step()) {
                const auto it = at.find(st.text(0));
                if (it == at.end())
                    continue;
                const QString text = st.text(1);
                bool ok = false;
                // A NULL score leaves `ok` false, so it becomes kMissingScore, as does text that
                // is not a number.
                const double v = st.isNull(1) ? 0 : text.toDouble(&ok);
                ev.fjcj[it->second] = ok ? v : kMissingScore;
                // With ranked scores and a rank type present, the description comes from
                // GetRankPermDesc; otherwise it is the stored score text.
                if (rank && !st.text(2).isEmpty())
                    ev.fjDesc[it->second] = m_main.GetRankPermDesc(st.text(2), st.text(3));
                else
                    ev.fjDesc[it->second] = text;
            }
            // Releases the statement before the transaction is committed.
            st = Statement();
            transaction->commit();
        } catch (const std::exception& e) {
            // The step number shows which stage failed: 0 is clearing the marks, 1 listing, 2 and
            // 3 the conditions, 4 the comparison, and 5 the write.
            message(kChangeZYCaption, QStringLiteral("修改预录专业第 %1 步出错:\r\n%2").arg(step).arg(errorText(e)),
                MessageIcon::Warning);
            return AdminResult::Failed;
        }
        // Runs only after the commit, so the memory lists never show a change the database rolled
        // back.
        applyChange(ev);
        return AdminResult::Done;
    }
}

// Unlike ChangeZY, this takes no target and does no range check; every examinee of the selection
// gets the same method code.
AdminResult TAdminMainDM::ChangeLQFS(const std::vector<TKSItem*>& ksList, const QString& lqfs)
{
    if (refuseUnchangeable(kChangeLQFSCaption))
        return AdminResult::Refused;
    InternalKsList = ksList;
    sortByKsh(InternalKsList);
    InternalLQFS = lqfs;
    ++m_changeToken;
    return runChangeLQFS();
}

// Has no restriction questions: only locked or out-of-state examinees are asked about, and then
// the method is written by joining the listed rows.
AdminResult TAdminMainDM::runChangeLQFS()
{
    const ExamineeListRequest invalid = invalidRequest();
    if (!invalid.Entries.empty()) {
        return ask(invalid, kChangeLQFSCaption, [this, invalid](const auto& checked) {
            dropListed(invalid, *checked);
            return runChangeLQFS();
        });
    }
    if (InternalKsList.empty())
        return AdminResult::Done;
    const QString lqfs = InternalLQFS;
    Database& db = m_main.UnivConn();
    try {
        const ChangeSource source(db, QStringLiteral("修改录取方式"));
        Transaction transaction(db);
        ChangeRows rows(db);
        for (const TKSItem* ks : InternalKsList)
            rows.add(ks->Ksh);
        db.exec(QStringLiteral("UPDATE T_TDD SET LQFS = ?4 WHERE ") + kTrackRowsOfChange,
            { m_main.CurrentPCDM, m_main.CurrentKLDM, m_main.CurrentJHXZ, lqfs });
        transaction.commit();
    } catch (const std::exception& e) {
        message(kChangeLQFSCaption, QStringLiteral("修改录取方式出错:\r\n") + errorText(e), MessageIcon::Warning);
        return AdminResult::Failed;
    }
    // Updates the grid's LQFS cell for each examinee, but only if the grid has that field.
    const int field = m_lists.LQGridQuery.fieldIndex(QStringLiteral("LQFS"));
    if (field >= 0) {
        for (const TKSItem* ks : InternalKsList)
            m_lists.LQGridQuery.setText(field, ks->KsId, lqfs);
    }
    const int sortCol = m_lists.SortColIndex;
    // Sorts again only when the grid is currently sorted by the LQFS column, since only then can
    // the change move rows.
    if (sortCol >= 0 && sortCol < m_lists.ColumnCount()
        && m_lists.KVColumn[size_t(sortCol)].Name.compare(QLatin1String("LQFS"), Qt::CaseInsensitive) == 0) {
        m_lists.SetSelectedKsList(true);
        m_lists.SortKS(sortCol);
        m_lists.SetSelectedListItem();
    }
    m_lists.RefreshKS();
    return AdminResult::Done;
}

// Unlike moves, this is allowed whatever the track state, as long as the list is open, no upload
// is running and the track is editable. It works on a local copy, so InternalKsList is left
// untouched.
AdminResult TAdminMainDM::LockKSZT(const std::vector<TKSItem*>& ksList, bool toLock)
{
    if (!m_lists.IsOpen())
        return AdminResult::Refused;
    if (processFlags().UploadingTrack || !m_main.TrackEditable) {
        message(kLockCaption, admin_texts::kNotEditableText, MessageIcon::Warning);
        return AdminResult::Refused;
    }
    std::vector<TKSItem*> list = ksList;
    sortByKsh(list);
    Database& db = m_main.UnivConn();
    const QString flag = toLock ? QStringLiteral("1") : QStringLiteral("0");
    try {
        const ChangeSource source(db, toLock ? QStringLiteral("锁定考生状态") : QStringLiteral("解除对考生状态的锁定"));
        Transaction transaction(db);
        ChangeRows rows(db);
        for (const TKSItem* ks : list)
            rows.add(ks->Ksh);
        db.exec(QStringLiteral("UPDATE T_TDD SET SDBZ = ?4 WHERE ") + kTrackRowsOfChange,
            { m_main.CurrentPCDM, m_main.CurrentKLDM, m_main.CurrentJHXZ, flag });
        transaction.commit();
    } catch (const std::exception& e) {
        message(kLockCaption, QStringLiteral("锁定/解锁考生状态出错:\r\n") + errorText(e), MessageIcon::Warning);
        return AdminResult::Failed;
    }
    const int field = m_lists.LQGridQuery.fieldIndex(QStringLiteral("SDBZ"));
    for (TKSItem* ks : list) {
        ks->SdBz = toLock;
        if (field >= 0)
            m_lists.LQGridQuery.setText(field, ks->KsId, flag);
    }
    m_lists.RefreshKS();
    ++m_changeToken; // a change waiting in the list is dropped with it
    if (m_list)
        m_list->Clear();
    return AdminResult::Done;
}

// Locks or unlocks the grid's current selection.
AdminResult TAdminMainDM::LockKSZT(bool toLock)
{
    m_lists.SetSelectedKsList(true);
    return LockKSZT(m_lists.SelectedKsList, toLock);
}

// Asks for the target major, then reads the selection again after the dialog. Only the return
// entry asks for a reason; other targets get the blank two-space reason code. InternalCZR is
// passed on as it stands.
AdminResult TAdminMainDM::SelectNewZY()
{
    if (refuseUnchangeable(kChangeZYCaption))
        return AdminResult::Refused;
    m_lists.SetSelectedKsList(true);
    if (m_lists.SelectedKsList.empty() || !m_dialogs)
        return AdminResult::Cancelled;
    const std::optional<int> zyId = m_dialogs->SelectZY(m_lists.SelectedKsList);
    if (!zyId)
        return AdminResult::Cancelled;
    m_lists.SetSelectedKsList(true);
    if (*zyId == m_lists.JhRecCount) {
        // A return needs its reason: cancelling the reason cancels the return.
        const std::optional<ReturnReasonChoice> reason = m_dialogs->SelectTDYY(m_lists.SelectedKsList);
        if (!reason)
            return AdminResult::Cancelled;
        return ChangeZY(m_lists.SelectedKsList, *zyId, reason->TDYYDM, reason->TDYYBZ, InternalCZR);
    }
    return ChangeZY(m_lists.SelectedKsList, *zyId, QStringLiteral("  "), QString(), InternalCZR);
}

// Asks for a new return reason and returns the selection again under it. The ChangeSource lasts
// through ChangeZY, so runChangeZY's currentChangeSource finds this action instead of the default.
AdminResult TAdminMainDM::ChangeTDYY()
{
    if (refuseUnchangeable(kChangeZYCaption))
        return AdminResult::Refused;
    m_lists.SetSelectedKsList(true);
    if (m_lists.SelectedKsList.empty() || !m_dialogs)
        return AdminResult::Cancelled;
    const std::optional<ReturnReasonChoice> reason = m_dialogs->SelectTDYY(m_lists.SelectedKsList);
    if (!reason)
        return AdminResult::Cancelled;
    m_lists.SetSelectedKsList(true);
    const ChangeSource source(m_main.UnivConn(), QStringLiteral("修改退档原因"));
    return ChangeZY(m_lists.SelectedKsList, m_lists.JhRecCount, reason->TDYYDM, reason->TDYYBZ, InternalCZR);
}

AdminResult TAdminMainDM::ChangeLQFSAction()
{
    if (refuseUnchangeable(kChangeLQFSCaption))
        return AdminResult::Refused;
    m_lists.SetSelectedKsList(true);
    // Also cancels when the admission-method code table has no entries to choose from.
    if (m_lists.SelectedKsList.empty() || !m_dialogs || m_main.Codes().DMTables[kAdmissionMethodTable].empty())
        return AdminResult::Cancelled;
    const std::optional<QString> code = m_dialogs->SelectLQFS(m_lists.SelectedKsList);
    if (!code)
        return AdminResult::Cancelled;
    m_lists.SetSelectedKsList(true);
    return ChangeLQFS(m_lists.SelectedKsList, *code);
}

// The drop target index is checked by ChangeZY. A reason is asked for only when the target is the
// return entry, and without a dialog provider that case is cancelled.
AdminResult TAdminMainDM::DropOnMajor(int zyId)
{
    if (refuseUnchangeable(kChangeZYCaption))
        return AdminResult::Refused;
    m_lists.SetSelectedKsList(true);
    if (m_lists.SelectedKsList.empty())
        return AdminResult::Cancelled;
    if (zyId == m_lists.JhRecCount) {
        const std::optional<ReturnReasonChoice> reason
            = m_dialogs ? m_dialogs->SelectTDYY(m_lists.SelectedKsList) : std::nullopt;
        if (!reason)
            return AdminResult::Cancelled;
        m_lists.SetSelectedKsList(true);
        return ChangeZY(m_lists.SelectedKsList, zyId, reason->TDYYDM, reason->TDYYBZ, InternalCZR);
    }
    return ChangeZY(m_lists.SelectedKsList, zyId, QStringLiteral("  "), QString(), InternalCZR);
}

// Only the track-state part of changeability is tested here; the entry points called below check
// the remaining conditions and warn.
void TAdminMainDM::GridDblClick(const QString& fieldName, const std::function<void()>& showExaminee)
{
    const bool changeable = m_main.TrackState != stateNumber(TrackState::NotStarted)
        && m_main.TrackState != stateNumber(TrackState::Finished);
    if (changeable && fieldName.compare(QLatin1String("LQZY"), Qt::CaseInsensitive) == 0)
        SelectNewZY();
    else if (changeable && fieldName.compare(QLatin1String("TDYYDM"), Qt::CaseInsensitive) == 0)
        ChangeTDYY();
    else if (showExaminee)
        showExaminee();
}

// Returns true when no side window is open; otherwise the user is warned and the close is refused.
bool TAdminMainDM::MainFormCloseQuery(const std::vector<bool>& sideWindowsOpen)
{
    if (std::find(sideWindowsOpen.begin(), sideWindowsOpen.end(), true) == sideWindowsOpen.end())
        return true;
    message(
        QStringLiteral("退出"), QStringLiteral("除主窗口外还有其他窗口尚未关闭，请先将其关闭。"), MessageIcon::Warning);
    return false;
}

// An empty result means the code is acceptable. A blank code, a code longer than 16 characters, or
// a code equal to an existing one ignoring case is rejected.
QString NewMBNameError(const QString& code, const QStringList& existing)
{
    if (code.trimmed().isEmpty())
        return QStringLiteral("模板号不能为空。");
    if (code.size() > 16)
        return QStringLiteral("模板号不能超过16个字符。");
    if (existing.contains(code, Qt::CaseInsensitive))
        return QStringLiteral("模板号不能与已有模板重复。");
    return QString();
}

// A unit key is 1 batch character, 1 category character, 1 plan-nature character and a 3-character
// unit code. For example, "12301X" splits into "1", "2", "3" and "01X". Any other length returns
// false and leaves the outputs unchanged.
bool SplitTDDWKey(const QString& key, QString& pcdm, QString& kldm, QString& jhxz, QString& tddw)
{
    if (key.size() != 6)
        return false;
    pcdm = key.mid(0, 1);
    kldm = key.mid(1, 1);
    jhxz = key.mid(2, 1);
    tddw = key.mid(3, 3);
    return true;
}

// Loads the options from the first T_YXZT row of the shared database, which keep their defaults
// when there is no row. It also loads the batch list and the unit keys. The members are assigned
// only after every read has succeeded, so a failure keeps the previous values. The error names the
// step reached.
void TAdminMainDM::ReadDMKAppendix()
{
    int step = 0;
    try {
        AdminOptions options;
        m_main.WithUnivShare([&](Database& share) {
            Statement st(share,
                QStringLiteral("SELECT ZDHTXZ, HTXZTXLX, CJTDYY, ZYTJTDYY, TJJLTDYY, QTTDYY, TXTDYYBZ FROM T_YXZT "
                               "ORDER BY rowid LIMIT 1"));
            if (st.step()) {
                options.ZDHTXZ = is(st.text(0), Flag::On);
                options.HTXZTXLX = st.text(1);
                options.CJTDYY = st.text(2);
                options.ZYTJTDYY = st.text(3);
                options.TJJLTDYY = st.text(4);
                options.QTTDYY = st.text(5);
                options.TXTDYYBZ = is(st.text(6), Flag::On);
            }
        });
        step = 1;
        Database& db = m_main.UnivConn();
        // The leading empty entry stands for all batches; DownloadMenuCaptions skips it by
        // starting at index 1.
        QStringList batches { QString() };
        {
            Statement st(db, QStringLiteral("SELECT DISTINCT PCDM FROM T_JHK ORDER BY PCDM"));
            while (st.step())
                batches << st.text(0);
        }
        step = 2;
        QStringList keys, names, trimmed;
        {
            Statement st(db, QStringLiteral("SELECT PCDM, KLDM, JHXZ, TDDWDM, TDDWMC FROM T_TDDW ORDER BY rowid"));
            while (st.step()) {
                // Keys keep the unit code as stored; the trimmed list holds the same keys with the
                // unit code's blanks removed.
                const QString head = st.text(0) + st.text(1) + st.text(2);
                keys << head + st.text(3);
                names << st.text(4);
                trimmed << head + st.text(3).trimmed();
            }
        }
        Options = options;
        PCTable = batches;
        TDDWDMList = keys;
        TDDWMCList = names;
        TrimTDDWDMList = trimmed;
    } catch (const std::exception& e) {
        throw DatabaseError(QStringLiteral("(ReadDMKAppendix.%1) %2").arg(step).arg(errorText(e)));
    }
}

// The first item stands for all batches and "-" is a separator; then each batch code follows with
// its name.
QStringList TAdminMainDM::DownloadMenuCaptions() const
{
    QStringList items { QStringLiteral("所有批次"), QStringLiteral("-") };
    for (qsizetype i = 1; i < PCTable.size(); ++i)
        items << PCTable[i] + QLatin1Char(' ') + m_main.GetDMMC(kBatchTable, PCTable[i]);
    return items;
}

// Returns the batch, category and plan-nature names and "code name" for the unit. The result is
// empty when the key is not in TDDWDMList or does not split.
QStringList TAdminMainDM::TDDWKeyTexts(const QString& key) const
{
    const qsizetype at = TDDWDMList.indexOf(key);
    QString pcdm, kldm, jhxz, tddw;
    if (at < 0 || !SplitTDDWKey(key, pcdm, kldm, jhxz, tddw))
        return {};
    return { m_main.GetDMMC(kBatchTable, pcdm), m_main.GetDMMC(kCategoryTable, kldm),
        m_main.GetDMMC(kPlanNatureTable, jhxz), tddw + QLatin1Char(' ') + TDDWMCList.value(at) };
}

// Bumping the generation makes ask cancel any answer to a question asked before the examinee files
// were reloaded.
void TAdminMainDM::OpenTDDAppendix()
{
    ++TrackGeneration;
    InternalKsList.clear();
}

// Also clears the question window, so nothing from the closed track can be answered.
void TAdminMainDM::CloseTDDAppendix()
{
    ++TrackGeneration;
    if (m_list)
        m_list->Clear();
    InternalKsList.clear();
}

// The hooks capture this object, so it must outlive the hooks of m_main or they must be replaced
// first.
void TAdminMainDM::InstallHooks()
{
    m_main.Hooks.ReadDMKAppendix = [this] { ReadDMKAppendix(); };
    m_main.Hooks.OpenTDDAppendix = [this] { OpenTDDAppendix(); };
    m_main.Hooks.CloseTDDAppendix = [this] { CloseTDDAppendix(); };
    m_main.Hooks.SelectNewZY = [this] { SelectNewZY(); };
    m_main.Hooks.ChangeTDYY = [this] { ChangeTDYY(); };
}

} // namespace zelmar
