/*
 * Makes sure that a directory holds a local CA and a server certificate signed by it, both with
 * their keys. ensureCertificates first loads or creates the CA, because the server certificate is
 * verified against it and signed with its key. Existing files are kept as long as they match, have
 * not expired where that is tested, and cover the wanted hosts; otherwise a new pair is written.
 * The helpers wrap the OpenSSL objects in owning pointers, and a null pointer stands for a file
 * that is missing or unreadable.
 */
#include "certificates.h"

#include "util.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr newKey()
{
    return KeyPtr(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

// The context supplies the certificates that values such as "hash" and "keyid:always" are computed
// from, so the subject's public key must be set before. X509_add_ext stores a copy, which is why
// the extension is freed here in either case.
bool addExtension(X509 *cert, X509 *issuer, int nid, const std::string &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// Leaves the certificate without issuer and signature. The caller sets the issuer, adds the
// extensions and signs last, since the signature covers everything before it.
CertPtr newCertificate(EVP_PKEY *key, const std::string &commonName, long days)
{
    CertPtr cert(X509_new(), X509_free);
    // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 16 byte serial positive without an extra leading zero byte in
    // its encoding.
    serial[0] &= 0x7F;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starts an hour in the past, so that a client whose clock is slightly behind does not reject
    // a fresh certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("mirabold-server"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName.c_str()),
                               -1, -1, 0);
    return cert;
}

std::string pemOfCertificate(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The data still belongs to the BIO and has to be copied before BIO_free.
    std::string out(data, static_cast<size_t>(size));
    BIO_free(bio);
    return out;
}

std::string pemOfKey(EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted; its protection is the 0600 mode set
    // when the file is saved.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(size));
    BIO_free(bio);
    return out;
}

CertPtr loadCertificate(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return CertPtr(nullptr, X509_free);
    X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return CertPtr(cert, X509_free);
}

KeyPtr loadKey(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return KeyPtr(nullptr, EVP_PKEY_free);
    EVP_PKEY *key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return KeyPtr(key, EVP_PKEY_free);
}

bool isIpAddress(const std::string &host)
{
    ASN1_OCTET_STRING *ip = a2i_IPADDRESS(host.c_str());
    const bool ok = ip != nullptr;
    ASN1_OCTET_STRING_free(ip);
    return ok;
}

bool coversHost(X509 *cert, const std::string &host)
{
    // Addresses and DNS names are separate kinds of entries in a certificate, and each needs its
    // own check.
    if (isIpAddress(host))
        return X509_check_ip_asc(cert, host.c_str(), 0) == 1;
    return X509_check_host(cert, host.c_str(), host.size(), 0, nullptr) == 1;
}

// Such a host means listening on every interface. It is no name a client connects to, so it does
// not go into the certificate.
bool wildcardHost(const std::string &host)
{
    return host.empty() || host == "0.0.0.0" || host == "::";
}

} // namespace

bool ensureCertificates(const std::string &directory, const std::string &host, CertificatePaths *paths,
                        std::string *error)
{
    const std::string caFile = directory + "/ca.pem";
    const std::string caKeyFile = directory + "/ca-key.pem";
    const std::string certFile = directory + "/server.pem";
    const std::string keyFile = directory + "/server-key.pem";

    CertPtr ca = loadCertificate(caFile);
    KeyPtr caKey = loadKey(caKeyFile);
    // A certificate and key that do not belong together are treated like missing files, and both
    // are made anew.
    if (!ca || !caKey || X509_check_private_key(ca.get(), caKey.get()) != 1) {
        caKey = newKey();
        if (!caKey) {
            *error = "cannot create a key";
            return false;
        }
        ca = newCertificate(caKey.get(), "mirabold-server local CA", 3650);
        // Issuer and subject are the same, which makes this the self-signed root.
        X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
        const bool ok = addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0")
            && addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign")
            && addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
        if (!ok || X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0) {
            *error = "cannot sign the CA certificate";
            return false;
        }
        // The key goes first. If the run ends between the two writes, the new key does not match
        // an old certificate, and the next start notices and creates both again.
        if (!util::writeFileAtomically(caKeyFile, pemOfKey(caKey.get()), 0600)
            || !util::writeFileAtomically(caFile, pemOfCertificate(ca.get()), 0644)) {
            *error = "cannot write the CA files in " + directory;
            return false;
        }
        ::unlink(certFile.c_str()); // signed by the old CA, if any
    }

    // The loopback names are always covered; the configured host is added only if it is a further
    // one, so no entry appears twice.
    std::vector<std::string> hosts { "localhost", "127.0.0.1", "::1" };
    if (!wildcardHost(host) && host != "localhost" && host != "127.0.0.1" && host != "::1")
        hosts.push_back(host);

    CertPtr cert = loadCertificate(certFile);
    KeyPtr key = loadKey(keyFile);
    // A null time stands for now, so a result above 0 means that the expiry lies ahead. Verifying
    // with the CA key rejects a certificate signed by an earlier CA.
    bool reuse = cert && key && X509_check_private_key(cert.get(), key.get()) == 1
        && X509_verify(cert.get(), caKey.get()) == 1 && X509_cmp_time(X509_get0_notAfter(cert.get()), nullptr) > 0;
    for (const auto &h : hosts)
        reuse = reuse && coversHost(cert.get(), h);
    if (!reuse) {
        key = newKey();
        if (!key) {
            *error = "cannot create a key";
            return false;
        }
        cert = newCertificate(key.get(), "localhost", 800);
        // Must equal the CA's subject, because clients find the signer by that name.
        X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
        std::string altNames;
        for (const auto &h : hosts)
            altNames += (altNames.empty() ? "" : ",") + std::string(isIpAddress(h) ? "IP:" : "DNS:") + h;
        const bool ok = addExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE")
            && addExtension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment")
            && addExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth")
            && addExtension(cert.get(), ca.get(), NID_subject_key_identifier, "hash")
            && addExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always")
            && addExtension(cert.get(), ca.get(), NID_subject_alt_name, altNames);
        if (!ok || X509_sign(cert.get(), caKey.get(), EVP_sha256()) == 0) {
            *error = "cannot sign the server certificate";
            return false;
        }
        // Key before certificate, for the same reason as with the CA files.
        if (!util::writeFileAtomically(keyFile, pemOfKey(key.get()), 0600)
            || !util::writeFileAtomically(certFile, pemOfCertificate(cert.get()), 0644)) {
            *error = "cannot write the certificate files in " + directory;
            return false;
        }
    }
    // Filled only on success; after a false result the caller has the error text and untouched
    // paths.
    paths->caFile = caFile;
    paths->certificateFile = certFile;
    paths->keyFile = keyFile;
    return true;
}
