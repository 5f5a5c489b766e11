// The leader server's settings: what the dialog accepts and what a damaged file can give.
#include "common/recordset.h"
#include "common/recordset_file.h"
#include "server/leader_server_settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelmar;

// checkTyped returns nullopt for an acceptable pair, otherwise the dialog's text for the first bad
// field. The cases bound the port to 1 through 65535 and the upload limit to 1 through 1024 MB,
// and a non-number or an empty field is refused.
TEST(LeaderServerSettings, TypedValuesAreCheckedWithTheDialogsMessages)
{
    struct Case {
        const char* port;
        const char* mb;
        std::optional<QString> message;
    } cases[] = {
        { "9410", "4", std::nullopt },
        { "80", "1", std::nullopt }, // below the label's range, still a port
        { "65535", "1024", std::nullopt },
        { "0", "4", server_settings_texts::kBadPort }, // would listen where nobody finds it
        { "65536", "4", server_settings_texts::kBadPort },
        { "abc", "4", server_settings_texts::kBadPort },
        { "9410", "0", server_settings_texts::kBadUploadLimit },
        { "9410", "1025", server_settings_texts::kBadUploadLimit },
        { "9410", "", server_settings_texts::kBadUploadLimit },
    };
    for (const Case& c : cases)
        EXPECT_EQ(LeaderServerSettings::checkTyped(QString::fromLatin1(c.port), QString::fromLatin1(c.mb)), c.message)
            << c.port << " " << c.mb;
}

// A file with out-of-range values loads clamped instead of failing, saving writes the edited
// fields back, and a missing file gives no settings at all.
TEST(LeaderServerSettings, ValuesReadFromTheFileAreClampedAndSavedBack)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("T_FWQSZ.ADTG"));
    auto field = [](const char* name, FieldType type, quint32 length) {
        FieldDef f;
        f.name = QString::fromLatin1(name);
        f.type = type;
        f.maxLength = length;
        return f;
    };
    Recordset rs({ field("ZDQDFW", FieldType::WStr, 1), field("ZDLJS", FieldType::Integer, 4),
        field("FWDKH", FieldType::WStr, 5), field("ZDWJDX", FieldType::Integer, 4) });
    // Traced through load: ZDQDFW "1" gives autostart on, ZDLJS 0 rises to 1 connection, FWDKH "0"
    // falls back to kDefaultPort, and ZDWJDX 5000 is capped at 1024 MB.
    rs.appendRow({ QStringLiteral("1"), 0, QStringLiteral("0"), 5000 });
    SaveRecordsetFile(rs, file);

    const auto loaded = LeaderServerSettings::load(file);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->maxConnections, 1);
    EXPECT_EQ(loaded->port, LeaderServerSettings::kDefaultPort);
    EXPECT_EQ(loaded->maxUploadMb, 1024);
    EXPECT_EQ(loaded->maxUploadBytes(), qint64(1024) * 1048576); // beyond 32 bits' reach in bytes
    EXPECT_TRUE(loaded->autostart);

    // The copy is edited and saved over the same file, and reloading proves that port, connection
    // count and autostart survive the round trip.
    LeaderServerSettings changed = *loaded;
    changed.port = 8080;
    changed.maxConnections = 50;
    changed.autostart = false;
    changed.save(file);
    const auto again = LeaderServerSettings::load(file);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->port, 8080);
    EXPECT_EQ(again->maxConnections, 50);
    EXPECT_FALSE(again->autostart);
    EXPECT_FALSE(LeaderServerSettings::load(dir.filePath(QStringLiteral("missing.adtg"))));
}
