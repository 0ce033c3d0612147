#include "SctpLibrary.h"

#include "SctpTransport.h"

#include <usrsctp.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

namespace rtc::impl
{
namespace
{
using namespace std::chrono_literals;

constexpr auto timerTick = 10ms;
constexpr int finishAttempts = 500; // of one tick each: five seconds for the last associations to go

struct Library
{
    std::mutex mutex;
    std::condition_variable wake;
    int users = 0;
    bool initialised = false;
    bool stopTimer = false;
    bool stopping = false; // the timer thread of a finished stack is being joined
    std::thread timerThread;

    std::shared_mutex registryMutex;
    std::unordered_map<uintptr_t, SctpTransport*> registry;
    uintptr_t nextToken = 1;
};

// Never destroyed: a process may exit with the stack still running (its timer thread
// joinable), and destroying a joinable thread object at exit would abort it.
Library& library()
{
    static auto* instance = new Library();
    return *instance;
}

int output (void* address, void* buffer, size_t length, uint8_t, uint8_t)
{
    bool sent = false;
    SctpLibrary::withTransport (reinterpret_cast<uintptr_t> (address), [&] (SctpTransport& transport) {
        sent = transport.outputPacket (static_cast<uint8_t*> (buffer), length);
    });
    return sent ? 0 : -1;
}

// Settings for data channels over DTLS: no ECN or address reconfiguration (there
// is no IP layer below), quick acknowledgements, a congestion control that
// recovers fast on links with long delays, and bounded retransmission times.
void configureStack()
{
    usrsctp_sysctl_set_sctp_ecn_enable (0);
    usrsctp_sysctl_set_sctp_asconf_enable (0);
    usrsctp_sysctl_set_sctp_auto_asconf (0);
    usrsctp_sysctl_set_sctp_default_cc_module (SCTP_CC_HTCP);
    usrsctp_sysctl_set_sctp_enable_sack_immediately (1);
    usrsctp_sysctl_set_sctp_delayed_sack_time_default (20);
    usrsctp_sysctl_set_sctp_max_burst_default (10);
    usrsctp_sysctl_set_sctp_max_chunks_on_queue (10 * 1024);
    usrsctp_sysctl_set_sctp_initial_cwnd (10);
    usrsctp_sysctl_set_sctp_rto_min_default (200);
    usrsctp_sysctl_set_sctp_rto_initial_default (1000);
    usrsctp_sysctl_set_sctp_rto_max_default (10000);
    usrsctp_sysctl_set_sctp_init_rto_max_default (10000);
    usrsctp_sysctl_set_sctp_heartbeat_interval_default (10000);
    usrsctp_sysctl_set_sctp_nr_outgoing_streams_default (SctpTransport::streamCount);
    usrsctp_sysctl_set_sctp_nr_incoming_streams_default (SctpTransport::streamCount);
}

void runTimers (Library& state)
{
    std::unique_lock lock (state.mutex);
    auto last = std::chrono::steady_clock::now();
    while (! state.wake.wait_for (lock, timerTick, [&state] { return state.stopTimer; }))
    {
        const auto now = std::chrono::steady_clock::now();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds> (now - last);
        if (elapsed.count() <= 0)
            continue;

        last = now;
        usrsctp_handle_timers (uint32_t (elapsed.count()));
    }
}
} // namespace

void SctpLibrary::acquire()
{
    auto& state = library();
    std::unique_lock lock (state.mutex);
    state.wake.wait (lock, [&state] { return ! state.stopping; });
    ++state.users;
    if (state.initialised)
        return;

    usrsctp_init_nothreads (0, &output, nullptr);
    configureStack();
    // The stack neither computes nor checks checksums: outgoing packets get theirs
    // from a faster CRC on the way out, and incoming ones are authenticated by DTLS.
    usrsctp_enable_crc32c_offload();
    state.initialised = true;
    state.stopTimer = false;
    state.timerThread = std::thread (&runTimers, std::ref (state));
}

void SctpLibrary::release()
{
    auto& state = library();
    std::unique_lock lock (state.mutex);
    if (state.users == 0 || --state.users > 0 || ! state.initialised)
        return;

    // Closed sockets leave the stack once their associations are freed, which can
    // take timer ticks; a new user arriving meanwhile keeps the stack running.
    for (int attempt = 0; attempt < finishAttempts; ++attempt)
    {
        if (state.users > 0)
            return;
        if (usrsctp_finish() == 0)
        {
            state.initialised = false;
            state.stopTimer = true;
            state.stopping = true;
            lock.unlock();
            state.wake.notify_all();
            state.timerThread.join();

            lock.lock();
            state.stopping = false;
            lock.unlock();
            state.wake.notify_all();
            return;
        }
        state.wake.wait_for (lock, timerTick);
    }
}

int SctpLibrary::users()
{
    auto& state = library();
    std::lock_guard lock (state.mutex);
    return state.users;
}

uintptr_t SctpLibrary::registerTransport (SctpTransport& transport)
{
    auto& state = library();
    std::unique_lock lock (state.registryMutex);
    const auto token = state.nextToken++;
    state.registry.emplace (token, &transport);
    return token;
}

void SctpLibrary::unregisterTransport (uintptr_t token)
{
    auto& state = library();
    std::unique_lock lock (state.registryMutex);
    state.registry.erase (token);
}

SctpLibrary::RegistryReader::RegistryReader (uintptr_t token)
{
    auto& state = library();
    state.registryMutex.lock_shared();
    const auto found = state.registry.find (token);
    transport = found != state.registry.end() ? found->second : nullptr;
}

SctpLibrary::RegistryReader::~RegistryReader()
{
    library().registryMutex.unlock_shared();
}
} // namespace rtc::impl
