#pragma once
// A test certificate authority and server certificates, made by the openssl command in a
// private temporary folder that lives as long as the object: a certificate for 127.0.0.1 (IP)
// and "localhost" signed by the CA, one for another host name signed by the CA, and a
// self-signed one for 127.0.0.1. The constructor throws std::runtime_error when openssl fails.
#include "tests/support/NginxPeer.h"

#include <string>

namespace ft::test {

class TestCertificates {
public:
    TestCertificates();

    // The CA certificate, PEM: what a client given it as its bundle trusts.
    std::string CaFile() const { return m_folder / "ca.pem"; }
    // Signed by the CA, for 127.0.0.1 and localhost.
    NginxPeer::Tls Trusted() const { return Pair("local"); }
    // Signed by the CA, for the host name OtherHostName() only.
    NginxPeer::Tls OtherHost() const { return Pair("other"); }
    // Signed by its own key, for 127.0.0.1 and localhost.
    NginxPeer::Tls SelfSigned() const { return Pair("self"); }

    static constexpr const char* OtherHostName() { return "other.invalid"; }

private:
    NginxPeer::Tls Pair(const std::string& name) const
    {
        return {m_folder / (name + ".pem"), m_folder / (name + ".key")};
    }

    detail::PeerFolder m_folder;
};

} // namespace ft::test
