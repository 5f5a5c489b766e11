#pragma once

// Fixed tables of the workstation: the code tables held in memory, and the label tables the
// windows show for states and flags.

#include <QString>

#include <array>

namespace zelmar {

struct TDmDBFRec {
    const char* TableName;
    const char* DMField;
    const char* MCField;
};

// The code tables loaded into memory at start and exported beside examinee files, in order.
inline constexpr std::array<TDmDBFRec, 18> CodeTableCatalogue = { {
    { "TD_BYLBDM", "BYLBDM", "BYLBMC" },
    { "TD_CJXDM", "CJXDM", "CJXMC" },
    { "TD_DQDM", "DQDM", "DQMC" },
    { "TD_JHXZDM", "JHXZDM", "JHXZMC" },
    { "TD_KLDM", "KLDM", "KLMC" },
    { "TD_KSLBDM", "KSLBDM", "KSLBMC" },
    { "TD_KSLXDM", "KSLXDM", "KSLXMC" },
    { "TD_LQFSDM", "LQFSDM", "LQFSMC" },
    { "TD_MZDM", "MZDM", "MZMC" },
    { "TD_PCDM", "PCDM", "PCMC" },
    { "TD_TDYYDM", "TDYYDM", "TDYYMC" },
    { "TD_TJJLDM", "TJJLDM", "TJJLMC" },
    { "TD_WYYZDM", "WYYZDM", "WYYZMC" },
    { "TD_XBDM", "XBDM", "XBMC" },
    { "TD_XTDWDM", "XTDWDM", "XTDWMC" },
    { "TD_ZCDM", "ZCDM", "ZCMC" },
    { "TD_ZYTZDM", "ZYTZDM", "ZYTZMC" },
    { "TD_ZZMMDM", "ZZMMDM", "ZZMMMC" },
} };

// Whether the university's data is initialised: computed at login from T_YXZT.GKLQZ.
enum class TGKLQState { gklqOn, gklqOff, gklqError };

// Track state labels by T_KLJHXZZT.ZT; a state outside "0".."3" has no label.
inline const QString TrackStateLabels[4]
    = { QStringLiteral("未开始"), QStringLiteral("阅档中"), QStringLiteral("审核中"), QStringLiteral("录取结束") };
QString trackStateLabel(const QString& zt);

// Examinee state labels by T_TDD.KSZT.
inline const QString ExamineeStateLabels[6]
    = { QStringLiteral("专业未定"), QStringLiteral("预录取"), QStringLiteral("预退档未发送"),
          QStringLiteral("退档已发送"), QStringLiteral("发档至组员"), QStringLiteral("已录取") };
QString examineeStateLabel(const QString& kszt);

// Caption of the baseline score by the rank-score support flag.
inline const QString BaselineScoreCaptions[2] = { QStringLiteral("总分"), QStringLiteral("辅助投档分") };

// Exchange file kinds, chosen by the upper-cased extension; anything else counts as dBase.
enum class TExpImpFileType { eiftDBF, eiftXLS, eiftXLSX };
TExpImpFileType exchangeFileType(const QString& fileName);
// How SQL names a table of such a file: "[name$]" for a worksheet, "[name]" for dBase.
QString exchangeTableName(TExpImpFileType type, const QString& name);

} // namespace zelmar
