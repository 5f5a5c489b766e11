// The generated province of the stand-in office: packages decoded with the workstation's own
// codec and unpacked with its member checks, file numbers across deliveries, determinism.
#include "common/catalogue.h"
#include "common/database.h"
#include "common/recordset_file.h"
#include "common/zip_archive.h"
#include "province/examinee_generator.h"
#include "province/generated_province.h"
#include "province/office_packages.h"
#include "province/province_season.h"
#include "sync/relvox/office_link_protocol.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <thread>

using namespace zelmar;
using namespace zelmar::office;

namespace {

// Passed as examineesPerTrack to every province the fixture generates.
constexpr int kExaminees = 400;

// Returns an empty array when the file cannot be opened. Used both to compare package bytes and to
// search the raw database file for passwords in text.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Bytes fields hold UTF-16LE code units, so the byte array is read as char16_t and its length
// halved (a 4-byte field gives 2 characters). Other types go through QVariant::toString. The field
// is expected to exist.
QString text(const Recordset& rs, qsizetype row, const char* field)
{
    const int column = rs.indexOf(QString::fromLatin1(field));
    const QVariant v = rs.value(row, column);
    if (rs.fields()[size_t(column)].type == FieldType::Bytes) {
        const QByteArray b = v.toByteArray();
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2);
    }
    return v.toString();
}

// Unpacks a package as the workstation does (member list checked) and decodes every member.
std::map<QString, Recordset> unpack(const QString& package, const QStringList& members, const QString& folder)
{
    QDir().mkpath(folder);
    // The names joined with ';' form the member list that UnzipArchive checks the archive against,
    // as the workstation does.
    EXPECT_EQ(UnzipArchive(package, folder, members.join(QLatin1Char(';')), 64 << 20), kZipOk);
    // Each listed name gets an entry; a later operator[] with a name that is not listed adds an
    // empty Recordset to the map.
    std::map<QString, Recordset> out;
    for (const QString& name : members)
        out[name] = OpenRecordsetFile(QDir(folder).filePath(name));
    return out;
}

// Checks only that each name is present, not its type or its position.
void expectFields(const Recordset& rs, const QStringList& names, const QString& member)
{
    for (const QString& name : names)
        EXPECT_GE(rs.indexOf(name), 0) << qPrintable(member) << " lacks " << qPrintable(name);
}

// Every code of a bytes field fills the field's width: UTF-16LE text, blanks on the left only.
void expectCodesRightAligned(const Recordset& rs, const QString& member)
{
    // Only Bytes fields are checked. Each value must be exactly maxLength bytes. With a 4-byte
    // field (2 characters), " 1" passes, "1 " fails because a blank follows text, and "  " passes
    // because it is all blanks. A NUL character anywhere fails, so padding must be blanks and
    // never zero bytes.
    for (int c = 0; c < rs.fieldCount(); ++c) {
        const FieldDef& field = rs.fields()[size_t(c)];
        if (field.type != FieldType::Bytes)
            continue;
        for (qsizetype r = 0; r < rs.rowCount(); ++r) {
            const QByteArray bytes = rs.value(r, c).toByteArray();
            // An ASSERT failing inside this void helper returns only from the helper; the caller
            // goes on.
            ASSERT_EQ(quint32(bytes.size()), field.maxLength) << qPrintable(member + "." + field.name);
            const QString code
                = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
            EXPECT_FALSE(code.endsWith(QLatin1Char(' ')) && !code.trimmed().isEmpty())
                << qPrintable(member + "." + field.name + " = '" + code + "'");
            EXPECT_FALSE(code.contains(QChar(0))) << qPrintable(member + "." + field.name);
        }
    }
}

// A fresh province for each test: seed 42, 400 examinees per track, then opened as a
// GeneratedProvince. m_summary keeps what generateProvince returned.
class ProvinceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        GenerateOptions options;
        options.seed = 42;
        options.examineesPerTrack = kExaminees;
        m_summary = generateProvince(folder(), options);
        m_province = std::make_unique<GeneratedProvince>(folder());
    }
    QString folder() const { return m_dir.filePath(QStringLiteral("province")); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    GenerateSummary m_summary;
    std::unique_ptr<GeneratedProvince> m_province;
};

