#include "FuzzCheck.h"

#include <engine/lan/SignalFramer.h>

using namespace gantrook::rewrite::engine;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The stream arrives in reads of any size: feed it in two pieces split by its first byte.
    const size_t split = size == 0 ? 0 : data[0] % (size + 1);
    SignalFramer framer;
    framer.append (data, split);
    framer.parse();
    framer.append (data + split, size - split);
    framer.parse();

    SignalMessage message;
    while (framer.takeNext (message))
    {
        fuzzRequire (message.kind >= SignalMessage::hello && message.kind <= SignalMessage::decline);
        fuzzRequire (message.text.getNumBytesAsUTF8() <= signalFrame::longestText);
        fuzzRequire (message.shortField.getNumBytesAsUTF8() <= signalFrame::longestShortField);

        // A parsed message re-encodes to a frame that parses to itself.
        const auto frame = encodeSignalFrame (message);
        SignalFramer again;
        again.append (frame.getData(), frame.getSize());
        SignalMessage echoed;
        fuzzRequire (again.parse() && again.takeNext (echoed));
        fuzzRequire (echoed.kind == message.kind && echoed.text == message.text && echoed.shortField == message.shortField);
    }
    fuzzRequire (framer.bufferedBytes() <= size);
    return 0;
}
