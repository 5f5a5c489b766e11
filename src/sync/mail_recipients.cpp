/*
 * Turns recipient texts into delivery targets and dialog entries, and names the senders of
 * received mails, all from one fixed table of three office groups. Recipient text is normalised to
 * ASCII punctuation, split at commas outside parentheses, stripped of descriptions and lower-cased
 * in the prefix; the result is matched against the group prefixes to yield the group code and the
 * three track codes a delivery needs. For the recipient dialog, track lists read from the database
 * become described entries, and their texts join back into a field text that the same parsing
 * reads again.
 */
#include "sync/mail_recipients.h"

#include "common/codes.h"
#include "common/database.h"

#include <algorithm>

namespace zelmar {

const std::vector<OfficeGroup>& officeGroups()
{
    // Built once on the first call; the returned reference stays valid for the whole program.
    static const std::vector<OfficeGroup> groups {
        { QStringLiteral("ZBTD"), QStringLiteral("投档组"), QStringLiteral(":zbtd") },
        { QStringLiteral("ZBLJ"), QStringLiteral("审核组"), QStringLiteral(":zblj") },
        { QStringLiteral("ZBJH"), QStringLiteral("计划组"), QStringLiteral(":zbjh") },
    };
    return groups;
}

QString MailSenderCode(const QString& userCode)
{
    for (const OfficeGroup& g : officeGroups())
        if (userCode == g.code)
            return g.prefix;
    // Example: "ABC" gives ":zb_ABC", and so does lower-case "zbtd" become ":zb_zbtd".
    return QStringLiteral(":zb_") + userCode;
}

QString GroupFilterText(int group)
{
    // A group outside 0..2 throws std::out_of_range from at().
    const OfficeGroup& g = officeGroups().at(size_t(group));
    return QStringLiteral("招办") + g.name + QLatin1Char('(') + g.prefix + QLatin1Char(')');
}

namespace {

// Full-width commas and parentheses, as a Chinese input method types them, read as ASCII.
QString asciiPunctuation(QString text)
{
    text.replace(QChar(0xFF0C), QLatin1Char(','));
    text.replace(QChar(0xFF08), QLatin1Char('('));
    text.replace(QChar(0xFF09), QLatin1Char(')'));
    return text;
}

// Pieces between the commas that stand outside parentheses. A "(" opens only when a ")"
// follows somewhere after it, so an unclosed one cannot swallow the recipients behind it.
QStringList splitOutsideParentheses(const QString& text)
{
    // closedLater[i] holds when a ")" stands at i or later; the extra last slot stays false.
    // Example: in "a(b,c" no ")" follows, so the comma splits into "a(b" and "c".
    std::vector<bool> closedLater(size_t(text.size()) + 1, false);
    for (qsizetype i = text.size() - 1; i >= 0; --i)
        closedLater[size_t(i)] = closedLater[size_t(i) + 1] || text.at(i) == QLatin1Char(')');
    QStringList pieces;
    QString piece;
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Looks from i + 1, so the closing ")" must come after the "(" itself.
        if (c == QLatin1Char('(') && closedLater[size_t(i) + 1])
            ++depth;
        else if (c == QLatin1Char(')') && depth > 0)
            --depth;
        if (c == QLatin1Char(',') && depth == 0) {
            pieces << piece;
            piece.clear();
        } else {
            piece += c;
        }
    }
    // The last piece is added even when empty; ParseRecipients drops it.
    pieces << piece;
    return pieces;
}

} // namespace

QStringList ParseRecipients(const QString& recipientText)
{
    QStringList out;
    for (QString piece : splitOutsideParentheses(asciiPunctuation(recipientText))) {
        piece = piece.trimmed();
        if (piece.isEmpty())
            continue;
        if (piece.startsWith(QLatin1Char(':'))) {
            const qsizetype open = piece.indexOf(QLatin1Char('('));
            if (open >= 0)
                piece = piece.left(open).trimmed();
            // The prefix is five characters, so ":ZBTD1.5.1" becomes ":zbtd1.5.1" while the track
            // codes keep their case.
            piece = piece.left(5).toLower() + piece.mid(5);
        }
        out << piece;
    }
    return out;
}

