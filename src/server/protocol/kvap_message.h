#pragma once

// The messages of the leader service connection: the 8-byte header that travels in plain, the
// request and reply codes, the payload sizes and the fixed-width fields inside payloads. All
// integers are little-endian; texts are fixed arrays of raw UTF-16 units, ended by a zero unit
// when shorter than the array.

#include <QString>

#include <cstdint>

namespace zelmar::kvap {

constexpr int kHeaderSize = 8;

// Request codes (member to leader).
namespace request {
constexpr std::uint8_t kLogin = 0;
constexpr std::uint8_t kDisconnect = 1;
constexpr std::uint8_t kKeepAlive = 2;
constexpr std::uint8_t kUserState = 3;
constexpr std::uint8_t kCodeLibrary = 4;
constexpr std::uint8_t kPlanLibrary = 5;
constexpr std::uint8_t kCurrentBatch = 6;
constexpr std::uint8_t kExamineeFiles = 7;
constexpr std::uint8_t kSendOpinions = 8;
constexpr std::uint8_t kOpinionData = 9;
constexpr std::uint8_t kAllPreferences = 10;
constexpr std::uint8_t kExamineeImage = 11;
constexpr std::uint8_t kReceiveFile = 12;
} // namespace request

// Reply codes (leader to member).
namespace reply {
constexpr std::uint8_t kAck = 0;
constexpr std::uint8_t kLogin = 1;
constexpr std::uint8_t kKeepAlive = 2;
constexpr std::uint8_t kUserState = 3;
constexpr std::uint8_t kFileReady = 4;
constexpr std::uint8_t kCurrentBatch = 5;
constexpr std::uint8_t kFileData = 6;
} // namespace reply

// First payload byte of most replies.
namespace result {
constexpr std::uint8_t kDone = 0;
constexpr std::uint8_t kRefused = 1;
constexpr std::uint8_t kProtocolViolation = 11;
constexpr std::uint8_t kDataUnavailable = 12;
} // namespace result

// Plaintext payload sizes.
namespace size {
constexpr int kLoginRequest = 144;
constexpr int kLoginReply = 74;
constexpr int kUserStateReply = 3;
constexpr int kCurrentBatchReply = 6;
constexpr int kExamineeFilesRequest = 16;
constexpr int kSendOpinionsRequest = 20;
constexpr int kAllPreferencesRequest = 30;
constexpr int kExamineeImageRequest = 32;
constexpr int kFileReadyRecord = 136;
constexpr int kAck = 1;
} // namespace size

// Field widths in UTF-16 units.
constexpr int kProvinceUnits = 3;
constexpr int kUserNameUnits = 33;
constexpr int kPasswordUnits = 33; // the password block and the session string
constexpr int kSessionMaxUnits = 33;
constexpr int kTrackCodeUnits = 2;
constexpr int kExamineeNumberUnits = 15;
constexpr int kFileNameUnits = 65; // a reply name holds at most 64 units and the zero unit
constexpr int kPasswordBlockBytes = kPasswordUnits * 2; // 66 bytes, 72 once enciphered

// Folder flags of file records.
constexpr std::uint8_t kServerFolder = 0;
constexpr std::uint8_t kDownloadFolder = 1;

// Image kinds 0..3 of the examinee image request.
constexpr int kImageKinds = 4;

struct MsgHeader {
    std::uint8_t type = 0;
    std::uint8_t transId = 0;
    std::uint8_t unused1 = 0;
    std::uint8_t unused2 = 0;
    std::int32_t payloadLen = 0;

    static MsgHeader read(const std::uint8_t* bytes);
    void write(std::uint8_t* bytes) const;
};

std::int32_t readInt32(const std::uint8_t* p);
void writeInt32(std::uint8_t* p, std::int32_t value);

// The text of a field of `units` units: up to the first zero unit, raw.
QString readUnits(const std::uint8_t* p, int units);
// Writes at most `units` units of text and zero-fills the rest of the field.
void writeUnits(std::uint8_t* p, int units, const QString& text);

// A track as the requests carry it: three codes of up to two units each.
struct TrackCodes {
    QString pcdm;
    QString kldm;
    QString jhxz;

    static TrackCodes read(const std::uint8_t* p); // 12 bytes
    void write(std::uint8_t* p) const;
};

// FileReadyRecord: the reply form announces a file (result, folder, name, size), the request
// form asks for it (folder, name, start offset).
struct FileOffer {
    std::uint8_t result = result::kRefused;
    std::uint8_t folder = kServerFolder;
    QString name;
    std::int64_t size = 0;
};

// The activity text that the server shows for a request while serving it; empty for the
// codes that show none.
QString activityText(std::uint8_t requestType);
QString idleActivityText();

} // namespace zelmar::kvap
