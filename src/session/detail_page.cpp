// The examinee detail page: reading an examinee's rows, the text of every tag, and the page
// file. Tag texts follow the page's templates item by item; data values are escaped where
// they are read (value()), so every piece of markup below is the program's own.
#include "session/detail_page.h"

#include "common/codes.h"
#include "common/column_types.h"
#include "common/database.h"
#include "common/file_names.h"
#include "common/states.h"
#include "common/time_stamp.h"
#include "session/code_tables.h"
#include "session/grid_query.h"
#include "session/parameter_templates.h"
#include "session/track_lists.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace zelmar {

namespace {

// Two and three ASCII blanks, the values marking an unused major code and unit code in the rows.
const QString kBlank2 = QStringLiteral("  ");
const QString kBlank3 = QStringLiteral("   ");
// Full-width spaces that indent the preference lines.
const QString kIndent = QStringLiteral("　　");
const QString kIndent2 = QStringLiteral("　　　　");
// Ends the current paragraph and opens another with the template's default class.
const QString kParagraph = QStringLiteral("</p><p class=kvtabledefault>");

// Limits of what a page reads: a page of one examinee never needs more.
constexpr int kMaxRowsPerTable = 1000;
// Template files larger than this are reported as a page error instead of being read.
constexpr qint64 kMaxTemplateBytes = 4 * 1024 * 1024;

// The examinee state by the session entry, else by the row; outside 0..5 it counts as 0.
int examineeState(const DetailPageData& d, const DetailPageContext& c)
{
    // The session entry wins when present; otherwise the KSZT text is used, and a text that is not
    // a number counts as 0.
    int state = 0;
    if (c.KsItem) {
        state = c.KsItem->KsZt;
    } else {
        bool ok = false;
        state = d.Tdd.value(QStringLiteral("KSZT")).trimmed().toInt(&ok);
        if (!ok)
            state = 0;
    }
    // Callers index ExamineeStateLabels and a six-entry label array with this value, so it must
    // stay within 0..5: both 7 and -1 become 0.
    return state >= 0 && state <= 5 ? state : 0;
}

// States whose value is a major (pre-admitted, with a member, admitted).
bool majorState(int state)
{
    return state == stateNumber(ExamineeState::PreAdmitted) || state == stateNumber(ExamineeState::WithMember)
        || state == stateNumber(ExamineeState::Admitted);
}

bool returnState(int state)
{
    return state == stateNumber(ExamineeState::ReturnUnsent) || state == stateNumber(ExamineeState::ReturnSent);
}

// 1..14 ASCII letters and digits: an examinee number that may name a page file.
bool isSafeFileStem(const QString& ksh)
{
    // The examinee number becomes part of the page's file name, so only plain letters and digits
    // pass; "../x" or a 15-character number is rejected.
    if (ksh.isEmpty() || ksh.size() > 14)
        return false;
    return std::all_of(ksh.cbegin(), ksh.cend(),
        [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); });
}

// A raw value of a row, and the same escaped.
QString raw(const DetailRow& row, const char* field)
{
    // Fields are looked up as given; readRows stores names in upper case, so callers pass
    // upper-case names.
    return row.value(QString::fromLatin1(field));
}
QString value(const DetailRow& row, const QString& field)
{
    // Upper-cases the name first, for field names taken from templates.
    return escapeHtml(row.value(field.toUpper()));
}
QString value(const DetailRow& row, const char* field)
{
    return escapeHtml(raw(row, field));
}

// Empty text for an unknown table or code, following GetDMMC.
QString codeName(const TCodeTables& codes, int table, const QString& code)
{
    return escapeHtml(codes.GetDMMC(table, codes.GetDMId(table, code)));
}

// The entry of the plan the examinee is pre-admitted to, when it is a real major.
const TJHItem* admittedMajor(const DetailPageContext& c)
{
    // Null without session lists or entry, and when the pre-admission id lies outside the first
    // JhRecCount plans or outside JhTable.
    if (!c.Lists || !c.KsItem)
        return nullptr;
    const int id = c.KsItem->LqZyId;
    if (id < 0 || id >= c.Lists->JhRecCount || id >= int(c.Lists->JhTable.size()))
        return nullptr;
    return c.Lists->JhTable[size_t(id)].get();
}

QString unitInForce(const DetailPageData& d, const DetailPageContext& c)
{
    // Examinees in a major state show their current unit DqTddw, others Tddw; without session data
    // the row's DQTDDW or TDDW column is used. An index outside CurrentTDDWTable gives empty text.
    const bool current = majorState(examineeState(d, c));
    if (c.KsItem && c.Lists) {
        const int unit = current ? c.KsItem->DqTddw : c.KsItem->Tddw;
        if (unit < 0 || unit >= int(c.Lists->CurrentTDDWTable.size()))
            return QString();
        const TCurrentTDDWItem& u = c.Lists->CurrentTDDWTable[size_t(unit)];
        return escapeHtml(u.TDDWDM + QLatin1Char(' ') + u.TDDWMC);
    }
    return value(d.Tdd, current ? "DQTDDW" : "TDDW");
}