TEST_F(ProvinceTest, DemoAccountAndSeasonState)
{
    EXPECT_EQ(m_summary.demoAccount.userName, QStringLiteral("10001"));
    const std::optional<Account> account = m_province->account(QStringLiteral("10001"));
    ASSERT_TRUE(account);
    // Only the login key is kept, under a salt of its own.
    EXPECT_TRUE(account->password.isEmpty());
    // The salt has the protocol's size, and the stored key is passwordDigest of that salt with the
    // demo password. The next check shows that a second account has a different salt.
    EXPECT_EQ(account->loginSalt.size(), relvox::link::kSaltSize);
    EXPECT_EQ(account->loginKey, relvox::link::passwordDigest(account->loginSalt, QStringLiteral("demo1234")));
    EXPECT_NE(m_province->account(QStringLiteral("10002"))->loginSalt, account->loginSalt);
    EXPECT_EQ(account->universityCode, QStringLiteral("1001"));
    EXPECT_FALSE(account->disabled);
    EXPECT_FALSE(m_province->account(QStringLiteral("nobody")));

    EXPECT_EQ(m_province->currentBatch(), QStringLiteral("1"));
    // m_province was opened before this write and still reads the new batch, so the current batch
    // is read from the folder and not kept from the time of opening. Batch "9" is refused.
    setCurrentBatch(folder(), QStringLiteral("2"));
    EXPECT_EQ(m_province->currentBatch(), QStringLiteral("2"));
    EXPECT_THROW(setCurrentBatch(folder(), QStringLiteral("9")), std::invalid_argument);

    // The return limit starts at "0". Setting it on track 1/5/1 leaves 1/1/1 at "0", and a value
    // that is not numeric, such as "a", is refused.
    EXPECT_EQ(m_province->returnLimit(QStringLiteral("1001"), "1", "5", "1"), QStringLiteral("0"));
    setReturnLimit(folder(), "1", "5", "1", QStringLiteral("3"));
    EXPECT_EQ(m_province->returnLimit(QStringLiteral("1001"), "1", "5", "1"), QStringLiteral("3"));
    EXPECT_EQ(m_province->returnLimit(QStringLiteral("1001"), "1", "1", "1"), QStringLiteral("0"));
    EXPECT_THROW(setReturnLimit(folder(), "1", "5", "1", QStringLiteral("a")), std::invalid_argument);

    EXPECT_EQ(m_province->storeContactInfo(QStringLiteral("1001"), "010-1234", "招生办", "a@b.cn"), kStatusOk);
    // A third argument of 129 characters is refused, as is university 9999.
    EXPECT_EQ(
        m_province->storeContactInfo(QStringLiteral("1001"), "1", QString(129, QLatin1Char('x')), "e"), kStatusRefused);
    EXPECT_EQ(m_province->storeContactInfo(QStringLiteral("9999"), "1", "c", "e"), kStatusRefused);
    EXPECT_THROW(generateProvince(folder(), GenerateOptions()), std::runtime_error); // never overwritten
}

// A province of an older version keeps its passwords as text: opening it turns them into login
// keys, wipes the text from the file, and the same passwords still log in.
TEST_F(ProvinceTest, PasswordsOfAnOlderProvinceBecomeLoginKeys)
{
    // The open province is released before the database file is rewritten underneath it.
    m_province.reset();
    {
        Database db(provinceDatabasePath(folder()), Database::Mode::Shared);
        // Gives accounts the older shape: a password text column and no salt or key. Every account
        // gets "Pw-" plus its user name, except 10001, which gets "demo1234".
        db.execScript(QStringLiteral(
            "ALTER TABLE accounts RENAME TO keyed;"
            "CREATE TABLE accounts (user_name TEXT PRIMARY KEY, password TEXT, yxdm TEXT, disabled INTEGER);"
            "INSERT INTO accounts SELECT user_name, 'Pw-' || user_name, yxdm, disabled FROM keyed;"
            "UPDATE accounts SET password = 'demo1234' WHERE user_name = '10001';"
            "DROP TABLE keyed;"));
    }
    // The text is in the raw file before opening, so its absence afterwards shows that opening
    // removed it.
    ASSERT_TRUE(readAll(provinceDatabasePath(folder())).contains("Pw-10002"));
    GeneratedProvince province(folder());
    // The demo account and one other; both must log in with their old text as the digest under
    // their new salt.
    for (const auto& [user, password] : { std::pair { "10001", "demo1234" }, std::pair { "10003", "Pw-10003" } }) {
        const std::optional<Account> account = province.account(QString::fromLatin1(user));
        ASSERT_TRUE(account) << user;
        EXPECT_TRUE(account->password.isEmpty()) << user;
        EXPECT_EQ(account->loginKey, relvox::link::passwordDigest(account->loginSalt, QString::fromLatin1(password)))
            << user;
    }
    const QByteArray bytes = readAll(provinceDatabasePath(folder()));
    EXPECT_FALSE(bytes.contains("demo1234"));
    EXPECT_FALSE(bytes.contains("Pw-10002"));
    // Opening it again changes nothing.
    const QByteArray salt = province.account(QStringLiteral("10001"))->loginSalt;
    // Opening a second time keeps the salt, so the conversion takes place only once.
    EXPECT_EQ(GeneratedProvince(folder()).account(QStringLiteral("10001"))->loginSalt, salt);
}

