/*
 * Runs JUCE's Linux message loop from the host's main thread. If the host can watch file
 * descriptors, JUCE's descriptors are mirrored there and onFd runs the matching callback;
 * otherwise a periodic host timer polls the message queue. The constructor picks one of the two
 * ways and the destructor undoes it. Descriptor changes made on another thread are only flagged
 * and are applied later in onMainThread.
 */
#include "ClapHostEventLoop.h"

#include <algorithm>

namespace juce
{
// JUCE's own single step of the Linux message loop: dispatches what is ready, never waits.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace gantrook::rewrite::clap
{
namespace
{
constexpr uint32_t timerPeriodMs = 10;

// Bounds one poll so that a flood of messages cannot keep the host's main thread.
constexpr int maxDispatchesPerTimer = 256;

// The cast is unchecked, so Extension must be the struct that belongs to id.
template <typename Extension>
const Extension* hostExtension (const abi::Host& host, const char* id)
{
    if (host.getExtension == nullptr)
        return nullptr;

    return static_cast<const Extension*> (host.getExtension (&host, id));
}
} // namespace

HostEventLoop::HostEventLoop (const abi::Host& hostToUse) : host (hostToUse)
{
    fdSupport = hostExtension<abi::HostPosixFdSupport> (host, abi::posixFdSupportExtension);

    // A table with either function missing counts as none, so a non-null fdSupport means that both
    // can be called.
    if (fdSupport != nullptr
        && (fdSupport->registerFd == nullptr || fdSupport->unregisterFd == nullptr))
        fdSupport = nullptr;

    if (fdSupport != nullptr)
    {
        // Listening starts before the first sync, so that no change falls between the two.
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
        registerJuceDescriptors();
        return;
    }

    timerSupport = hostExtension<abi::HostTimerSupport> (host, abi::timerSupportExtension);

    if (timerSupport != nullptr && timerSupport->registerTimer != nullptr && timerSupport->unregisterTimer != nullptr)
    {
        abi::Id id = abi::invalidId;

        // If the host refuses the timer, timerId stays empty and onTimer ignores every call.
        if (timerSupport->registerTimer (&host, timerPeriodMs, &id))
            timerId = id;
    }
}

HostEventLoop::~HostEventLoop()
{
    if (fdSupport != nullptr)
    {
        // The listener goes first, so that no further notification alters the list while it is
        // being unregistered.
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);

        for (const auto fd : registeredFds)
            fdSupport->unregisterFd (&host, fd);
    }

    if (timerId.has_value())
        timerSupport->unregisterTimer (&host, *timerId);
}

void HostEventLoop::onFd (int fd)
{
    // A descriptor that has been dropped in the meantime may still be reported; it is ignored.
    if (std::find (registeredFds.begin(), registeredFds.end(), fd) != registeredFds.end())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}

void HostEventLoop::onTimer (abi::Id id)
{
    if (timerId != id)
        return;

    // Stops as soon as the queue is empty; whatever remains after 256 messages waits for the next
    // tick.
    for (int i = 0; i < maxDispatchesPerTimer; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
}

void HostEventLoop::onMainThread()
{
    // The flag is cleared before the sync, so a change arriving during it sets the flag again and
    // is not lost.
    if (descriptorsChangedElsewhere.exchange (false))
        registerJuceDescriptors();
}

void HostEventLoop::fdCallbacksChanged()
{
    // The host takes registrations on its main thread only.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        registerJuceDescriptors();
        return;
    }

    // Set before the callback is requested, so that onMainThread finds it.
    descriptorsChangedElsewhere = true;

    if (host.requestCallback != nullptr)
        host.requestCallback (&host);
}

// Brings the host's registrations in line with JUCE's list. With 5 and 7 registered and 7 and 9
// wanted, 5 is removed, 7 is left alone and 9 is added. Needs a non-null fdSupport.
void HostEventLoop::registerJuceDescriptors()
{
    auto wanted = juce::LinuxEventLoopInternal::getRegisteredFds();
    std::sort (wanted.begin(), wanted.end());

    for (auto it = registeredFds.begin(); it != registeredFds.end();)
    {
        if (std::binary_search (wanted.begin(), wanted.end(), *it))
        {
            ++it;
            continue;
        }

        fdSupport->unregisterFd (&host, *it);
        it = registeredFds.erase (it);
    }

    // Only descriptors the host accepted are recorded; a refused one is tried again at the next
    // sync.
    for (const auto fd : wanted)
        if (std::find (registeredFds.begin(), registeredFds.end(), fd) == registeredFds.end()
            && fdSupport->registerFd (&host, fd, abi::PosixFdFlags::read))
            registeredFds.push_back (fd);
}
} // namespace gantrook::rewrite::clap
