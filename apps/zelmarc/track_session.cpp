#include "track_session.h"

#include "rules/session_opening.h"

#include <algorithm>
#include <cstdio>

namespace zelmarc {

QString TrackSession::openSession(const UserContext& context)
{
    dm = std::make_unique<zelmar::TMainDM>(context.paths, &view);
    templates = std::make_unique<zelmar::TMBDataModule>(*dm);
    if (!zelmar::OpenAdmissionSession(*dm, *templates))
        return QStringLiteral("the session could not be opened (code tables or condition catalogue)");
    return QString();
}

QString TrackSession::open(const UserContext& context, const QString& track, zelmar::TrackLists::LayoutChoice layout)
{
    const QStringList codes = track.split(QLatin1Char('/'));
    if (codes.size() != 3 || std::any_of(codes.begin(), codes.end(), [](const QString& c) { return c.size() != 1; }))
        return QStringLiteral("--track wants three one-character codes PCDM/KLDM/JHXZ");
    const QString sessionError = openSession(context);
    if (!sessionError.isEmpty())
        return sessionError;
    const QVariant found = dm->UnivConn().scalar(
        QStringLiteral("SELECT count(*) FROM T_KLJHXZZT WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"),
        { codes[0], codes[1], codes[2] });
    if (found.toInt() == 0)
        return QStringLiteral("no track %1").arg(track);
    dm->CurrentPCDM = codes[0];
    dm->CurrentKLDM = codes[1];
    dm->CurrentJHXZ = codes[2];
    lists = std::make_unique<zelmar::TrackLists>(*dm, templates.get());
    lists->setLayoutChoice(layout);
    if (!lists->OpenTDD())
        return QStringLiteral("the track could not be opened");
    return QString();
}

void ConsoleExamineeList::Show(const zelmar::ExamineeListRequest& request, Answer answer)
{
    QString text = request.Caption + QStringLiteral(": ") + request.Message + QLatin1Char('\n');
    for (const zelmar::ExamineeNote& e : request.Entries)
        text += QStringLiteral("  ") + e.Ks->Ksh + QLatin1Char('\t') + e.Ks->Xm + QLatin1Char('\t') + e.Note
            + QLatin1Char('\n');
    if (m_tellAnswer)
        text += m_yes ? QStringLiteral("--yes: %1\n").arg(request.ConfirmButton)
                      : QStringLiteral("refused (answer with --yes to %1)\n").arg(request.ConfirmButton);
    std::fputs(text.toUtf8().constData(), stderr);
    if (m_yes)
        answer(std::vector<bool>(request.Entries.size(), true));
    else
        answer(std::nullopt);
}

} // namespace zelmarc
