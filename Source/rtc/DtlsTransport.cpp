/*
 * Runs a DTLS 1.2 session over datagrams that the caller carries. Incoming datagrams go through a
 * memory BIO into OpenSSL, and outgoing ones leave through a custom BIO that calls the sink. While
 * handshaking, the caller feeds handleDatagram and calls handleTimeout when nextTimeout runs out;
 * a client also calls start to send the first flight. The public methods that touch the session
 * lock the mutex, and driveHandshake, readRecords and failWith expect it to be held. The peer is
 * accepted by certificate fingerprint alone.
 */
#include "DtlsTransport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>

namespace rtc::impl
{
namespace
{
// Authenticated encryption with forward secrecy, for ECDSA and RSA peers alike.
constexpr const char* cipherList = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                   "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                   "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr unsigned initialRetransmitMicroseconds = 400'000;
constexpr unsigned longestRetransmitMicroseconds = 4'000'000;
// Holds the 16384 bytes of plaintext a record may carry, so one SSL_read takes a record whole.
constexpr size_t readBufferSize = 16384 + 2048;

std::string openSslErrors()
{
    std::string text;
    // ERR_get_error removes what it returns, so this empties the thread's queue and joins the
    // entries with semicolons, oldest first.
    while (const auto code = ERR_get_error())
    {
        char buffer[256];
        ERR_error_string_n (code, buffer, sizeof (buffer));
        text += (text.empty() ? "" : "; ") + std::string (buffer);
    }
    return text;
}
} // namespace

// Static functions that OpenSSL calls back. They find their transport through a pointer that
// create stores in the BIO and in the SSL object.
struct DtlsCallbacks
{
    static int transportIndex()
    {
        // A static local, so one index is reserved for the whole process and create and verify
        // agree on it.
        static const int index = SSL_get_ex_new_index (0, nullptr, nullptr, nullptr, nullptr);
        return index;
    }

    // Each BIO write is one datagram: OpenSSL writes one flight fragment or one record per call.
    static const BIO_METHOD* datagramWriter()
    {
        static BIO_METHOD* const method = [] {
            auto* m = BIO_meth_new (BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "rtc datagram writer");
            BIO_meth_set_write (m, &DtlsCallbacks::write);
            BIO_meth_set_ctrl (m, &DtlsCallbacks::control);
            // OpenSSL refuses to write to a BIO that is not marked initialised.
            BIO_meth_set_create (m, [] (BIO* bio) { BIO_set_init (bio, 1); return 1; });
            BIO_meth_set_destroy (m, [] (BIO*) { return 1; });
            return m;
        }();
        return method;
    }

    // Runs under the transport's mutex, inside an OpenSSL call. libnice sends without
    // calling back into the transport, so sending from here cannot deadlock.
    static int write (BIO* bio, const char* data, int length)
    {
        auto* self = static_cast<DtlsTransport*> (BIO_get_data (bio));
        if (self == nullptr || length < 0)
            return -1;

        self->sink (reinterpret_cast<const uint8_t*> (data), size_t (length));
        // Reports the full length whatever became of the datagram; a lost handshake flight is sent
        // again by the retransmit timer.
        return length;
    }

    static long control (BIO*, int command, long, void*)
    {
        switch (command)
        {
            // Nothing is buffered here, so a flush has succeeded before it starts.
            case BIO_CTRL_FLUSH: return 1;
            case BIO_CTRL_DGRAM_QUERY_MTU: return DtlsTransport::mtu;
            default: return 0;
        }
    }

