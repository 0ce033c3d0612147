/*
 * Runs one libnice agent with a single stream and component, and passes its events on to the
 * owner's callbacks. `create` configures the agent completely, resolves the servers, and connects
 * the signals last; `gather` then opens the sockets and starts producing candidates. The remote
 * side's credentials and candidates go in through their own methods, and once a pair works,
 * datagrams pass through `send` and the `received` callback. Signal handlers hold a bare pointer
 * to the transport, so the destructor has to detach them before it gives up the agent.
 */
#include "IceTransport.h"

#include "HostResolver.h"

#include <agent.h>
#include <gio/gio.h>
#include <gio/gnetworking.h>

namespace rtc::impl
{
namespace
{
constexpr unsigned component = 1;
// Bursts of SCTP packets overflow the default UDP buffers even on loopback; the
// system caps what is asked for at its own maximum.
constexpr int socketBufferSize = 4 * 1024 * 1024;

// A silent name server must not hold a connection attempt, or the teardown that waits for it.
constexpr int resolveTimeoutMs = 2000;

// Goes through libnice's SDP text to reach the layer's own candidate type. `selectedPair` uses it
// for the remote candidate as well, since the libnice call formats whichever candidate it is
// given. The result is empty when libnice gives no text or the text does not parse.
std::optional<CandidateLine> toCandidateLine (NiceAgent* agent, NiceCandidate* candidate)
{
    auto* sdp = nice_agent_generate_local_candidate_sdp (agent, candidate);
    if (sdp == nullptr)
        return std::nullopt;

    CandidateLine line;
    std::string error;
    const bool parsed = CandidateLine::parse (sdp, line, error);
    g_free (sdp);
    return parsed ? std::optional<CandidateLine> (std::move (line)) : std::nullopt;
}
} // namespace

// Shared between the transport and a running close, so that the close can finish after the
// transport is gone. The destructor empties `done`, which turns a late answer into nothing.
struct IceTransport::CloseWaiter
{
    std::function<void()> done;
};

// The handlers libnice calls. Except in `closed`, `data` is the transport itself, which must
// outlive the connection of the handler.
struct IceTransport::Signals
{
    static void candidate (NiceAgent* agent, NiceCandidate* candidate, gpointer data)
    {
        auto& self = *static_cast<IceTransport*> (data);
        auto line = toCandidateLine (agent, candidate);
        // In relay-only mode libnice still makes host candidates as the base of its allocations.
        if (! line || (self.relayOnly && line->type != CandidateType::Relayed))
            return;
        if (self.callbacks.candidate)
            self.callbacks.candidate (std::move (*line));
    }

    static void gatheringDone (NiceAgent*, guint, gpointer data)
    {
        auto& self = *static_cast<IceTransport*> (data);
        if (self.callbacks.gatheringDone)
            self.callbacks.gatheringDone();
    }

    // CONNECTED and READY both become Connected, so the callback can get that state more than once
    // in a row. States without a case here are not reported.
    static void stateChanged (NiceAgent*, guint, guint, guint state, gpointer data)
    {
        auto& self = *static_cast<IceTransport*> (data);
        if (! self.callbacks.stateChanged)
            return;

        switch (state)
        {
            case NICE_COMPONENT_STATE_CONNECTING: self.callbacks.stateChanged (State::Checking); break;
            case NICE_COMPONENT_STATE_CONNECTED:
            case NICE_COMPONENT_STATE_READY: self.callbacks.stateChanged (State::Connected); break;
            case NICE_COMPONENT_STATE_FAILED:
                // libnice calls the link failed five seconds after its own checks have finished,
                // but the answering side's checks finish long before the offering side holds the
                // answer (a person may carry it across by hand, or approve the join first), and
                // only the offering side nominates a pair. Until the offering side's first check
                // arrives the answering side keeps waiting; libnice takes the link up again then.
                if (self.offererChecks)
                    self.callbacks.stateChanged (State::Failed);
                break;
            default: break;
        }
    }

    // Reported only when both candidates could be converted; half a pair is dropped.
    static void selectedPair (NiceAgent* agent, guint, guint, NiceCandidate* local, NiceCandidate* remote, gpointer data)
    {
        auto& self = *static_cast<IceTransport*> (data);
        auto localLine = toCandidateLine (agent, local);
        auto remoteLine = toCandidateLine (agent, remote);
        if (localLine && remoteLine && self.callbacks.selectedPair)
            self.callbacks.selectedPair ({ std::move (*localLine), std::move (*remoteLine) });
    }

    static void received (NiceAgent*, guint, guint, guint length, gchar* bytes, gpointer data)
    {
        auto& self = *static_cast<IceTransport*> (data);
        if (self.callbacks.received)
            self.callbacks.received (reinterpret_cast<const uint8_t*> (bytes), length);
    }

