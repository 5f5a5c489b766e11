#pragma once

// The office link: the operations the workstation and the leader server call on the provincial
// office's server. Every operation blocks until its exchange ends and returns a status: 0
// success, 1 nothing to deliver, 2 or more an error number (a result number of the network
// event table T_WLSJJG). A connection handle is a 32-bit integer, 0 = none. File arguments are
// full paths: received packages are written there (never a partial file: on any status other
// than 0 no file exists at that path), packages to send are read from there.
//
// Calls on one handle never overlap (the implementation serialises them); different handles
// may be used from different threads at the same time.

#include <QString>

#include <cstdint>

namespace zelmar::relvox {

using Status = std::int32_t;
using Handle = std::int32_t;

inline constexpr Status kOk = 0;
inline constexpr Status kNothing = 1;

// Error numbers shared by every exchange (rows of T_WLSJJG for each event number).
inline constexpr Status kErrConnectFailed = 2; // the office's server cannot be reached
inline constexpr Status kErrConnectionLost = 3; // dropped or silent past the read time-out
inline constexpr Status kErrServerBusy = 4;
inline constexpr Status kErrNotLoggedIn = 5; // no such handle, or the session ended
inline constexpr Status kErrLocalFile = 6; // the local file cannot be read or written
inline constexpr Status kErrServerFailed = 7;
inline constexpr Status kErrIncompleteData = 8; // short, oversized or corrupt transfer
inline constexpr Status kErrRefused = 9;
// Results that belong to one exchange start at 10 (login: 10 wrong user name or password,
// 12 logged in elsewhere, 13 account disabled).
inline constexpr Status kErrLoginRefused = 10;
inline constexpr Status kErrAlreadyLoggedIn = 12;
inline constexpr Status kErrAccountDisabled = 13;

// Connection modes of ConnectToHost.
inline constexpr int kModeClientProgram = 1;
inline constexpr int kModeLeaderServer = 0;

class Relvox {
public:
    virtual ~Relvox() = default;

    virtual Status ConnectToHost(
        const QString& host, int port, const QString& userName, const QString& password, int mode, Handle* handle)
        = 0;
    virtual Status DisConnect(Handle handle) = 0;
    // False once the session of the handle has ended on its own (the office dropped it, or it
    // was silent past the read time-out): every later call on it is refused with
    // kErrNotLoggedIn, and only a new login helps. Never blocks on a call in progress.
    virtual bool IsConnected(Handle handle) = 0;
    // The office's current batch code (at most 2 UTF-16 units).
    virtual Status RequestPCDM(Handle handle, QString* pcdm) = 0;
    // The code and plan library package.
    virtual Status RequestUnivProject(Handle handle, const QString& file) = 0;
    // Examinee files after the last package number held (-1 = all current files); 1 = none new.
    virtual Status RequestData(Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz,
        const QString& file, qint32 lastNumber)
        = 0;
    virtual Status RequestRemoteResult(
        Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file)
        = 0;
    // Audit opinions; 1 = reviewed, no package.
    virtual Status RequestUnivReturn(
        Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file)
        = 0;
    virtual Status RequestStudentList(
        Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file)
        = 0;
    // The return limit: one base-36 preference character.
    virtual Status RequestTDZYXZ(
        Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz, QString* limit)
        = 0;
    virtual Status UpLoadResult(
        Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file)
        = 0;
    // Mail newer than the given time (OLE day number).
    virtual Status RequestMessage(Handle handle, double newestHeld, const QString& file) = 0;
    virtual Status UpLoadMessage(Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz,
        const QString& groupCode, const QString& file)
        = 0;
    virtual Status UpLoadModifyPlan(Handle handle, const QString& file, qint32* requestNumber) = 0;
    virtual Status UpNameRecruit(Handle handle, const QString& requestFile, const QString& replyFile) = 0;
    virtual Status UploadContactInfo(
        Handle handle, const QString& telephone, const QString& contact, const QString& email)
        = 0;
    // One image of an examinee (kind 0..3) into `file`; `extension` receives its extension
    // (at most 64 units, e.g. ".jpg").
    virtual Status LoadPhoto(Handle handle, const QString& ksh, const QString& file, int kind, QString* extension) = 0;
    // All preferences of one examinee.
    virtual Status RequestKSZY(Handle handle, const QString& ksh, const QString& file) = 0;
};

} // namespace zelmar::relvox
