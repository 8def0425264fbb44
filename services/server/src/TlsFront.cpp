#include "TlsFront.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <csignal>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace talvo::server {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// A handshake that has not finished by then is dropped, so a silent client holds no thread long.
constexpr int kHandshakeSeconds = 10;
// Once a connection is open, a client that stops taking what it is sent, or stops half-way
// through a record, is dropped after this long. An idle connection waits in poll, untimed.
constexpr int kStalledSeconds = 30;

void setTimeouts(int socket, int seconds) {
    timeval limit{seconds, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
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

    struct Connection {
        std::thread thread;
        std::atomic<bool> done = false;
    };
    std::mutex connectionsMutex;
    std::list<Connection> connections;

    void acceptLoop() {
        while (!stopping) {
            tcp::socket socket(io);
            boost::system::error_code error;
            acceptor.accept(socket, error);
            if (error) {
                if (stopping) {
                    break;
                }
                continue;
            }
            std::lock_guard lock(connectionsMutex);
            for (auto it = connections.begin(); it != connections.end();) {
                if (it->done) {
                    it->thread.join();
                    it = connections.erase(it);
                } else {
                    ++it;
                }
            }
            Connection& connection = connections.emplace_back();
            connection.thread =
                std::thread([this, client = std::move(socket), &connection]() mutable {
                    carry(std::move(client));
                    connection.done = true;
                });
        }
    }

    // Ends the client's TLS and carries its bytes both ways until the HTTP side closes, or the
    // client has closed and the HTTP side has answered all it had. OpenSSL reads the socket
    // itself, one record at a time, so what it holds back is what SSL_has_pending says, and the
    // socket's readiness tells the rest.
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
        const std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.native_handle()),
                                                            &SSL_free);
        if (!tls || SSL_set_fd(tls.get(), clientSocket) != 1) {
            return;
        }
        setTimeouts(clientSocket, kHandshakeSeconds);
        if (SSL_accept(tls.get()) != 1) {
            return;
        }
        setTimeouts(clientSocket, kStalledSeconds);
        tcp::socket backend(io);
        backend.connect({asio::ip::address_v4::loopback(), backendPort}, error);
        if (error) {
            return;
        }
        backend.set_option(tcp::no_delay(true), error);
        char bytes[16 * 1024];
        bool clientOpen = true;
        for (;;) {
            const bool held = clientOpen && SSL_has_pending(tls.get()) == 1;
            pollfd waiting[2] = {{clientSocket, static_cast<short>(clientOpen ? POLLIN : 0), 0},
                                 {backend.native_handle(), POLLIN, 0}};
            if (::poll(waiting, 2, held ? 0 : -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if (held || (waiting[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const int read = SSL_read(tls.get(), bytes, sizeof bytes);
                if (read > 0) {
                    if (asio::write(backend, asio::buffer(bytes, static_cast<std::size_t>(read)),
                                    error);
                        error) {
                        break;
                    }
                } else if (const int why = SSL_get_error(tls.get(), read);
                           why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE) {
                    // The client is done sending; the HTTP side may still be answering.
                    clientOpen = false;
                    backend.shutdown(tcp::socket::shutdown_send, error);
                }
            }
            if ((waiting[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const std::size_t read = backend.read_some(asio::buffer(bytes), error);
                if (error || !writeAll(tls.get(), bytes, read)) {
                    break;
                }
            }
        }
        // The HTTP side has closed: say so in TLS, then close.
        if (clientOpen) {
            setTimeouts(clientSocket, 1);
            SSL_shutdown(tls.get());
        }
        client.close(error);
        backend.close(error);
    }

    static bool writeAll(SSL* tls, const char* bytes, std::size_t size) {
        while (size > 0) {
            std::size_t written = 0;
            if (SSL_write_ex(tls, bytes, size, &written) != 1) {
                return false;
            }
            bytes += written;
            size -= written;
        }
        return true;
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
    if (!impl_->acceptor.is_open()) {
        const tcp::endpoint endpoint(asio::ip::make_address(impl_->host), impl_->port);
        impl_->acceptor.open(endpoint.protocol());
        impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
        impl_->acceptor.bind(endpoint);
        impl_->acceptor.listen();
    }
    return impl_->acceptor.local_endpoint().port();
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
    std::lock_guard lock(impl_->connectionsMutex);
    for (auto& connection : impl_->connections) {
        connection.thread.join();
    }
    impl_->connections.clear();
}

}  // namespace talvo::server