TEST_F(ProvinceTest, LibraryPackageHoldsWhatTheLibraryUpdateLoads)
{
    const QString package = file(QStringLiteral("yxjhk.zip"));
    ASSERT_EQ(m_province->libraryPackage(QStringLiteral("1001"), package), kStatusOk);
    // An unknown university gets kStatusRefused.
    EXPECT_EQ(m_province->libraryPackage(QStringLiteral("9999"), package), kStatusRefused);
    auto members = unpack(package, libraryMemberNames(), file(QStringLiteral("yxjhk")));

    // The university table holds only the requesting university, and the common parameters hold a
    // single row with rank_score_supported = "1".
    ASSERT_EQ(members["td_yxdh.adtg"].rowCount(), 1);
    EXPECT_EQ(text(members["td_yxdh.adtg"], 0, "yxdm"), QStringLiteral("1001"));
    ASSERT_EQ(members["t_common_params.adtg"].rowCount(), 1);
    EXPECT_EQ(text(members["t_common_params.adtg"], 0, "rank_score_supported"), QStringLiteral("1"));

    // Each code table in CodeTableCatalogue is in the package with its code and name fields and at
    // least one row.
    for (const TDmDBFRec& table : CodeTableCatalogue) {
        const QString name = QString::fromLatin1(table.TableName) + QStringLiteral(".adtg");
        const Recordset& rs = members[name];
        expectFields(rs, { QString::fromLatin1(table.DMField), QString::fromLatin1(table.MCField) }, name);
        EXPECT_GT(rs.rowCount(), 0) << qPrintable(name);
    }
    expectFields(members["TD_TDYYDM.adtg"], { "TDYYDM", "TDYYMC" }, "TD_TDYYDM");
    expectFields(members["td_cjxlxdm.adtg"], { "CJXLXDM", "CJXLXMC", "CJXSM" }, "td_cjxlxdm");
    expectFields(members["td_djdm.adtg"], { "cjxlxdm", "cj", "dj" }, "td_djdm");
    expectFields(members["TD_CJXDM.adtg"], { "CJXDM", "CJXMC", "CJXLXDM" }, "TD_CJXDM");
    expectFields(members["TD_KLDM.adtg"], { "KLDM", "KLMC", "jbkl" }, "TD_KLDM");
    expectFields(members["TD_PCDM.adtg"], { "PCDM", "PCMC", "gbpcdm", "gbccdm" }, "TD_PCDM");
    expectFields(members["TD_ZCDM.adtg"], { "ZCDM", "ZCMC", "ZGF", "xdx" }, "TD_ZCDM");
    expectFields(members["TD_ZYSXDM.adtg"], { "ZYSXDM", "ZYSXNR" }, "TD_ZYSXDM");
    expectFields(members["TD_ZYLBDM.adtg"], { "ZYLBDM", "zylbmc" }, "TD_ZYLBDM");
    expectFields(members["tddwcjx.adtg"], { "pcdm", "kldm", "jhxz", "tddw", "cjxdm" }, "tddwcjx");
    expectFields(members["YXJHK.adtg"],
        { "PCDM", "KLDM", "JHXZ", "TDDW", "ZYDH", "ZYDM", "ZYMC", "ZYLB", "XZNX", "JHZXS", "SFSF", "TJSXBZ" }, "YXJHK");
    expectFields(members["t_required_course_list.adtg"], { "pcdm", "kldm", "jhxz", "tddw", "zydh", "yxxckm", "jzxckm" },
        "t_required_course_list");
    expectFields(members["TD_TDDWDM.adtg"], { "PCDM", "KLDM", "JHXZ", "TDDWDM", "TDDWMC" }, "TD_TDDWDM");
    // Every member of the package, and not only the code tables, keeps its bytes codes
    // right-aligned.
    for (const auto& [name, rs] : members)
        expectCodesRightAligned(rs, name);

    // The categories "A" and "a" are two codes; every unit of the plan is a listed unit and
    // uses score items the code table knows; every plan row names a known major category.
    QSet<QString> categories;
    const Recordset& kl = members["TD_KLDM.adtg"];
    for (qsizetype r = 0; r < kl.rowCount(); ++r)
        categories << text(kl, r, "KLDM");
    // QSet compares case-sensitively, so the two entries stand for two distinct codes.
    EXPECT_TRUE(categories.contains(QStringLiteral("A")) && categories.contains(QStringLiteral("a")));

    QSet<QString> units, unitsWithItems, items, majorCategories;
    const Recordset& td = members["TD_TDDWDM.adtg"];
    // A unit key joins the four codes with no separator; for example PCDM "1", KLDM "5", JHXZ "1"
    // and TDDWDM "1001" give "1511001". The same key is built from tddwcjx and from the plan.
    for (qsizetype r = 0; r < td.rowCount(); ++r)
        units << text(td, r, "PCDM") + text(td, r, "KLDM") + text(td, r, "JHXZ") + text(td, r, "TDDWDM");
    const Recordset& cjx = members["TD_CJXDM.adtg"];
    for (qsizetype r = 0; r < cjx.rowCount(); ++r)
        items << text(cjx, r, "CJXDM");
    const Recordset& uc = members["tddwcjx.adtg"];
    for (qsizetype r = 0; r < uc.rowCount(); ++r) {
        // Each score item that a unit uses must be in TD_CJXDM.
        EXPECT_TRUE(items.contains(text(uc, r, "cjxdm")));
        unitsWithItems << text(uc, r, "pcdm") + text(uc, r, "kldm") + text(uc, r, "jhxz") + text(uc, r, "tddw");
    }
    // Set equality: every listed unit has at least one score item, and no score item row names a
    // unit that is not listed.
    EXPECT_EQ(unitsWithItems, units);
    const Recordset& lb = members["TD_ZYLBDM.adtg"];
    for (qsizetype r = 0; r < lb.rowCount(); ++r)
        majorCategories << lb.value(r, lb.indexOf(u"ZYLBDM")).toString();
    const Recordset& plan = members["YXJHK.adtg"];
    ASSERT_GT(plan.rowCount(), 0);
    QSet<QString> tracks;
    for (qsizetype r = 0; r < plan.rowCount(); ++r) {
        EXPECT_TRUE(units.contains(
            text(plan, r, "PCDM") + text(plan, r, "KLDM") + text(plan, r, "JHXZ") + text(plan, r, "TDDW")));
        EXPECT_TRUE(majorCategories.contains(text(plan, r, "ZYLB")));
        // Each plan row plans at least one place.
        EXPECT_GE(plan.value(r, plan.indexOf(u"JHZXS")).toInt(), 1);
        tracks << text(plan, r, "PCDM") + text(plan, r, "KLDM") + text(plan, r, "JHXZ");
    }
    // The plan spans at least three distinct tracks, counted by PCDM, KLDM and JHXZ.
    EXPECT_GE(tracks.size(), 3);
}

