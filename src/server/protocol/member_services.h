#pragma once

// What one member connection needs from the rest of the leader server: the account check,
// the list of logged-in members, the activity shown for the connection, the data behind each
// request and the folders files are served from. The protocol state machine calls it and
// knows nothing of databases, locks or windows, so it runs headless in tests and the fuzzer.
// One object serves one connection and is called from that connection's thread only.

#include "server/protocol/kvap_message.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace zelmar::kvap {

struct AccountLookup {
    std::uint8_t result = result::kRefused;
    QString storedPassword; // the account's stored-password field (144 hex digits)
};

struct UserStateInfo {
    std::uint8_t result = result::kRefused;
    bool newCodeLibrary = false;
    bool newPlanLibrary = false;
};

struct CurrentBatchInfo {
    std::uint8_t result = result::kRefused;
    QString batch; // its first unit is sent
};

// Where the bytes of an opinion upload go. The upload is written through write(); commit()
// finishes it and gives the final result; abort() drops whatever was written.
class OpinionSink {
public:
    virtual ~OpinionSink() = default;
    virtual bool write(const std::uint8_t* data, int size) = 0;
    virtual std::uint8_t commit() = 0;
    virtual void abort() = 0;
};

struct OpinionStart {
    std::uint8_t result = result::kRefused;
    std::unique_ptr<OpinionSink> sink; // set when result is 0
};

class MemberServices {
public:
    virtual ~MemberServices() = default;

    // Province and member account of a login; the result is 0 or 1.
    virtual AccountLookup findAccount(const QString& provinceCode, const QString& userName) = 0;
    // Registers the member found by the last successful findAccount as logged in; false when
    // that member is logged in already on another connection.
    virtual bool addSession() = 0;
    // Ends the registration made by addSession (called once, when the connection ends).
    virtual void removeSession() = 0;
    // The connection's activity text, shown while a request is served.
    virtual void setActivity(const QString& text) = 0;

    virtual UserStateInfo userState() = 0;
    virtual FileOffer codeLibrary() = 0;
    virtual FileOffer planLibrary() = 0;
    virtual CurrentBatchInfo currentBatch() = 0;
    virtual FileOffer examineeFiles(const TrackCodes& track, std::int32_t heldSerial) = 0;
    // Largest opinion package accepted, in bytes.
    virtual std::int64_t maxOpinionBytes() = 0;
    virtual OpinionStart beginOpinions(const TrackCodes& track, std::int32_t serial, std::int64_t size) = 0;
    // ksh is already checked: 1 to 14 ASCII letters and digits. kind is 0..3.
    virtual FileOffer allPreferences(const QString& ksh) = 0;
    virtual FileOffer examineeImage(const QString& ksh, int kind) = 0;

    // The folder a file request reads from (kServerFolder or kDownloadFolder); empty when the
    // connection has none, which serves nothing.
    virtual QString folderPath(std::uint8_t folderFlag) = 0;
};

} // namespace zelmar::kvap
