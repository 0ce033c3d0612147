/*
 * Checks that resolveHostsWithin gives one optional address per host, in the order asked, and
 * spends its time limit once on the whole list. The second test runs in two passes: the parent
 * starts a copy of itself in a fresh process and passes a file path through the environment. The
 * copy puts its own resolv.conf in place inside a private mount namespace, so the parent's
 * resolver settings stay as they are.
 */
#include <FreshProcess.h>
#include <ScratchFolder.h>

#include <rtc/HostResolver.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

using rtc::impl::resolveHostsWithin;

TEST (HostResolver, LiteralsAndKnownNamesAnswerAtOnce)
{
    const auto results = resolveHostsWithin ({ "127.0.0.1", "::1", "localhost" }, 2000);
    ASSERT_EQ (results.size(), 3u);
    EXPECT_EQ (results[0], std::optional<std::string> ("127.0.0.1"));
    EXPECT_EQ (results[1], std::optional<std::string> ("::1"));
    ASSERT_TRUE (results[2].has_value());
    EXPECT_TRUE (*results[2] == "127.0.0.1" || *results[2] == "::1") << *results[2];
}

// The copy of this test moves into a mount namespace of its own whose resolv.conf names a name
// server on loopback that takes every question and answers none.
TEST (HostResolver, ASilentNameServerCostsTheBoundOnceForAllHostsTogether)
{
    if (! isFreshProcess())
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "a mount namespace of its own needs root";
        ScratchFolder scratch;
        const auto outcome = runCurrentTestInFreshProcess ({ { "VANTROPE_RESOLV_CONF", (scratch / "resolv.conf").getFullPathName().toStdString() } },
                                                           scratch / "fresh-process.txt");
        EXPECT_TRUE (outcome.passed) << outcome.report;
        return;
    }

    const std::string resolvConf = std::getenv ("VANTROPE_RESOLV_CONF");
    std::ofstream (resolvConf) << "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n";
    // The order matters: the namespace is split off first, then its mounts are made private, then
    // the file is bound over resolv.conf. Without the private step the bind could spread back to
    // the host's mounts.
    if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount (resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of its own here";

    // The socket is bound but never read. Queries are taken in and left unanswered, whereas a
    // closed port would be reported back and let the resolver fail early.
    const int silent = ::socket (AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (53);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (silent < 0 || ::bind (silent, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        GTEST_SKIP() << "port 53 on loopback is taken";

    const auto started = std::chrono::steady_clock::now();
    // The literal stands between names that time out, to show that its answer is kept and stays in
    // its place.
    const auto results = resolveHostsWithin ({ "relay-a.vantrope.test", "relay-b.vantrope.test", "127.0.0.2", "relay-c.vantrope.test" }, 500);
    const auto took = std::chrono::steady_clock::now() - started;
    ::close (silent);

    ASSERT_EQ (results.size(), 4u);
    EXPECT_FALSE (results[0].has_value());
    EXPECT_FALSE (results[1].has_value());
    EXPECT_EQ (results[2], std::optional<std::string> ("127.0.0.2"));
    EXPECT_FALSE (results[3].has_value());
    // Ten seconds a name on the resolver's own terms; the bound once for all of them here.
    EXPECT_LT (took, std::chrono::seconds (4));
}