QString fieldText(const TDNHtmlItem& item, const DetailPageData& d, const DetailPageContext& c)
{
    // StrParam names a column; when the field catalogue lacks it, the name itself is shown.
    // c.Codes is non-null here because renderDetailPage checks it.
    const QString name = item.StrParam.toUpper();
    if (!c.Catalogue || !c.Catalogue->contains(name))
        return escapeHtml(item.StrParam);
    const auto it = c.Catalogue->constFind(name);
    const QString v = d.Tdd.value(name);
    const TCodeTables& codes = *c.Codes;
    // The type's first letter chooses the display: C a code with its name from the table named in
    // DMK, D or Y a flag with 否 or 是, T one code per character, W the unit in force, anything else
    // the escaped value.
    const QString type = it->ZDLX.left(1);
    if (type == QLatin1String("C")) {
        const int table = TCodeTables::GetDMTableIndex(it->DMK);
        return escapeHtml(v) + QLatin1Char(' ') + codeName(codes, table, v);
    }
    if (type == QLatin1String("D") || type == QLatin1String("Y")) {
        if (is(v, Flag::Off))
            return escapeHtml(v) + QStringLiteral(" 否");
        if (is(v, Flag::On))
            return escapeHtml(v) + QStringLiteral(" 是");
        return escapeHtml(v);
    }
    if (type == QLatin1String("T")) {
        const int table = TCodeTables::GetDMTableIndex(it->DMK);
        QString out;
        // Each character is looked up on its own and followed by a blank.
        for (const QChar ch : v)
            out += codeName(codes, table, QString(ch)) + QLatin1Char(' ');
        return out;
    }
    if (type == QLatin1String("W"))
        return unitInForce(d, c);
    return escapeHtml(v);
}

QString remarksText(const DetailPageData& d, const DetailPageContext& c)
{
    QString text;
    // A session remark replaces the computed text and turns it red.
    if (!c.Remark.isEmpty()) {
        text = escapeHtmlLines(c.Remark);
    } else {
        const int state = examineeState(d, c);
        // For an examinee in a major state, the session entry's medical and feature checks; for a
        // returned examinee, the row's BZ column.
        if (c.KsItem && majorState(state)) {
            const TKSItem& ks = *c.KsItem;
            if (!ks.TjHg) {
                text = QStringLiteral("考生体检结果与该专业有冲突");
                if (ks.TjjlHg) {
                    text += QStringLiteral("(第");
                    if (const TJHItem* jh = admittedMajor(c)) {
                        // Restriction codes come from positions 1..6 of TjSxDm; only those the
                        // admitted plan also lists are named.
                        for (int n = 1; n <= 6; ++n) {
                            const QString& code = ks.TjSxDm[size_t(n)];
                            if (!code.trimmed().isEmpty() && jh->TjSxDmList.contains(code))
                                text += QLatin1Char(' ') + escapeHtml(code);
                        }
                    }
                    text += QStringLiteral(" 项受限)");
                } else {
                    text += QStringLiteral("(考生体检不合格)");
                }
            }
            if (!ks.ZyHg) {
                // kParagraph separates the feature sentence from the medical one.
                if (!text.isEmpty())
                    text += kParagraph;
                text += QStringLiteral("考生的特征与专业该专业录取要求不符");
            }
        } else if (returnState(state)) {
            text = escapeHtmlLines(raw(d.Tdd, "BZ"));
        }
    }
    return QStringLiteral("<span style='font-size:11.0pt;font-family:宋体;color:")
        + (c.Remark.isEmpty() ? QStringLiteral("black") : QStringLiteral("red")) + QStringLiteral("'>")
        + QStringLiteral("<p class=kvtabledefault>") + text + QStringLiteral("</p></span>");
}

// Pairs of values, two pairs to a pattern application; an odd count is completed with `filler`.
QString pairsText(const QString& pattern, QStringList values, int perLine, const QStringList& filler)
{
    if (values.isEmpty())
        return QString();
    // filler holds one pair, so values.size()/filler.size() counts pairs and filler must not be
    // empty; an odd count gets the filler pair. Five pairs make 10 values, padded to 12, giving 3
    // applications of 4.
    if ((values.size() / filler.size()) % 2 != 0)
        values += filler;
    QString out;
    for (qsizetype i = 0; i < values.size(); i += perLine)
        out += formatPattern(pattern, values.mid(i, perLine));
    return out;
}

