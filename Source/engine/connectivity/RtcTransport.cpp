/*
 * Runs one peer connection and its single data channel and turns the library's events into the
 * owner's callbacks. A channel opened here or received from the peer goes through attachChannel;
 * records wait in sendQueue until channelOpened has flushed them and set open, and from then on
 * send passes them directly to the channel. The mutex guards the channel, the queue and its byte
 * count, while atomic flags limit one-time events. Once destroying is set, late events return
 * early while the destructor takes the handlers down.
 */
#include "RtcTransport.h"

#include "RtcConfiguration.h"

#include <base/DiagnosticsLog.h>

#include <exception>
#include <utility>
#include <variant>

namespace gantrook::rewrite::engine
{
RtcTransport::RtcTransport (Role role, IceConfig config, LogSink log)
    : RtcTransport (role, makeRtcConfiguration (config), std::move (log))
{
}

RtcTransport::RtcTransport (Role role, const rtc::Configuration& configuration, LogSink log)
    : transportRole (role),
      logSink (log ? std::move (log) : LogSink ([] (const juce::String& line) { logDiagnostic (line); })),
      peerConnection (std::make_shared<rtc::PeerConnection> (configuration))
{
    peerConnection->onLocalDescription ([this] (rtc::Description description) {
        if (! destroying.load() && onDescription)
            onDescription (std::string (description), description.typeString());
    });
    peerConnection->onLocalCandidate ([this] (rtc::Candidate candidate) { localCandidate (candidate); });
    peerConnection->onStateChange ([this] (rtc::PeerConnection::State state) { stateChanged (state); });
    peerConnection->onGatheringStateChange ([this] (rtc::PeerConnection::GatheringState state) {
        // The owner may already have called emitCompleteDescription itself; its flag keeps this
        // second trigger from sending the description twice.
        if (state == rtc::PeerConnection::GatheringState::Complete)
            emitCompleteDescription();
    });

    if (transportRole == Role::answerer)
        peerConnection->onDataChannel ([this] (std::shared_ptr<rtc::DataChannel> incoming) { attachChannel (std::move (incoming)); });
}

RtcTransport::~RtcTransport()
{
    // Set before anything is detached, so an event that starts during the teardown below returns
    // without calling the owner.
    destroying = true;

    // The peer connection's callbacks go first: clearing its data-channel callback waits for an
    // attach in progress, so no channel can arrive with callbacks into this object after the
    // channel below has been taken.
    peerConnection->onDataChannel ({});
    peerConnection->onLocalDescription ({});
    peerConnection->onLocalCandidate ({});
    peerConnection->onGatheringStateChange ({});
    peerConnection->onStateChange ({});

    // The channel is copied out under the lock but used after it. Clearing a handler can wait for
    // one that is running, and channelOpened takes the same mutex, so holding it here could
    // deadlock.
    std::shared_ptr<rtc::DataChannel> attached;
    {
        const std::lock_guard lock (mutex);
        attached = channel;
    }

    if (attached != nullptr)
    {
        attached->onMessage ({});
        attached->onOversizedMessage ({});
        attached->onOpen ({});
        attached->onClosed ({});
        attached->onBufferedAmountLow ({});
        try
        {
            attached->close();
        }
        catch (const std::exception&)
        {
        }
    }

    // An exception must not leave a destructor, so a failed close is swallowed.
    try
    {
        peerConnection->close();
    }
    catch (const std::exception&)
    {
    }
}

void RtcTransport::openDataChannel()
{
    if (transportRole != Role::offerer)
        return;

    attachChannel (peerConnection->createDataChannel (channelLabel));
}

bool RtcTransport::setRemoteDescription (const std::string& sdp, const std::string& type)
{
    // Both parsing the SDP and applying it can throw, for example when an answer arrives with no
    // offer pending; either way the caller gets false.
    try
    {
        peerConnection->setRemoteDescription (rtc::Description (sdp, type));
        return true;
    }
    catch (const std::exception& e)
    {
        logSink ("RTC: remote " + juce::String (type) + " not applied: " + juce::String (e.what()));
        return false;
    }
}

void RtcTransport::addRemoteCandidate (const std::string& candidate, const std::string& mid)
{
    try
    {
        peerConnection->addRemoteCandidate (rtc::Candidate (candidate, mid));
    }
    catch (const std::exception&)
    {
    }
}

bool RtcTransport::emitCompleteDescription()
{
    // The exchange claims the one emission before the description is read, so a gathering event
    // and a direct call on different threads cannot both send it. The claim is given back below
    // when there is no description yet.
    if (destroying.load() || completeDescriptionEmitted.exchange (true))
        return false;

    const auto description = peerConnection->localDescription();
    if (! description)
    {
        completeDescriptionEmitted = false;
        return false;
    }

    if (onGatheringComplete)
        onGatheringComplete (std::string (*description), description->typeString());
    return true;
}

bool RtcTransport::send (const juce::MemoryBlock& record)
{
    // 262144 bytes pass and 262145 are refused. The check comes before queueing, since a record
    // this large could not go out later either.
    if (record.getSize() > maxMessageSize)
    {
        logSink ("RTC: send refused: a record of " + juce::String (record.getSize())
                 + " bytes is larger than the link's maximum message size of " + juce::String (maxMessageSize) + " bytes");
        return false;
    }

    const std::lock_guard lock (mutex);

    if (open.load() && channel != nullptr && channel->isOpen())
        return sendNowLocked (record);

    sendQueue.push_back (record);
    queuedBytes += record.getSize();
    // The oldest records give way, but the one just added stays. Sixteen records of 262144 bytes
    // fill the cap of 4194304 exactly; a seventeenth makes 4456448, so one is dropped from the
    // front.
    while (queuedBytes > sendQueueCapBytes && sendQueue.size() > 1)
    {
        queuedBytes -= sendQueue.front().getSize();
        sendQueue.pop_front();
    }
    return true;
}

uint64_t RtcTransport::bufferedAmount() const
{
    const std::lock_guard lock (mutex);

    // The sum covers both places a record can wait: this queue and the channel's own buffer. If
    // the channel throws, the queued part is still returned.
    uint64_t amount = queuedBytes;
    try
    {
        if (channel != nullptr && channel->isOpen())
            amount += channel->bufferedAmount();
    }
    catch (const std::exception&)
    {
    }
    return amount;
}

int32_t RtcTransport::refreshPathKind()
{
    int32_t kind = 0;
    rtc::Candidate local, remote;
    // Without a selected pair kind stays 0, and storing it replaces a value found earlier.
    if (peerConnection->getSelectedCandidatePair (&local, &remote))
        kind = static_cast<int32_t> (local.type());

    linkPathKind = kind;
    return kind;
}

void RtcTransport::attachChannel (std::shared_ptr<rtc::DataChannel> newChannel)
{
    if (newChannel == nullptr)
        return;

    // A link carries exactly one channel for its whole life.
    if (channelAttached.exchange (true))
    {
        logSink ("RTC: closed a further data channel \"" + juce::String (newChannel->label()) + "\": the link has one already");
        try
        {
            newChannel->close();
        }
        catch (const std::exception&)
        {
        }
        return;
    }

    {
        // The channel is stored before its handlers are installed, because channelOpened sends the
        // queue through this member.
        const std::lock_guard lock (mutex);
        channel = newChannel;
    }

    newChannel->setBufferedAmountLowThreshold (bufferedAmountLowThreshold);
    newChannel->onBufferedAmountLow ([this] {
        if (! destroying.load() && onWritable)
            onWritable();
    });
    newChannel->onOpen ([this] { channelOpened(); });
    newChannel->onClosed ([this] { channelClosed(); });
    newChannel->onMessage ([this] (rtc::message_variant message) { messageReceived (std::move (message)); });
    newChannel->onOversizedMessage ([this] (size_t size) { oversizedReceived (size); });
}

void RtcTransport::channelOpened()
{
    if (destroying.load())
        return;

    {
        // The destructor may have started while this thread waited for the mutex, hence the second
        // look at destroying.
        const std::lock_guard lock (mutex);
        if (destroying.load())
            return;

        // The results are not looked at: a record the channel refuses does not stop those behind
        // it and is not kept for another try.
        for (const auto& record : sendQueue)
            sendNowLocked (record);
        sendQueue.clear();
        queuedBytes = 0;

        // Only now may send bypass the queue: a record from a sender that saw the channel open
        // earlier would otherwise overtake the ones still queued.
        open = true;
    }

    // Called with the mutex released, so the owner can call send from inside onOpen; the mutex is
    // not recursive.
    if (onOpen)
        onOpen();
}

void RtcTransport::channelClosed()
{
    if (destroying.load())
        return;

    // Cleared first, so isOpen() already reads false inside onClosed.
    open = false;
    if (onClosed)
        onClosed();
}

void RtcTransport::messageReceived (rtc::message_variant message)
{
    if (destroying.load())
        return;

    // Text and binary messages are treated alike. The pointer refers into message, and the bytes
    // are copied only after the size check.
    const auto [data, size] = std::visit ([] (const auto& m) { return std::pair<const void*, size_t> (m.data(), m.size()); },
                                          message);
    if (size > maxMessageSize)
    {
        oversizedReceived (size);
        return;
    }

    receivedBytes += size;
    const juce::MemoryBlock record (data, size);
    if (onMessage)
        onMessage (record);
}

void RtcTransport::oversizedReceived (size_t size)
{
    if (destroying.load())
        return;

    if (onOversizedMessage)
        onOversizedMessage (size);
    else if (! oversizeReceiveLogged.exchange (true))
        logSink ("RTC: dropped a received record of " + juce::String (size) + " bytes, larger than "
                 + juce::String (maxMessageSize) + " bytes");
}

void RtcTransport::stateChanged (rtc::PeerConnection::State state)
{
    // Disconnected is left out on purpose of this test, as a connection can recover from it.
    if (state != rtc::PeerConnection::State::Failed && state != rtc::PeerConnection::State::Closed)
        return;
    if (destroying.load())
        return;

    open = false;
    // Failed may be followed by Closed; the flag lets only the first of them through.
    if (! failedReported.exchange (true) && onFailed)
        onFailed();
}

void RtcTransport::localCandidate (const rtc::Candidate& candidate)
{
    if (destroying.load())
        return;

    // A candidate line names its kind after "typ". Host and srflx candidates leave relaySeen as it
    // is, and once set it stays set.
    const auto text = candidate.candidate();
    if (text.find ("typ relay") != std::string::npos)
        relaySeen = true;

    if (onCandidate)
        onCandidate (text, candidate.mid());
}

// The caller holds the mutex and has made sure that channel is set. Only the first refusal is
// logged, so a channel that keeps failing does not fill the log.
bool RtcTransport::sendNowLocked (const juce::MemoryBlock& record)
{
    try
    {
        // The library's send returns false when it merely buffered the message, so its result is
        // not taken as a failure; only an exception is.
        channel->send (static_cast<const std::byte*> (record.getData()), record.getSize());
        sentBytes += record.getSize();
        return true;
    }
    catch (const std::exception& e)
    {
        if (! sendFailureLogged.exchange (true))
            logSink ("RTC: the data channel refused a record of " + juce::String (record.getSize())
                     + " bytes: " + juce::String (e.what()));
        return false;
    }
}
} // namespace gantrook::rewrite::engine
