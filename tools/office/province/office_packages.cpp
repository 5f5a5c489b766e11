/*
 * Builds the package members the office hands out as recordsets, then zips them into one package
 * file. libraryMembers gives a university its identity, parameters, code tables and its part of
 * the plan. examineeFileMembers regenerates each delivered examinee and spreads the record over
 * seven member tables. allPreferencesMembers lists one examinee's preferences at every university.
 * writePackage saves the members into a temporary folder beside the target, stamps them with
 * packageStamp, zips them and only then replaces the target. The two name lists must keep the same
 * names and order as the members the builders push.
 */
#include "province/office_packages.h"

#include "common/catalogue.h"
#include "common/recordset_file.h"
#include "common/zip_archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <stdexcept>

namespace zelmar::office {

namespace {

// Days since 1899-12-30, the OLE Automation day count that date fields carry. For example,
// 1900-01-01 gives 2.
double oleDay(const QDate& date)
{
    return double(QDate(1899, 12, 30).daysTo(date));
}

// Forwards to paddedCode with the field's width in characters.
QString code(const QString& text, int chars)
{
    return paddedCode(text, chars);
}

Recordset recordsetOf(const CodeTable& table)
{
    Recordset rs(table.fields);
    for (const QVariantList& values : table.rows)
        rs.appendRow(values);
    return rs;
}

// acceptChanges runs on every recordset before it becomes a member, so the rows appended by the
// builders are committed.
PackageMember member(const QString& name, Recordset recordset)
{
    recordset.acceptChanges();
    return { name, std::move(recordset) };
}

} // namespace

// Same names and order as the members examineeFileMembers returns.
QStringList examineeFileMemberNames()
{
    return { QStringLiteral("BMK.adtg"), QStringLiteral("CJK.adtg"), QStringLiteral("ZYK.adtg"),
        QStringLiteral("TJFC.adtg"), QStringLiteral("TJK.adtg"), QStringLiteral("HKK.adtg"),
        QStringLiteral("JLK.adtg") };
}

QStringList libraryMemberNames()
{
    // The return reasons ("td_tdyydm.adtg") are the catalogue's TD_TDYYDM member: two members
    // whose names differ only in letter case cannot share one archive.
    QStringList names = { QStringLiteral("td_yxdh.adtg"), QStringLiteral("t_common_params.adtg"),
        QStringLiteral("td_cjxlxdm.adtg"), QStringLiteral("td_djdm.adtg") };
    // One member per catalogue table, in catalogue order, just as libraryMembers pushes them.
    for (const TDmDBFRec& table : CodeTableCatalogue)
        names << QString::fromLatin1(table.TableName) + QStringLiteral(".adtg");
    names << QStringLiteral("tddwcjx.adtg") << QStringLiteral("TD_ZYSXDM.adtg") << QStringLiteral("TD_ZYLBDM.adtg")
          << QStringLiteral("YXJHK.adtg") << QStringLiteral("t_required_course_list.adtg")
          << QStringLiteral("TD_TDDWDM.adtg");
    return names;
}

// The university index must be valid, because .at throws std::out_of_range otherwise and
// writePackage is never reached.
std::vector<PackageMember> libraryMembers(const ProvinceModel& model, int university)
{
    const UniversityDef& univ = model.universities.at(size_t(university));
    std::vector<PackageMember> members;

    Recordset identity({ textField(QStringLiteral("yxdm"), 4), textField(QStringLiteral("yxmc"), 64) });
    identity.appendRow({ univ.yxdm, univ.yxmc });
    members.push_back(member(QStringLiteral("td_yxdh.adtg"), std::move(identity)));

    Recordset params({ textField(QStringLiteral("rank_score_supported"), 1),
        textField(QStringLiteral("rank_perm_code_list"), 0), textField(QStringLiteral("user_rank_perm_code_list"), 0),
        textField(QStringLiteral("req_course_maskable_rank_list"), 255), textField(QStringLiteral("bmb_name"), 32),
        textField(QStringLiteral("tjb_name"), 32), textField(QStringLiteral("fjb_name"), 32) });
    // The flag follows model.rankScores. The other values are fixed for every university.
    params.appendRow(
        { model.rankScores ? QStringLiteral("1") : QStringLiteral("0"), QStringLiteral("A1,C05/C06"), QString(),
            QStringLiteral("A1"), QStringLiteral("报名表"), QStringLiteral("体检表"), QStringLiteral("附加表") });
    members.push_back(member(QStringLiteral("t_common_params.adtg"), std::move(params)));

    // Each named table is looked up in provinceCodeTables and dereferenced directly, so the model
    // must supply all of them.
    const std::vector<CodeTable> tables = provinceCodeTables(model);
    for (const char* name : { "td_cjxlxdm", "td_djdm" })
        members.push_back(member(QString::fromLatin1(name) + QStringLiteral(".adtg"),
            recordsetOf(*findCodeTable(tables, QString::fromLatin1(name)))));
    for (const TDmDBFRec& entry : CodeTableCatalogue) {
        const QString name = QString::fromLatin1(entry.TableName);
        members.push_back(member(name + QStringLiteral(".adtg"), recordsetOf(*findCodeTable(tables, name))));
    }

    Recordset unitItems({ codeField(QStringLiteral("pcdm"), 1), codeField(QStringLiteral("kldm"), 1),
        codeField(QStringLiteral("jhxz"), 1), codeField(QStringLiteral("tddw"), 3),
        textField(QStringLiteral("cjxdm"), 2) });
    Recordset plan({ codeField(QStringLiteral("PCDM"), 1), codeField(QStringLiteral("KLDM"), 1),
        codeField(QStringLiteral("JHXZ"), 1), codeField(QStringLiteral("TDDW"), 3),
        codeField(QStringLiteral("ZYDH"), 2), textField(QStringLiteral("ZYDM"), 16),
        textField(QStringLiteral("ZYMC"), 64), textField(QStringLiteral("ZYLB"), 8),
        textField(QStringLiteral("XZNX"), 1), integerField(QStringLiteral("JHZXS")),
        textField(QStringLiteral("SFSF"), 1), textField(QStringLiteral("TJSXBZ"), 0) });
    Recordset courses({ codeField(QStringLiteral("pcdm"), 1), codeField(QStringLiteral("kldm"), 1),
        codeField(QStringLiteral("jhxz"), 1), codeField(QStringLiteral("tddw"), 3),
        codeField(QStringLiteral("zydh"), 2), textField(QStringLiteral("yxxckm"), 255),
        textField(QStringLiteral("jzxckm"), 255) });
    Recordset units({ codeField(QStringLiteral("PCDM"), 1), codeField(QStringLiteral("KLDM"), 1),
        codeField(QStringLiteral("JHXZ"), 1), codeField(QStringLiteral("TDDWDM"), 3),
        textField(QStringLiteral("TDDWMC"), 64) });
    // Only this university's units are used. Suppose a unit has 3 majors and scoreItems() has N
    // entries, of which the first two majors have course lists. It then adds N tddwcjx rows, 3
    // plan rows, 2 course rows and 1 unit row. Every row carries the track's batch, category and
    // plan-type codes and the padded unit code.
    for (const UnitDef& unit : model.units) {
        if (unit.university != university)
            continue;
        const TrackDef& t = model.tracks[size_t(unit.track)];
        const QString p = code(t.pcdm, 1), k = code(t.kldm, 1), j = code(t.jhxz, 1), u = code(unit.tddw, 3);
        for (const ScoreItemDef& item : scoreItems())
            unitItems.appendRow({ p, k, j, u, item.cjxdm });
        for (const MajorDef& major : unit.majors) {
            plan.appendRow({ p, k, j, u, code(major.zydh, 2), major.zydm, major.zymc, QString::number(major.zylb),
                major.xznx, major.jhzxs, major.sfsf, major.tjsxbz });
            // A course row is written only when at least one of the two course lists is non-empty.
            if (!major.yxxckm.isEmpty() || !major.jzxckm.isEmpty())
                courses.appendRow({ p, k, j, u, code(major.zydh, 2), major.yxxckm, major.jzxckm });
        }
        units.appendRow({ p, k, j, u, unit.tddwmc });
    }
    members.push_back(member(QStringLiteral("tddwcjx.adtg"), std::move(unitItems)));
    for (const char* name : { "TD_ZYSXDM", "TD_ZYLBDM" })
        members.push_back(member(QString::fromLatin1(name) + QStringLiteral(".adtg"),
            recordsetOf(*findCodeTable(tables, QString::fromLatin1(name)))));
    members.push_back(member(QStringLiteral("YXJHK.adtg"), std::move(plan)));
    members.push_back(member(QStringLiteral("t_required_course_list.adtg"), std::move(courses)));
    members.push_back(member(QStringLiteral("TD_TDDWDM.adtg"), std::move(units)));
    return members;
}

// Every file is rebuilt by generateExaminee from its track and serial, so the content matches the
// examinee's other deliveries. One BMK, TJFC and TJK row is written per file, and CJK, ZYK, HKK
// and JLK get as many rows as the record has lines.
std::vector<PackageMember> examineeFileMembers(const ProvinceModel& model, const std::vector<DeliveredFile>& files)
{
    Recordset bmk({ textField(QStringLiteral("KSH"), 14), textField(QStringLiteral("ZKZH"), 9),
        textField(QStringLiteral("XM"), 64), codeField(QStringLiteral("XBDM"), 1), dateField(QStringLiteral("CSNY")),
        codeField(QStringLiteral("ZZMMDM"), 2), codeField(QStringLiteral("MZDM"), 2),
        codeField(QStringLiteral("KSLBDM"), 1), codeField(QStringLiteral("BYLBDM"), 1),
        textField(QStringLiteral("ZXDM"), 9), textField(QStringLiteral("ZXMC"), 30),
        codeField(QStringLiteral("WYYZDM"), 1), textField(QStringLiteral("HKDJ"), 1),
        textField(QStringLiteral("BMDW"), 4), textField(QStringLiteral("KSTZ"), 10),
        codeField(QStringLiteral("XTDW"), 3), codeField(QStringLiteral("DQDM"), 6),
        textField(QStringLiteral("SFZH"), 18), textField(QStringLiteral("JTDZ"), 128),
        textField(QStringLiteral("YZBM"), 6), textField(QStringLiteral("LXDH"), 30),
        textField(QStringLiteral("HKKH"), 12), textField(QStringLiteral("KSTC"), 64),
        textField(QStringLiteral("KSJLHCF"), 100), textField(QStringLiteral("WYKS"), 1),
        textField(QStringLiteral("ZSYJ"), 200), codeField(QStringLiteral("KSLXDM"), 2),
        textField(QStringLiteral("SJR"), 12), codeField(QStringLiteral("YSJZDM"), 2),
        textField(QStringLiteral("WYTL"), 1), codeField(QStringLiteral("PCDM"), 1),
        codeField(QStringLiteral("TDDKLDM"), 1), codeField(QStringLiteral("TDDW"), 3),
        codeField(QStringLiteral("JHXZ"), 1), doubleField(QStringLiteral("CJ")), doubleField(QStringLiteral("TZCJ")),
        doubleField(QStringLiteral("TDCJ")), doubleField(QStringLiteral("ZGF")), codeField(QStringLiteral("LQFS"), 2),
        doubleField(QStringLiteral("BH")) });
    Recordset cjk({ textField(QStringLiteral("ksh"), 14), textField(QStringLiteral("cjxdm"), 2),
        doubleField(QStringLiteral("cj")), textField(QStringLiteral("cjxlxdm"), 8) });
    std::vector<FieldDef> zykFields = { textField(QStringLiteral("ksh"), 14), integerField(QStringLiteral("tddwxh")),
        codeField(QStringLiteral("tddw"), 3), codeField(QStringLiteral("zyh"), 1) };
    for (int i = 1; i <= 6; ++i)
        zykFields.push_back(codeField(QStringLiteral("zydh%1").arg(i), 2));
    zykFields.push_back(textField(QStringLiteral("zytz"), 5));
    zykFields.push_back(textField(QStringLiteral("zyzytj"), 1));
    zykFields.push_back(textField(QStringLiteral("dxtj"), 1));
    Recordset zyk(zykFields);
    Recordset tjfc({ textField(QStringLiteral("ksh"), 14), textField(QStringLiteral("zytj"), 80) });
    std::vector<FieldDef> tjkFields = { textField(QStringLiteral("ksh"), 14), codeField(QStringLiteral("tjjldm"), 1) };
    for (int i = 1; i <= 6; ++i)
        tjkFields.push_back(codeField(QStringLiteral("zysxdm%1").arg(i), 2));
    for (const char* name : { "sg", "tz", "zysl", "yysl" })
        tjkFields.push_back(doubleField(QString::fromLatin1(name)));
    tjkFields.push_back(textField(QStringLiteral("sj"), 16));
    tjkFields.push_back(textField(QStringLiteral("tjbz"), 64));
    Recordset tjk(tjkFields);
    Recordset hkk({ textField(QStringLiteral("KSH"), 14), textField(QStringLiteral("CJXDM"), 2),
        textField(QStringLiteral("KMMC"), 32), textField(QStringLiteral("CJ"), 2) });
    Recordset jlk({ textField(QStringLiteral("KSH"), 14), dateField(QStringLiteral("QSRQ")),
        dateField(QStringLiteral("ZJRQ")), textField(QStringLiteral("JL"), 64), textField(QStringLiteral("RHZW"), 16),
        textField(QStringLiteral("ZMR"), 16) });

    for (const DeliveredFile& file : files) {
        const ExamineeRecord e = generateExaminee(model, file.track, file.serial);
        const TrackDef& t = model.tracks[size_t(file.track)];
        // TDDW is taken from the delivery, not the record, so it shows a unit the office moved the
        // examinee to. LQFS is always "01", BH is the delivery number as a double, and SJR is cut
        // to its 12-character field.
        bmk.appendRow({ e.ksh, e.zkzh, e.xm, code(e.xbdm, 1), oleDay(e.csny), code(e.zzmmdm, 2), code(e.mzdm, 2),
            code(e.kslbdm, 1), code(e.bylbdm, 1), e.zxdm, e.zxmc, code(e.wyyzdm, 1), e.hkdj, e.bmdw, e.kstz,
            code(e.xtdw, 3), code(e.dqdm, 6), e.sfzh, e.jtdz, e.yzbm, e.lxdh, e.hkkh, e.kstc, e.ksjlhcf, e.wyks, e.zsyj,
            code(e.kslxdm, 2), e.sjr.left(12), code(e.ysjzdm, 2), e.wytl, code(t.pcdm, 1), code(t.kldm, 1),
            code(file.tddw, 3), code(t.jhxz, 1), e.cj, e.tzcj, e.tdcj, e.zgf, code(QStringLiteral("01"), 2),
            double(file.bh) });
        for (const ScoreLine& line : e.scores)
            cjk.appendRow({ e.ksh, line.cjxdm, line.cj, line.cjxlxdm });
        // Only this university's preferences are kept, numbered in record order. Preferences at
        // universities 2, 5 and 2 delivered to university 2 give two rows, with tddwxh 1 and 2.
        int order = 0;
        for (const PreferenceEntry& p : e.preferences) {
            if (p.university != file.university)
                continue;
            QVariantList values = { e.ksh, ++order, code(p.tddw, 3), code(preferenceDigit(p.number), 1) };
            // Missing major slots are filled with empty codes, so each row always has six zydh
            // values.
            for (int i = 0; i < 6; ++i)
                values << code(i < p.zydh.size() ? p.zydh[i] : QString(), 2);
            values << p.zytz << p.zyzytj << p.dxtj;
            zyk.appendRow(values);
        }
        tjfc.appendRow({ e.ksh, e.zytjfc });
        QVariantList exam = { e.ksh, code(e.tjjldm, 1) };
        // The record holds six restriction codes, one for each of the six zysxdm fields.
        for (const QString& restriction : e.zysxdm)
            exam << code(restriction, 2);
        exam << e.height << e.weight << e.visionLeft << e.visionRight << e.colourVision << e.medicalNote;
        tjk.appendRow(exam);
        for (const SchoolExamLine& line : e.schoolExams)
            hkk.appendRow({ e.ksh, line.cjxdm, line.kmmc, line.cj });
        for (const ResumeLine& line : e.resume)
            jlk.appendRow({ e.ksh, oleDay(line.qsrq), oleDay(line.zjrq), line.jl, line.rhzw, line.zmr });
    }

    std::vector<PackageMember> members;
    members.push_back(member(QStringLiteral("BMK.adtg"), std::move(bmk)));
    members.push_back(member(QStringLiteral("CJK.adtg"), std::move(cjk)));
    members.push_back(member(QStringLiteral("ZYK.adtg"), std::move(zyk)));
    members.push_back(member(QStringLiteral("TJFC.adtg"), std::move(tjfc)));
    members.push_back(member(QStringLiteral("TJK.adtg"), std::move(tjk)));
    members.push_back(member(QStringLiteral("HKK.adtg"), std::move(hkk)));
    members.push_back(member(QStringLiteral("JLK.adtg"), std::move(jlk)));
    return members;
}

// Every preference is listed, those at universities outside the office link included. The batch,
// category and plan-type codes come from the examinee's own track.
std::vector<PackageMember> allPreferencesMembers(const ProvinceModel& model, const ExamineeRecord& e)
{
    std::vector<FieldDef> fields = { textField(QStringLiteral("KSH"), 14), codeField(QStringLiteral("PCDM"), 1),
        codeField(QStringLiteral("KLDM"), 1), codeField(QStringLiteral("JHXZDM"), 1),
        codeField(QStringLiteral("ZYH"), 1), codeField(QStringLiteral("TDDW"), 3), textField(QStringLiteral("YXDH"), 4),
        textField(QStringLiteral("YXMC"), 64) };
    for (int i = 1; i <= 6; ++i) {
        fields.push_back(codeField(QStringLiteral("ZYDH%1").arg(i), 2));
        fields.push_back(textField(QStringLiteral("ZYMC%1").arg(i), 64));
    }
    fields.push_back(textField(QStringLiteral("ZYTZ"), 5));
    fields.push_back(textField(QStringLiteral("ZYZYTJ"), 1));
    fields.push_back(textField(QStringLiteral("DXTJ"), 1));
    Recordset z(fields);
    const TrackDef& t = model.tracks[size_t(e.track)];
    for (const PreferenceEntry& p : e.preferences) {
        // A preference with university -1 takes its code and name from model.others through
        // otherUniversity.
        const UniversityDef& univ
            = p.university >= 0 ? model.universities[size_t(p.university)] : model.others[size_t(p.otherUniversity)];
        QVariantList values = { e.ksh, code(t.pcdm, 1), code(t.kldm, 1), code(t.jhxz, 1),
            code(preferenceDigit(p.number), 1), code(p.tddw, 3), univ.yxdm, univ.yxmc };
        for (int i = 0; i < 6; ++i) {
            values << code(i < p.zydh.size() ? p.zydh[i] : QString(), 2);
            values << (i < p.zymc.size() ? p.zymc[i] : QString());
        }
        values << p.zytz << p.zyzytj << p.dxtj;
        z.appendRow(values);
    }
    std::vector<PackageMember> members;
    members.push_back(member(QStringLiteral("Z.adtg"), std::move(z)));
    return members;
}

// 08:00 on 10 July of the season year, so member file times do not depend on when the package is
// built.
QDateTime packageStamp(const ProvinceModel& model)
{
    return QDateTime(QDate(model.season, 7, 10), QTime(8, 0));
}

// An exception from any step leaves an existing target file untouched, except one from the final
// rename after the old file was removed. The work folder is a QTemporaryDir and is deleted when
// this function returns.
void writePackage(const std::vector<PackageMember>& members, const QString& file, const QDateTime& stamp,
    const std::vector<RawPackageMember>& raw)
{
    const QFileInfo target(file);
    QDir().mkpath(target.absolutePath());
    QTemporaryDir work(target.absolutePath() + QStringLiteral("/.package-XXXXXX"));
    if (!work.isValid())
        throw std::runtime_error("cannot create a work folder beside the package");
    const QString folder = work.filePath(QStringLiteral("members"));
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create the member folder");
    QStringList paths;
    for (const PackageMember& m : members) {
        paths << QDir(folder).filePath(m.fileName);
        SaveRecordsetFile(m.recordset, paths.back());
    }
    for (const RawPackageMember& m : raw) {
        paths << QDir(folder).filePath(m.fileName);
        QFile f(paths.back());
        if (!f.open(QIODevice::WriteOnly) || f.write(m.bytes) != m.bytes.size())
            throw std::runtime_error("cannot write a package member");
    }
    // setFileTime needs an open file, so each member is reopened read-write only to set its
    // modification time to the stamp.
    for (const QString& path : paths) {
        QFile f(path);
        if (!f.open(QIODevice::ReadWrite) || !f.setFileTime(stamp, QFileDevice::FileModificationTime))
            throw std::runtime_error("cannot set the time of a package member");
    }
    const QString archive = work.filePath(QStringLiteral("package.zip"));
    if (ZipDirectory(archive, folder) != kZipOk)
        throw std::runtime_error("cannot pack the package");
    // QFile::rename does not overwrite an existing file, so the old package is removed first.
    if (QFileInfo::exists(file) && !QFile::remove(file))
        throw std::runtime_error("cannot replace the package file");
    if (!QFile::rename(archive, file))
        throw std::runtime_error("cannot move the package into place");
}

} // namespace zelmar::office