QString scoresText(const TDNHtmlItem& item, const DetailPageData& d, const DetailPageContext& c)
{
    const TCodeTables& codes = *c.Codes;
    QStringList values;
    // Three fixed pairs come first; the baseline caption depends on whether rank scores are on.
    values << BaselineScoreCaptions[codes.RankScoreSupported ? 1 : 0] << value(d.Tdd, "CJ");
    values << QStringLiteral("特征成绩") << value(d.Tdd, "TZCJ");
    values << QStringLiteral("投档成绩") << value(d.Tdd, "TDCJ");
    const TDMTable& items = codes.DMTables[size_t(kScoreItemTable)];
    for (size_t row = 0; row < items.size(); ++row) {
        const QString code = items[row].DM.trimmed();
        // An item's value sits in column GKCJX plus its trimmed upper-case code; items with an
        // empty value are left out.
        const QString v = d.Tdd.value(QStringLiteral("GKCJX") + code.toUpper());
        if (v.isEmpty())
            continue;
        QString shown = v;
        const int rankId = row < codes.CourseRankIdArray.size() ? codes.CourseRankIdArray[row] : -1;
        // With rank scores, an item with a grade type shows the grade text instead of the number:
        // 2.6 rounds to 3 and shows grade 3's text. The clamp keeps the rounded value in int
        // range; a non-number shows empty text.
        if (codes.RankScoreSupported && rankId >= 0) {
            bool ok = false;
            const double number = v.toDouble(&ok);
            shown = ok && std::isfinite(number)
                ? codes.GetRankDesc(rankId, int(std::clamp(std::round(number), -2.0e9, 2.0e9)))
                : QString();
        }
        values << escapeHtml(items[row].DM + QLatin1Char(' ') + items[row].DMMC) << escapeHtml(shown);
    }
    return pairsText(item.StrParam, values, 4, { QStringLiteral(" "), QStringLiteral(" ") });
}

QString adjustmentLine(const QString& zyzytj, const QString& dxtj)
{
    // Only an Off flag reads as not allowed; empty or any other text reads as allowed.
    auto allowed
        = [](const QString& flag) { return is(flag, Flag::Off) ? QStringLiteral("不允许") : QStringLiteral("允许"); };
    return kIndent2 + allowed(zyzytj) + QStringLiteral("专业调剂") + kIndent + allowed(dxtj)
        + QStringLiteral("定向调剂");
}

QString featuresLine(const TCodeTables& codes, const QString& zytz)
{
    // Computed once, on the first call.
    static const int table = TCodeTables::GetDMTableIndex(QStringLiteral("TD_ZYTZDM"));
    QString line = kIndent2 + QStringLiteral("特征: ");
    // Each non-blank character of ZYTZ is one feature code, shown as code then name.
    for (const QChar ch : zytz) {
        if (ch.isSpace())
            continue;
        line += escapeHtml(QString(ch)) + codeName(codes, table, QString(ch)) + QLatin1Char(' ');
    }
    return line;
}

QString preferenceHeader(const TCodeTables& codes, const QString& zyh, const QString& kldm, const QString& jhxz,
    const QString& yxdh, const QString& yxmc)
{
    return kIndent + QStringLiteral("第 ") + escapeHtml(zyh) + QStringLiteral(" 志愿 (") + escapeHtml(kldm)
        + QLatin1Char(' ') + codeName(codes, kCategoryTable, kldm) + QStringLiteral("，") + escapeHtml(jhxz)
        + QLatin1Char(' ') + codeName(codes, kPlanNatureTable, jhxz) + QStringLiteral(") ") + escapeHtml(yxdh)
        + QLatin1Char(' ') + escapeHtml(yxmc);
}

QString batchLine(const TCodeTables& codes, const QString& pcdm)
{
    return escapeHtml(pcdm) + QLatin1Char(' ') + codeName(codes, kBatchTable, pcdm);
}

QString majorLine(const QString& tddw, const QString& zydh, const QString& name)
{
    // The major code is padded to six characters before escaping; the name arrives already
    // escaped.
    return kIndent2 + escapeHtml(tddw) + QLatin1Char('-') + escapeHtml(zydh.leftJustified(6)) + name;
}

