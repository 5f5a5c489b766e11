// A package the import refuses, as the query chain and the repair meet it: the databases stay
// as they were, the user is told once per package (track, package, row and reason), and the
// track shows the refusal until a later package or a repair of the track is imported.

#include "network_fixture.h"
#include "store/refused_packages.h"
#include "sync/result_writer.h"

#include <QtEndian>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

const Track& kTrack = kOfficeTracks[1];

class PackageRefusalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TNetWorkDM& net = f.module();
        QObject::connect(&net, &TNetWorkDM::packageRefused, [this](const QString& text) { refusals << text; });
        f.openTrack(kTrack);
    }

    // One run of the chain over the track, the office handing out `package`.
    void runChain(const QString& package)
    {
        f.link.files[NetworkFixture::key(kTrack)] = package;
        ASSERT_TRUE(f.net->DownLoadAllTDD(QString::fromLatin1(kTrack.pcdm)));
        ASSERT_TRUE(f.settle());
    }
    QString badPackage(const QString& name, const std::function<void(PackageEditor&)>& change)
    {
        PackageEditor editor(good, f.office.path(name));
        change(editor);
        return editor.pack(f.office.path(name + QStringLiteral(".zip")));
    }
    QStringList shown() const { return f.ui.messages.filter(QStringLiteral("导入投档单数据|")); }
    bool marked() const
    {
        return RefusedPackages::beside(f.dm->UnivConn()).find(NetworkFixture::key(kTrack)).has_value();
    }

    NetworkFixture f;
    const QString good = f.office.examineePackage(kTrack, 0, 6);
    QStringList refusals;
};

TEST_F(PackageRefusalTest, RefusalIsShownOncePerPackageAndMarksTheTrackUntilAPackageArrives)
{
    ASSERT_FALSE(good.isEmpty());
    const QString otherTrack
        = badPackage(QStringLiteral("other"), [](PackageEditor& p) { p.setCell("BMK.adtg", 3, u"PCDM", "2"); });
    const QStringList before = f.office.dumpAll();

    runChain(otherTrack);
    EXPECT_EQ(f.office.dumpAll(), before); // nothing imported, file number and state kept
    ASSERT_EQ(shown().size(), 1);
    const QString message = shown().first();
    EXPECT_TRUE(message.contains(QStringLiteral("批次 1、科类 5、计划性质 1 的投档单数据包 tdd_")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("[BMK.adtg 第 4 行，考生号 "))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("批次、科类或计划性质与数据包不符")));
    EXPECT_EQ(refusals.size(), 1);
    EXPECT_TRUE(marked());
    EXPECT_TRUE(f.office.log.stateButton.endsWith(QStringLiteral("，最新投档单被拒收]")))
        << f.office.log.stateButton.toStdString();

    // Asked again, the office hands out the same package: refused, reported, not shown again.
    runChain(otherTrack);
    EXPECT_EQ(f.office.dumpAll(), before);
    EXPECT_EQ(shown().size(), 1);
    EXPECT_EQ(refusals.size(), 2);
    EXPECT_TRUE(marked());

    // Another bad package is news.
    runChain(badPackage(QStringLiteral("missing"), [](PackageEditor& p) { p.remove(QStringLiteral("TJFC.adtg")); }));
    EXPECT_EQ(f.office.dumpAll(), before);
    ASSERT_EQ(shown().size(), 2);
    EXPECT_TRUE(shown().last().contains(QStringLiteral("缺少 TJFC.adtg"))) << shown().last().toStdString();

    // A good package clears the mark.
    runChain(good);
    EXPECT_EQ(f.office.dump(QStringLiteral("SELECT count(*) FROM T_TDD")), QStringList({ "6" }));
    EXPECT_FALSE(marked());
    EXPECT_FALSE(f.office.log.stateButton.contains(QStringLiteral("拒收")));
    EXPECT_EQ(shown().size(), 2);
    EXPECT_EQ(refusals.size(), 3);
}

TEST_F(PackageRefusalTest, RepairClearsTheMark)
{
    ASSERT_FALSE(good.isEmpty());
    runChain(badPackage(
        QStringLiteral("wide"), [](PackageEditor& p) { p.setCell("BMK.adtg", 0, u"ZSYJ", QString(201, 'x')); }));
    ASSERT_TRUE(marked());

    // The office's copy of the track and its state "1" without results.
    f.link.repairFiles[NetworkFixture::key(kTrack)] = good;
    const QString folder = f.office.path(QStringLiteral("results"));
    QDir().mkpath(folder);
    QFile state(folder + QStringLiteral("/UnivState.dat"));
    ASSERT_TRUE(state.open(QIODevice::WriteOnly));
    QByteArray one(4, '\0');
    qToLittleEndian<qint32>(1, one.data());
    state.write(one);
    state.close();
    Recordset x({ makeField(QStringLiteral("KSH"), FieldType::WStr, 14, FieldFlag::Write),
        makeField(QStringLiteral("LQZY"), FieldType::WStr, 2, FieldFlag::Write),
        makeField(QStringLiteral("TDYYDM"), FieldType::WStr, 2, FieldFlag::Write),
        makeField(QStringLiteral("BZ"), FieldType::WStr, 254, FieldFlag::Write),
        makeField(QStringLiteral("LQZT"), FieldType::WStr, 1, FieldFlag::Write) });
    SaveRecordsetFile(x, folder + QStringLiteral("/X.adtg"));
    ASSERT_EQ(ZipDirectory(folder + QStringLiteral(".zip"), folder), 0);
    f.link.repairResults[NetworkFixture::key(kTrack)] = folder + QStringLiteral(".zip");
    TResultWriter writer(*f.dm, f.ui);
    writer.setDownloadDir(f.office.downloadDir);
    f.module(ResultWriterHandlers(writer));
    f.openTrack(kTrack);

    f.net->RepairTDD();
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.ui.messages.contains(QStringLiteral("修复投档单|投档单修复成功。")))
        << f.ui.messages.join('\n').toStdString();
    EXPECT_FALSE(marked());
    EXPECT_FALSE(f.office.log.stateButton.contains(QStringLiteral("拒收")));
}

} // namespace