TEST_F(ProvinceTest, ExamineePackageHoldsWhatTheImportReads)
{
    // 40 files of track 1/5/1 go to university 1001; -1 then asks for all of them.
    deliverFiles(folder(), "1", "5", "1", 40, QStringLiteral("1001"));
    const QString package = file(QStringLiteral("tdd.zip"));
    ASSERT_EQ(m_province->examineePackage(QStringLiteral("1001"), "1", "5", "1", -1, package), kStatusOk);
    auto members = unpack(package, examineeFileMemberNames(), file(QStringLiteral("tdd")));

    const Recordset& bmk = members["BMK.adtg"];
    expectFields(bmk,
        { "KSH", "ZKZH", "XM", "XBDM", "CSNY", "ZZMMDM", "MZDM", "KSLBDM", "BYLBDM", "ZXDM", "ZXMC", "WYYZDM", "BMDW",
            "KSTZ", "XTDW", "DQDM", "SFZH", "JTDZ", "YZBM", "LXDH", "KSTC", "KSJLHCF", "WYKS", "ZSYJ", "KSLXDM", "SJR",
            "YSJZDM", "WYTL", "PCDM", "TDDKLDM", "TDDW", "JHXZ", "CJ", "TZCJ", "TDCJ", "ZGF", "LQFS", "BH", "HKDJ",
            "HKKH" },
        "BMK");
    expectFields(members["CJK.adtg"], { "ksh", "cjxdm", "cj", "cjxlxdm" }, "CJK");
    expectFields(
        members["ZYK.adtg"], { "ksh", "tddw", "zyh", "zytz", "zyzytj", "dxtj", "zydh1", "zydh6", "TDDWXH" }, "ZYK");
    expectFields(members["TJFC.adtg"], { "ksh", "zytj" }, "TJFC");
    expectFields(members["TJK.adtg"], { "ksh", "tjjldm", "zysxdm1", "zysxdm6" }, "TJK");
    expectFields(members["HKK.adtg"], { "KSH", "CJXDM" }, "HKK");
    expectFields(members["JLK.adtg"], { "KSH", "QSRQ", "ZJRQ" }, "JLK");
    for (const auto& [name, rs] : members)
        expectCodesRightAligned(rs, name);

    // One BMK row for each delivered file.
    ASSERT_EQ(bmk.rowCount(), 40);
    std::map<QString, double> numericTotal;
    const Recordset& cjk = members["CJK.adtg"];
    for (qsizetype r = 0; r < cjk.rowCount(); ++r) {
        // Only items of type "000" count towards CJ: three such items of 120, 110 and 95 give a CJ
        // of 325, and items of other types are left out.
        if (text(cjk, r, "cjxlxdm") == QLatin1String("000"))
            numericTotal[text(cjk, r, "ksh")] += cjk.value(r, cjk.indexOf(u"cj")).toDouble();
    }
    std::map<QString, QSet<QString>> preferredUnits;
    const Recordset& zyk = members["ZYK.adtg"];
    for (qsizetype r = 0; r < zyk.rowCount(); ++r)
        preferredUnits[text(zyk, r, "ksh")] << text(zyk, r, "tddw");
    QSet<QString> numbers;
    QString previous;
    for (qsizetype r = 0; r < bmk.rowCount(); ++r) {
        const QString ksh = text(bmk, r, "KSH");
        // previous starts empty, which sorts below every number, so the first row always passes.
        EXPECT_LT(previous, ksh); // sorted by examinee number, as the import walks them
        previous = ksh;
        EXPECT_EQ(text(bmk, r, "PCDM"), QStringLiteral("1"));
        EXPECT_EQ(text(bmk, r, "TDDKLDM"), QStringLiteral("5"));
        EXPECT_DOUBLE_EQ(bmk.value(r, bmk.indexOf(u"CJ")).toDouble(), numericTotal[ksh]) << qPrintable(ksh);
        EXPECT_TRUE(preferredUnits[ksh].contains(text(bmk, r, "TDDW"))) << "delivered to a unit it did not choose";
        // BH is collected through its double value; 40 distinct values mean that no two files in
        // the package share a number.
        numbers << QString::number(bmk.value(r, bmk.indexOf(u"BH")).toDouble());
    }
    EXPECT_EQ(numbers.size(), 40);
    EXPECT_EQ(members["TJFC.adtg"].rowCount(), 40);
    // The first TJFC row's zytj is 80 characters long; the checks below give JLK exactly three
    // rows per examinee and HKK more than one per examinee overall.
    EXPECT_EQ(text(members["TJFC.adtg"], 0, "zytj").size(), 80);
    EXPECT_EQ(members["TJK.adtg"].rowCount(), 40);
    EXPECT_GT(members["HKK.adtg"].rowCount(), 40);
    EXPECT_EQ(members["JLK.adtg"].rowCount(), 3 * 40);
}

