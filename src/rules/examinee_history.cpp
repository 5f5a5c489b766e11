/*
 * Builds the history section of an examinee's detail page. It first adds a table of the journal
 * entries filtered by track and examinee number. If the reasons table exists and the examinee was
 * explained by a run, it then adds the list of reasons from the automatic assignment. Every value
 * is escaped, and the whole is wrapped in a history div only when some part has content.
 */
#include "rules/examinee_history.h"

#include "rules/assignment_reasons.h"
#include "store/change_journal.h"

namespace zelmar {

namespace {

// Escapes the text, so markup in journal values shows as text.
QString cell(const QString& text)
{
    return QStringLiteral("<td>") + text.toHtmlEscaped() + QStringLiteral("</td>");
}

QString journalTable(const std::vector<JournalEntry>& entries)
{
    QString html = QStringLiteral("<h3>变更记录</h3>\n<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\n"
                                  "<tr><th>时间</th><th>用户</th><th>操作</th><th>变更</th></tr>\n");
    for (const JournalEntry& e : entries)
        html += QStringLiteral("<tr>") + cell(e.time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))) + cell(e.user)
            + cell(e.source) + cell(e.changeText(JournalStates::Names)) + QStringLiteral("</tr>\n");
    return html + QStringLiteral("</table>\n");
}

QString explanationList(const ExamineeExplanation& x)
{
    QString html = QStringLiteral("<h3>自动分配专业</h3>\n<ul>\n");
    // The first line repeats the examinee's own state, which the page already shows.
    const QStringList lines = x.lines();
    // Starts at 1. An explanation of a single line gives an empty list.
    for (qsizetype i = 1; i < lines.size(); ++i)
        html += QStringLiteral("<li>") + lines[i].toHtmlEscaped() + QStringLiteral("</li>\n");
    return html + QStringLiteral("</ul>\n");
}

} // namespace

QString examineeHistoryHtml(Database& univ, TMBDataModule* templates, const QString& pcdm, const QString& kldm,
    const QString& jhxz, const QString& ksh, const TrackLists* lists)
{
    JournalFilter filter;
    filter.pcdm = pcdm;
    filter.kldm = kldm;
    filter.jhxz = jhxz;
    filter.ksh = ksh;
    const std::vector<JournalEntry> entries = readJournal(univ, filter);
    QString html;
    if (!entries.empty())
        html += journalTable(entries);
    // Without the reasons table no explanation is asked for.
    if (univ.hasTable(kAssignmentReasonsTable)) {
        const ExamineeExplanation x = ExplainExaminee(univ, templates, pcdm, kldm, jhxz, ksh, lists);
        // Only an explanation that was found and carries a run time is shown.
        if (x.Found && x.RunAt)
            html += explanationList(x);
    }
    // Empty stays empty, with no rule or wrapper, so the caller can leave the section out.
    if (html.isEmpty())
        return html;
    return QStringLiteral("<hr/>\n<div class=\"history\">\n") + html + QStringLiteral("</div>\n");
}

} // namespace zelmar
