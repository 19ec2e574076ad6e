// The recorder reads frames from whatever another program writes into its socket; no input may
// crash it, and the frames it accepts must be exactly the ones a sender could have written.
#include "core/RemoteFrame.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using platform::FrameStatus;
    const char* bytes = reinterpret_cast<const char*>(data);
    std::size_t offset = 0;
    for (;;) {
        const std::size_t left = size - offset;
        const platform::Frame frame = platform::ReadFrame(bytes + offset, left);
        if (frame.status != FrameStatus::Complete) {
            check(frame.size == 0);
            if (frame.status == FrameStatus::Refused)
                check(left >= platform::FrameHeaderBytes);
            break;
        }
        const platform::CopyDataRecord& r = frame.record;
        check(frame.size == platform::FrameHeaderBytes + r.cbData && frame.size <= left);
        check(r.cbData <= platform::MaxCopyDataBytes && r.lpData.size() == qsizetype(r.cbData));
        check(platform::EncodeFrame(r) == QByteArray(bytes + offset, qsizetype(frame.size)));
        // The bytes as they come in: no shorter part of the frame counts as a frame.
        for (std::size_t part :
             {std::size_t(0), platform::FrameHeaderBytes - 1, frame.size / 2, frame.size - 1})
            if (part < frame.size)
                check(platform::ReadFrame(bytes + offset, part).status == FrameStatus::Incomplete);

        const QString text = platform::CopyDataText(r);
        check(text.size() <= qsizetype(r.cbData / 2) && !text.contains(QChar(0)));
        // Written back as a sender writes it, the text reads the same.
        check(platform::CopyDataText(platform::MakeCopyDataRecord(text, r.dwData, false)) == text);
        offset += frame.size;
    }
    return 0;
}