TEST_F(ProvinceTest, FileNumbersFollowTheDeliveries)
{
    const QString u = QStringLiteral("1001");
    const QString package = file(QStringLiteral("tdd.zip"));
    // Removes the old package first, so that a call that is not OK can be shown to leave no file.
    // Each call unpacks into its own folder, named from last + 2 (-1 gives tdd_1, 10 gives
    // tdd_12). It returns the BH values in sorted order.
    const auto rows = [&](qint32 last, Status expected) -> QList<double> {
        QFile::remove(package);
        EXPECT_EQ(m_province->examineePackage(u, "1", "1", "1", last, package), expected) << "after " << last;
        if (expected != kStatusOk) {
            EXPECT_FALSE(QFile::exists(package));
            return {};
        }
        const QString folder = file(QStringLiteral("tdd_%1").arg(last + 2));
        const Recordset bmk = unpack(package, examineeFileMemberNames(), folder)["BMK.adtg"];
        QList<double> out;
        for (qsizetype r = 0; r < bmk.rowCount(); ++r)
            out << bmk.value(r, bmk.indexOf(u"BH")).toDouble();
        std::sort(out.begin(), out.end());
        return out;
    };

    // Before any delivery there is nothing, whether from the start (-1) or after number 0.
    rows(-1, kStatusNothingNew);
    rows(0, kStatusNothingNew);
    ASSERT_EQ(deliverFiles(folder(), "1", "1", "1", 10, u)[0].delivered, 10);
    EXPECT_EQ(rows(-1, kStatusOk).size(), 10);
    // After 10 files, -1 and 0 both return all 10, so numbering starts at 1.
    EXPECT_EQ(rows(0, kStatusOk).size(), 10);
    ASSERT_EQ(deliverFiles(folder(), "1", "1", "1", 5, u)[0].lastNumber, 15);
    // The second delivery continues at 11; asking after 10 returns exactly 11 to 15.
    EXPECT_EQ(rows(10, kStatusOk), (QList<double> { 11, 12, 13, 14, 15 }));
    rows(15, kStatusNothingNew);
    EXPECT_EQ(rows(-1, kStatusOk).size(), 15);

    // A delivery to the whole track numbers each university's files on from its own last number.
    const std::vector<DeliveryCount> counts = deliverFiles(folder(), "1", "1", "1", 30);
    int delivered = 0;
    for (const DeliveryCount& c : counts)
        delivered += c.delivered;
    EXPECT_EQ(delivered, 30);
    EXPECT_EQ(counts[0].lastNumber, 15 + counts[0].delivered);
    EXPECT_EQ(rows(15, kStatusOk).size(), counts[0].delivered);

    // Other tracks, including the category that differs only in letter case, are untouched.
    EXPECT_EQ(m_province->examineePackage(u, "2", "a", "1", -1, package), kStatusNothingNew);
    deliverFiles(folder(), "2", "A", "1", 3, u);
    EXPECT_EQ(m_province->examineePackage(u, "2", "a", "1", -1, package), kStatusNothingNew);
    EXPECT_EQ(m_province->examineePackage(u, "2", "A", "1", -1, package), kStatusOk);

    // Delivering everything leaves nothing pending; further deliveries deliver nothing.
    deliverFiles(folder(), "1", "1", "1", -1);
    EXPECT_EQ(pendingFiles(folder(), "1", "1", "1"), 0);
    EXPECT_EQ(deliverFiles(folder(), "1", "1", "1", 10)[0].delivered, 0);
    // An unknown category throws, and an unknown university is refused.
    EXPECT_THROW(deliverFiles(folder(), "1", "X", "1", 1), std::invalid_argument);
    EXPECT_EQ(m_province->examineePackage(QStringLiteral("9999"), "1", "1", "1", -1, package), kStatusRefused);
}

