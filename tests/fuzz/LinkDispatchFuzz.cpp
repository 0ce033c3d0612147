#include "FuzzCheck.h"
#include "ScriptedLink.h"
#include "TestConnectivityHost.h"

#include <engine/connectivity/ConnectivityService.h>

using gantrook::rewrite::ConnectivityService;
using gantrook::rewrite::engine::IceConfig;
using gantrook::rewrite::engine::LinkTransport;

namespace
{
/** One connected slot whose peer sends whatever the fuzzer makes. */
struct Rig
{
    Rig()
    {
        host.messageLoop = false;
        slot = host.slots.claimFree();
        service.installPeerLink (slot, service.makePeerLink (host.slots.get (slot)));
        link = static_cast<connectivity_test::ScriptedLink*> (
            service.bringUpSlotTransport (slot, LinkTransport::offerer, {}, IceConfig::defaults()));
        link->open = true;
        service.handlePeerConnected (slot);
    }

    connectivity_test::TestConnectivityHost host;
    int64_t now = 1000000;
    ConnectivityService service { host,
                                  [] (int32_t, IceConfig) -> std::unique_ptr<LinkTransport> {
                                      return std::make_unique<connectivity_test::ScriptedLink>();
                                  },
                                  [this] { return now; } };
    int32_t slot = 0;
    connectivity_test::ScriptedLink* link = nullptr;
};
} // namespace

// The input is a run of records, each a little-endian u16 length and that many bytes.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Rig rig;

    size_t position = 0;
    while (size - position >= 2)
    {
        const size_t length = data[position] | (size_t { data[position + 1] } << 8);
        position += 2;
        const auto take = std::min (length, size - position);
        rig.service.handleLinkMessage (rig.slot, juce::MemoryBlock (data + position, take));
        position += take;
        rig.now += 7;
    }

    // Whatever a peer sends, the link stays up and its chunks land on its own slot.
    fuzzRequire (rig.service.peerLink (rig.slot)->hasTransport());
    fuzzRequire (rig.host.snapshot.slotEntry (rig.slot)->isLive());
    auto& store = rig.host.slots.get (rig.slot)->store;
    for (const auto& key : store.keys())
        fuzzRequire (key.peer == (uint32_t) rig.slot);
    fuzzRequire (store.chunkCount() <= store.holdingLimit().keys && store.diskBytes() <= store.holdingLimit().diskBytes);
    rig.link->clearSent();
    return 0;
}
