#pragma once

// Who a mail goes to and comes from. The office has three groups a university writes to, each
// per track: the delivery group (":zbtd"), the audit group (":zblj") and the plan group
// (":zbjh"). A recipient is the group's prefix and the track as PCDM.KLDM.JHXZ, e.g.
// ":zbtd1.5.1", optionally followed by "(description)"; a recipient text joins recipients
// with ", ". Mails from the office carry the office user code of their sender, shown as the
// group's prefix (or ":zb_" + the code for any other office user).
//
// Recipient texts are typed by hand as well as chosen, so the parsing takes any form: commas
// inside a description do not split it (a description is "group-batch-category-nature" and
// names may hold commas), full-width commas and parentheses count as their ASCII forms, the
// prefix ignores letter case, blanks around the pieces go. What still does not name one group
// and three one-character codes is kept in the stored text but never sent: it is reported as a
// failed recipient.

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace zelmar {

class Database;

struct OfficeGroup {
    QString code; // the office's user code: "ZBTD", "ZBLJ", "ZBJH"
    QString name; // "投档组", "审核组", "计划组"
    QString prefix; // ":zbtd", ":zblj", ":zbjh"
};

// The three groups, in their fixed order (index 0..2).
const std::vector<OfficeGroup>& officeGroups();

// The sender code of a received mail from the office user code of its sender: the group's
// prefix for "ZBTD", "ZBLJ", "ZBJH" (exact comparison), else ":zb_" + the code.
QString MailSenderCode(const QString& userCode);

// "招办" + group name + "(" + prefix + ")": the person filter's entry of a group.
QString GroupFilterText(int group);

// The recipient field split into recipients: at commas outside parentheses, each piece
// trimmed, empty pieces dropped; a piece starting with ":" loses its description (from its
// first "(" on, then trimmed again) and has its first five characters lower-cased; other
// pieces stay as they are.
QStringList ParseRecipients(const QString& recipientText);

// One recipient of a mail being sent: the recipient as parsed, and when it names an office
// group and a track with one character per code, what the office is sent.
struct MailTarget {
    QString recipient;
    QString groupCode; // empty when not sendable
    QString pcdm, kldm, jhxz;
    bool sendable() const { return !groupCode.isEmpty(); }
};
std::vector<MailTarget> MailTargets(const QString& recipientText);

// A recipient of the recipient dialog with its description.
struct RecipientEntry {
    QString recipient; // ":zbtd1.5.1"
    QString description; // "投档组-本科一批-理工-非定向", may be empty
    QString text() const; // recipient + "(" + description + ")" when described
};

// Names of a track's codes for the descriptions (batch, category, plan nature); empty texts
// leave their part empty.
using TrackNamer = std::function<QStringList(const QString& pcdm, const QString& kldm, const QString& jhxz)>;

// The tracks of T_KLJHXZZT as "PCDM.KLDM.JHXZ", sorted case-sensitively.
QStringList MailTrackList(Database& univ);

// Every track as a recipient of the group, with its description.
std::vector<RecipientEntry> GroupRecipients(int group, const QStringList& tracks, const TrackNamer& names);

// The recipients of a parsed list with the descriptions the known ones have.
std::vector<RecipientEntry> DescribeRecipients(
    const QStringList& recipients, const QStringList& tracks, const TrackNamer& names);

// The recipient field for chosen recipients: each one's text, joined by ", ".
QString RecipientFieldText(const std::vector<RecipientEntry>& recipients);

} // namespace zelmar
