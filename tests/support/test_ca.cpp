#include "tests/support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace ZeltTest {

namespace {

EVP_PKEY* new_key() { return EVP_EC_gen("P-256"); }

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

bool is_ip(const std::string& host) {
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

// A certificate for `cn` with `key`, signed by `issuer_key` as `issuer`
// (null: itself).
X509* make_cert(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool ca, bool expired,
                long serial) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    const long day = 24 * 3600;
    X509_gmtime_adj(X509_getm_notBefore(cert), expired ? -30 * day : -day);
    X509_gmtime_adj(X509_getm_notAfter(cert), expired ? -day : 30 * day);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    if (ca) {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
        add_ext(cert, signer, NID_subject_alt_name, ((is_ip(cn) ? "IP:" : "DNS:") + cn).c_str());
    }
    add_ext(cert, signer, NID_subject_key_identifier, "hash");
    if (issuer) add_ext(cert, signer, NID_authority_key_identifier, "keyid:always");
    X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
    return cert;
}

}  // namespace

TestCa::TestCa(const std::string& folder) : folder_(folder) {
    EVP_PKEY* key = new_key();
    if (!key) return;
    X509* cert = make_cert("Zelt Test CA", key, nullptr, nullptr, true, false, 1);
    ca_key_ = key;
    ca_cert_ = cert;
    ca_ = write("ca", cert, key);
    ok_ = !ca_.cert.empty();
}

TestCa::~TestCa() {
    X509_free(static_cast<X509*>(ca_cert_));
    EVP_PKEY_free(static_cast<EVP_PKEY*>(ca_key_));
}

CertFiles TestCa::write(const std::string& name, void* cert, void* key) {
    CertFiles files{folder_ + "/" + name + ".crt", folder_ + "/" + name + ".key"};
    FILE* c = std::fopen(files.cert.c_str(), "w");
    FILE* k = std::fopen(files.key.c_str(), "w");
    bool ok = c && k && PEM_write_X509(c, static_cast<X509*>(cert)) == 1 &&
              PEM_write_PrivateKey(k, static_cast<EVP_PKEY*>(key), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (c) std::fclose(c);
    if (k) std::fclose(k);
    return ok ? files : CertFiles{};
}

CertFiles TestCa::issue(const std::string& name, const std::string& host, bool expired) {
    static long serial = 100;
    EVP_PKEY* key = new_key();
    X509* cert = make_cert(host, key, static_cast<X509*>(ca_cert_), static_cast<EVP_PKEY*>(ca_key_), false, expired,
                           ++serial);
    CertFiles files = write(name, cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return files;
}

CertFiles TestCa::self_signed(const std::string& name, const std::string& host) {
    EVP_PKEY* key = new_key();
    X509* cert = make_cert(host, key, nullptr, nullptr, false, false, 7);
    CertFiles files = write(name, cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return files;
}

}  // namespace ZeltTest
