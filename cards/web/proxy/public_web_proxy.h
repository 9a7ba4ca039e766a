#pragma once

// A proxy on 127.0.0.1 that relays only to the addresses the public address
// policy admits. It resolves every destination itself and connects to the
// checked addresses, never to a name. It serves only the reader that started
// it: every client proves the proxy's per-read secret, or is refused before
// anything is relayed. Two dialects on the one port:
// - SOCKS5 (CONNECT only) with username/password authentication (RFC 1929),
//   for the application's own fetch;
// - HTTP, CONNECT tunnels and plain requests in absolute form, with Basic
//   Proxy-Authorization (RFC 9110), for the off-screen browser, which does
//   not authenticate to a SOCKS5 proxy.
// It also counts the bytes that arrive from the remotes: a channel, or the
// whole read, past its limit ends every channel at once.
// One proxy per fetch or page load; all its state lives on one strand of its
// own I/O thread, and names are resolved on a small shared pool.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tessaron {

class PublicWebProxy {
  public:
    struct Options {
        bool allowLoopback = false; // testing only: localhost, 127.0.0.1 and ::1 become reachable
        std::chrono::milliseconds channelLifetime{40'000};
        std::size_t maxChannels = 64;
        // Bytes received from the remote of one channel, and from all
        // remotes together; 0 is no limit.
        std::uint64_t channelByteLimit = 0;
        std::uint64_t totalByteLimit = 0;
    };

    // A running proxy listening on a port the system chose. Throws the
    // system error when the listener cannot be opened.
    static std::unique_ptr<PublicWebProxy> start(bool allowLoopbackForTesting);
    static std::unique_ptr<PublicWebProxy> start(const Options &options);
    ~PublicWebProxy(); // stops

    std::uint16_t port() const;
    // The secret of this proxy, for the one reader that uses it: the SOCKS5
    // username and password, and the Basic credentials of the HTTP dialect.
    const std::string &user() const;
    const std::string &password() const;
    // Set once a byte limit has ended the proxy; readable from any thread,
    // also after the proxy is gone.
    std::shared_ptr<const std::atomic<bool>> overLimit() const;
    // Stops listening and ends every channel; returns at once. Again does nothing new.
    void stop();
    // Open channels, read on the proxy's strand (tests).
    std::size_t channelCount() const;

    PublicWebProxy(const PublicWebProxy &) = delete;
    PublicWebProxy &operator=(const PublicWebProxy &) = delete;

    struct Impl;

  private:
    explicit PublicWebProxy(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

} // namespace tessaron
