/*
 * Opens a track without windows and answers the manual actions' questions on the console.
 * readCommandWords resolves the user before it reads the positional words. open checks the three
 * codes, opens the admission session, looks the track up in T_KLJHXZZT, and only then makes it
 * current on the data module and opens its lists. ConsoleExamineeList prints each request and
 * answers it from its --yes and --check settings. chooseList drives the lists' unit menu and then
 * their major menu, because a major code is looked up inside the chosen unit.
 */
#include "track_session.h"

#include "common/change_context.h"
#include "common/column_types.h"
#include "rules/session_opening.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

namespace zelmarc {

QString readCommandWords(Args& args, UserContext* context, QStringList* words)
{
    // Resolving the user takes the global options first, so the words read after it are only what
    // the command left.
    const QString userError = context->resolve(args);
    if (!userError.isEmpty())
        return userError;
    // Checked after resolve, because resolve reads options of its own.
    if (!args.missingValueError().isEmpty())
        return args.missingValueError();
    QString positionalError;
    *words = args.positional(&positionalError);
    return positionalError;
}

QString TrackSession::openSession(const UserContext& context)
{
    dm = std::make_unique<zelmar::TMainDM>(context.paths, &view);
    // The connection is given the user before the templates or the session opening use it.
    zelmar::setChangeUser(dm->UnivConn(), context.user);
    templates = std::make_unique<zelmar::TMBDataModule>(*dm);
    if (!zelmar::OpenAdmissionSession(*dm, *templates))
        return QStringLiteral("the session could not be opened (code tables or condition catalogue)");
    return QString();
}

QString TrackSession::open(const UserContext& context, const QString& track, zelmar::TrackLists::LayoutChoice layout)
{
    // "1/5/1" gives three one-character codes; "1/5" or "1/55/1" fail here, before any database is
    // opened.
    const QStringList codes = track.split(QLatin1Char('/'));
    if (codes.size() != 3 || std::any_of(codes.begin(), codes.end(), [](const QString& c) { return c.size() != 1; }))
        return QStringLiteral("--track wants three one-character codes PCDM/KLDM/JHXZ");
    const QString sessionError = openSession(context);
    if (!sessionError.isEmpty())
        return sessionError;
    const QVariant found = dm->UnivConn().scalar(
        QStringLiteral("SELECT count(*) FROM T_KLJHXZZT WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"),
        { codes[0], codes[1], codes[2] });
    // A track that is not found never becomes current, and no lists are built for it.
    if (found.toInt() == 0)
        return QStringLiteral("no track %1").arg(track);
    dm->CurrentPCDM = codes[0];
    dm->CurrentKLDM = codes[1];
    dm->CurrentJHXZ = codes[2];
    lists = std::make_unique<zelmar::TrackLists>(*dm, templates.get());
    // The layout is set before OpenTDD so that the opening uses it.
    lists->setLayoutChoice(layout);
    if (!lists->OpenTDD())
        return QStringLiteral("the track could not be opened");
    return QString();
}

void ConsoleExamineeList::setChecked(const QStringList& kshs)
{
    // Even an empty list engages the option: Show then answers yes with no entry checked, which is
    // not the same as refusing.
    m_checked = kshs;
}

void ConsoleExamineeList::Show(const zelmar::ExamineeListRequest& request, Answer answer)
{
    // Each entry prints as two blanks, then Ksh, Xm and Note separated by tabs.
    QString text = request.Caption + QStringLiteral(": ") + request.Message + QLatin1Char('\n');
    for (const zelmar::ExamineeNote& e : request.Entries)
        text += QStringLiteral("  ") + e.Ks->Ksh + QLatin1Char('\t') + e.Ks->Xm + QLatin1Char('\t') + e.Note
            + QLatin1Char('\n');
    // With --yes alone every entry starts checked; with neither option all start unchecked, but
    // the answer is then refused anyway.
    std::vector<bool> checked(request.Entries.size(), m_yes);
    QStringList checkedKsh;
    // --check replaces --yes entry by entry: for entries A, B and C and --check b, only B is
    // checked and checkedKsh is [B].
    if (m_checked) {
        for (size_t i = 0; i < request.Entries.size(); ++i) {
            // A list without check boxes has none to check: confirming it changes the others.
            checked[i] = request.CheckBoxes && m_checked->contains(request.Entries[i].Ks->Ksh, Qt::CaseInsensitive);
            if (checked[i])
                checkedKsh << request.Entries[i].Ks->Ksh;
        }
    }
    // For example, "(1 checked: B)" after the confirm button's text, or "(0 checked)" when no
    // number matched.
    if (m_tellAnswer) {
        if (m_checked)
            text += QStringLiteral("--check: %1 (%2 checked%3)\n")
                        .arg(request.ConfirmButton)
                        .arg(checkedKsh.size())
                        .arg(checkedKsh.isEmpty() ? QString()
                                                  : QStringLiteral(": ") + checkedKsh.join(QLatin1Char(' ')));
        else
            text += m_yes
                ? QStringLiteral("--yes: %1\n").arg(request.ConfirmButton)
                : QStringLiteral("refused (answer with --yes or --check KSH,... to %1)\n").arg(request.ConfirmButton);
    }
    // The whole text is written in one piece before answer runs, so the question comes before
    // anything the answer triggers.
    std::fputs(text.toUtf8().constData(), stderr);
    if (m_yes || m_checked)
        answer(checked);
    else
        answer(std::nullopt);
}

QString parseCheckOption(const QString& value, const QStringList& known, QStringList* kshs)
{
    // Compiled once. "a, b,,c " splits into a, b and c; SkipEmptyParts drops the empty pieces at
    // the ends. Duplicates are kept.
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    *kshs = value.split(separators, Qt::SkipEmptyParts);
    if (kshs->isEmpty())
        return QStringLiteral("--check wants examinee numbers KSH,...");
    // Collects every unknown number, so the error names all of them, not only the first.
    QStringList unknown;
    for (const QString& ksh : *kshs)
        if (!known.contains(ksh, Qt::CaseInsensitive))
            unknown << ksh;
    if (!unknown.isEmpty())
        return QStringLiteral("--check names examinees that are not among the command's: %1")
            .arg(unknown.join(QLatin1Char(' ')));
    return QString();
}

QString chooseList(zelmar::TrackLists& lists, const std::optional<QString>& unit, const std::optional<QString>& major)
{
    // -1 stands for no unit chosen, which a major code then rejects.
    int unitIndex = -1;
    if (unit) {
        unitIndex = lists.GetCurrentTDDWId(zelmar::padCode(*unit, 3));
        if (unitIndex < 0)
            return QStringLiteral("no delivery unit \"%1\" in the track").arg(*unit);
        lists.UnitMenuChosen(unitIndex);
    }
    // Ids below JhRecCount are the unit's majors; with JhRecCount 12, "returned" is 12 and
    // "undecided" is 13.
    if (major) {
        int id = -1;
        if (*major == QLatin1String("returned"))
            id = lists.JhRecCount;
        else if (*major == QLatin1String("undecided"))
            id = lists.JhRecCount + 1;
        else if (unitIndex >= 0)
            id = lists.GetZyId(unitIndex, zelmar::padCode(*major, 2));
        else
            return QStringLiteral("--major CODE needs --unit");
        // A negative id means the code was not found; the id just past "returned" is accepted only
        // when it was asked for as "undecided".
        if (id < 0 || id > lists.JhRecCount + 1 || (id == lists.JhRecCount + 1 && *major != QLatin1String("undecided")))
            return QStringLiteral("no major \"%1\" in the unit").arg(*major);
        lists.MajorMenuChosen(id);
    }
    return QString();
}

} // namespace zelmarc
