/*
 * Converts between copy-data records and the bytes of the remote protocol. A frame is an 8-byte
 * dwData, a 4-byte cbData and then the payload, all numbers little-endian; an answer is a single
 * 32-bit integer. A sender builds a record from text and encodes it, and a receiver reads the
 * frame and takes the text back out.
 */
#include "core/RemoteFrame.h"

#include <QtEndian>
#include <algorithm>

namespace core {

Frame ReadFrame(const char* bytes, std::size_t size) {
    Frame frame;
    if (size < FrameHeaderBytes)
        return frame;
    const auto dwData = qFromLittleEndian<std::uint64_t>(bytes);
    const auto cbData = qFromLittleEndian<std::uint32_t>(bytes + 8);
    // Decided from the header alone, so an oversized length is refused before its payload is
    // waited for.
    if (cbData > MaxCopyDataBytes) {
        frame.status = FrameStatus::Refused;
        return frame;
    }
    // The subtraction cannot wrap, since a full header is already known to be there.
    if (size - FrameHeaderBytes < cbData)
        return frame;
    frame.status = FrameStatus::Complete;
    frame.size = FrameHeaderBytes + cbData;
    frame.record.dwData = dwData;
    frame.record.cbData = cbData;
    // Copies the payload, so the record does not depend on the caller's buffer.
    frame.record.lpData = QByteArray(bytes + FrameHeaderBytes, qsizetype(cbData));
    return frame;
}

QByteArray EncodeFrame(const CopyDataRecord& record) {
    QByteArray out(qsizetype(FrameHeaderBytes), Qt::Uninitialized);
    qToLittleEndian<std::uint64_t>(record.dwData, out.data());
    qToLittleEndian<std::uint32_t>(record.cbData, out.data() + 8);
    // Cuts surplus bytes but does not pad, so lpData must hold at least cbData bytes.
    out += record.lpData.left(qsizetype(record.cbData));
    return out;
}

QByteArray EncodeAnswer(std::int32_t result) {
    QByteArray out(qsizetype(AnswerBytes), Qt::Uninitialized);
    qToLittleEndian<std::int32_t>(result, out.data());
    return out;
}

std::int32_t DecodeAnswer(const char* bytes) {
    return qFromLittleEndian<std::int32_t>(bytes);
}

// Ends at the first zero unit or at the end of the data, so a terminator is optional. An odd last
// byte is dropped: 5 bytes give at most 2 units.
QString CopyDataText(const CopyDataRecord& record) {
    const qsizetype bytes = std::min<qsizetype>(qsizetype(record.cbData), record.lpData.size());
    const qsizetype units = bytes / 2;
    const char* data = record.lpData.constData();
    QString text;
    text.reserve(units);
    for (qsizetype i = 0; i < units; ++i) {
        const auto unit = qFromLittleEndian<char16_t>(data + 2 * i);
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

CopyDataRecord MakeCopyDataRecord(const QString& text, std::uint64_t dwData, bool withTerminator) {
    CopyDataRecord record;
    record.dwData = dwData;
    // The zero fill supplies the terminator: "Hi" takes 6 bytes with it and 4 without.
    QByteArray data(text.size() * 2 + (withTerminator ? 2 : 0), '\0');
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<char16_t>(text.at(i).unicode(), data.data() + 2 * i);
    record.cbData = std::uint32_t(data.size());
    record.lpData = data;
    return record;
}

} // namespace core
