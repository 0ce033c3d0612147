#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace rtc_test
{
/** Two network namespaces made for one test, joined by a veth pair with an address
    on each end and no other route; a netem queue on both ends can add loss and
    delay. Both namespaces (and with them the link) are removed at the end. */
class NetworkNamespacePair
{
public:
    static constexpr const char* addressA = "10.77.0.1";
    static constexpr const char* addressB = "10.77.0.2";

    NetworkNamespacePair()
    {
        const auto tag = std::to_string (::getpid() % 100000);
        names[0] = "vantrope-a-" + tag;
        names[1] = "vantrope-b-" + tag;
        links[0] = "vta" + tag;
        links[1] = "vtb" + tag;
    }

    ~NetworkNamespacePair()
    {
        for (const auto& name : names)
            run ("ip netns del " + name);
    }

    /** False, with the reason, where this process may not make namespaces. */
    bool create (const std::string& netem, std::string& why)
    {
        if (::geteuid() != 0)
        {
            why = "making network namespaces needs root (CAP_NET_ADMIN and CAP_SYS_ADMIN)";
            return false;
        }
        if (! run ("ip netns add " + names[0]) || ! run ("ip netns add " + names[1]))
        {
            why = "'ip netns add' failed: network namespaces cannot be made here";
            return false;
        }

        const bool linked =
            run ("ip link add " + links[0] + " netns " + names[0] + " type veth peer name " + links[1] + " netns " + names[1])
            && run ("ip -n " + names[0] + " addr add " + addressA + "/24 dev " + links[0])
            && run ("ip -n " + names[1] + " addr add " + addressB + "/24 dev " + links[1])
            && run ("ip -n " + names[0] + " link set " + links[0] + " up")
            && run ("ip -n " + names[1] + " link set " + links[1] + " up");
        if (! linked)
        {
            why = "the veth link between the namespaces could not be set up";
            return false;
        }

        if (! netem.empty()
            && ! (run ("tc -n " + names[0] + " qdisc add dev " + links[0] + " root netem " + netem)
                  && run ("tc -n " + names[1] + " qdisc add dev " + links[1] + " root netem " + netem)))
        {
            why = "'tc qdisc add ... netem' failed: this kernel has no netem queue discipline";
            return false;
        }
        return true;
    }

    /** Runs `make` on a thread inside namespace 0 or 1 and returns what it made.
        Threads it starts, and sockets they open, belong to that namespace. */
    template <typename Make>
    auto inNamespace (int side, Make make)
    {
        decltype (make()) result {};
        std::thread worker ([&] {
            const int fd = ::open (("/run/netns/" + names[side]).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            const bool entered = ::setns (fd, CLONE_NEWNET) == 0;
            ::close (fd);
            if (entered)
                result = make();
        });
        worker.join();
        return result;
    }

private:
    static bool run (const std::string& command) { return std::system ((command + " >/dev/null 2>&1").c_str()) == 0; }

    std::string names[2];
    std::string links[2];
};
} // namespace rtc_test