TEST_F(ProvinceTest, ImagesAndAllPreferencesOfDeliveredExaminees)
{
    deliverFiles(folder(), "1", "5", "1", 5, QStringLiteral("1001"));
    const QString package = file(QStringLiteral("tdd.zip"));
    ASSERT_EQ(m_province->examineePackage(QStringLiteral("1001"), "1", "5", "1", -1, package), kStatusOk);
    const Recordset bmk = unpack(package, examineeFileMemberNames(), file(QStringLiteral("tdd")))["BMK.adtg"];
    const QString ksh = text(bmk, 0, "KSH");

    // Kinds 0 to 3 each return a PNG 64 pixels high and under 8000 bytes; kind 4 is refused.
    for (int kind = 0; kind < 4; ++kind) {
        QByteArray bytes;
        QString extension;
        ASSERT_EQ(m_province->image(ksh, kind, &bytes, &extension), kStatusOk);
        EXPECT_EQ(extension, QStringLiteral(".png"));
        const QImage image = QImage::fromData(bytes, "PNG");
        ASSERT_FALSE(image.isNull()) << "kind " << kind;
        EXPECT_EQ(image.height(), 64);
        EXPECT_LT(bytes.size(), 8000);
    }
    QByteArray bytes;
    QString extension;
    EXPECT_EQ(m_province->image(ksh, 4, &bytes, &extension), kStatusRefused);
    // The number examineeNumber builds from 2 and 1 belongs to no delivered file, so its images
    // give kStatusNothingNew, as a malformed number "x" does.
    const QString undelivered = examineeNumber(m_province->model(), 2, 1);
    EXPECT_EQ(m_province->image(undelivered, 3, &bytes, &extension), kStatusNothingNew);
    EXPECT_EQ(m_province->image(QStringLiteral("x"), 3, &bytes, &extension), kStatusNothingNew);

    const QString preferences = file(QStringLiteral("QBZY.ZIP"));
    // All preferences are given only for a delivered examinee; for the undelivered one the call
    // gives kStatusNothingNew.
    EXPECT_EQ(m_province->allPreferences(undelivered, preferences), kStatusNothingNew);
    ASSERT_EQ(m_province->allPreferences(ksh, preferences), kStatusOk);
    const Recordset z = unpack(preferences, { QStringLiteral("Z.adtg") }, file(QStringLiteral("qbzy")))["Z.adtg"];
    expectFields(z,
        { "KSH", "PCDM", "KLDM", "JHXZDM", "ZYH", "TDDW", "YXDH", "YXMC", "ZYDH1", "ZYMC1", "ZYDH6", "ZYMC6", "ZYTZ",
            "ZYZYTJ", "DXTJ" },
        "Z");
    expectCodesRightAligned(z, QStringLiteral("Z"));
    // At least four rows. Row r must carry preferenceDigit(r + 1), so the rows are in preference
    // order from the first. One row must be university 1001 at the unit named in the delivered BMK
    // row.
    ASSERT_GE(z.rowCount(), 4);
    bool atDeliveringUnit = false;
    for (qsizetype r = 0; r < z.rowCount(); ++r) {
        EXPECT_EQ(text(z, r, "KSH"), ksh);
        EXPECT_EQ(text(z, r, "ZYH"), preferenceDigit(int(r) + 1));
        atDeliveringUnit |= text(z, r, "YXDH") == QLatin1String("1001") && text(z, r, "TDDW") == text(bmk, 0, "TDDW");
    }
    EXPECT_TRUE(atDeliveringUnit);
}

