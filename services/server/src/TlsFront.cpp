#include "TlsFront.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "HttpServer.h"

namespace talvo::server {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// A handshake not finished by then is dropped, so that a silent client holds nothing for long.
constexpr auto kHandshakeTime = std::chrono::seconds(10);
// A client that takes nothing of what it is sent for this long is dropped.
constexpr auto kStalledTime = std::chrono::seconds(30);
// After the HTTP side has closed, what the client still sends is read and dropped this long, so
// that closing on unread bytes does not reset the connection before the client has read the
// answer (one given before a streamed body ended, say).
constexpr auto kLingerTime = std::chrono::seconds(2);
// Once the server stops, connections still open get this long to hand over what they hold.
constexpr auto kStopGraceTime = std::chrono::seconds(2);
// Bytes held for each direction before reading more from its source.
constexpr std::size_t kHeldBytes = 64 * 1024;

void makeNonBlocking(int socket) {
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
}

int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// What an SSL call that could not finish waits for on its socket; 0 when it failed for good.
// Each call is made with OpenSSL's error queue emptied first, which this reading relies on.
short waitsFor(SSL* tls, int result) {
    switch (SSL_get_error(tls, result)) {
        case SSL_ERROR_WANT_READ:
            return POLLIN;
        case SSL_ERROR_WANT_WRITE:
            return POLLOUT;
        default:
            return 0;
    }
}

}  // namespace

struct TlsFront::Impl {
    std::string host;
    unsigned short port;
    unsigned short backendPort = 0;
    ssl::context context{ssl::context::tls_server};
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread acceptThread;
    std::atomic<bool> stopping = false;
    // Readable once the server stops: wakes every connection waiting in poll.
    int stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    struct Connection {
        std::thread thread;
        std::atomic<bool> done = false;
    };
    std::mutex connectionsMutex;
    std::list<Connection> connections;

    ~Impl() { ::close(stopEvent); }