QStringList preferenceLines(const TDNHtmlItem& item, const DetailPageData& d, const DetailPageContext& c)
{
    const TCodeTables& codes = *c.Codes;
    QStringList lines;
    // A TDZY digit of 0 adds a first line of categories: character i-1 of ZYTJFC being '1' selects
    // category i. "0101" names categories 2 and 4, provided both are below ZyLbMcCount.
    if (Base36Digit(raw(d.Tdd, "TDZY")) == 0) {
        QString first = QStringLiteral("该考生是由招办调剂到你校的，服从下列专业类别: ");
        const QString fc = raw(d.Tdd, "ZYTJFC");
        const int categories = codes.ZyLbMcCount();
        for (int i = 1; i < categories && i <= fc.size(); ++i) {
            if (fc.at(i - 1) == u'1')
                first += QString::number(i) + QLatin1Char(' ') + escapeHtml(codes.ZyLbMc(i)) + kBlank2;
        }
        lines << first;
    }
    if (!d.AllPreferences.empty()) {
        QString previousKey;
        // Shared-database rows with the same batch, category, plan nature and preference number
        // share one header; only consecutive rows are joined, and readRows keeps table order.
        for (const DetailRow& r : d.AllPreferences) {
            const QString pcdm = raw(r, "PCDM");
            const QString key = pcdm + raw(r, "KLDM") + raw(r, "JHXZDM") + raw(r, "ZYH");
            if (key != previousKey) {
                // A batch line starts the list and repeats whenever the first character of the
                // batch code changes.
                if (previousKey.isEmpty() || pcdm.left(1) != previousKey.left(1))
                    lines << batchLine(codes, pcdm);
                lines << preferenceHeader(
                    codes, raw(r, "ZYH"), raw(r, "KLDM"), raw(r, "JHXZDM"), raw(r, "YXDH"), raw(r, "YXMC"));
                previousKey = key;
            }
            for (int i = 1; i <= 6; ++i) {
                const QString zydh = r.value(QStringLiteral("ZYDH%1").arg(i));
                // Up to six majors per row; a slot holding the two-blank marker or nothing is
                // skipped.
                if (zydh != kBlank2 && !zydh.isEmpty())
                    lines << majorLine(raw(r, "TDDW"), zydh, value(r, QStringLiteral("ZYMC%1").arg(i)));
            }
            lines << featuresLine(codes, raw(r, "ZYTZ"));
            lines << adjustmentLine(raw(r, "ZYZYTJ"), raw(r, "DXTJ"));
        }
    } else {
        // Without shared-database rows the list is built from the examinee's own row, headed with
        // the university's code and name; major names come from the session plan lists when
        // present.
        const DetailRow& t = d.Tdd;
        lines << batchLine(codes, raw(t, "PCDM"));
        lines << preferenceHeader(
            codes, raw(t, "TDZY"), raw(t, "KLDM"), raw(t, "JHXZ"), codes.UnivCode, codes.UnivName);
        for (int i = 1; i <= 6; ++i) {
            const QString tddw = t.value(QStringLiteral("TDDWDM%1").arg(i));
            const QString zydh = t.value(QStringLiteral("ZYDH%1").arg(i));
            if (tddw == kBlank3 || zydh == kBlank2 || tddw.isEmpty() || zydh.isEmpty())
                continue;
            QString name;
            if (c.Lists) {
                const int unit = c.Lists->GetCurrentTDDWId(tddw);
                const int id = unit >= 0 ? c.Lists->GetZyId(unit, zydh) : -1;
                if (id >= 0 && id < int(c.Lists->JhTable.size()))
                    name = escapeHtml(c.Lists->JhTable[size_t(id)]->Zymc);
            }
            lines << majorLine(tddw, zydh, name);
        }
        lines << featuresLine(codes, raw(t, "ZYTZ"));
        lines << adjustmentLine(raw(t, "ZYZYTJ"), raw(t, "DXTJ"));
        // Online, the last line is the download link, already put through StrParam2;
        // preferencesText takes it off again.
        if (c.Online) {
            lines << formatPattern(item.StrParam2,
                { QStringLiteral("<a href=\"") + escapeHtml(c.PageName) + QStringLiteral("?z\">下载全部志愿</a>") });
            return lines; // already through its own pattern
        }
    }
    return lines;
}

QString preferencesText(const TDNHtmlItem& item, const DetailPageData& d, const DetailPageContext& c)
{
    QStringList lines = preferenceLines(item, d, c);
    QString link;
    // The same condition under which preferenceLines added the link, so takeLast removes exactly
    // that line, which is then appended without StrParam.
    if (d.AllPreferences.empty() && c.Online)
        link = lines.takeLast();
    QString out;
    for (const QString& line : lines)
        out += formatPattern(item.StrParam, { line });
    return out + link;
}

// An examination value followed by the label of its code.
QString labelled(
    const DetailPageData& d, const QString& field, const std::vector<std::pair<const char*, QString>>& labels)
{
    // The stored value is shown, followed by the label of the code its trimmed text matches; an
    // unmatched value appears alone.
    const QString v = d.Exam.value(field.toUpper());
    const QString key = v.trimmed();
    for (const auto& [code, label] : labels) {
        if (key == QLatin1String(code))
            return escapeHtml(v) + QLatin1Char(' ') + label;
    }
    return escapeHtml(v);
}

