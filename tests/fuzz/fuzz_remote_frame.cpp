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
    using core::FrameStatus;
    const char* bytes = reinterpret_cast<const char*>(data);
    std::size_t offset = 0;
    for (;;) {
        const std::size_t left = size - offset;
        const core::Frame frame = core::ReadFrame(bytes + offset, left);
        if (frame.status != core::FrameStatus::Complete) {
            check(frame.size == 0);
            if (frame.status == core::FrameStatus::Refused)
                check(left >= core::FrameHeaderBytes);
            break;
        }
        const core::CopyDataRecord& r = frame.record;
        check(frame.size == core::FrameHeaderBytes + r.cbData && frame.size <= left);
        check(r.cbData <= core::MaxCopyDataBytes && r.lpData.size() == qsizetype(r.cbData));
        check(core::EncodeFrame(r) == QByteArray(bytes + offset, qsizetype(frame.size)));
        // The bytes as they come in: no shorter part of the frame counts as a frame.
        for (std::size_t part :
             {std::size_t(0), core::FrameHeaderBytes - 1, frame.size / 2, frame.size - 1})
            if (part < frame.size)
                check(core::ReadFrame(bytes + offset, part).status ==
                      core::FrameStatus::Incomplete);

        const QString text = core::CopyDataText(r);
        check(text.size() <= qsizetype(r.cbData / 2) && !text.contains(QChar(0)));
        // Written back as a sender writes it, the text reads the same.
        check(core::CopyDataText(core::MakeCopyDataRecord(text, r.dwData, false)) == text);
        offset += frame.size;
    }
    return 0;
}
