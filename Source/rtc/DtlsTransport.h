#pragma once

#include "Certificate.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace rtc::impl
{
/** DTLS 1.2 over datagrams that the caller carries (the ICE stream): OpenSSL
    with a memory BIO for what arrives and a datagram writer for what leaves, so
    that every record OpenSSL writes becomes one datagram of at most `mtu` bytes
    during the handshake.

    The peer must present a certificate matching a fingerprint from its session
    description; any other certificate fails the handshake with an alert.

    Handshake, arrivals and timeouts: the owner's thread. `send` and `close`:
    any thread once connected. Datagrams leave through `sendDatagram`, called
    under the internal lock: it must not call back into the transport. */
class DtlsTransport
{
public:
    static constexpr int mtu = 1200;

    enum class State
    {
        Handshaking,
        Connected,
        Failed,
        Closed,
    };

    struct Arrival
    {
        std::vector<std::vector<uint8_t>> plaintext;
        State state = State::Handshaking;
        bool stateChanged = false;
        std::string error;
    };

    using DatagramSink = std::function<void (const uint8_t*, size_t)>;

    /** Null (with `error`) when OpenSSL cannot set the session up. */
    static std::unique_ptr<DtlsTransport> create (std::shared_ptr<const Certificate> local,
                                                  std::vector<Fingerprint> remoteFingerprints,
                                                  bool isClient,
                                                  DatagramSink sendDatagram,
                                                  std::string& error);
    ~DtlsTransport();

    DtlsTransport (const DtlsTransport&) = delete;
    DtlsTransport& operator= (const DtlsTransport&) = delete;

    bool isClient() const noexcept { return client; }

    /** The client sends its hello; the server waits for one. */
    Arrival start();
    Arrival handleDatagram (const uint8_t* bytes, size_t size);
    /** When the handshake wants `handleTimeout` called next. */
    std::optional<std::chrono::milliseconds> nextTimeout();
    Arrival handleTimeout();

    /** One record; false unless connected or when OpenSSL refuses. */
    bool send (const uint8_t* bytes, size_t size);
    /** Sends close_notify once. */
    void close();

    State state() const;

private:
    DtlsTransport (bool isClient, std::vector<Fingerprint> remoteFingerprints, DatagramSink sendDatagram);

    friend struct DtlsCallbacks;

    Arrival driveHandshake();
    void readRecords (Arrival&);
    void failWith (Arrival&, std::string message);

    const bool client;
    const std::vector<Fingerprint> fingerprints;
    const DatagramSink sink;

    mutable std::mutex mutex;
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    State currentState = State::Handshaking;
    bool peerVerified = false;
    bool peerRefused = false;
};
} // namespace rtc::impl
