/*
 * Reads, normalises and saves the options kept in the single T_YXZT row, and converts them to and
 * from "COLUMN=VALUE" text. ReadOptions turns signed periods and flag texts into TOptionsValues.
 * SaveOptions runs NormalisedOptions against the values first read, compares the result with
 * `read` to fill TOptionsChanges, writes all twelve columns in one transaction, and only then
 * pushes the image options into NetworkFlags. ApplyOptionSetting parses the stored forms that
 * OptionLines prints, so one command-line setting can be applied to a TOptionsValues. The `read`
 * passed to SaveOptions should be what ReadOptions returned, because reasons and change flags are
 * judged against it.
 */
#include "sync/options.h"

#include "common/database.h"
#include "common/states.h"
#include "session/session_state.h"
#include "sync/task/network_flags.h"

#include <algorithm>

namespace zelmar {

namespace {

bool isOn(const QString& stored)
{
    return is(stored, Flag::On);
}

QString flagText(bool on)
{
    return text(on ? Flag::On : Flag::Off);
}

// One flag text per image kind, in the order of imageKinds, giving the four-character HTXZTXLX
// form.
QString kindsText(const std::array<bool, 4>& kinds)
{
    QString out;
    for (const bool k : kinds)
        out += flagText(k);
    return out;
}

int clampPeriod(int period)
{
    return std::clamp(period, kMinPeriod, kMaxPeriod);
}

} // namespace

TOptionsValues ReadOptions(TMainDM& main)
{
    TOptionsValues v;
    try {
        main.WithUnivShare([&](Database& share) {
            Statement st(share,
                QStringLiteral("SELECT XJXZZQ, SJXZZQ, ZDXZZP, ZDHTXZ, HTXZTXLX, TDDXSDM, JYKSYSWJ, CJTDYY, ZYTJTDYY, "
                               "TJJLTDYY, QTTDYY, TXTDYYBZ FROM T_YXZT ORDER BY rowid LIMIT 1"));
            if (!st.step())
                throw OptionsError(QStringLiteral("T_YXZT 中没有院校的记录。"));
            // The sign of a stored period carries its box and the absolute value its minutes. For
            // example, -5 gives off and 5, 0 gives off and 2 (raised to the minimum), and 20000
            // gives on and 9999.
            const qint64 mail = st.toInt64(0), files = st.toInt64(1);
            v.mailOn = mail > 0;
            v.mailPeriod = int(std::clamp<qint64>(mail < 0 ? -mail : mail, kMinPeriod, kMaxPeriod));
            v.filesOn = files > 0;
            v.filesPeriod = int(std::clamp<qint64>(files < 0 ? -files : files, kMinPeriod, kMaxPeriod));
            v.ZDXZZP = isOn(st.text(2));
            v.ZDHTXZ = isOn(st.text(3));
            const QString kinds = st.text(4);
            for (int i = 0; i < 4; ++i)
                v.imageKinds[size_t(i)] = kinds.mid(i, 1) == text(Flag::On);
            v.TDDXSDM = isOn(st.text(5));
            v.JYKSYSWJ = isOn(st.text(6));
            for (int i = 0; i < 4; ++i)
                v.reasons[size_t(i)] = st.text(7 + i);
            v.TXTDYYBZ = isOn(st.text(11));
        });
    } catch (const std::exception& e) {
        // Any std::exception from the query, including the OptionsError for an empty table thrown
        // above, is rethrown with the read-failure prefix.
        throw OptionsError(kOptionsReadFailedText + errorText(e));
    }
    return v;
}

TOptionsValues NormalisedOptions(const TOptionsValues& read, const TOptionsValues& edited)
{
    TOptionsValues v = edited;
    v.mailPeriod = clampPeriod(v.mailPeriod);
    v.filesPeriod = clampPeriod(v.filesPeriod);
    // Background download is forced off when no image kind is ticked, even if its box is on.
    const bool anyKind = std::any_of(v.imageKinds.begin(), v.imageKinds.end(), [](bool k) { return k; });
    v.ZDHTXZ = v.ZDHTXZ && anyKind;
    for (size_t i = 0; i < 4; ++i) {
        // A reason whose only difference is blanks keeps its stored form. For example, stored " 1"
        // against edited "1" stays " 1", so it neither counts as a change nor rewrites the column.
        if (edited.reasons[i].trimmed() == read.reasons[i].trimmed())
            v.reasons[i] = read.reasons[i];
    }
    return v;
}

TOptionsChanges SaveOptions(
    TMainDM& main, const TOptionsValues& read, const TOptionsValues& edited, NetworkFlags* flags)
{
    const TOptionsValues v = NormalisedOptions(read, edited);
    TOptionsChanges changes;
    changes.periods = v.mailPeriod != read.mailPeriod || v.mailOn != read.mailOn || v.filesPeriod != read.filesPeriod
        || v.filesOn != read.filesOn;
    changes.layout = v.JYKSYSWJ != read.JYKSYSWJ;
    changes.codeDisplay = v.TDDXSDM != read.TDDXSDM;
    // This compares the normalised values, so a reason differing only in blanks or a period
    // clamped back to its stored value reports no change.
    changes.any = !(v == read);
    try {
        main.WithUnivShare([&](Database& share) {
            Transaction t(share);
            share.exec(QStringLiteral("UPDATE T_YXZT SET XJXZZQ = ?1, SJXZZQ = ?2, ZDXZZP = ?3, ZDHTXZ = ?4, "
                                      "HTXZTXLX = ?5, TDDXSDM = ?6, JYKSYSWJ = ?7, CJTDYY = ?8, ZYTJTDYY = ?9, "
                                      "TJJLTDYY = ?10, QTTDYY = ?11, TXTDYYBZ = ?12"),
                { v.mailOn ? v.mailPeriod : -v.mailPeriod, v.filesOn ? v.filesPeriod : -v.filesPeriod,
                    flagText(v.ZDXZZP), flagText(v.ZDHTXZ), kindsText(v.imageKinds), flagText(v.TDDXSDM),
                    flagText(v.JYKSYSWJ), v.reasons[0], v.reasons[1], v.reasons[2], v.reasons[3],
                    flagText(v.TXTDYYBZ) });
            // Commit is only reached after the update succeeded; an exception leaves before it.
            t.commit();
        });
    } catch (const std::exception& e) {
        throw OptionsError(kOptionsSaveFailedText + errorText(e));
    }
    // The flags change only after a successful save, because a failure has already thrown.
    if (flags) {
        flags->setImageKinds(kindsText(v.imageKinds));
        flags->setAutoDownloadImages(v.ZDHTXZ);
        flags->ImageFilterChanged = true;
    }
    return changes;
}

QStringList ReturnReasonChoices(TMainDM& main)
{
    QStringList choices;
    // Each choice is "code name", ordered by code.
    Statement st(main.UnivConn(), QStringLiteral("SELECT TDYYDM, TDYYMC FROM TD_TDYYDM ORDER BY TDYYDM"));
    while (st.step())
        choices << st.text(0) + QLatin1Char(' ') + st.text(1);
    return choices;
}

QString ApplyOptionSetting(TOptionsValues& v, const QString& setting, const QStringList& reasonCodes)
{
    const qsizetype eq = setting.indexOf(QLatin1Char('='));
    // This rejects text without '=' as well as an empty column name such as "=5".
    if (eq <= 0)
        return QStringLiteral("\"%1\" is no COLUMN=VALUE").arg(setting);
    const QString column = setting.left(eq).trimmed().toUpper();
    const QString value = setting.mid(eq + 1).trimmed();
    const auto flag = [&](bool* out) {
        if (value != text(Flag::On) && value != text(Flag::Off))
            return QStringLiteral("%1 wants 0 or 1").arg(column);
        *out = value == text(Flag::On);
        return QString();
    };
    if (column == QLatin1String("XJXZZQ") || column == QLatin1String("SJXZZQ")) {
        bool ok = false;
        const int n = value.toInt(&ok);
        // Zero and 1 fail here because their absolute value is below kMinPeriod. For example,
        // "xjxzzq = -5" sets mailPeriod 5 with mail off.
        if (!ok || std::abs(n) < kMinPeriod || std::abs(n) > kMaxPeriod)
            return QStringLiteral("%1 wants minutes %2..%3, or -%3..-%2 to turn it off")
                .arg(column)
                .arg(kMinPeriod)
                .arg(kMaxPeriod);
        int& period = column == QLatin1String("XJXZZQ") ? v.mailPeriod : v.filesPeriod;
        bool& on = column == QLatin1String("XJXZZQ") ? v.mailOn : v.filesOn;
        period = std::abs(n);
        on = n > 0;
        return {};
    }
    if (column == QLatin1String("ZDXZZP"))
        return flag(&v.ZDXZZP);
    if (column == QLatin1String("ZDHTXZ"))
        return flag(&v.ZDHTXZ);
    if (column == QLatin1String("TDDXSDM"))
        return flag(&v.TDDXSDM);
    if (column == QLatin1String("JYKSYSWJ"))
        return flag(&v.JYKSYSWJ);
    if (column == QLatin1String("TXTDYYBZ"))
        return flag(&v.TXTDYYBZ);
    if (column == QLatin1String("HTXZTXLX")) {
        if (value.size() != 4 || !std::all_of(value.begin(), value.end(), [](QChar c) {
                return c == QLatin1Char('0') || c == QLatin1Char('1');
            }))
            return QStringLiteral("HTXZTXLX wants four characters 0/1");
        for (int i = 0; i < 4; ++i)
            v.imageKinds[size_t(i)] = value.at(i) == QLatin1Char('1');
        return {};
    }
    for (int i = 0; i < 4; ++i) {
        if (column != QLatin1String(kReasonColumns[i]))
            continue;
        // The code is checked before padding; an empty value is allowed and clears the reason.
        if (!value.isEmpty() && !reasonCodes.contains(value))
            return QStringLiteral("%1: %2 is not a return-reason code (%3)").arg(column, value, reasonCodes.join(' '));
        // Reasons are kept right-aligned in two characters: "1" becomes " 1" and empty becomes two
        // blanks.
        v.reasons[size_t(i)] = value.isEmpty() ? QStringLiteral("  ") : value.rightJustified(2, QLatin1Char(' '));
        return {};
    }
    return QStringLiteral("unknown option %1").arg(column);
}

QStringList OptionLines(const TOptionsValues& v)
{
    QStringList lines;
    // The lines use the same signed and flag forms that ApplyOptionSetting accepts. Reasons are
    // trimmed here and padded again when a line is applied back.
    lines << QStringLiteral("XJXZZQ=%1").arg(v.mailOn ? v.mailPeriod : -v.mailPeriod);
    lines << QStringLiteral("SJXZZQ=%1").arg(v.filesOn ? v.filesPeriod : -v.filesPeriod);
    lines << QStringLiteral("ZDXZZP=") + flagText(v.ZDXZZP);
    lines << QStringLiteral("ZDHTXZ=") + flagText(v.ZDHTXZ);
    lines << QStringLiteral("HTXZTXLX=") + kindsText(v.imageKinds);
    lines << QStringLiteral("TDDXSDM=") + flagText(v.TDDXSDM);
    lines << QStringLiteral("JYKSYSWJ=") + flagText(v.JYKSYSWJ);
    for (int i = 0; i < 4; ++i)
        lines << QStringLiteral("%1=%2").arg(QLatin1String(kReasonColumns[i]), v.reasons[size_t(i)].trimmed());
    lines << QStringLiteral("TXTDYYBZ=") + flagText(v.TXTDYYBZ);
    return lines;
}

} // namespace zelmar