    void acceptLoop() {
        while (!stopping) {
            tcp::socket socket(io);
            boost::system::error_code error;
            acceptor.accept(socket, error);
            if (error) {
                if (stopping) {
                    break;
                }
                // Out of descriptors, say: waiting lets connections end rather than spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            std::lock_guard lock(connectionsMutex);
            connections.remove_if([](Connection& finished) {
                if (!finished.done) {
                    return false;
                }
                finished.thread.join();
                return true;
            });
            Connection& connection = connections.emplace_back();
            try {
                connection.thread =
                    std::thread([this, client = std::move(socket), &connection]() mutable {
                        carry(std::move(client));
                        connection.done = true;
                    });
            } catch (const std::system_error&) {
                connections.pop_back();  // no thread to be had: the client is turned away
            }
        }
    }

    // Waits for `events` on `socket`, or for the stop; false at the deadline or the stop.
    bool waitFor(int socket, short events, Clock::time_point deadline) const {
        pollfd waiting[2] = {{socket, events, 0}, {stopEvent, POLLIN, 0}};
        return ::poll(waiting, 2, millisecondsUntil(deadline)) > 0 && waiting[1].revents == 0;
    }

    // Ends the client's TLS and carries its bytes both ways, without blocking on either side, so
    // that a client that reads slowly, sends half a record or goes away holds only itself up.
    void carry(tcp::socket client) {
        // OpenSSL writes to the socket itself, and a client gone away would end the process with
        // SIGPIPE; blocked in this thread, the write fails with EPIPE instead.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        boost::system::error_code error;
        client.set_option(tcp::no_delay(true), error);
        const int clientSocket = client.native_handle();
        makeNonBlocking(clientSocket);
        const std::unique_ptr<SSL, decltype(&SSL_free)> owned(SSL_new(context.native_handle()),
                                                              &SSL_free);
        SSL* tls = owned.get();
        if (tls == nullptr || SSL_set_fd(tls, clientSocket) != 1) {
            return;
        }
        SSL_set_mode(tls, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        const auto handshakeEnd = Clock::now() + kHandshakeTime;
        for (;;) {
            ERR_clear_error();
            const int result = SSL_accept(tls);
            if (result == 1) {
                break;
            }
            const short wanted = waitsFor(tls, result);
            if (wanted == 0 || !waitFor(clientSocket, wanted, handshakeEnd)) {
                return;
            }
        }
        tcp::socket backend(io);
        backend.connect({asio::ip::address_v4::loopback(), backendPort}, error);
        if (error) {
            return;
        }
        backend.set_option(tcp::no_delay(true), error);
        const int backendSocket = backend.native_handle();
        makeNonBlocking(backendSocket);
        relay(tls, clientSocket, backendSocket);
    }

    void relay(SSL* tls, int clientSocket, int backendSocket) {
        std::string toBackend;  // from the client, decrypted
        std::string toClient;   // from the HTTP side, to be encrypted
        bool clientSending = true;
        bool backendSending = true;
        bool backendToldEnd = false;
        short readWaitsFor = POLLIN;    // what the last SSL_read waited for
        short writeWaitsFor = POLLOUT;  // and the last SSL_write
        std::size_t retriedWrite = 0;   // a write that could not finish goes again, as it was
        auto lastTaken = Clock::now();  // when the client last took bytes
        std::optional<Clock::time_point> stopBy;
        char bytes[16 * 1024];
        for (;;) {
            bool moved = true;
            while (moved) {
                moved = false;
                if (clientSending && toBackend.size() < kHeldBytes) {
                    ERR_clear_error();
                    const int read = SSL_read(tls, bytes, sizeof bytes);
                    if (read > 0) {
                        toBackend.append(bytes, static_cast<std::size_t>(read));
                        moved = true;
                    } else if ((readWaitsFor = waitsFor(tls, read)) == 0) {
                        clientSending = false;  // closed, reset or broken: nothing more comes
                    }
                }
                if (!toBackend.empty()) {
                    const ssize_t sent =
                        ::send(backendSocket, toBackend.data(), toBackend.size(), MSG_NOSIGNAL);
                    if (sent > 0) {
                        toBackend.erase(0, static_cast<std::size_t>(sent));
                        moved = true;
                    } else if (errno != EAGAIN && errno != EINTR) {
                        return;  // the HTTP side is gone
                    }
                } else if (!clientSending && !backendToldEnd) {
                    ::shutdown(backendSocket, SHUT_WR);  // it answers what it has, then closes
                    backendToldEnd = true;
                }
                if (backendSending && toClient.size() < kHeldBytes) {
                    const ssize_t received = ::recv(backendSocket, bytes, sizeof bytes, 0);
                    if (received > 0) {
                        toClient.append(bytes, static_cast<std::size_t>(received));
                        moved = true;
                    } else if (received == 0 || (errno != EAGAIN && errno != EINTR)) {
                        backendSending = false;
                    }
                }
                if (!toClient.empty()) {
                    const std::size_t size = retriedWrite != 0 ? retriedWrite : toClient.size();
                    std::size_t written = 0;
                    ERR_clear_error();
                    const int result = SSL_write_ex(tls, toClient.data(), size, &written);
                    if (result == 1) {
                        toClient.erase(0, written);
                        retriedWrite = 0;
                        lastTaken = Clock::now();
                        moved = true;
                    } else if ((writeWaitsFor = waitsFor(tls, result)) != 0) {
                        retriedWrite = size;
                    } else {
                        return;  // the client is gone
                    }
                }
            }
            if (!backendSending && toClient.empty()) {
                finish(tls, clientSocket);
                return;
            }
            const short clientEvents = static_cast<short>(
                (clientSending && toBackend.size() < kHeldBytes ? readWaitsFor : 0) |
                (!toClient.empty() ? writeWaitsFor : 0));
            const short backendEvents =
                static_cast<short>((backendSending && toClient.size() < kHeldBytes ? POLLIN : 0) |
                                   (!toBackend.empty() ? POLLOUT : 0));
            // A socket waited on for nothing is left out: its hang-up would wake poll at once.
            pollfd waiting[3] = {{clientEvents != 0 ? clientSocket : -1, clientEvents, 0},
                                 {backendEvents != 0 ? backendSocket : -1, backendEvents, 0},
                                 {stopBy ? -1 : stopEvent, POLLIN, 0}};
            auto deadline = Clock::time_point::max();
            if (!toClient.empty()) {
                deadline = lastTaken + kStalledTime;
            }
            if (stopBy) {
                deadline = std::min(deadline, *stopBy);
            }
            const int timeout =
                deadline == Clock::time_point::max() ? -1 : millisecondsUntil(deadline);
            if (::poll(waiting, 3, timeout) < 0 && errno != EINTR) {
                return;
            }
            if (Clock::now() >= deadline) {
                return;  // a client that takes nothing, or the stop's grace is over
            }
            if (waiting[2].revents != 0) {
                stopBy = Clock::now() + kStopGraceTime;
            }
        }
    }

    // The HTTP side has closed and the client has all it sent: close_notify, then the client's
    // last bytes read and dropped for a moment before the socket closes.
    void finish(SSL* tls, int clientSocket) const {
        SSL_shutdown(tls);
        ::shutdown(clientSocket, SHUT_WR);
        const auto until = Clock::now() + kLingerTime;
        char scratch[16 * 1024];
        while (waitFor(clientSocket, POLLIN, until)) {
            const ssize_t received = ::recv(clientSocket, scratch, sizeof scratch, 0);
            if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR)) {
                return;
            }
        }
    }
};

TlsFront::TlsFront(std::string host, unsigned short port, const std::string& certificateChainFile,
                   const std::string& privateKeyFile)
    : impl_(std::make_unique<Impl>()) {
    impl_->host = std::move(host);
    impl_->port = port;
    // TLS 1.2 and later only.
    impl_->context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                               ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                               ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    boost::system::error_code error;
    impl_->context.use_certificate_chain_file(certificateChainFile, error);
    if (error) {
        throw std::runtime_error("cannot use the TLS certificate " + certificateChainFile + ": " +
                                 error.message());
    }
    // OpenSSL checks here that the key is the certificate's.
    impl_->context.use_private_key_file(privateKeyFile, ssl::context::pem, error);
    if (error) {
        throw std::runtime_error("cannot use the TLS key " + privateKeyFile + ": " +
                                 error.message());
    }
}

TlsFront::~TlsFront() {
    stopAccepting();
    join();
}

unsigned short TlsFront::bind() {
    return listenOn(impl_->acceptor, impl_->host, impl_->port);
}

void TlsFront::start(unsigned short backendPort) {
    bind();
    impl_->backendPort = backendPort;
    impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

void TlsFront::stopAccepting() {
    if (impl_->stopping.exchange(true)) {
        return;
    }
    if (impl_->acceptThread.joinable()) {
        ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
        impl_->acceptThread.join();
    }
    boost::system::error_code error;
    impl_->acceptor.close(error);
}

void TlsFront::join() {
    // Handshakes end at once; open connections hand over what they hold, briefly.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t signalled = ::write(impl_->stopEvent, &one, sizeof one);
    std::lock_guard lock(impl_->connectionsMutex);
    for (auto& connection : impl_->connections) {
        connection.thread.join();
    }
    impl_->connections.clear();
}

}  // namespace talvo::server
