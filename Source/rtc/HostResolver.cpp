#include "HostResolver.h"

#include <gio/gio.h>

#include <memory>

namespace rtc::impl
{
namespace
{
/** What one running lookup shares with its callback. The callback frees it, or, when the wait
    is over first, nobody waits for it and its answer is dropped with it. */
struct Lookup
{
    std::optional<std::string> address;
    bool done = false;
    int* pending = nullptr; // null once the waiting call has left
};

std::optional<std::string> preferredAddress (GList* addresses)
{
    GInetAddress* chosen = nullptr;
    for (auto* item = addresses; item != nullptr; item = item->next)
    {
        auto* address = G_INET_ADDRESS (item->data);
        if (chosen == nullptr || g_inet_address_get_family (address) == G_SOCKET_FAMILY_IPV4)
            chosen = address;
        if (g_inet_address_get_family (chosen) == G_SOCKET_FAMILY_IPV4)
            break;
    }
    if (chosen == nullptr)
        return std::nullopt;
    auto* text = g_inet_address_to_string (chosen);
    std::string result (text);
    g_free (text);
    return result;
}

void lookedUp (GObject* source, GAsyncResult* result, gpointer data)
{
    auto* lookup = static_cast<Lookup*> (data);
    GError* error = nullptr;
    if (auto* addresses = g_resolver_lookup_by_name_finish (G_RESOLVER (source), result, &error))
    {
        lookup->address = preferredAddress (addresses);
        g_resolver_free_addresses (addresses);
    }
    g_clear_error (&error);
    lookup->done = true;
    if (lookup->pending != nullptr)
        --*lookup->pending;
}

gboolean timedOut (gpointer data)
{
    *static_cast<bool*> (data) = true;
    return G_SOURCE_REMOVE;
}
} // namespace

std::vector<std::optional<std::string>> resolveHostsWithin (const std::vector<std::string>& hosts, int timeoutMs)
{
    std::vector<std::optional<std::string>> results (hosts.size());
    std::vector<std::unique_ptr<Lookup>> lookups (hosts.size());

    // Callbacks come on a context of this call's own, and only while this call iterates it.
    auto* context = g_main_context_new();
    g_main_context_push_thread_default (context);
    auto* resolver = g_resolver_get_default();
    auto* cancellable = g_cancellable_new();

    int pending = 0;
    for (size_t i = 0; i < hosts.size(); ++i)
    {
        if (auto* literal = g_inet_address_new_from_string (hosts[i].c_str()))
        {
            g_object_unref (literal);
            results[i] = hosts[i];
            continue;
        }
        lookups[i] = std::make_unique<Lookup>();
        lookups[i]->pending = &pending;
        ++pending;
        g_resolver_lookup_by_name_async (resolver, hosts[i].c_str(), cancellable, lookedUp, lookups[i].get());
    }

    bool expired = false;
    auto* timer = g_timeout_source_new ((guint) (timeoutMs > 0 ? timeoutMs : 0));
    g_source_set_callback (timer, timedOut, &expired, nullptr);
    g_source_attach (timer, context);
    while (pending > 0 && ! expired)
        g_main_context_iteration (context, TRUE);
    g_source_destroy (timer);
    g_source_unref (timer);

    // A cancelled lookup answers at once; its worker finishes on its own later, unheard.
    g_cancellable_cancel (cancellable);
    while (g_main_context_pending (context))
        g_main_context_iteration (context, FALSE);

    for (size_t i = 0; i < hosts.size(); ++i)
    {
        if (lookups[i] == nullptr)
            continue;
        results[i] = lookups[i]->address;
        if (! lookups[i]->done)
        {
            // Its callback may yet come, should anyone iterate the context again: it must find
            // memory it may write to. A few bytes, once per abandoned lookup.
            lookups[i]->pending = nullptr;
            (void) lookups[i].release();
        }
    }

    g_object_unref (cancellable);
    g_object_unref (resolver);
    g_main_context_pop_thread_default (context);
    g_main_context_unref (context);
    return results;
}
} // namespace rtc::impl
