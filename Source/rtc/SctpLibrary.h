#pragma once

#include <cstddef>
#include <cstdint>

namespace rtc::impl
{
class SctpTransport;

/** usrsctp is one stack per process. The first reference starts it (without
    its own threads or raw sockets) together with one timer thread of ours;
    the last reference stops the timer thread and finishes the stack once
    every association is gone.

    usrsctp finds a transport by an address token that it hands back in its
    output and upcall callbacks, possibly from the timer thread after the
    transport has begun to close; the registry maps a token to a live
    transport, and unregistering waits for callbacks already running. */
class SctpLibrary
{
public:
    static void acquire();
    static void release();

    /** Users now; for tests of clean shutdown. */
    static int users();

    /** A new token, never reused in this process. */
    static uintptr_t registerTransport (SctpTransport&);
    /** After this returns, no callback reaches the transport through the token. */
    static void unregisterTransport (uintptr_t token);

    /** Runs `call` on the transport registered under `token`, if any, holding
        it registered until `call` returns. */
    template <typename Call>
    static bool withTransport (uintptr_t token, Call&& call)
    {
        const RegistryReader reader (token);
        if (reader.transport != nullptr)
            call (*reader.transport);
        return reader.transport != nullptr;
    }

private:
    struct RegistryReader
    {
        explicit RegistryReader (uintptr_t token);
        ~RegistryReader();
        RegistryReader (const RegistryReader&) = delete;
        RegistryReader& operator= (const RegistryReader&) = delete;

        SctpTransport* transport = nullptr;
    };
};

/** The acquired reference of one owner. */
class SctpLibraryReference
{
public:
    SctpLibraryReference() { SctpLibrary::acquire(); }
    ~SctpLibraryReference() { SctpLibrary::release(); }
    SctpLibraryReference (const SctpLibraryReference&) = delete;
    SctpLibraryReference& operator= (const SctpLibraryReference&) = delete;
};

} // namespace rtc::impl
