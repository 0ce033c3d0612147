/*
 * Carries data channels over one usrsctp association: packets enter through handlePacket() and
 * leave through outputPacket(). The stack signals by upcall(), which only sets flags and calls the
 * wake function; drain() then reads notifications and messages and retries the send queue. A
 * channel waits for associationUp(), gets a stream, sends its OPEN and becomes open on the ACK or
 * on first data. Its stream number stays taken until both directions are reset. The mutex guards
 * the settings, channels and queue, and listener events are raised after it is released, so a
 * listener can call back into the transport.
 */
#include "SctpTransport.h"

#include "Crc32c.h"

#include <usrsctp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace rtc::impl
{
namespace
{
// The most that one usrsctp_recvv() call returns here. A 100000-byte message therefore takes at
// least two reads, which readAll() joins.
constexpr size_t readChunkSize = 65536;
// Bounds notificationBuffer while the parts of one notification are collected.
constexpr size_t maxNotificationSize = 4096;

// Writes the bytes most significant first and reads them back as an integer, so it holds for
// either host byte order: 5000 is 0x1388 and becomes the bytes 13 88 in memory.
uint16_t networkOrder16 (uint16_t value)
{
    const uint8_t bytes[2] { uint8_t (value >> 8), uint8_t (value) };
    uint16_t result;
    std::memcpy (&result, bytes, sizeof (result));
    return result;
}

// The four-byte form, used for the payload protocol identifier, which usrsctp passes through
// without swapping: 51 becomes the bytes 00 00 00 33.
uint32_t networkOrder32 (uint32_t value)
{
    const uint8_t bytes[4] { uint8_t (value >> 24), uint8_t (value >> 16), uint8_t (value >> 8), uint8_t (value) };
    uint32_t result;
    std::memcpy (&result, bytes, sizeof (result));
    return result;
}

// The inverse of networkOrder32(), for identifiers read from received messages.
uint32_t hostOrder32 (uint32_t value)
{
    uint8_t bytes[4];
    std::memcpy (bytes, &value, sizeof (bytes));
    return (uint32_t (bytes[0]) << 24) | (uint32_t (bytes[1]) << 16) | (uint32_t (bytes[2]) << 8) | bytes[3];
}

// The argument is the registry token, not a pointer to the transport. An upcall that comes after
// the token is unregistered finds no transport and does nothing.
void upcallFromStack (struct socket*, void* argument, int)
{
    SctpLibrary::withTransport (reinterpret_cast<uintptr_t> (argument), [] (SctpTransport& transport) { transport.upcall(); });
}

// Errors after which the same message can be tried again later. Callers keep the message queued
// for these and give it up for others.
bool wouldBlock (int error) noexcept
{
    return error == EWOULDBLOCK || error == EAGAIN || error == ENOBUFS;
}

// The option's size is taken from its type, so the value must be exactly the structure that
// usrsctp expects for the name. True means the option was accepted; on false, errno tells why.
template <typename Value>
bool setOption (struct socket* sock, int level, int name, const Value& value)
{
    return usrsctp_setsockopt (sock, level, name, &value, socklen_t (sizeof (value))) == 0;
}

// In the AF_CONN family the address is an opaque pointer. Here it holds the token, which the stack
// uses to match incoming packets to the socket and hands back on output.
sockaddr_conn connAddress (uint16_t port, uintptr_t token)
{
    sockaddr_conn address {};
    address.sconn_family = AF_CONN;
    address.sconn_port = networkOrder16 (port);
    address.sconn_addr = reinterpret_cast<void*> (token);
    return address;
}
} // namespace

// The token is registered before usrsctp learns it as an address, so a callback that carries it
// can already find the transport.
SctpTransport::SctpTransport (Listener& eventListener, PacketSink sendPacket, std::function<void()> wakeOwner)
    : listener (eventListener),
      sink (std::move (sendPacket)),
      wake (std::move (wakeOwner)),
      token (SctpLibrary::registerTransport (*this)),
      readBuffer (readChunkSize)
{
    usrsctp_register_address (reinterpret_cast<void*> (token));
}

// The order matters. The upcall is removed first so that closing raises none, and the socket is
// closed while the token is still registered, because the ABORT for a live association leaves
// through the output callback. Only then are the token and the address withdrawn.
SctpTransport::~SctpTransport()
{
    if (sock != nullptr)
    {
        usrsctp_set_upcall (sock, nullptr, nullptr);
        usrsctp_close (sock); // lingering for 0 s: a live association is aborted
        sock = nullptr;
    }
    SctpLibrary::unregisterTransport (token);
    usrsctp_deregister_address (reinterpret_cast<void*> (token));
}

// Before the association is up the channel just waits in the map, and associationUp() gives it a
// stream and sends its OPEN. Afterwards both happen here, under the same lock, so two callers
// cannot pick the same stream.
ChannelId SctpTransport::addChannel (Dcep::Open parameters)
{
    std::lock_guard lock (mutex);
    const auto id = nextChannelId++;
    auto& channel = channels[id];
    channel.parameters = std::move (parameters);
    if (associated && ! ended)
    {
        const auto stream = freeStream (settings.dtlsClient);
        if (stream < streamCount)
        {
            channel.stream = stream;
            sendOpen (id, channel);
        }
    }
    return id;
}

// Builds a self-contained item: the payload is copied, so the caller's buffer may go away while
// the item waits in the queue.
SctpTransport::Outgoing SctpTransport::makeOutgoing (ChannelId id, const Channel& channel, uint32_t ppid,
                                                      const uint8_t* bytes, size_t size) const
{
    Outgoing item;
    item.channel = id;
    item.stream = channel.stream.value_or (0);
    item.ppid = ppid;
    // OPEN and ACK go out ordered even on an unordered channel.
    item.flags = channel.parameters.isOrdered() || ppid == uint32_t (Ppid::Control) ? 0u : uint32_t (SCTP_UNORDERED);
    item.prPolicy = SCTP_PR_SCTP_NONE;
    item.prValue = 0;
    if (ppid != uint32_t (Ppid::Control))
    {
        // The top bit of the channel type marks unordered delivery and is masked off, so 0x01 and
        // 0x81 choose the same reliability policy. Ordering was settled by the flags above.
        switch (Dcep::ChannelType (uint8_t (channel.parameters.channelType) & 0x7F))
        {
            case Dcep::ChannelType::PartialReliableRexmit: item.prPolicy = SCTP_PR_SCTP_RTX; break;
            case Dcep::ChannelType::PartialReliableTimed: item.prPolicy = SCTP_PR_SCTP_TTL; break;
            default: break;
        }
        // The parameter is a number of retransmissions or a lifetime in milliseconds, depending on
        // the policy. With the retransmission policy and 3, the stack gives a message up after
        // three retransmissions.
        item.prValue = item.prPolicy == SCTP_PR_SCTP_NONE ? 0 : channel.parameters.reliabilityParameter;
    }
    // The caller's size, not the payload's: an empty message has a one-byte payload but counts as
    // 0 in the buffered amount.
    item.userSize = size;
    // SCTP carries no empty message: an empty one is a single zero byte with its own identifier.
    if (size == 0)
        item.payload.assign (1, 0);
    else
        item.payload.assign (bytes, bytes + size);
    return item;
}

// Returns 0 on success or the errno of the failure, for wouldBlock() to sort. Callers hold the
// mutex and have a socket.
int SctpTransport::trySend (const Outgoing& item)
{
    sctp_sendv_spa info {};
    info.sendv_flags = SCTP_SEND_SNDINFO_VALID;
    info.sendv_sndinfo.snd_sid = item.stream;
    info.sendv_sndinfo.snd_ppid = networkOrder32 (item.ppid);
    info.sendv_sndinfo.snd_flags = uint16_t (SCTP_EOR | item.flags);
    // The reliability part of the structure counts only when its valid flag is set; without it the
    // message is sent fully reliable.
    if (item.prPolicy != SCTP_PR_SCTP_NONE)
    {
        info.sendv_flags |= SCTP_SEND_PRINFO_VALID;
        info.sendv_prinfo.pr_policy = item.prPolicy;
        info.sendv_prinfo.pr_value = item.prValue;
    }

    const auto sent = usrsctp_sendv (sock, item.payload.data(), item.payload.size(), nullptr, 0,
                                     &info, socklen_t (sizeof (info)), SCTP_SENDV_SPA, 0);
    return sent < 0 ? errno : 0;
}

// Tries the stack directly and falls back to the queue, which flush() empties later. Sent means
// that the stack took the message, not that the peer has it.
SctpTransport::SendResult SctpTransport::send (ChannelId id, const uint8_t* bytes, size_t size, bool isText)
{
    std::lock_guard lock (mutex);
    const auto found = channels.find (id);
    if (found == channels.end() || found->second.state != ChannelState::Open || sock == nullptr || ended)
        return SendResult::NotOpen;
    // Checked before anything is copied. A null pointer with a nonzero size gets the same answer;
    // a null pointer with size 0 is a valid empty message.
    if (size > settings.remoteMaxMessageSize || (size > 0 && bytes == nullptr))
        return SendResult::TooLarge;

    auto& channel = found->second;
    const auto ppid = isText ? (size > 0 ? Ppid::String : Ppid::StringEmpty) : (size > 0 ? Ppid::Binary : Ppid::BinaryEmpty);
    auto item = makeOutgoing (id, channel, uint32_t (ppid), bytes, size);
    // With older messages still queued, a direct send would overtake them, so a new one must go
    // behind. The queue is shared by the channels: one blocked message at its front holds back the
    // others too.
    if (queue.empty())
    {
        const auto error = trySend (item);
        if (error == 0)
            return SendResult::Sent;
        if (! wouldBlock (error))
            return SendResult::Failed;
    }

    // Only messages that wait here are counted; one that the stack took at once never adds to the
    // amount.
    channel.buffered += size;
    queue.push_back (std::move (item));
    return SendResult::Queued;
}

// Covers bytes in this transport's queue, not those inside the stack. An unknown or already erased
// channel gives 0.
uint64_t SctpTransport::bufferedAmount (ChannelId id) const
{
    std::lock_guard lock (mutex);
    const auto found = channels.find (id);
    return found != channels.end() ? found->second.buffered : 0;
}

// Only stores the value. The comparison is made in flush() as queued messages leave, so raising
// the threshold above the current amount raises no event by itself.
void SctpTransport::setBufferedAmountLowThreshold (ChannelId id, uint64_t threshold)
{
    std::lock_guard lock (mutex);
    if (const auto found = channels.find (id); found != channels.end())
        found->second.lowThreshold = threshold;
}

std::optional<Dcep::Open> SctpTransport::channelParameters (ChannelId id) const
{
    std::lock_guard lock (mutex);
    const auto found = channels.find (id);
    return found != channels.end() ? std::optional<Dcep::Open> (found->second.parameters) : std::nullopt;
}

// Empty both for an unknown channel and for one that has not been given a stream yet.
std::optional<uint16_t> SctpTransport::channelStream (ChannelId id) const
{
    std::lock_guard lock (mutex);
    const auto found = channels.find (id);
    return found != channels.end() ? found->second.stream : std::nullopt;
}

uint64_t SctpTransport::remoteMaxMessageSize() const
{
    std::lock_guard lock (mutex);
    return settings.remoteMaxMessageSize;
}

// Returning true means only that the handshake has begun. Its outcome comes later as a
// notification, through associationUp() or associationDown(). After a failure the socket, if
// created, stays in place until the destructor closes it.
bool SctpTransport::start (const Settings& newSettings, std::string& error)
{
    {
        // Stored before the socket exists, since the packet and notification handlers read the
        // ports' companions such as dtlsClient and the size limits from here.
        std::lock_guard lock (mutex);
        settings = newSettings;
    }

    auto* created = usrsctp_socket (AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
    if (created == nullptr)
    {
        error = "SCTP socket: " + std::string (std::strerror (errno));
        return false;
    }
    {
        std::lock_guard lock (mutex);
        sock = created;
    }
    usrsctp_set_upcall (sock, &upcallFromStack, reinterpret_cast<void*> (token));
    // Must come before connecting: the stream counts go into the handshake, and the event
    // subscriptions are needed to see its result.
    if (! configureSocket (error))
        return false;

    auto local = connAddress (newSettings.localPort, token);
    if (usrsctp_bind (sock, reinterpret_cast<sockaddr*> (&local), socklen_t (sizeof (local))) != 0)
    {
        error = "SCTP bind: " + std::string (std::strerror (errno));
        return false;
    }

    auto remote = connAddress (newSettings.remotePort, token);
    // The socket is non-blocking, so EINPROGRESS is the normal answer while the handshake runs.
    if (usrsctp_connect (sock, reinterpret_cast<sockaddr*> (&remote), socklen_t (sizeof (remote))) != 0 && errno != EINPROGRESS)
    {
        error = "SCTP connect: " + std::string (std::strerror (errno));
        return false;
    }
    return true;
}

bool SctpTransport::configureSocket (std::string& error)
{
    // A linger time of zero makes usrsctp_close() abort the association instead of shutting it
    // down in the background.
    linger abortOnClose {};
    abortOnClose.l_onoff = 1;
    abortOnClose.l_linger = 0;

    sctp_assoc_value streamReset {};
    streamReset.assoc_id = SCTP_ALL_ASSOC;
    streamReset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;

    // Path MTU discovery does not see through DTLS: the packet size is fixed.
    sctp_paddrparams pathParameters {};
    pathParameters.spp_flags = SPP_PMTUD_DISABLE;
    pathParameters.spp_pathmtu = packetMtu;

    sctp_initmsg init {};
    init.sinit_num_ostreams = streamCount;
    init.sinit_max_instreams = streamCount;

    const int on = 1;
    const int bufferSize = socketBufferSize;
    // The chain stops at the first refusal, which leaves that call's errno for the message below.
    // Non-blocking mode lets the loop in readAll() end when nothing is left, and SCTP_RECVRCVINFO
    // supplies the stream and identifier without which readAll() skips a message.
    bool ok = usrsctp_set_non_blocking (sock, 1) == 0
           && setOption (sock, SOL_SOCKET, SO_LINGER, abortOnClose)
           && setOption (sock, SOL_SOCKET, SO_SNDBUF, bufferSize)
           && setOption (sock, SOL_SOCKET, SO_RCVBUF, bufferSize)
           && setOption (sock, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, streamReset)
           && setOption (sock, IPPROTO_SCTP, SCTP_RECVRCVINFO, on)
           && setOption (sock, IPPROTO_SCTP, SCTP_NODELAY, on)
           && setOption (sock, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, pathParameters)
           && setOption (sock, IPPROTO_SCTP, SCTP_INITMSG, init);

    // The association and stream reset events drive the channel states: without them
    // associationUp() and handleStreamReset() would not run. Once an option has failed, the
    // remaining ones are not tried, so errno is kept.
    for (const uint16_t type : { uint16_t (SCTP_ASSOC_CHANGE), uint16_t (SCTP_STREAM_RESET_EVENT), uint16_t (SCTP_SENDER_DRY_EVENT) })
    {
        sctp_event event {};
        event.se_assoc_id = SCTP_ALL_ASSOC;
        event.se_on = 1;
        event.se_type = type;
        ok = ok && setOption (sock, IPPROTO_SCTP, SCTP_EVENT, event);
    }

    if (! ok)
        error = "SCTP socket options: " + std::string (std::strerror (errno));
    return ok;
}

// Passes one incoming packet to the stack and handles what it caused before returning, instead of
// going through the wake function.
void SctpTransport::handlePacket (const uint8_t* bytes, size_t size)
{
    if (sock == nullptr || size == 0)
        return;

    // Upcalls while the stack takes the packet need no wake-up: a drain follows at
    // once, and only when an upcall said there is something to read or room to send.
    wakePending = true;
    // Cleared after wakePending is set, so that a flag found below comes from an upcall raised
    // since this point.
    upcallSeen = false;
    usrsctp_conninput (reinterpret_cast<void*> (token), bytes, size, 0);
    if (upcallSeen.exchange (false))
    {
        drain();
        return;
    }

    // An upcall from another thread between the packet and here found a wake-up
    // pending and posted none: look again after clearing it.
    wakePending = false;
    if (upcallSeen.exchange (false))
        drain();
}

// Does the work that an upcall announced: reads first, then sends what now fits.
void SctpTransport::drain()
{
    // Cleared before the work, not after it. An upcall that arrives while this runs then posts a
    // new wake-up, and what it announced is not missed.
    wakePending = false;
    if (sock == nullptr)
        return;

    // Most upcalls on a sending side only say that acknowledged data left the buffer.
    if ((usrsctp_get_events (sock) & SCTP_EVENT_READ) != 0)
        readAll();

    // flush() collects these under the mutex, and the listener is told after it is released.
    std::vector<ChannelId> lowChannels;
    flush (lowChannels);
    for (const auto id : lowChannels)
        listener.channelBufferedAmountLow (id);
}

// Can run on a thread of the stack and while another method holds the mutex, so it touches only
// the two flags. Repeated upcalls before the next drain() cause a single wake-up.
void SctpTransport::upcall()
{
    // Set before wakePending is tested, while handlePacket() clears wakePending before testing
    // this flag. In either interleaving one side notices: the upcall posts a wake-up or
    // handlePacket() drains.
    upcallSeen = true;
    if (! wakePending.exchange (true))
        wake();
}

// The checksum is written into the stack's buffer in place, so it must be done before the sink
// gets the packet.
bool SctpTransport::outputPacket (uint8_t* bytes, size_t size)
{
    stampSctpChecksum (bytes, size);
    return sink (bytes, size);
}

// Sends from the front of the queue until the stack is full, and adds to lowChannels the channels
// whose amount fell to their threshold. It raises no events itself because it holds the mutex.
void SctpTransport::flush (std::vector<ChannelId>& lowChannels)
{
    {
        std::lock_guard lock (mutex);
        while (! queue.empty())
        {
            const auto& item = queue.front();
            const auto error = trySend (item);
            if (error != 0 && wouldBlock (error))
                break;

            // Sent, or refused for good (the association is going): either way it leaves the queue.
            if (const auto found = channels.find (item.channel); found != channels.end())
            {
                auto& channel = found->second;
                const auto previous = channel.buffered;
                // OPEN and ACK items were not added to the amount when queued; the minimum keeps
                // the unsigned count from wrapping below zero when one of them leaves.
                channel.buffered -= std::min (channel.buffered, uint64_t (item.userSize));
                // Reported on the crossing only. With a threshold of 1000, going from 1500 to 900
                // is reported, and going on from 900 to 700 is not.
                if (previous > channel.lowThreshold && channel.buffered <= channel.lowThreshold)
                    lowChannels.push_back (item.channel);
            }
            queue.pop_front();
        }

        // Finishes what closeChannel() put off: the stream is reset once the channel's queued
        // bytes have gone to the stack.
        for (auto& [id, channel] : channels)
            if (channel.closeWhenFlushed && channel.buffered == 0)
            {
                channel.closeWhenFlushed = false;
                resetOutgoingStream (channel);
            }
    }
}

// Reads until the stack has nothing more or the listener is not ready. In the second case the data
// stays in the stack's receive buffer, which in time slows the peer down.
void SctpTransport::readAll()
{
    while (sock != nullptr && listener.readyForMessages())
    {
        sctp_rcvinfo info {};
        auto infoLength = socklen_t (sizeof (info));
        unsigned int infoType = 0;
        int flags = 0;
        sockaddr_conn from {};
        auto fromLength = socklen_t (sizeof (from));
        const auto length = usrsctp_recvv (sock, readBuffer.data(), readBuffer.size(), reinterpret_cast<sockaddr*> (&from),
                                           &fromLength, &info, &infoLength, &infoType, &flags);
        if (length <= 0)
            return;

        const auto* bytes = readBuffer.data();
        const auto size = size_t (length);
        const bool complete = (flags & MSG_EOR) != 0;

        if ((flags & MSG_NOTIFICATION) != 0)
        {
            // A part that would pass the limit is left out, so the handlers may get a shortened
            // notification and must check its length themselves.
            if (notificationBuffer.size() + size <= maxNotificationSize)
                notificationBuffer.insert (notificationBuffer.end(), bytes, bytes + size);
            if (complete)
            {
                const auto notification = std::move (notificationBuffer);
                notificationBuffer.clear();
                handleNotification (notification);
            }
            continue;
        }

        if (infoType != SCTP_RECVV_RCVINFO)
            continue;

        // Messages on different streams may arrive interleaved, so the parts are collected per
        // stream. This map is used by the reading path alone and without the mutex.
        auto& partial = partials[info.rcv_sid];
        if (! partial.discarding)
        {
            uint64_t limit;
            {
                std::lock_guard lock (mutex);
                limit = settings.localMaxMessageSize;
            }
            // With a limit of 1000, 900 bytes held and 101 more are still kept, and 102 more start
            // discarding. The one byte over the limit is caught in handleData(), which knows
            // whether the identifier marks an empty message.
            if (partial.data.size() + size > limit + 1) // an empty message is one byte long
            {
                partial.discarding = true;
                // Starts with the bytes already held; the current part is added just below. With
                // 900 held and 200 arriving, the count becomes 1100.
                partial.discardedBytes = partial.data.size();
                partial.data = {};
            }
            else
            {
                partial.data.insert (partial.data.end(), bytes, bytes + size);
            }
        }
        if (partial.discarding)
            partial.discardedBytes += size;

        if (complete)
        {
            // The entry is emptied before the handlers run, so the next message on this stream
            // starts afresh.
            const bool dropped = partial.discarding;
            const auto droppedSize = partial.discardedBytes;
            auto message = std::move (partial.data);
            partial.data = {};
            partial.discarding = false;
            partial.discardedBytes = 0;
            if (dropped)
                reportDropped (info.rcv_sid, hostOrder32 (info.rcv_ppid), droppedSize);
            else
                handleData (info.rcv_sid, hostOrder32 (info.rcv_ppid), std::move (message));
        }
    }
}

// The message is gone, but its channel's owner hears of it: a peer that sends more than it
// was told we accept is something to count, not to pass over in silence.
void SctpTransport::reportDropped (uint16_t stream, uint32_t ppid, uint64_t size)
{
    // Control messages, the identifiers for empty messages and unknown ones are not reported.
    const bool isText = ppid == uint32_t (Ppid::String) || ppid == uint32_t (Ppid::StringPartial);
    if (! isText && ppid != uint32_t (Ppid::Binary) && ppid != uint32_t (Ppid::BinaryPartial))
        return;

    std::optional<ChannelId> id;
    {
        std::lock_guard lock (mutex);
        id = channelOnStream (stream);
        if (id && channels[*id].state != ChannelState::Open)
            id.reset();
    }
    if (id)
        listener.channelMessage (*id, ChannelMessage { isText, {}, std::max<uint64_t> (size, 1) });
}

// Turns one complete SCTP message into a listener event. Control messages go to handleControl();
// data for a stream without an open channel is ignored, which includes a channel that is closing.
void SctpTransport::handleData (uint16_t stream, uint32_t ppid, std::vector<uint8_t>&& message)
{
    if (ppid == uint32_t (Ppid::Control))
    {
        handleControl (stream, message);
        return;
    }

    auto& partial = partials[stream];
    bool isText = false;
    switch (Ppid (ppid))
    {
        // The older way of splitting a message: pieces carry a partial identifier and the last one
        // a plain one. Pieces of 400 and 400 bytes followed by a String of 200 are delivered as
        // one text of 1000 bytes.
        case Ppid::StringPartial:
        case Ppid::BinaryPartial:
        {
            uint64_t limit;
            {
                std::lock_guard lock (mutex);
                limit = settings.localMaxMessageSize;
            }
            if (partial.deprecatedFragments.size() + message.size() <= limit)
                partial.deprecatedFragments.insert (partial.deprecatedFragments.end(), message.begin(), message.end());
            else
                partial.deprecatedFragments.clear();
            return;
        }
        case Ppid::String:
            isText = true;
            [[fallthrough]];
        case Ppid::Binary:
            if (! partial.deprecatedFragments.empty())
            {
                message.insert (message.begin(), partial.deprecatedFragments.begin(), partial.deprecatedFragments.end());
                partial.deprecatedFragments.clear();
            }
            break;
        case Ppid::StringEmpty:
            isText = true;
            // Removes the single filler byte, since SCTP cannot carry an empty message.
            message.clear();
            break;
        case Ppid::BinaryEmpty:
            message.clear();
            break;
        case Ppid::Control:
            return;
        default:
            return; // an identifier no data channel uses
    }

    std::optional<ChannelId> id;
    bool openedNow = false;
    uint64_t limit = 0;
    {
        std::lock_guard lock (mutex);
        limit = settings.localMaxMessageSize;
        id = channelOnStream (stream);
        if (id)
        {
            auto& channel = channels[*id];
            // Data before the ACK acknowledges the OPEN as well (the ACK may have been overtaken).
            if (channel.state == ChannelState::Opening)
            {
                channel.state = ChannelState::Open;
                openedNow = true;
            }
            if (channel.state != ChannelState::Open)
                id.reset();
        }
    }

    if (! id)
        return;
    // The open event must precede the first message, or the listener would get data for a channel
    // it does not yet know to be open.
    if (openedNow)
        listener.channelOpen (*id);
    // Reached by a message one byte over the limit and by one joined from partial pieces. The
    // listener then gets no bytes, only the size.
    if (message.size() > limit)
        listener.channelMessage (*id, ChannelMessage { isText, {}, message.size() });
    else
        listener.channelMessage (*id, ChannelMessage { isText, std::move (message) });
}

// Handles an ACK for a channel of ours or an OPEN from the peer; anything else is ignored. A
// repeated ACK, or one that follows data, finds the channel no longer opening and raises no second
// event.
void SctpTransport::handleControl (uint16_t stream, const std::vector<uint8_t>& message)
{
    if (Dcep::isAck (message.data(), message.size()))
    {
        std::optional<ChannelId> opened;
        {
            std::lock_guard lock (mutex);
            if (const auto id = channelOnStream (stream); id && channels[*id].state == ChannelState::Opening)
            {
                channels[*id].state = ChannelState::Open;
                opened = id;
            }
        }
        if (opened)
            listener.channelOpen (*opened);
        return;
    }

    Dcep::Open parameters;
    if (! Dcep::decodeOpen (message.data(), message.size(), parameters))
        return;

    ChannelId id = 0;
    {
        std::lock_guard lock (mutex);
        // The peer takes the other parity; a stream in use or of our parity is refused by resetting it.
        const bool streamIsOurs = (stream % 2 == 0) == settings.dtlsClient;
        if (streamIsOurs || channelOnStream (stream) || stream >= streamCount)
        {
            // A temporary channel, never put in the map, only to give resetOutgoingStream() a
            // stream number.
            Channel refused;
            refused.stream = stream;
            resetOutgoingStream (refused);
            return;
        }

        id = nextChannelId++;
        auto& channel = channels[id];
        channel.parameters = parameters;
        channel.stream = stream;
        channel.state = ChannelState::Open;

        const auto ack = Dcep::encodeAck();
        auto item = makeOutgoing (id, channel, uint32_t (Ppid::Control), ack.data(), ack.size());
        // Waits behind earlier items like any message. An error other than a full buffer drops the
        // ACK.
        if (! queue.empty() || wouldBlock (trySend (item)))
            queue.push_back (std::move (item));
    }

    // The channel is announced before it is reported open, so the listener knows the id by then.
    listener.channelIncoming (id, parameters);
    listener.channelOpen (id);
}

void SctpTransport::handleNotification (const std::vector<uint8_t>& notification)
{
    decltype (sctp_notification::sn_header) header {};
    if (notification.size() < sizeof (header))
        return;
    // Copied out because the byte buffer need not be aligned for the structure.
    std::memcpy (&header, notification.data(), sizeof (header));

    if (header.sn_type == SCTP_ASSOC_CHANGE)
    {
        sctp_assoc_change change {};
        if (notification.size() < sizeof (change))
            return;
        std::memcpy (&change, notification.data(), sizeof (change));

        switch (change.sac_state)
        {
            case SCTP_COMM_UP: associationUp(); break;
            case SCTP_COMM_LOST: associationDown (false, "SCTP association lost"); break;
            case SCTP_SHUTDOWN_COMP: associationDown (false, "SCTP association shut down"); break;
            case SCTP_CANT_STR_ASSOC: associationDown (true, "SCTP association could not be set up"); break;
            default: break;
        }
    }
    else if (header.sn_type == SCTP_STREAM_RESET_EVENT)
    {
        handleStreamReset (notification.data(), notification.size());
    }
}

// Applies one event to each stream it lists and reports a channel closed only on its first change
// to that state, as the two directions usually finish in separate events.
void SctpTransport::handleStreamReset (const uint8_t* bytes, size_t size)
{
    sctp_stream_reset_event event {};
    const auto headerSize = offsetof (sctp_stream_reset_event, strreset_stream_list);
    if (size < headerSize)
        return;
    std::memcpy (&event, bytes, headerSize);

    // The announced length includes the header. If the header takes 12 bytes, a length of 16 means
    // two streams; when only 14 bytes arrived, the count is cut to one. A length below the header
    // gives none instead of wrapping.
    const size_t announced = event.strreset_length < headerSize ? 0 : (event.strreset_length - headerSize) / sizeof (uint16_t);
    const size_t count = std::min (announced, (size - headerSize) / sizeof (uint16_t));

    std::vector<ChannelId> closed;
    {
        std::lock_guard lock (mutex);
        for (size_t i = 0; i < count; ++i)
        {
            uint16_t stream;
            std::memcpy (&stream, bytes + headerSize + i * sizeof (uint16_t), sizeof (stream));
            const auto id = channelOnStream (stream);
            if (! id)
                continue;

            // The peer closed its side (incoming), or our own reset is done or was refused:
            // either way the channel is closed, and our side is reset too if still open.
            auto& channel = channels[*id];
            if ((event.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) != 0)
            {
                channel.incomingReset = true;
                // Has no effect when our side was already reset, as after closeChannel().
                resetOutgoingStream (channel);
            }
            if ((event.strreset_flags & (SCTP_STREAM_RESET_OUTGOING_SSN | SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED)) != 0)
                channel.outgoingResetDone = true;

            if (channel.state != ChannelState::Closed)
            {
                channel.state = ChannelState::Closed;
                channel.closeWhenFlushed = false;
                closed.push_back (*id);
            }

            // The stream number is free again only when both directions are reset; reused
            // earlier, the peer's late reset would close the new channel.
            if (channel.incomingReset && channel.outgoingResetDone)
            {
                partials.erase (stream);
                channels.erase (*id);
            }
        }
    }

    for (const auto id : closed)
        listener.channelClosed (id);
}

// Gives each waiting channel a stream and sends its OPEN. A second notification, or one after the
// end, does nothing.
void SctpTransport::associationUp()
{
    std::vector<ChannelId> failed;
    {
        std::lock_guard lock (mutex);
        if (associated || ended)
            return;
        associated = true;

        for (auto& [id, channel] : channels)
        {
            if (channel.state != ChannelState::Pending)
                continue;

            const auto stream = freeStream (settings.dtlsClient);
            if (stream >= streamCount)
            {
                // No stream of our parity is left. The channel is erased after the loop, since
                // erasing it here would break the iteration, and is reported closed after the
                // connected event.
                channel.state = ChannelState::Closed;
                failed.push_back (id);
                continue;
            }
            channel.stream = stream;
            sendOpen (id, channel);
        }
        for (const auto id : failed)
            channels.erase (id);
    }

    listener.sctpConnected();
    for (const auto id : failed)
        listener.channelClosed (id);
}

// Runs once: `ended` stays set, so later notifications return early and send() answers NotOpen.
// Queued messages are discarded.
void SctpTransport::associationDown (bool failed, const std::string& reason)
{
    std::vector<ChannelId> closed;
    {
        std::lock_guard lock (mutex);
        if (ended)
            return;
        ended = true;
        associated = false;
        // Channels still waiting for a stream are left in the map and get no closed event here.
        for (const auto& [id, channel] : channels)
            if (channel.state != ChannelState::Pending)
                closed.push_back (id);
        for (const auto id : closed)
            channels.erase (id);
        queue.clear();
    }

    // The channels are reported closed before the association is reported down.
    for (const auto id : closed)
        listener.channelClosed (id);
    listener.sctpDisconnected (failed, reason);
}

// Needs the mutex held and the channel's stream already set. If the parameters cannot be encoded
// it returns false and leaves the state as it was.
bool SctpTransport::sendOpen (ChannelId id, Channel& channel)
{
    const auto open = Dcep::encodeOpen (channel.parameters);
    if (! open)
        return false;

    channel.state = ChannelState::Opening;
    auto item = makeOutgoing (id, channel, uint32_t (Ppid::Control), open->data(), open->size());
    if (! queue.empty() || wouldBlock (trySend (item)))
        queue.push_back (std::move (item));
    return true;
}

// A channel without a stream is removed and reported at once. Otherwise closing takes a stream
// reset, and the closed event follows from handleStreamReset() or from the end of the association.
// Closing twice has no further effect.
void SctpTransport::closeChannel (ChannelId id)
{
    bool closedNow = false;
    {
        std::lock_guard lock (mutex);
        const auto found = channels.find (id);
        if (found == channels.end())
            return;

        auto& channel = found->second;
        if (channel.state == ChannelState::Closing || channel.state == ChannelState::Closed)
            return;

        if (! associated || ! channel.stream)
        {
            channels.erase (found);
            closedNow = true;
        }
        else
        {
            channel.state = ChannelState::Closing;
            // A reset now would cut off queued messages. With 500 bytes still waiting the reset is
            // left to flush(), which makes it when the count reaches 0.
            if (channel.buffered > 0)
                channel.closeWhenFlushed = true;
            else
                resetOutgoingStream (channel);
        }
    }

    if (closedNow)
        listener.channelClosed (id);
}

// Asks the stack to reset our sending direction, once per channel; later calls return at the first
// test. Callers hold the mutex, and completion arrives as a stream reset event.
void SctpTransport::resetOutgoingStream (Channel& channel)
{
    if (channel.outgoingReset || ! channel.stream || sock == nullptr)
        return;
    channel.outgoingReset = true;

    // struct sctp_reset_streams ends in a flexible list of stream numbers.
    alignas (sctp_reset_streams) uint8_t request[sizeof (sctp_reset_streams) + sizeof (uint16_t)] {};
    sctp_reset_streams header {};
    header.srs_assoc_id = SCTP_ALL_ASSOC;
    header.srs_flags = SCTP_STREAM_RESET_OUTGOING;
    header.srs_number_streams = 1;
    std::memcpy (request, &header, sizeof (header));
    const uint16_t stream = *channel.stream;
    std::memcpy (request + offsetof (sctp_reset_streams, srs_stream_list), &stream, sizeof (stream));
    usrsctp_setsockopt (sock, IPPROTO_SCTP, SCTP_RESET_STREAMS, request, socklen_t (sizeof (request)));
}

// Ends the association in an orderly way, in contrast to the destructor's abort. False means that
// no live association was there or the stack refused; after true, the end arrives through
// associationDown().
bool SctpTransport::shutdown()
{
    {
        std::lock_guard lock (mutex);
        if (sock == nullptr || ! associated || ended)
            return false;
    }
    return usrsctp_shutdown (sock, SHUT_WR) == 0; // still reading, to see the shutdown complete
}

// Searches the channels one by one, and the caller must hold the mutex. Closed channels that still
// wait for a reset are found too, which keeps their stream from being reused.
std::optional<ChannelId> SctpTransport::channelOnStream (uint16_t stream) const
{
    for (const auto& [id, channel] : channels)
        if (channel.stream == stream)
            return id;
    return std::nullopt;
}

// Returns the lowest free stream of the wanted parity, or streamCount when there is none, so
// callers must compare before use. With 0 and 2 taken, the next even one is 4.
uint16_t SctpTransport::freeStream (bool even) const
{
    // The counter is wider than a stream number, so adding 2 near the top of the 16-bit range
    // cannot wrap round and loop for ever.
    for (uint32_t stream = even ? 0 : 1; stream < streamCount; stream += 2)
        if (! channelOnStream (uint16_t (stream)))
            return uint16_t (stream);
    return streamCount;
}
} // namespace rtc::impl
