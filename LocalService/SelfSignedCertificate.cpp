/*
 * Builds an elliptic-curve key and a certificate signed with that same key, then writes both as
 * PEM. The key file goes first, so a failed certificate write leaves a key without its
 * certificate.
 */
#include "SelfSignedCertificate.h"

#include <QFile>
#include <functional>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// The lambda's type carries the OpenSSL free function, so each handle is released on every return
// path.
template<typename T, void (*Free)(T *)>
using Owned = std::unique_ptr<T, decltype([](T *p) { Free(p); })>;

bool writePem(const QString &path, const std::function<int(FILE *)> &write)
{
    FILE *file = fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    const bool ok = write(file) == 1;
    fclose(file);
    return ok;
}

} // namespace

bool writeSelfSignedCertificate(const QString &certificatePath, const QString &keyPath, int validDays)
{
    Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("prime256v1"));
    Owned<X509, X509_free> certificate(X509_new());
    if (!key || !certificate)
        return false;
    X509 *x = certificate.get();
    // The version field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), long(time(nullptr)));
    // Starting an hour back lets a client whose clock runs slightly behind accept it.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), long(validDays) * 24 * 3600);
    X509_set_pubkey(x, key.get());
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, x, x, nullptr, nullptr, 0);
    Owned<X509_EXTENSION, X509_EXTENSION_free> san(
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"));
    // Signing comes last because the signature covers all fields and extensions set before it.
    if (!san || !X509_add_ext(x, san.get(), -1) || !X509_sign(x, key.get(), EVP_sha256()))
        return false;
    if (!writePem(keyPath, [&](FILE *f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); }))
        return false;
    QFile::setPermissions(keyPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return writePem(certificatePath, [&](FILE *f) { return PEM_write_X509(f, x); });
}
