/*
 * Runs a TURN server as a child process on a loopback UDP port for the length of a test. start()
 * picks a port, makes a temporary folder, spawns the server and polls it with STUN requests until
 * one is answered; stop() ends the process and deletes the folder. The two share pid and folder,
 * which start() overwrites, so call stop() before starting again. A repeated stop() does nothing,
 * and the destructor calls it too.
 */
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace rtc_test
{
/** A coturn server on 127.0.0.1 started for one test: UDP only, one static user (or, with a
    shared secret, REST-style time-limited credentials), loopback peers allowed. Stopped (by its process id) when this goes away. */
class TurnServerProcess
{
public:
    static constexpr const char* binary = "/usr/bin/turnserver";
    static constexpr const char* user = "u";
    static constexpr const char* password = "p";

    ~TurnServerProcess() { stop(); }

    static bool isInstalled() { return ::access (binary, X_OK) == 0; }

    /** False, with the reason, when the server does not answer a STUN request within five seconds. */
    bool start (std::string& why, const std::string& sharedSecret = {})
    {
        const auto freePort = freeUdpPort();
        if (! freePort)
        {
            why = "no free UDP port on 127.0.0.1";
            return false;
        }
        port = *freePort;

        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char folderTemplate[] = "/tmp/vantrope-turn-XXXXXX";
        if (::mkdtemp (folderTemplate) == nullptr)
        {
            why = "no temporary folder";
            return false;
        }
        folder = folderTemplate;

        // The log, pid file and database all go into the temporary folder, under the names that
        // stop() deletes.
        std::vector<std::string> arguments {
            binary, "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
            "--listening-port=" + std::to_string (port), "--realm=vantrope.test", "--no-tls", "--no-dtls", "--no-tcp", "--no-tcp-relay",
            "--no-cli", "--allow-loopback-peers", "--no-multicast-peers", "--simple-log",
            "--log-file=" + folder + "/turn.log", "--pidfile=" + folder + "/turn.pid", "--db=" + folder + "/turndb",
        };
        // With a shared secret, the fixed user and password are not passed to the server.
        if (sharedSecret.empty())
            arguments.insert (arguments.end(), { "--lt-cred-mech", "--user=" + std::string (user) + ":" + password });
        else
            arguments.insert (arguments.end(), { "--use-auth-secret", "--static-auth-secret=" + sharedSecret });
        // These pointers lead into the strings of arguments, which must stay unchanged until the
        // spawn returns.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back (argument.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const auto spawned = ::posix_spawn (&pid, binary, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        // posix_spawn returns the error number itself. Setting pid back to -1 keeps stop() from
        // signalling a process that never started.
        if (spawned != 0)
        {
            pid = -1;
            why = "turnserver could not be started";
            return false;
        }

        // Each unanswered attempt waits out the 100 ms receive timeout, so 50 of them make the
        // five seconds.
        for (int attempt = 0; attempt < 50; ++attempt)
            if (answersStun())
                return true;

        // The process and its folder are left in place here, so the log can be read until stop()
        // runs.
        why = "turnserver did not answer on 127.0.0.1:" + std::to_string (port) + " (log in " + folder + ")";
        return false;
    }

    void stop()
    {
        // kill() treats 0 and -1 as whole groups of processes, so only a real child's id may reach
        // it.
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            int status = 0;
            bool ended = false;
            // waitpid with WNOHANG returns 0 while the child still runs, which gives it 100 waits
            // of 20 ms, about two seconds, to exit by itself.
            for (int i = 0; i < 100 && ! ended; ++i)
            {
                ended = ::waitpid (pid, &status, WNOHANG) == pid;
                if (! ended)
                    std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
            // SIGKILL cannot be ignored, so the blocking wait ends, and it also reaps the child.
            if (! ended)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
            }
            // Once reaped, the id may be reused by another process, so it is forgotten.
            pid = -1;
        }
        if (! folder.empty())
        {
            // rmdir removes only an empty folder, so the files go first.
            for (const auto* name : { "/turn.log", "/turn.pid", "/turndb" })
                ::unlink ((folder + name).c_str());
            ::rmdir (folder.c_str());
            folder.clear();
        }
    }

    // In host byte order; set by start().
    uint16_t port = 0;

private:
    static std::optional<uint16_t> freeUdpPort()
    {
        // The port is left at 0 in the bind, so the kernel picks a free one and getsockname reads
        // it back. The socket is closed before returning to let the server bind that port.
        const int s = ::socket (AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        const bool ok = s >= 0 && ::bind (s, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
                     && ::getsockname (s, reinterpret_cast<sockaddr*> (&address), &length) == 0;
        if (s >= 0)
            ::close (s);
        return ok ? std::optional<uint16_t> (ntohs (address.sin_port)) : std::nullopt;
    }

    // A STUN binding request; any binding success response means the server is up.
    bool answersStun() const
    {
        const int s = ::socket (AF_INET, SOCK_DGRAM, 0);
        if (s < 0)
            return false;
        timeval timeout { 0, 100000 };
        ::setsockopt (s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));

        // A bare 20-byte STUN header: request type, zero length, the fixed magic cookie, then
        // twelve random bytes as the transaction id.
        uint8_t request[20] = { 0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42 };
        std::random_device random;
        for (int i = 8; i < 20; ++i)
            request[i] = uint8_t (random());

        sockaddr_in server {};
        server.sin_family = AF_INET;
        server.sin_port = htons (port);
        server.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::sendto (s, request, sizeof (request), 0, reinterpret_cast<sockaddr*> (&server), sizeof (server));

        uint8_t response[512];
        const auto received = ::recv (s, response, sizeof (response), 0);
        ::close (s);
        // A timeout makes recv return -1, which fails the length test before the response bytes
        // are looked at.
        return received >= 20 && response[0] == 0x01 && response[1] == 0x01;
    }

    // -1 while there is no child to stop.
    pid_t pid = -1;
    std::string folder;
};
} // namespace rtc_test