    // The chain does not matter: the peer is known by the fingerprint of its own certificate.
    static int verify (int, X509_STORE_CTX* store)
    {
        auto* ssl = static_cast<SSL*> (X509_STORE_CTX_get_ex_data (store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* self = ssl != nullptr ? static_cast<DtlsTransport*> (SSL_get_ex_data (ssl, transportIndex())) : nullptr;
        if (self == nullptr)
            return 0;

        const bool matches = certificateMatchesAny (X509_STORE_CTX_get0_cert (store), self->fingerprints);
        self->peerVerified = matches;
        // Remembered so that driveHandshake can name the cause instead of OpenSSL's general
        // verification error.
        self->peerRefused = ! matches;
        return matches ? 1 : 0;
    }

    static unsigned retransmitTimer (SSL*, unsigned currentMicroseconds)
    {
        // OpenSSL passes 0 for the first timer. The waits then run 400, 800, 1600 and 3200 ms and
        // stay at 4000 ms.
        return currentMicroseconds == 0 ? initialRetransmitMicroseconds
                                        : std::min (currentMicroseconds * 2, longestRetransmitMicroseconds);
    }
};

DtlsTransport::DtlsTransport (bool isClientRole, std::vector<Fingerprint> remoteFingerprints, DatagramSink sendDatagram)
    : client (isClientRole), fingerprints (std::move (remoteFingerprints)), sink (std::move (sendDatagram))
{
}

std::unique_ptr<DtlsTransport> DtlsTransport::create (std::shared_ptr<const Certificate> local,
                                                      std::vector<Fingerprint> remoteFingerprints,
                                                      bool isClient,
                                                      DatagramSink sendDatagram,
                                                      std::string& error)
{
    std::unique_ptr<DtlsTransport> transport (new DtlsTransport (isClient, std::move (remoteFingerprints), std::move (sendDatagram)));
    ERR_clear_error();

    auto* context = SSL_CTX_new (DTLS_method());
    // Handed over at once, so that each early return below frees it with the transport.
    transport->context = context;
    // The chain stops at the first failure. The key check comes last because it compares the
    // certificate and key loaded just before it.
    const bool contextReady = context != nullptr && local != nullptr
        && SSL_CTX_set_min_proto_version (context, DTLS1_2_VERSION) == 1
        && SSL_CTX_set_max_proto_version (context, DTLS1_2_VERSION) == 1
        && SSL_CTX_set_cipher_list (context, cipherList) == 1
        && SSL_CTX_set1_groups_list (context, "P-256:X25519:P-384") == 1
        && SSL_CTX_use_certificate (context, local->x509()) == 1
        && SSL_CTX_use_PrivateKey (context, local->privateKey()) == 1
        && SSL_CTX_check_private_key (context) == 1;
    if (! contextReady)
    {
        error = "DTLS context: " + openSslErrors();
        return nullptr;
    }

    // With MTU queries off, the value given to SSL_set_mtu below stands. Without renegotiation,
    // the certificate checked in the handshake holds for the whole session.
    SSL_CTX_set_options (context, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
    // A server has to request the client's certificate, and the second flag fails the handshake
    // when none is sent.
    SSL_CTX_set_verify (context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, &DtlsCallbacks::verify);
    SSL_CTX_set_read_ahead (context, 1);

    auto* ssl = SSL_new (context);
    transport->ssl = ssl;
    auto* incoming = BIO_new (BIO_s_mem());
    auto* outgoing = BIO_new (DtlsCallbacks::datagramWriter());
    if (ssl == nullptr || incoming == nullptr || outgoing == nullptr)
    {
        // Until SSL_set_bio the two BIOs belong to this function. BIO_free accepts null, so it
        // does not matter which allocation failed.
        BIO_free (incoming);
        BIO_free (outgoing);
        error = "DTLS session: " + openSslErrors();
        return nullptr;
    }

    // An empty memory BIO then reports "try again" and not end of file, so running out of input
    // shows up as SSL_ERROR_WANT_READ and does not fail the session.
    BIO_set_mem_eof_return (incoming, -1);
    BIO_set_data (outgoing, transport.get());
    // The SSL object owns both BIOs from here on, which is why the destructor does not free them
    // itself.
    SSL_set_bio (ssl, incoming, outgoing);
    // A raw pointer is enough: the transport stays at its heap address when the unique_ptr moves,
    // and its destructor frees the SSL object.
    SSL_set_ex_data (ssl, DtlsCallbacks::transportIndex(), transport.get());
    SSL_set_mtu (ssl, mtu);
    DTLS_set_timer_cb (ssl, &DtlsCallbacks::retransmitTimer);
    if (isClient)
        SSL_set_connect_state (ssl);
    else
        SSL_set_accept_state (ssl);
    return transport;
}

DtlsTransport::~DtlsTransport()
{
    SSL_free (ssl);
    SSL_CTX_free (context);
}

DtlsTransport::State DtlsTransport::state() const
{
    std::lock_guard lock (mutex);
    return currentState;
}

DtlsTransport::Arrival DtlsTransport::start()
{
    std::lock_guard lock (mutex);
    // A server has nothing to send until the client's first datagram arrives, and a second start
    // after the handshake has ended changes nothing.
    if (! client || currentState != State::Handshaking)
        return { {}, currentState, false, {} };
    return driveHandshake();
}

DtlsTransport::Arrival DtlsTransport::handleDatagram (const uint8_t* bytes, size_t size)
{
    std::lock_guard lock (mutex);
    Arrival arrival;
    // Ended sessions ignore input. The size limit also keeps the conversion to int below in range.
    if (currentState == State::Failed || currentState == State::Closed || size == 0 || size > 65536)
    {
        arrival.state = currentState;
        return arrival;
    }

    // Only stores the bytes; the handshake or read call that follows takes them out.
    BIO_write (SSL_get_rbio (ssl), bytes, int (size));
    if (currentState == State::Handshaking)
        arrival = driveHandshake();
    else
        readRecords (arrival);

    // What one datagram did not use is not kept for the next.
    (void) BIO_reset (SSL_get_rbio (ssl));
    arrival.state = currentState;
    return arrival;
}

std::optional<std::chrono::milliseconds> DtlsTransport::nextTimeout()
{
    std::lock_guard lock (mutex);
    timeval remaining {};
    if (currentState != State::Handshaking || DTLSv1_get_timeout (ssl, &remaining) != 1)
        return std::nullopt;
    // Rounds down: 1 s and 500900 µs give 1500 ms, and less than a millisecond gives 0.
    return std::chrono::milliseconds (int64_t (remaining.tv_sec) * 1000 + remaining.tv_usec / 1000);
}

DtlsTransport::Arrival DtlsTransport::handleTimeout()
{
    std::lock_guard lock (mutex);
    Arrival arrival;
    if (currentState == State::Handshaking)
    {
        ERR_clear_error();
        // Sends the last flight again through the datagram writer if the timer has run out, and
        // does nothing if it has not. A negative result means an error or too many repeats.
        if (DTLSv1_handle_timeout (ssl) < 0)
            failWith (arrival, "DTLS handshake timed out");
    }
    arrival.state = currentState;
    return arrival;
}

bool DtlsTransport::send (const uint8_t* bytes, size_t size)
{
    std::lock_guard lock (mutex);
    // 16384 bytes is the most one record carries, and a message is not split over several.
    if (currentState != State::Connected || size == 0 || size > 16384)
        return false;

    if (SSL_write (ssl, bytes, int (size)) == int (size))
        return true;
    ERR_clear_error(); // nothing reads the reason; the next call starts clean
    return false;
}

void DtlsTransport::close()
{
    std::lock_guard lock (mutex);
    if (currentState != State::Connected)
        return;

    ERR_clear_error();
    // Sends the close alert without waiting for the peer's answer; the session counts as closed at
    // once.
    SSL_shutdown (ssl);
    currentState = State::Closed;
}

DtlsTransport::Arrival DtlsTransport::driveHandshake()
{
    Arrival arrival;
    // SSL_get_error also looks at the thread's error queue, so an old entry left there could make
    // a harmless wait look like a failure.
    ERR_clear_error();
    const auto result = SSL_do_handshake (ssl);
    if (result == 1)
    {
        // The verify callback already refused a wrong certificate; this also refuses none at all.
        if (! peerVerified || ! certificateMatchesAny (SSL_get0_peer_certificate (ssl), fingerprints))
        {
            failWith (arrival, "peer certificate does not match its fingerprint");
            return arrival;
        }
        currentState = State::Connected;
        arrival.stateChanged = true;
        // Application data may already be waiting behind the last handshake message, and
        // handleDatagram discards what is left unread.
        readRecords (arrival);
        return arrival;
    }

    const auto code = SSL_get_error (ssl, result);
    // Wanting more input is the normal outcome between flights: the state stays Handshaking until
    // the next datagram or timeout.
    if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE)
        failWith (arrival, peerRefused ? "peer certificate does not match its fingerprint"
                                       : "DTLS handshake failed: " + openSslErrors());
    return arrival;
}

void DtlsTransport::readRecords (Arrival& arrival)
{
    uint8_t buffer[readBufferSize];
    while (true)
    {
        ERR_clear_error();
        const auto length = SSL_read (ssl, buffer, int (sizeof (buffer)));
        if (length > 0)
        {
            // Over DTLS one read returns data from a single record, so each entry keeps the
            // boundaries of what the peer sent.
            arrival.plaintext.emplace_back (buffer, buffer + length);
            continue;
        }

        const auto code = SSL_get_error (ssl, length);
        if (code == SSL_ERROR_ZERO_RETURN)
        {
            // The peer sent its close alert: an orderly end, reported without an error text.
            currentState = State::Closed;
            arrival.stateChanged = true;
        }
        else if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE)
        {
            failWith (arrival, "DTLS: " + openSslErrors());
        }
        return;
    }
}

// Failed is final: later datagrams, timeouts and sends do nothing. Plaintext already collected in
// the arrival stays there for the caller.
void DtlsTransport::failWith (Arrival& arrival, std::string message)
{
    currentState = State::Failed;
    arrival.stateChanged = true;
    arrival.error = std::move (message);
}
} // namespace rtc::impl
