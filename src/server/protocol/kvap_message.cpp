/*
 * Encodes and decodes the fixed header and the payload fields: little-endian 32-bit integers and
 * texts held as fixed arrays of UTF-16 units. It also maps request codes to the activity labels
 * shown while they are served.
 */
#include "server/protocol/kvap_message.h"

#include <QtEndian>

namespace zelmar::kvap {

MsgHeader MsgHeader::read(const std::uint8_t* bytes)
{
    MsgHeader h;
    h.type = bytes[0];
    h.transId = bytes[1];
    h.unused1 = bytes[2];
    h.unused2 = bytes[3];
    // Bytes 4 to 7 are read as a signed value, so a peer can announce a negative length.
    h.payloadLen = readInt32(bytes + 4);
    return h;
}

void MsgHeader::write(std::uint8_t* bytes) const
{
    bytes[0] = type;
    bytes[1] = transId;
    bytes[2] = unused1;
    bytes[3] = unused2;
    writeInt32(bytes + 4, payloadLen);
}

std::int32_t readInt32(const std::uint8_t* p)
{
    return qFromLittleEndian<qint32>(p);
}

void writeInt32(std::uint8_t* p, std::int32_t value)
{
    qToLittleEndian<qint32>(value, p);
}

QString readUnits(const std::uint8_t* p, int units)
{
    QString text;
    for (int i = 0; i < units; ++i) {
        const quint16 unit = qFromLittleEndian<quint16>(p + 2 * i);
        // A zero unit ends the text early; a field with no zero unit yields all of its units.
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

void writeUnits(std::uint8_t* p, int units, const QString& text)
{
    for (int i = 0; i < units; ++i) {
        // Longer text is cut, text exactly units long gets no zero unit, and shorter text is
        // zero-padded. Example: "AB" in a 3-unit field writes A, B, 0.
        const quint16 unit = i < text.size() ? text.at(i).unicode() : 0;
        qToLittleEndian<quint16>(unit, p + 2 * i);
    }
}

TrackCodes TrackCodes::read(const std::uint8_t* p)
{
    // At two units per code each code takes 4 bytes, at offsets 0, 4 and 8, which is 12 bytes in
    // all.
    return { readUnits(p, kTrackCodeUnits), readUnits(p + 4, kTrackCodeUnits), readUnits(p + 8, kTrackCodeUnits) };
}

void TrackCodes::write(std::uint8_t* p) const
{
    writeUnits(p, kTrackCodeUnits, pcdm);
    writeUnits(p + 4, kTrackCodeUnits, kldm);
    writeUnits(p + 8, kTrackCodeUnits, jhxz);
}

QString activityText(std::uint8_t requestType)
{
    switch (requestType) {
    case request::kLogin:
        return QStringLiteral("登录");
    case request::kUserState:
        return QStringLiteral("取得用户状态");
    case request::kCodeLibrary:
        return QStringLiteral("接收代码库");
    case request::kPlanLibrary:
        return QStringLiteral("接收计划库");
    case request::kCurrentBatch:
        return QStringLiteral("询问当前批次");
    case request::kExamineeFiles:
        return QStringLiteral("接收投档单");
    case request::kSendOpinions:
        return QStringLiteral("发送调剂意见");
    case request::kAllPreferences:
        return QStringLiteral("接收考生的所有志愿");
    case request::kExamineeImage:
        return QStringLiteral("接收考生图像信息");
    case request::kReceiveFile:
        return QStringLiteral("接收文件");
    default:
        // Disconnect, keep-alive, opinion data and unknown codes have no label and give an empty
        // text.
        return {};
    }
}

QString idleActivityText()
{
    return QStringLiteral("空闲");
}

} // namespace zelmar::kvap
