#pragma once

// A SOCKS5 server on 127.0.0.1 (no authentication, CONNECT only) that relays
// only to the addresses the public address policy admits. It resolves every
// destination itself and connects to the checked addresses, never to a name.
// One proxy per fetch or page load; all its state lives on one strand of its
// own I/O thread, and names are resolved on a small shared pool.

#include <chrono>
#include <cstdint>
#include <memory>

namespace tessaron {

class PublicWebProxy {
  public:
    struct Options {
        bool allowLoopback = false; // testing only: localhost, 127.0.0.1 and ::1 become reachable
        std::chrono::milliseconds channelLifetime{40'000};
        std::size_t maxChannels = 64;
    };

    // A running proxy listening on a port the system chose. Throws the
    // system error when the listener cannot be opened.
    static std::unique_ptr<PublicWebProxy> start(bool allowLoopbackForTesting);
    static std::unique_ptr<PublicWebProxy> start(const Options &options);
    ~PublicWebProxy(); // stops

    std::uint16_t port() const;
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
