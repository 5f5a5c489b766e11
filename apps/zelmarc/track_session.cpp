#include "track_session.h"

#include <algorithm>

namespace zelmarc {

QString TrackSession::open(const UserContext& context, const QString& track, zelmar::TrackLists::LayoutChoice layout)
{
    const QStringList codes = track.split(QLatin1Char('/'));
    if (codes.size() != 3 || std::any_of(codes.begin(), codes.end(), [](const QString& c) { return c.size() != 1; }))
        return QStringLiteral("--track wants three one-character codes PCDM/KLDM/JHXZ");
    dm = std::make_unique<zelmar::TMainDM>(context.paths, &view);
    if (dm->ReadDMTable())
        return QStringLiteral("the code tables could not be read");
    const QVariant found = dm->UnivConn().scalar(
        QStringLiteral("SELECT count(*) FROM T_KLJHXZZT WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"),
        { codes[0], codes[1], codes[2] });
    if (found.toInt() == 0)
        return QStringLiteral("no track %1").arg(track);
    dm->CurrentPCDM = codes[0];
    dm->CurrentKLDM = codes[1];
    dm->CurrentJHXZ = codes[2];
    templates = std::make_unique<zelmar::TMBDataModule>(*dm);
    lists = std::make_unique<zelmar::TrackLists>(*dm, templates.get());
    lists->setLayoutChoice(layout);
    if (!lists->OpenTDD())
        return QStringLiteral("the track could not be opened");
    return QString();
}

} // namespace zelmarc