QString restrictedMajorsText(const TDNHtmlItem& item, const DetailPageData& d, const DetailPageContext& c)
{
    const QString tjjl = d.Exam.value(QStringLiteral("TJJLDM")).trimmed();
    QStringList entries;
    // For a restricted-majors conclusion, every plan among the first JhRecCount that lists any of
    // the examinee's codes ZYSXDM1..6 is named with unit and major code; plans whose unit index is
    // out of range are left out.
    if (is(tjjl, MedicalConclusion::RestrictedMajors)) {
        QStringList own;
        for (int i = 1; i <= 6; ++i) {
            const QString code = d.Exam.value(QStringLiteral("ZYSXDM%1").arg(i));
            if (code != kBlank2 && !code.trimmed().isEmpty())
                own << code;
        }
        if (c.Lists && !own.isEmpty()) {
            for (int id = 0; id < c.Lists->JhRecCount && id < int(c.Lists->JhTable.size()); ++id) {
                const TJHItem& jh = *c.Lists->JhTable[size_t(id)];
                const bool hit = std::any_of(
                    own.cbegin(), own.cend(), [&](const QString& code) { return jh.TjSxDmList.contains(code); });
                if (hit && jh.TDDW >= 0 && jh.TDDW < int(c.Lists->CurrentTDDWTable.size()))
                    entries << escapeHtml(c.Lists->CurrentTDDWTable[size_t(jh.TDDW)].TDDWDM + QLatin1Char('-') + jh.ZYDH
                        + QLatin1Char(' ') + jh.Zymc);
            }
        }
    } else if (is(tjjl, MedicalConclusion::Unfit)) {
        entries << QStringLiteral("(所有专业均受限)");
    }
    // "(无)" stands in for an empty list, and an odd count gets a blank so each pattern application
    // takes two entries.
    if (entries.isEmpty())
        entries << QStringLiteral("(无)");
    if (entries.size() % 2 != 0)
        entries << QStringLiteral(" ");
    QString out;
    for (qsizetype i = 0; i < entries.size(); i += 2)
        out += formatPattern(item.StrParam, entries.mid(i, 2));
    return out;
}

QString resumeText(const TDNHtmlItem& item, const DetailPageData& d)
{
    // No résumé rows give one application with "(空)" in the third place.
    if (d.Resume.empty())
        return formatPattern(item.StrParam, { QString(), QString(), QStringLiteral("(空)"), QString(), QString() });
    // The office's résumé rows name the place JL or XXDW and the post RHZW or ZW.
    auto either = [](const DetailRow& r, const char* a, const char* b) {
        // Prefers column a whenever the row has it, even when its value is empty.
        const QString key = QString::fromLatin1(a);
        return escapeHtml(r.contains(key) ? r.value(key) : raw(r, b));
    };
    QString out;
    // Rows go through the pattern in reverse table order.
    for (auto it = d.Resume.crbegin(); it != d.Resume.crend(); ++it) {
        out += formatPattern(item.StrParam,
            { value(*it, "QSRQ"), value(*it, "ZJRQ"), either(*it, "JL", "XXDW"), either(*it, "RHZW", "ZW"),
                value(*it, "ZMR") });
    }
    return out;
}

QString photoText(const DetailPageContext& c)
{
    // The local photo path becomes a fully encoded file URL, then is escaped for the attribute.
    if (!c.PhotoFile.isEmpty())
        return QStringLiteral("<img width=96 height=128 src=\"")
            + escapeHtml(QUrl::fromLocalFile(c.PhotoFile).toString(QUrl::FullyEncoded)) + QStringLiteral("\">");
    // Offline pages, and pages when the AutoPhoto flag is on, show the word 照片; other online pages
    // link to the photo download.
    if (!c.Online || c.Codes->AutoPhoto)
        return QStringLiteral("照片");
    return QStringLiteral("<a href=\"") + escapeHtml(c.PageName) + QStringLiteral("?i\">下载照片</a>");
}

