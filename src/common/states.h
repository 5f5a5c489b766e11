#pragma once

// The states and flags stored as one-character codes in the databases, by name. Compare and
// write them through these names, never through a bare digit: in C++ with `code()`/`is()`, in
// SQL text with `sql()` (a quoted literal, safe to splice because it is one of our own
// characters) or by binding `code()`.
//
//   ExamineeState      T_TDD.KSZT, T_TDKS.KSZT      (glossary: KSZT)
//   TrackState         T_KLJHXZZT.ZT                (glossary: ZT)
//   MemberTrackState   T_ZYYHLQZTB.ZT               (member's package of a track)
//   Flag               every "0"/"1" flag column: SDBZ (locked), ZYHG, TJFC, task_tag, ...
//   MedicalConclusion  TJJLDM of the physical examination (code table TD_TJJLDM)
//   AuditVerdict       T_SHJGK.SHJG, the office's verdict on a sent result
//   MailBox            T_XXJH.XXLX, the box a mail lies in

#include <QLatin1Char>
#include <QString>
#include <QStringView>

#include <optional>

namespace zelmar {

// What has become of an examinee of the open track (KSZT).
enum class ExamineeState : char {
    Undetermined = '0', // 专业未定: no major yet
    PreAdmitted = '1', // 预录取: pre-admitted to a major, to be sent
    ReturnUnsent = '2', // 预退档未发送: marked for return, not yet sent to the office
    ReturnSent = '3', // 退档已发送: return sent; the office decides
    WithMember = '4', // 发档至组员: handed to a group member for an opinion
    Admitted = '5', // 已录取: admitted by the office's roster; final
};

// Where a track (batch, category, plan nature) stands in the season (T_KLJHXZZT.ZT).
enum class TrackState : char {
    NotStarted = '0', // 未开始: nothing received yet
    Reading = '1', // 阅档中: examinee files arrive and are judged
    Auditing = '2', // 审核中: results sent, waiting for the office's audit
    Finished = '3', // 录取结束: roster received, track closed
};

// Where a member's package of a track stands (T_ZYYHLQZTB.ZT).
enum class MemberTrackState : char {
    Nothing = '0', // nothing with the member
    PackagePrepared = '1', // package written into the Server folder
    Fetched = '2', // the member fetched it
    OpinionsReceived = '3', // the member's adjustment opinions came back
};

// Every one-character flag column.
enum class Flag : char { Off = '0', On = '1' };

// The physical examination's conclusion on an examinee (TJJLDM).
enum class MedicalConclusion : char {
    Fit = '1', // 合格
    RestrictedMajors = '2', // 专业受限: the majors his restriction codes (ZYSXDM1..6) name refuse him
    Unfit = '3', // 不宜就读: every major refuses him
    Recheck = '4', // 复查: to be examined again
};

// The office's verdict on a sent result (T_SHJGK.SHJG).
enum class AuditVerdict : char {
    Accepted = '0', // the result stands
    ReturnRefused = '1', // the return is refused: the examinee comes back to the university
    MajorRefused = '2', // the major is refused
};

// The box of a mail exchanged with the office (T_XXJH.XXLX).
enum class MailBox : char {
    Inbox = '1', // 收件箱: received from the office
    Sent = '2', // 发件箱: written here and sent
};

template<typename State> constexpr char code(State state)
{
    return static_cast<char>(state);
}

// The state as the one-character text the database holds.
template<typename State> QString text(State state)
{
    return QString(QLatin1Char(code(state)));
}

// The state as a quoted SQL literal, e.g. `"KSZT = " + sql(ExamineeState::Admitted)`.
template<typename State> QString sql(State state)
{
    return QStringLiteral("'%1'").arg(QLatin1Char(code(state)));
}

// The state as the in-memory records hold it (TKSItem::KsZt, TMainDM::TrackState): the
// state's digit as a number.
template<typename State> constexpr int stateNumber(State state)
{
    return code(state) - '0';
}

// Whether a stored text is exactly this state's code.
template<typename State> bool is(const QString& stored, State state)
{
    return stored.size() == 1 && stored.at(0) == QLatin1Char(code(state));
}
template<typename State> bool is(QStringView stored, State state)
{
    return stored.size() == 1 && stored.at(0) == QLatin1Char(code(state));
}

// The examinee state a stored text names, or nothing for any other text.
inline std::optional<ExamineeState> examineeState(const QString& stored)
{
    if (stored.size() != 1 || stored.at(0) < u'0' || stored.at(0) > u'5')
        return std::nullopt;
    return static_cast<ExamineeState>(stored.at(0).toLatin1());
}

// The track state a stored text names, or nothing for any other text.
inline std::optional<TrackState> trackState(const QString& stored)
{
    if (stored.size() != 1 || stored.at(0) < u'0' || stored.at(0) > u'3')
        return std::nullopt;
    return static_cast<TrackState>(stored.at(0).toLatin1());
}

// The examinee states no admission action may change: besides locked examinees, those whose
// return is with the office, who are with a member, or who are admitted.
constexpr bool isFinalForActions(ExamineeState state)
{
    return state == ExamineeState::ReturnSent || state == ExamineeState::WithMember || state == ExamineeState::Admitted;
}

} // namespace zelmar