// The server calls the province from one thread per connection while `deliver` changes the
// season from another process: no call may fail or see half a delivery.
TEST_F(ProvinceTest, ConcurrentCallsDuringDeliveries)
{
    // Three reader threads loop over an account lookup and a full examinee package while this
    // thread makes five deliveries; any lookup that fails, status that is not OK or torn package
    // adds to failures.
    std::atomic<bool> stop = false;
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            const QString package = file(QStringLiteral("t%1.zip").arg(i));
            const QString folder = file(QStringLiteral("t%1").arg(i));
            while (!stop) {
                if (!m_province->account(QStringLiteral("10001")))
                    ++failures;
                const Status status = m_province->examineePackage(QStringLiteral("1001"), "1", "1", "1", -1, package);
                // kStatusNothingNew is expected until the first delivery is visible, and the loop
                // simply tries again.
                if (status == kStatusNothingNew)
                    continue;
                if (status != kStatusOk) {
                    ++failures;
                    continue;
                }
                // Each delivery below hands out 5 files to 1001: a package never holds a part of one.
                QDir(folder).removeRecursively();
                QDir().mkpath(folder);
                // After k deliveries of 5 the package holds 5k rows; any other count, such as 7,
                // means that a delivery was seen half done.
                if (UnzipArchive(package, folder, examineeFileMemberNames().join(QLatin1Char(';')), 0) != kZipOk
                    || OpenRecordsetFile(QDir(folder).filePath(QStringLiteral("BMK.adtg"))).rowCount() % 5 != 0)
                    ++failures;
            }
        });
    }
    for (int round = 0; round < 5; ++round)
        EXPECT_EQ(deliverFiles(folder(), "1", "1", "1", 5, QStringLiteral("1001"))[0].delivered, 5);
    // The readers may stop before seeing the last delivery; only consistency is checked, not that
    // every delivery was seen.
    stop = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
}