    // Lifts the hold on failures in `stateChanged`: from the first binding request on, a failed
    // component is reported.
    static void offererChecking (NiceAgent*, guint, gpointer data)
    {
        static_cast<IceTransport*> (data)->offererChecks = true;
    }

    static void closed (GObject*, GAsyncResult*, gpointer data)
    {
        // Frees the heap-held shared_ptr that `closeAsync` handed over, on leaving this function.
        std::unique_ptr<std::shared_ptr<CloseWaiter>> waiter (static_cast<std::shared_ptr<CloseWaiter>*> (data));
        // Moved out before the call, so `done` may destroy the transport: the destructor then
        // clears an already emptied member, not the function that is running.
        if (auto done = std::move ((*waiter)->done))
            done();
    }
};

IceTransport::IceTransport (GMainContext* mainContext, Callbacks eventCallbacks)
    : context (mainContext), callbacks (std::move (eventCallbacks))
{
}

std::unique_ptr<IceTransport> IceTransport::create (GMainContext* context, const IceSettings& settings, bool controlling,
                                                    Callbacks callbacks, std::string& error)
{
    std::unique_ptr<IceTransport> transport (new IceTransport (context, std::move (callbacks)));
    transport->relayOnly = settings.relayOnly;
    // The controlling side sends the nominating checks itself, so it reports failures from the
    // start; the other side begins with false and waits for `offererChecking`.
    transport->offererChecks = controlling;

    auto* agent = nice_agent_new_full (context, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE);
    if (agent == nullptr)
    {
        error = "ICE agent could not be made";
        return nullptr;
    }
    // Stored at once, so that each early return below releases the agent through the destructor.
    transport->agent = agent;

    // Binding requests as keep-alives let a dead peer fail the connection.
    g_object_set (agent, "controlling-mode", controlling ? TRUE : FALSE, "ice-tcp", FALSE, "ice-udp", TRUE,
                  "upnp", FALSE, "force-relay", settings.relayOnly ? TRUE : FALSE, "keepalive-conncheck", TRUE,
                  "stun-max-retransmissions", 5u, nullptr);

    for (const auto& text : settings.localAddresses)
    {
        // An unreadable local address fails the whole creation, unlike a server that cannot be
        // resolved, which is only skipped.
        NiceAddress address;
        nice_address_init (&address);
        if (! nice_address_set_from_string (&address, text.c_str()))
        {
            error = "local address " + text + " is not an IP address";
            return nullptr;
        }
        nice_agent_add_local_address (agent, &address);
    }

    std::vector<std::string> hosts;
    for (const auto& server : settings.servers)
        hosts.push_back (server.host);
    // Blocks the caller for up to resolveTimeoutMs for the whole set. Results come in the order of
    // `hosts`, so one index serves both `addresses` and `settings.servers`.
    const auto addresses = resolveHostsWithin (hosts, resolveTimeoutMs);

    bool stunSet = false;
    for (size_t i = 0; i < settings.servers.size(); ++i)
    {
        const auto& server = settings.servers[i];
        const auto& address = addresses[i];
        if (! address)
            continue; // a server that cannot be found adds no candidates, as if it were down

        // The agent has a single STUN server property, so the first STUN server that resolves
        // wins: if the first of three is not found, the second is used and the third ignored.
        if (server.kind == IceServer::Kind::Stun && ! stunSet)
        {
            g_object_set (agent, "stun-server", address->c_str(), "stun-server-port", guint (server.port), nullptr);
            stunSet = true;
        }
        else if (server.kind == IceServer::Kind::Turn)
        {
            // Relay settings need a stream id, which does not exist yet, so TURN servers are
            // collected here and applied after the stream is added.
            transport->relays.push_back ({ *address, server });
        }
    }

    transport->stream = nice_agent_add_stream (agent, 1);
    // libnice numbers streams from 1; 0 means failure, and the destructor reads it as no stream to
    // detach from.
    if (transport->stream == 0)
    {
        error = "ICE stream could not be added";
        return nullptr;
    }
    nice_agent_set_port_range (agent, transport->stream, component, settings.portRangeBegin, settings.portRangeEnd);
    for (const auto& [address, server] : transport->relays)
        nice_agent_set_relay_info (agent, transport->stream, component, address.c_str(), server.port,
                                   server.username.c_str(), server.password.c_str(), NICE_RELAY_TYPE_TURN_UDP);

    gchar* localUfrag = nullptr;
    gchar* localPassword = nullptr;
    if (! nice_agent_get_local_credentials (agent, transport->stream, &localUfrag, &localPassword))
    {
        error = "ICE credentials could not be read";
        return nullptr;
    }
    // Copied into the transport's own strings, as the two buffers belong to this function and are
    // freed next.
    transport->ufrag = localUfrag;
    transport->password = localPassword;
    g_free (localUfrag);
    g_free (localPassword);

    // Connected after the last early return and before `gather` can run, so no candidate is
    // missed. Returning the unique_ptr moves only the pointer, so the address given to the
    // handlers stays right.
    g_signal_connect (agent, "new-candidate-full", G_CALLBACK (&Signals::candidate), transport.get());
    g_signal_connect (agent, "candidate-gathering-done", G_CALLBACK (&Signals::gatheringDone), transport.get());
    g_signal_connect (agent, "component-state-changed", G_CALLBACK (&Signals::stateChanged), transport.get());
    g_signal_connect (agent, "new-selected-pair-full", G_CALLBACK (&Signals::selectedPair), transport.get());
    g_signal_connect (agent, "initial-binding-request-received", G_CALLBACK (&Signals::offererChecking), transport.get());
    nice_agent_attach_recv (agent, transport->stream, component, context, &Signals::received, transport.get());
    return transport;
}

IceTransport::~IceTransport()
{
    if (agent == nullptr)
        return;

    // A close still running answers later through its own reference to the waiter and must find
    // nothing to call.
    if (closeWaiter)
        closeWaiter->done = nullptr;
    // The receive callback is not a signal handler, so the disconnect below would not remove it.
    if (stream != 0)
        nice_agent_attach_recv (agent, stream, component, context, nullptr, nullptr);
    // Others may still hold references to the agent, so dropping this one need not end it; its
    // signals must stop reaching this object first.
    g_signal_handlers_disconnect_by_data (agent, this);
    g_object_unref (agent);
}

bool IceTransport::gather (std::string& error)
{
    if (! nice_agent_gather_candidates (agent, stream))
    {
        error = "ICE gathering could not start (no usable local address)";
        return false;
    }

    // The sockets exist now and have carried nothing yet.
    if (auto* sockets = nice_agent_get_sockets (agent, stream, component))
    {
        for (guint i = 0; i < sockets->len; ++i)
        {
            auto* socket = G_SOCKET (g_ptr_array_index (sockets, i));
            // The result is not checked: a refused size leaves the socket with its old buffer and
            // gathering goes on.
            g_socket_set_option (socket, SOL_SOCKET, SO_RCVBUF, socketBufferSize, nullptr);
            g_socket_set_option (socket, SOL_SOCKET, SO_SNDBUF, socketBufferSize, nullptr);
        }
        g_ptr_array_unref (sockets);
    }
    return true;
}

bool IceTransport::setRemoteCredentials (const std::string& remoteUfrag, const std::string& remotePassword)
{
    return nice_agent_set_remote_credentials (agent, stream, remoteUfrag.c_str(), remotePassword.c_str()) != FALSE;
}

bool IceTransport::addRemoteCandidate (const CandidateLine& candidate)
{
    // The stream has one component and the agent runs with ICE over TCP switched off, so other
    // candidates are turned down before libnice sees them.
    if (candidate.component != component || ! candidate.isUdp())
        return false;

    const auto line = "a=" + candidate.toAttributeValue();
    auto* parsed = nice_agent_parse_remote_candidate_sdp (agent, stream, line.c_str());
    if (parsed == nullptr)
        return false;

    // A one-element list on the stack is enough: libnice copies the candidates it takes, so
    // `parsed` is still owned here and freed after the call.
    GSList list {};
    list.data = parsed;
    const auto added = nice_agent_set_remote_candidates (agent, stream, component, &list);
    nice_candidate_free (parsed);
    // The call returns how many candidates were added, or a negative number on error; both 0 and
    // an error give false.
    return added > 0;
}

void IceTransport::remoteGatheringDone()
{
    nice_agent_peer_candidate_gathering_done (agent, stream);
}

bool IceTransport::send (const uint8_t* bytes, size_t size)
{
    // libnice returns the number of bytes sent, or a negative number when it could not send.
    return nice_agent_send (agent, stream, component, guint (size), reinterpret_cast<const gchar*> (bytes)) >= 0;
}

void IceTransport::closeAsync (std::function<void()> done)
{
    closeWaiter = std::make_shared<CloseWaiter>();
    closeWaiter->done = std::move (done);
    // The close gets its own heap-held reference to the waiter, which `closed` frees. It does not
    // point to the transport, so the transport may be destroyed before the answer comes; `done` is
    // then not called.
    nice_agent_close_async (agent, &Signals::closed, new std::shared_ptr<CloseWaiter> (closeWaiter));
}
} // namespace rtc::impl
