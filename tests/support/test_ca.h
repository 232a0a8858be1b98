// A throwaway certificate authority made when a test runs: its certificate,
// and server certificates it signs for a host name, valid now or expired.
// Everything is written as PEM files into a folder the test owns.
#pragma once

#include <string>

namespace ZeltTest {

struct CertFiles {
    std::string cert;  // PEM certificate
    std::string key;   // PEM private key
};

class TestCa {
public:
    // Makes a new CA key and self-signed CA certificate in `folder`.
    explicit TestCa(const std::string& folder);
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    bool ok() const { return ok_; }
    // The CA certificate a client trusts.
    const std::string& ca_file() const { return ca_.cert; }

    // A server certificate for `host` (a DNS name, or an IP address when it
    // parses as one) signed by this CA; `expired` makes one that ended a day
    // ago. Files are "<name>.crt" and "<name>.key" in the folder.
    CertFiles issue(const std::string& name, const std::string& host, bool expired = false);
    // A certificate for `host` that signs itself (no CA a client knows).
    CertFiles self_signed(const std::string& name, const std::string& host);

private:
    CertFiles write(const std::string& name, void* cert, void* key);

    std::string folder_;
    void* ca_key_ = nullptr;   // EVP_PKEY
    void* ca_cert_ = nullptr;  // X509
    CertFiles ca_;
    bool ok_ = false;
};

}  // namespace ZeltTest