QString itemText(const TDNHtmlItem& item, const DetailPageData& d, const DetailPageContext& c)
{
    const TCodeTables& codes = *c.Codes;
    switch (item.Tag) {
    // Literal items are template markup and are returned unescaped.
    case DetailTag::Literal:
        return item.StrParam;
    case DetailTag::Field:
        return fieldText(item, d, c);
    case DetailTag::Remarks:
        return remarksText(d, c);
    case DetailTag::Scores:
        return scoresText(item, d, c);
    case DetailTag::CodeField: {
        const QString v = d.Tdd.value(item.StrParam.toUpper());
        return escapeHtml(v) + QLatin1Char(' ') + codeName(codes, TCodeTables::GetDMTableIndex(item.StrParam2), v);
    }
    case DetailTag::State: {
        static const QString kLabels[6] = { QString(), QStringLiteral("预录专业"), QStringLiteral("退档原因"),
            QStringLiteral("退档原因"), QStringLiteral("预录专业"), QStringLiteral("录取专业") };
        const int state = examineeState(d, c);
        // IntParam 0 gives the state's label, 1 the caption of the state's value, any other number
        // empty text.
        if (item.IntParam == 0)
            return ExamineeStateLabels[state];
        return item.IntParam == 1 ? kLabels[state] : QString();
    }
    case DetailTag::Features:
        return value(d.Tdd, "KSTZ");
    case DetailTag::EquivalentScore:
        if (!c.KsItem)
            return QStringLiteral("(无)");
        // Values at or below -1000000 show (跨投档单位) instead of a number.
        return c.KsItem->ZyytTddwDxCj > -1000000.0 ? shortestNumberText(c.KsItem->ZyytTddwDxCj)
                                                   : QStringLiteral("(跨投档单位)");
    case DetailTag::StateValue: {
        const int state = examineeState(d, c);
        if (majorState(state)) {
            if (c.KsItem) {
                const TJHItem* jh = admittedMajor(c);
                return jh ? escapeHtml(jh->ZYDH + QLatin1Char(' ') + jh->Zymc) : QString();
            }
            return value(d.Tdd, "LQZY");
        }
        if (returnState(state)) {
            const QString code = raw(d.Tdd, "TDYYDM");
            return escapeHtml(code) + QLatin1Char(' ') + codeName(codes, kReturnReasonTable, code);
        }
        return QString();
    }
    case DetailTag::Preferences:
        return preferencesText(item, d, c);
    case DetailTag::ExamInternal:
        return labelled(d, QStringLiteral("NK_FYQK"),
            { { "1", QStringLiteral("良") }, { "2", QStringLiteral("中") }, { "3", QStringLiteral("差") } });
    case DetailTag::ExamHistory:
        return labelled(d, QStringLiteral("JWBSBZ"), { { "0", QStringLiteral("有") }, { "1", QStringLiteral("无") } });
    case DetailTag::ExamStutter:
        return labelled(d, QStringLiteral("KQ_SFKC"), { { "0", QStringLiteral("是") }, { "1", QStringLiteral("否") } });
    case DetailTag::ExamColourChart:
        return labelled(
            d, QStringLiteral("YK_SJJCT"), { { "1", kColourVisionChart }, { "2", QStringLiteral("其他") } });
    case DetailTag::ExamResult:
        return labelled(d, item.StrParam,
            { { "1", QStringLiteral("合格") }, { "2", QStringLiteral("专业受限") },
                { "3", QStringLiteral("不合格") } });
    case DetailTag::ExamField:
        return value(d.Exam, item.StrParam);
    case DetailTag::ExamSmell:
        return labelled(
            d, QStringLiteral("EB_XJ"), { { "0", QStringLiteral("迟钝") }, { "1", QStringLiteral("正常") } });
    case DetailTag::ExamNormal:
        return labelled(d, item.StrParam, { { "1", QStringLiteral("正常") }, { "2", QStringLiteral("其他") } });
    case DetailTag::ExamRestrictedMajors:
        return restrictedMajorsText(item, d, c);
    case DetailTag::Proficiency:
        // Slots 1..10 match the CJXDM numbers ReadData stores in HKCJArray.
        return item.IntParam >= 1 && item.IntParam <= 10 ? escapeHtml(d.HKCJArray[size_t(item.IntParam - 1)])
                                                         : QString();
    case DetailTag::Photo:
        return photoText(c);
    case DetailTag::Resume:
        return resumeText(item, d);
    case DetailTag::Title:
        return QString::number(c.Year).rightJustified(4, QLatin1Char('0')) + QStringLiteral("年")
            + escapeHtml(c.ProvinceName);
    }
    // Reached only for a tag value outside the enum.
    return QString();
}

// ---------------------------------------------------------------------------------------------
// Reading rows

QString cellText(const Statement& st, int column, ColumnKind kind)
{
    // NULL gives empty text. Numbers in date-time columns are OLE day numbers shown as a date,
    // with the time only when it is not midnight; other numbers use shortestNumberText, and
    // everything else the stored text.
    if (st.isNull(column))
        return QString();
    const QVariant v = st.value(column);
    const auto type = v.typeId();
    if (type == QMetaType::Double || type == QMetaType::LongLong || type == QMetaType::Int) {
        const double number = v.toDouble();
        if (kind == ColumnKind::DateTime) {
            const QDateTime t = dateTimeFromOleDay(number);
            return t.time() == QTime(0, 0) ? t.toString(QStringLiteral("yyyy-MM-dd"))
                                           : t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        }
        return shortestNumberText(number);
    }
    return st.text(column);
}