std::vector<MailTarget> MailTargets(const QString& recipientText)
{
    std::vector<MailTarget> targets;
    for (const QString& recipient : ParseRecipients(recipientText)) {
        MailTarget t;
        t.recipient = recipient;
        for (const OfficeGroup& g : officeGroups()) {
            // Case-sensitive, which works because ParseRecipients has already lower-cased the
            // prefix.
            if (!recipient.startsWith(g.prefix))
                continue;
            // ":zbtd1.5.1" gives "1", "5" and "1"; any other count of codes leaves the target
            // unsendable.
            const QStringList codes = recipient.mid(g.prefix.size()).split(QLatin1Char('.'));
            if (codes.size() == 3 && isTrackCode(codes[0]) && isTrackCode(codes[1]) && isTrackCode(codes[2])) {
                t.groupCode = g.code;
                t.pcdm = codes[0];
                t.kldm = codes[1];
                t.jhxz = codes[2];
            }
            // The first matching prefix decides, whether or not its codes were valid.
            break;
        }
        // Unsendable targets stay in the list, in order, so sendDone's statuses line up with the
        // names.
        targets.push_back(t);
    }
    return targets;
}

QString RecipientEntry::text() const
{
    return description.isEmpty() ? recipient : recipient + QLatin1Char('(') + description + QLatin1Char(')');
}

QStringList MailTrackList(Database& univ)
{
    QStringList tracks;
    Statement q(univ, QStringLiteral("SELECT PCDM, KLDM, JHXZ FROM T_KLJHXZZT"));
    while (q.step())
        tracks << q.text(0).trimmed() + QLatin1Char('.') + q.text(1).trimmed() + QLatin1Char('.') + q.text(2).trimmed();
    // Plain compare, so upper-case codes sort before lower-case ones.
    std::sort(tracks.begin(), tracks.end(), [](const QString& a, const QString& b) { return a.compare(b) < 0; });
    return tracks;
}

namespace {

QString describe(int group, const QString& track, const TrackNamer& names)
{
    const QStringList codes = track.split(QLatin1Char('.'));
    QStringList parts { officeGroups().at(size_t(group)).name };
    // Without a namer, or with a track not of three codes, all three names are empty.
    const QStringList named = names && codes.size() == 3 ? names(codes[0], codes[1], codes[2]) : QStringList();
    for (int i = 0; i < 3; ++i)
        parts << named.value(i);
    return parts.join(QLatin1Char('-'));
}

} // namespace

std::vector<RecipientEntry> GroupRecipients(int group, const QStringList& tracks, const TrackNamer& names)
{
    std::vector<RecipientEntry> out;
    const QString& prefix = officeGroups().at(size_t(group)).prefix;
    for (const QString& track : tracks)
        out.push_back({ prefix + track, describe(group, track, names) });
    return out;
}

std::vector<RecipientEntry> DescribeRecipients(
    const QStringList& recipients, const QStringList& tracks, const TrackNamer& names)
{
    std::vector<RecipientEntry> out;
    const std::vector<OfficeGroup>& groups = officeGroups();
    for (const QString& recipient : recipients) {
        RecipientEntry e { recipient, QString() };
        for (size_t g = 0; g < groups.size(); ++g) {
            if (!recipient.startsWith(groups[g].prefix))
                continue;
            const QString track = recipient.mid(groups[g].prefix.size());
            // An unknown track keeps an empty description, so its text is the recipient alone.
            if (tracks.contains(track))
                e.description = describe(int(g), track, names);
            break;
        }
        out.push_back(e);
    }
    return out;
}

QString RecipientFieldText(const std::vector<RecipientEntry>& recipients)
{
    QStringList texts;
    for (const RecipientEntry& r : recipients)
        texts << r.text();
    // Joined with ", ", which ParseRecipients splits at the commas and trims again.
    return texts.join(QStringLiteral(", "));
}

} // namespace zelmar
