#pragma once

// The university's settings of the options dialog "选项", kept in the one row of T_YXZT of
// the shared database: query periods of mail and examinee files, photo and background image
// downloads, code display, unpacking of archived forms, and the return reasons the automatic
// assignment fills in. Reading and saving follow the shared-database protocol; a failure
// leaves the stored settings as they were.
//
// Saving rules: a period is stored as its value (2..9999), negated when its box is off; the
// background download is on only when its box is ticked and at least one image kind is
// chosen; a return reason keeps its stored code unless the user changed it (a code the code
// table no longer holds is not erased by an unrelated save).

#include "common/error.h"

#include <QString>
#include <QStringList>

#include <array>

namespace zelmar {

class NetworkFlags;
class TMainDM;

inline const QString kOptionsCaption = QStringLiteral("选项");
inline const QString kOptionsReadFailedText = QStringLiteral("读取配置参数失败:\r\n");
inline const QString kOptionsSaveFailedText = QStringLiteral("保存配置参数失败:\r\n");
inline constexpr int kMinPeriod = 2;
inline constexpr int kMaxPeriod = 9999;

class OptionsError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

struct TOptionsValues {
    int mailPeriod = kMinPeriod; // XJXZZQ, shown as its absolute value, at least 2
    bool mailOn = false; // XJXZZQ > 0
    int filesPeriod = kMinPeriod; // SJXZZQ
    bool filesOn = false;
    bool ZDXZZP = false; // photo with the detail page
    bool ZDHTXZ = false; // background image download
    std::array<bool, 4> imageKinds {}; // HTXZTXLX: registration, examination, additional, photo
    bool TDDXSDM = false; // codes beside names
    bool JYKSYSWJ = false; // unpack archived forms
    // Return reasons filled in automatically: "总分低", "不服从调剂", "体检不合格", "专业受限".
    std::array<QString, 4> reasons; // CJTDYY, ZYTJTDYY, TJJLTDYY, QTTDYY as stored
    bool TXTDYYBZ = false; // also the return remark

    bool operator==(const TOptionsValues&) const = default;
};

// The stored columns of the reasons, in the order of TOptionsValues::reasons, and their captions.
inline const char* const kReasonColumns[4] = { "CJTDYY", "ZYTJTDYY", "TJJLTDYY", "QTTDYY" };
inline const char* const kReasonCaptions[4] = { "总分低", "不服从调剂", "体检不合格", "专业受限" };

// What a save changed, for the caller's follow-up (timers, reopening, repainting).
struct TOptionsChanges {
    bool periods = false;
    bool layout = false; // the unpacking of forms (the field layout page)
    bool codeDisplay = false;
    bool any = false;
};

// Reads the settings. Throws OptionsError with "读取配置参数失败:\r\n" + the reason.
TOptionsValues ReadOptions(TMainDM& main);

// The values as the saving rules store them from what the dialog shows: periods clamped to
// 2..9999, background download off without an image kind, each reason the stored one unless
// `edited` changed it from `read`.
TOptionsValues NormalisedOptions(const TOptionsValues& read, const TOptionsValues& edited);

// Saves `edited` (normalised against `read`) in one transaction and says what changed. With
// `flags`, the saved image options are in force at once (ImageFilterChanged raised). Throws
// OptionsError with "保存配置参数失败:\r\n" + the reason; nothing is written then.
TOptionsChanges SaveOptions(
    TMainDM& main, const TOptionsValues& read, const TOptionsValues& edited, NetworkFlags* flags = nullptr);

// The return-reason codes with their names ("code name"), for the reason page's choices.
QStringList ReturnReasonChoices(TMainDM& main);

// "COLUMN=VALUE" as the command line sets it (stored forms: XJXZZQ=-5, HTXZTXLX=1010,
// CJTDYY=01, ...) applied to `values`. An empty text on success, else what is wrong. A reason
// code must be one of `reasonCodes` (trimmed codes of the code table).
QString ApplyOptionSetting(TOptionsValues& values, const QString& setting, const QStringList& reasonCodes);
// The settings as "COLUMN=VALUE" lines in their stored form.
QStringList OptionLines(const TOptionsValues& values);

} // namespace zelmar
