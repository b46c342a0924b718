// The permission daemon's decoder, on whatever a peer may send: frames are
// taken off the stream until it runs out or one is invalid; nothing reads
// past the input, and every frame taken encodes back to the same bytes.
#include "CPermMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using tqm_service::CPermMessage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string stream(reinterpret_cast<const char *>(data), size);
    for (;;) {
        const std::string before = stream;
        CPermMessage message;
        const CPermMessage::Frame frame = CPermMessage::take(stream, 64 * 1024, message);
        if (frame != CPermMessage::Frame::Complete)
            break;
        const std::size_t taken = before.size() - stream.size();
        std::string again;
        message.encode(again);
        if (again != before.substr(0, taken))
            std::abort();
    }
    return 0;
}