// The rows of `table` that `where` selects (values bound), in table order; none when the
// table does not exist.
std::vector<DetailRow> readRows(Database& db, const QString& table, const QString& where, const QVariantList& values)
{
    std::vector<DetailRow> rows;
    // storedTableName gives empty text for a missing table, hence no rows. `where` is program text
    // with ?1, ?2 placeholders, bound from `values` in order.
    const QString stored = db.storedTableName(table);
    if (stored.isEmpty())
        return rows;
    QHash<QString, ColumnKind> kinds;
    // Each column's declared type decides whether its numbers are dates; columns missing from the
    // map count as Other.
    for (const Database::Column& col : db.columns(stored))
        kinds.insert(col.name.toUpper(), parseDeclaredType(col.declaredType).kind);
    Statement st(db,
        QStringLiteral("SELECT * FROM ") + quotedIdentifier(stored) + QStringLiteral(" WHERE ") + where
            + QStringLiteral(" ORDER BY rowid LIMIT ") + QString::number(kMaxRowsPerTable));
    for (int i = 0; i < values.size(); ++i)
        st.bind(i + 1, values.at(i));
    const int n = st.columnCount();
    QStringList names;
    // Column names are stored in upper case, which is why every lookup uses upper-case names.
    for (int i = 0; i < n; ++i)
        names << st.columnName(i).toUpper();
    while (st.step()) {
        DetailRow row;
        row.reserve(n);
        for (int i = 0; i < n; ++i)
            row.insert(names.at(i), cellText(st, i, kinds.value(names.at(i), ColumnKind::Other)));
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

QString renderDetailPage(const DetailTemplate& page, const DetailPageData& data, const DetailPageContext& context)
{
    // The code tables are required because most item texts read them.
    if (!context.Codes)
        throw DetailPageError(QStringLiteral("code tables missing"));
    QString out;
    out.reserve(16384);
    // Items are rendered in template order and concatenated.
    for (const TDNHtmlItem& item : page.Items)
        out += itemText(item, data, context);
    return out;
}

QByteArray detailPageBytes(const QString& text)
{
    QByteArray bytes;
    // Written as UTF-16 little-endian byte by byte, whatever the host; a byte-order mark is added
    // only when the text does not already start with one.
    const bool marked = text.startsWith(QChar(0xFEFF));
    bytes.reserve((text.size() + 1) * 2);
    auto put = [&bytes](char16_t u) {
        bytes.append(char(u & 0xFF));
        bytes.append(char(u >> 8));
    };
    if (!marked)
        put(0xFEFF);
    for (const QChar c : text)
        put(c.unicode());
    return bytes;
}

QString detailTemplateText(const QByteArray& bytes)
{
    // A file starting FF FE is decoded as little-endian UTF-16 and the mark stays as the first
    // character, which detailPageBytes later recognises; an odd last byte is dropped. Any other
    // file is read as UTF-8.
    if (bytes.size() >= 2 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xFE) {
        QString text(bytes.size() / 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i)
            text[i] = QChar(char16_t(uchar(bytes[2 * i]) | (uchar(bytes[2 * i + 1]) << 8)));
        return text;
    }
    QString text = QString::fromUtf8(bytes);
    return text;
}

// lists may be null; Render then passes no session entry and the texts fall back to the row's
// columns.
DetailPageGenerator::DetailPageGenerator(TMainDM& dm, const TrackLists* lists, QString templateDir, QString outputDir)
    : m_dm(dm)
    , m_lists(lists)
    , m_templateDir(std::move(templateDir))
    , m_outputDir(std::move(outputDir))
{
}

DetailPageGenerator::~DetailPageGenerator() = default;

void DetailPageGenerator::LoadTemplates()
{
    // Each of the three templates loads separately; a failure is stored for its page instead of
    // thrown, so the other pages stay usable.
    for (int i = 0; i < 3; ++i) {
        m_templates[size_t(i)] = DetailTemplate();
        m_templateErrors[size_t(i)].clear();
        QString path;
        try {
            path = resolveEntry(m_templateDir, kDetailTemplateNames[i]);
        } catch (const std::exception& e) {
            m_templateErrors[size_t(i)] = errorText(e);
            continue;
        }
        QFile f(path);
        // An empty resolved path counts as not found.
        if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) {
            m_templateErrors[size_t(i)] = QStringLiteral("找不到页面模板文件 ") + kDetailTemplateNames[i];
            continue;
        }
        // The size is checked first, so an oversize file is never read.
        if (f.size() > kMaxTemplateBytes) {
            m_templateErrors[size_t(i)]
                = QStringLiteral("页面模板文件 ") + kDetailTemplateNames[i] + QStringLiteral(" 太大");
            continue;
        }
        m_templates[size_t(i)] = parseDetailTemplate(detailTemplateText(f.readAll()));
    }
    // Set even when a template failed, so failures are not retried until LoadTemplates is called
    // again.
    m_templatesLoaded = true;
}

void DetailPageGenerator::ReloadCatalogue()
{
    m_catalogue.clear();
    Statement st(m_dm.UnivConn(), QStringLiteral("SELECT ZDDH, ZDLX, DMK FROM T_TDDZDSX"));
    // Keys are trimmed upper-case field names mapping to the upper-case type and the code table's
    // name.
    while (st.step())
        m_catalogue.insert(st.text(0).trimmed().toUpper(), { st.text(1).trimmed().toUpper(), st.text(2).trimmed() });
    // Set only after every row was read.
    m_catalogueLoaded = true;
}

DetailPageData DetailPageGenerator::ReadData(int page, const DetailPageRequest& request)
{
    if (page < 0 || page > 2)
        throw DetailPageError(QStringLiteral("没有这一页"));
    if (!m_templatesLoaded)
        LoadTemplates();
    if (!m_templateErrors[size_t(page)].isEmpty())
        throw DetailPageError(m_templateErrors[size_t(page)]);
    const DetailTemplate& t = m_templates[size_t(page)];
    Database& univ = m_dm.UnivConn();
    DetailPageData d;
    // A returned examinee is read from T_TDKS by number and return sequence, others from T_TDD by
    // number; only the first matching row is used.
    const QString table = request.ReturnedTable ? QStringLiteral("T_TDKS") : QStringLiteral("T_TDD");
    std::vector<DetailRow> rows = request.ReturnedTable
        ? readRows(univ, table, QStringLiteral("KSH = ?1 AND TDXH = ?2"), { request.Ksh, request.TDXH })
        : readRows(univ, table, QStringLiteral("KSH = ?1"), { request.Ksh });
    if (rows.empty())
        throw DetailPageError(table + QStringLiteral("中找不到该考生"));
    d.Tdd = std::move(rows.front());
    // Examination, proficiency, résumé and preference rows are read only when the template uses
    // them; a missing examination row is an error, the others may be empty.
    if (t.NeedsExam) {
        rows = readRows(univ, QStringLiteral("T_TJXX"), QStringLiteral("KSH = ?1"), { request.Ksh });
        if (rows.empty())
            throw DetailPageError(QStringLiteral("t_tjxx中找不到该考生"));
        d.HasExam = true;
        d.Exam = std::move(rows.front());
    }
    if (t.NeedsProficiency) {
        for (const DetailRow& r :
            readRows(univ, QStringLiteral("T_KSHKCJ"), QStringLiteral("KSH = ?1"), { request.Ksh })) {
            bool ok = false;
            const int slot = r.value(QStringLiteral("CJXDM")).trimmed().toInt(&ok);
            // CJXDM values 1..10 choose the slot; other rows are ignored, and a later row for a
            // slot overwrites an earlier one.
            if (ok && slot >= 1 && slot <= 10)
                d.HKCJArray[size_t(slot - 1)] = r.value(QStringLiteral("CJ"));
        }
    }
    if (t.NeedsResume)
        d.Resume = readRows(univ, QStringLiteral("T_KSJL"), QStringLiteral("KSH = ?1"), { request.Ksh });
    // Preferences come from the shared database only when its path is set; otherwise
    // AllPreferences stays empty and preferenceLines uses the examinee's own row.
    if (t.NeedsPreferences && !m_dm.Paths().univShareDb.isEmpty()) {
        m_dm.WithUnivShare([&](Database& share) {
            d.AllPreferences = readRows(share, QStringLiteral("T_QBZYK"), QStringLiteral("KSH = ?1"), { request.Ksh });
        });
    }
    return d;
}

QString DetailPageGenerator::Render(int page, const DetailPageRequest& request, const QString& pageName)
{
    // The field catalogue is read once, before the first page.
    if (!m_catalogueLoaded)
        ReloadCatalogue();
    const DetailPageData data = ReadData(page, request);
    DetailPageContext c;
    c.Codes = &m_dm.Codes();
    c.Catalogue = &m_catalogue;
    c.Lists = m_lists;
    // The session entry is passed on only together with session lists, since the item texts use
    // both.
    c.KsItem = m_lists ? request.KsItem : nullptr;
    c.Remark = request.Remark;
    c.Online = request.Online;
    c.PhotoFile = request.PhotoFile;
    c.PageName = pageName;
    c.ProvinceName = m_dm.Paths().provinceName;
    QString text = renderDetailPage(m_templates[size_t(page)], data, c);
    if (m_appendix) {
        const QString extra = m_appendix(page, request.Ksh);
        if (!extra.isEmpty()) {
            // The appendix goes before the last </body>, matched case-insensitively, or at the end
            // when there is none.
            const qsizetype body = text.lastIndexOf(QLatin1String("</body>"), -1, Qt::CaseInsensitive);
            text.insert(body < 0 ? text.size() : body, extra);
        }
    }
    return text;
}

QString DetailPageGenerator::Generate(int page, const DetailPageRequest& request)
{
    // Checked before anything is read, since the examinee number names the output file.
    if (!isSafeFileStem(request.Ksh))
        throw DetailPageError(QStringLiteral("考生号不能作为文件名: ") + request.Ksh);
    // File name: examinee number, template base name and time stamp.
    const QString name = request.Ksh + QLatin1Char('_') + QFileInfo(kDetailTemplateNames[page % 3]).completeBaseName()
        + QLatin1Char('_') + TimeStampText() + QStringLiteral(".htm");
    const QString text = Render(page, request, name);
    if (!QDir().mkpath(m_outputDir))
        throw DetailPageError(QStringLiteral("不能建立文件夹 ") + m_outputDir);
    const QString path = QDir(m_outputDir).filePath(name);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves no partial page.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(detailPageBytes(text)) < 0 || !f.commit())
        throw DetailPageError(QStringLiteral("不能写入页面文件 ") + path);
    // The previously written page is removed once a new path is written, so only the latest page
    // file is kept.
    if (!m_currentFile.isEmpty() && m_currentFile != path)
        QFile::remove(m_currentFile);
    m_currentFile = path;
    return path;
}

void DetailPageGenerator::RemoveOutput()
{
    // Removes the whole output folder with everything in it, not only the pages this generator
    // wrote.
    if (!m_outputDir.isEmpty())
        QDir(m_outputDir).removeRecursively();
    m_currentFile.clear();
}

} // namespace zelmar
