#pragma once

#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace rtc_test
{
/** Two network namespaces made for one test, each with one address on a veth
    link into a third namespace in the middle, where a bridge of ours forwards
    Ethernet frames between the two links: it drops a share of them and holds the
    rest back for a delay, each way. Nothing else is routed. All three namespaces
    (and with them the links) are removed at the end. */
class NetworkNamespacePair
{
public:
    static constexpr const char* addressA = "10.77.0.1";
    static constexpr const char* addressB = "10.77.0.2";

    struct Impairment
    {
        double loss = 0.0; // share of frames dropped, each way
        std::chrono::milliseconds delay { 0 };
    };

    NetworkNamespacePair()
    {
        const auto tag = std::to_string (::getpid() % 100000);
        names[0] = "vantrope-a-" + tag;
        names[1] = "vantrope-b-" + tag;
        middle = "vantrope-m-" + tag;
        ends[0] = "vta" + tag;
        ends[1] = "vtb" + tag;
        bridgePorts[0] = "vma" + tag;
        bridgePorts[1] = "vmb" + tag;
    }

    ~NetworkNamespacePair()
    {
        stopBridge = true;
        if (bridge.joinable())
            bridge.join();
        for (const auto& name : { names[0], names[1], middle })
            run ("ip netns del " + name);
    }

    /** False, with the reason, where this process may not make namespaces. */
    bool create (Impairment impairment, std::string& why)
    {
        if (::geteuid() != 0)
        {
            why = "making network namespaces needs root (CAP_NET_ADMIN and CAP_SYS_ADMIN)";
            return false;
        }
        if (! run ("ip netns add " + names[0]) || ! run ("ip netns add " + names[1]) || ! run ("ip netns add " + middle))
        {
            why = "'ip netns add' failed: network namespaces cannot be made here";
            return false;
        }

        const char* addresses[] { addressA, addressB };
        for (int side = 0; side < 2; ++side)
        {
            const bool linked = run ("ip link add " + ends[side] + " netns " + names[side] + " type veth peer name "
                                     + bridgePorts[side] + " netns " + middle)
                             && run ("ip -n " + names[side] + " addr add " + addresses[side] + "/24 dev " + ends[side])
                             && run ("ip -n " + names[side] + " link set " + ends[side] + " up")
                             && run ("ip -n " + middle + " link set " + bridgePorts[side] + " promisc on up");
            if (! linked)
            {
                why = "the veth links between the namespaces could not be set up";
                return false;
            }
        }

        settings = impairment;
        bridge = std::thread ([this] {
            const bool ready = enter (middle) && openBridgePorts();
            bridgeStatus = ready ? 1 : -1;
            if (ready)
                forwardFrames();
        });
        while (bridgeStatus == 0)
            std::this_thread::yield();
        if (bridgeStatus < 0)
            why = "the bridge between the namespaces could not open its packet sockets";
        return bridgeStatus > 0;
    }

    /** Gives namespace 0 or 1 a further address on its link, as a second machine there would have. */
    bool addAddress (int side, const std::string& address)
    {
        return run ("ip -n " + names[side] + " addr add " + address + "/24 dev " + ends[side]);
    }

    /** Routes multicast out of each namespace's link, as a LAN's default route would. */
    bool routeMulticast()
    {
        for (int side = 0; side < 2; ++side)
            if (! run ("ip -n " + names[side] + " route add 224.0.0.0/4 dev " + ends[side]))
                return false;
        return true;
    }

    /** Runs `make` on a thread inside namespace 0 or 1 and returns what it made.
        Threads it starts, and sockets they open, belong to that namespace. */
    template <typename Make>
    auto inNamespace (int side, Make make)
    {
        decltype (make()) result {};
        std::thread worker ([&] {
            if (enter (names[side]))
                result = make();
        });
        worker.join();
        return result;
    }

    /** Frames the bridge dropped and forwarded so far. */
    std::atomic<uint64_t> dropped { 0 }, forwarded { 0 };

private:
    struct Held
    {
        std::chrono::steady_clock::time_point due;
        int toPort;
        std::vector<uint8_t> frame;
    };

    static bool run (const std::string& command) { return std::system ((command + " >/dev/null 2>&1").c_str()) == 0; }

    // veth leaves UDP and TCP checksums to the "hardware": a frame taken off one link carries
    // a partial checksum that the far end would refuse, so the bridge completes it.
    static void completeTransportChecksum (uint8_t* frame, size_t length)
    {
        constexpr size_t ethernetHeader = 14;
        if (length < ethernetHeader + 20 || frame[12] != 0x08 || frame[13] != 0x00)
            return;
        auto* ip = frame + ethernetHeader;
        const size_t ipHeader = size_t (ip[0] & 0x0F) * 4;
        const size_t ipLength = size_t ((ip[2] << 8) | ip[3]);
        const uint8_t protocol = ip[9];
        if ((protocol != 17 && protocol != 6) || ipHeader < 20 || ipLength < ipHeader || ethernetHeader + ipLength > length)
            return;
        auto* segment = ip + ipHeader;
        const size_t segmentLength = protocol == 17 ? size_t ((segment[4] << 8) | segment[5]) : ipLength - ipHeader;
        const size_t checksumAt = protocol == 17 ? 6 : 16;
        if (segmentLength < checksumAt + 2 || ipHeader + segmentLength > ipLength)
            return;

        segment[checksumAt] = segment[checksumAt + 1] = 0;
        uint32_t sum = protocol + uint32_t (segmentLength);
        for (size_t i = 12; i < 20; i += 2) // source and destination addresses
            sum += uint32_t ((ip[i] << 8) | ip[i + 1]);
        for (size_t i = 0; i < segmentLength; i += 2)
            sum += uint32_t (segment[i] << 8) | (i + 1 < segmentLength ? segment[i + 1] : 0u);
        while ((sum >> 16) != 0)
            sum = (sum & 0xFFFF) + (sum >> 16);
        auto checksum = uint16_t (~sum);
        if (checksum == 0 && protocol == 17)
            checksum = 0xFFFF;
        segment[checksumAt] = uint8_t (checksum >> 8);
        segment[checksumAt + 1] = uint8_t (checksum);
    }

    static bool enter (const std::string& name)
    {
        const int fd = ::open (("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool entered = ::setns (fd, CLONE_NEWNET) == 0;
        ::close (fd);
        return entered;
    }

    bool openBridgePorts()
    {
        for (int port = 0; port < 2; ++port)
        {
            sockets[port] = ::socket (AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons (ETH_P_ALL));
            sockaddr_ll address {};
            address.sll_family = AF_PACKET;
            address.sll_protocol = htons (ETH_P_ALL);
            address.sll_ifindex = int (::if_nametoindex (bridgePorts[port].c_str()));
            if (sockets[port] < 0 || address.sll_ifindex == 0
                || ::bind (sockets[port], reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
                return false;
        }
        return true;
    }

    // Bounded by the test: it ends when the pair is destroyed.
    void forwardFrames()
    {
        std::mt19937 random (20260101);
        std::uniform_real_distribution<double> chance (0.0, 1.0);
        std::deque<Held> held;
        std::vector<uint8_t> buffer (65536);

        while (! stopBridge)
        {
            pollfd polls[2] { { sockets[0], POLLIN, 0 }, { sockets[1], POLLIN, 0 } };
            ::poll (polls, 2, 2);

            for (int port = 0; port < 2; ++port)
            {
                while (true)
                {
                    sockaddr_ll from {};
                    socklen_t fromLength = sizeof (from);
                    const auto length = ::recvfrom (sockets[port], buffer.data(), buffer.size(), 0,
                                                    reinterpret_cast<sockaddr*> (&from), &fromLength);
                    if (length <= 0)
                        break;
                    if (from.sll_pkttype == PACKET_OUTGOING) // our own sends, seen again
                        continue;
                    if (chance (random) < settings.loss)
                    {
                        ++dropped;
                        continue;
                    }
                    completeTransportChecksum (buffer.data(), size_t (length));
                    held.push_back ({ std::chrono::steady_clock::now() + settings.delay, 1 - port,
                                      std::vector<uint8_t> (buffer.begin(), buffer.begin() + length) });
                }
            }

            const auto now = std::chrono::steady_clock::now();
            while (! held.empty() && held.front().due <= now)
            {
                const auto& frame = held.front();
                ::send (sockets[frame.toPort], frame.frame.data(), frame.frame.size(), 0);
                ++forwarded;
                held.pop_front();
            }
        }

        for (const int s : sockets)
            if (s >= 0)
                ::close (s);
    }

    std::string names[2], middle, ends[2], bridgePorts[2];
    Impairment settings;
    int sockets[2] { -1, -1 };
    std::atomic<bool> stopBridge { false };
    std::atomic<int> bridgeStatus { 0 }; // 1 forwarding, -1 could not start
    std::thread bridge;
};
} // namespace rtc_test