// The delivery runs on outlines; the packages on full records. Both must tell the same story.
TEST(ExamineeGenerator, OutlineAgreesWithFullRecordAndDataIsPlausible)
{
    GenerateOptions options;
    options.seed = 11;
    options.examineesPerTrack = 500;
    const ProvinceModel model = buildProvinceModel(options);
    double sum = 0, squares = 0;
    const int n = 500;
    for (int serial = 1; serial <= n; ++serial) {
        // The full record and the outline for the same track and serial must give the same ksh,
        // the same tdcj and the same university, unit and major in every preference.
        const ExamineeRecord full = generateExaminee(model, 1, serial);
        const ExamineeRecord outline = generateExamineeOutline(model, 1, serial);
        ASSERT_EQ(outline.ksh, full.ksh);
        EXPECT_EQ(outline.tdcj, full.tdcj);
        ASSERT_EQ(outline.preferences.size(), full.preferences.size());
        for (size_t i = 0; i < full.preferences.size(); ++i) {
            EXPECT_EQ(outline.preferences[i].university, full.preferences[i].university);
            EXPECT_EQ(outline.preferences[i].tddw, full.preferences[i].tddw);
            EXPECT_EQ(outline.preferences[i].zydh, full.preferences[i].zydh);
        }
        int track = -1, parsedSerial = -1;
        // The number parses back to track 1 and the serial it was generated from.
        ASSERT_TRUE(parseExamineeNumber(model, full.ksh, &track, &parsedSerial));
        EXPECT_EQ(track, 1);
        EXPECT_EQ(parsedSerial, serial);
        EXPECT_EQ(full.ksh.size(), 14);
        EXPECT_EQ(full.sfzh.size(), 18);
        // Characters 7 to 14 of sfzh (mid(6, 8)) equal csny written as yyyyMMdd.
        EXPECT_EQ(full.sfzh.mid(6, 8), full.csny.toString(QStringLiteral("yyyyMMdd")));
        EXPECT_GE(full.xm.size(), 2);
        EXPECT_EQ(full.zytjfc.size(), 80);
        EXPECT_LE(full.zxmc.size(), 30);
        EXPECT_LE(full.jtdz.size(), 128);
        EXPECT_GE(full.preferences.size(), 4u);
        sum += full.cj;
        squares += full.cj * full.cj;
    }
    // Totals out of 750: centred near 450 with a spread of tens of points.
    const double mean = sum / n;
    // Population standard deviation as sqrt(mean of squares minus the squared mean).
    const double sd = std::sqrt(squares / n - mean * mean);
    EXPECT_GT(mean, 400);
    EXPECT_LT(mean, 500);
    EXPECT_GT(sd, 40);
    EXPECT_LT(sd, 120);
    // Two 14-character strings, the second with a letter, fail to parse; null out-pointers are
    // accepted when the parse fails.
    EXPECT_FALSE(parseExamineeNumber(model, QStringLiteral("24110100000000"), nullptr, nullptr));
    EXPECT_FALSE(parseExamineeNumber(model, QStringLiteral("2411010000000x"), nullptr, nullptr));
}

TEST(ProvinceDeterminism, SameSeedGivesSameBytes)
{
    QTemporaryDir dir;
    // Builds a province, delivers 25 files of 1/5/1 across the whole track, and collects
    // university 1002's library, examinee and all-preferences packages together with the first
    // examinee's kind 3 image. The test expects 1002 to have received files.
    const auto build = [&](const QString& name, quint64 seed) {
        GenerateOptions options;
        options.seed = seed;
        options.examineesPerTrack = 200;
        const QString folder = dir.filePath(name);
        generateProvince(folder, options);
        deliverFiles(folder, "1", "5", "1", 25);
        GeneratedProvince province(folder);
        QStringList files;
        for (const char* kind : { "lib", "tdd", "qbzy" })
            files << dir.filePath(name + QLatin1String(kind) + QStringLiteral(".zip"));
        EXPECT_EQ(province.libraryPackage(QStringLiteral("1002"), files[0]), kStatusOk);
        EXPECT_EQ(province.examineePackage(QStringLiteral("1002"), "1", "5", "1", -1, files[1]), kStatusOk);
        const Recordset bmk = unpack(files[1], examineeFileMemberNames(), dir.filePath(name + "_tdd"))["BMK.adtg"];
        EXPECT_EQ(province.allPreferences(text(bmk, 0, "KSH"), files[2]), kStatusOk);
        QList<QByteArray> out;
        for (const QString& f : files)
            out << readAll(f);
        QByteArray image;
        // A null extension pointer is accepted; only the bytes are kept.
        province.image(text(bmk, 0, "KSH"), 3, &image, nullptr);
        out << image;
        return out;
    };
    const QList<QByteArray> first = build(QStringLiteral("a"), 7);
    const QList<QByteArray> second = build(QStringLiteral("b"), 7);
    const QList<QByteArray> other = build(QStringLiteral("c"), 8);
    // Three packages and the image.
    ASSERT_EQ(first.size(), 4);
    for (int i = 0; i < first.size(); ++i) {
        EXPECT_FALSE(first[i].isEmpty());
        // Same seed, byte for byte, archives included, so nothing in them, such as a time stamp,
        // may differ between two runs.
        EXPECT_EQ(first[i], second[i]) << "output " << i;
    }
    // Only the examinee package is required to differ under another seed.
    EXPECT_NE(first[1], other[1]);
}

} // namespace
