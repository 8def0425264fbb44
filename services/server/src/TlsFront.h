#pragma once

#include <memory>
#include <string>

namespace talvo::server {

// HTTPS and WSS on the served address. Each connection's TLS ends here and its bytes go on to the
// plain HTTP server on the loopback, which answers them as it answers any other: requests, bodies
// streamed as they are spoken, and change-feed sockets alike.
class TlsFront {
  public:
    // Reads the certificate chain and its private key (PEM); throws with the file at fault.
    TlsFront(std::string host, unsigned short port, const std::string& certificateChainFile,
             const std::string& privateKeyFile);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    // Binds and listens; returns the bound port (useful with port 0).
    unsigned short bind();
    // Starts accepting; each connection is carried to the HTTP server on 127.0.0.1:`backendPort`.
    void start(unsigned short backendPort);
    // Stops accepting; connections carry on until their HTTP side closes.
    void stopAccepting();
    // Waits for every connection to end (after the HTTP server has stopped).
    void join();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace talvo::server
