/*
 * Makes a throwaway certificate authority and a server certificate signed by it, and writes both,
 * with the server's key, as PEM files. The constructor makes the CA first because the server
 * certificate takes its issuer name, key identifier and signature from it; both go through
 * make_certificate. The CA's key is never written, so nothing more can be signed once the
 * constructor returns. OpenSSL failures end in fail, which throws with the library's reasons.
 */
#include "support/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/owned.hpp"

namespace torva::test {
namespace {

using KeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using CertificatePtr = Owned<X509, X509_free>;
using NamePtr = Owned<X509_NAME, X509_NAME_free>;
using ExtensionPtr = Owned<X509_EXTENSION, X509_EXTENSION_free>;
using BignumPtr = Owned<BIGNUM, BN_free>;
using BioPtr = Owned<BIO, BIO_free_all>;

// Starting in the past leaves room for a client whose clock runs a little behind.
constexpr long kValidBeforeNow = 60L * 60;      // an hour
constexpr long kValidAfterNow = 24L * 60 * 60;  // a day

// OpenSSL keeps the reasons for a failure on a per-thread queue; they go into the message and
// the queue is left empty so the next failure does not carry this one's reasons.
[[noreturn]] void fail(const std::string& what) {
    std::string message = "test CA: " + what;
    while (unsigned long code = ERR_get_error()) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        message += "; ";
        message += reason;
    }
    throw std::runtime_error(message);
}

// Only 1 counts as success, as OpenSSL may signal failure with 0 or a negative number. Calls that
// return a pointer or a length need their own test.
void check(int status, const std::string& what) {
    if (status != 1) fail(what);
}

KeyPtr make_key() {
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) fail("cannot make a P-256 key");
    return key;
}

// Borrows the keys and the issuer, so their owners must outlive the make_certificate call.
// issuer_key must belong to the issuer, which for a self-signed certificate means it equals
// subject_key.
struct CertificateFields {
    std::string common_name{};
    EVP_PKEY* subject_key = nullptr;
    X509* issuer = nullptr;  // nullptr: the certificate signs itself
    EVP_PKEY* issuer_key = nullptr;
    std::vector<std::pair<int, std::string>> extensions{};  // NID and its config-file value
};

// Clients tell certificates from one issuer apart by serial; a random one never repeats.
void set_random_serial(X509* certificate) {
    BignumPtr serial(BN_new());
    if (!serial) fail("cannot allocate a serial number");
    // 63 bits fit in eight bytes with the sign bit clear, so the encoded serial is not negative.
    check(BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "cannot draw a serial");
    // X509_get_serialNumber returns the certificate's own field, so this writes straight into it.
    if (BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) == nullptr) {
        fail("cannot store the serial number");
    }
}

void set_subject(X509* certificate, const std::string& common_name) {
    NamePtr name(X509_NAME_new());
    if (!name) fail("cannot allocate a name");
    // The first -1 has OpenSSL measure the text up to its terminator; the last two arguments
    // append it as a new entry.
    check(X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                     -1, -1, 0),
          "cannot set the common name");
    check(X509_set_subject_name(certificate, name.get()), "cannot set the subject");
}

// Both ends come from one reading of the clock so the window is exactly as long as intended.
void set_validity(X509* certificate) {
    std::time_t now = std::time(nullptr);
    // The 0 is a count of days; the whole shift is given in seconds, negative for the start.
    if (X509_time_adj_ex(X509_getm_notBefore(certificate), 0, -kValidBeforeNow, &now) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(certificate), 0, kValidAfterNow, &now) == nullptr) {
        fail("cannot set the validity window");
    }
}

// The context tells OpenSSL whose keys to use: "hash" is worked out from the subject's public key,
// and "keyid" comes from the issuer. X509_add_ext stores a copy, so the local extension is freed
// here.
void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    ExtensionPtr extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value.c_str()));
    if (!extension) fail("cannot make extension " + std::string(OBJ_nid2sn(nid)) + "=" + value);
    check(X509_add_ext(certificate, extension.get(), -1), "cannot add an extension");
}

CertificatePtr make_certificate(const CertificateFields& fields) {
    CertificatePtr certificate(X509_new());
    if (!certificate) fail("cannot allocate a certificate");
    X509* issuer = fields.issuer != nullptr ? fields.issuer : certificate.get();
    check(X509_set_version(certificate.get(), X509_VERSION_3), "cannot set the version");
    set_random_serial(certificate.get());
    set_subject(certificate.get(), fields.common_name);
    // For a self-signed certificate this reads back the subject set just above, so set_subject has
    // to run first.
    check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer)),
          "cannot set the issuer");
    set_validity(certificate.get());
    check(X509_set_pubkey(certificate.get(), fields.subject_key), "cannot set the public key");
    // Comes after the public key is set, because the key identifier is a hash of it.
    for (const auto& [nid, value] : fields.extensions) {
        add_extension(certificate.get(), issuer, nid, value);
    }
    // Signing is last since the signature covers every field set above. It returns the signature's
    // length, so check, which wants exactly 1, would not fit.
    if (X509_sign(certificate.get(), fields.issuer_key, EVP_sha256()) <= 0) {
        fail("cannot sign the certificate for " + fields.common_name);
    }
    return certificate;
}

BioPtr open_for_writing(const std::filesystem::path& path) {
    BioPtr file(BIO_new_file(path.c_str(), "w"));
    if (!file) fail("cannot open " + path.string());
    return file;
}

void write_certificate(const std::filesystem::path& path, X509* certificate) {
    BioPtr file = open_for_writing(path);
    check(PEM_write_bio_X509(file.get(), certificate), "cannot write " + path.string());
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
    BioPtr file = open_for_writing(path);
    // Narrows access while the file is still empty, before the key goes in.
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // With no cipher given the key is stored unencrypted, so it loads without a passphrase.
    check(PEM_write_bio_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
          "cannot write " + path.string());
}

// Each CA gets its own name, so a verification failure never looks like a mix-up between two
// test CAs that happen to share a subject.
std::string random_tag() {
    unsigned char bytes[4];
    check(RAND_bytes(bytes, sizeof bytes), "cannot draw random bytes");
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string tag;
    for (unsigned char byte : bytes) {
        // High half first, so the byte 0x3f becomes "3f" and four bytes make eight digits.
        tag += kDigits[byte >> 4];
        tag += kDigits[byte & 0xf];
    }
    return tag;
}

}  // namespace

TestCa::TestCa(const std::filesystem::path& folder)
    : ca_file_(folder / "ca.pem"),
      server_certificate_file_(folder / "server.pem"),
      server_key_file_(folder / "server-key.pem") {
    std::filesystem::create_directories(folder);

    KeyPtr ca_key = make_key();
    // No issuer is given, so the CA signs itself. "pathlen:0" lets it sign server certificates but
    // no further CA beneath it.
    CertificatePtr ca = make_certificate({
        .common_name = "Torva test CA " + random_tag(),
        .subject_key = ca_key.get(),
        .issuer_key = ca_key.get(),
        .extensions = {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                       {NID_key_usage, "critical,keyCertSign,cRLSign"},
                       {NID_subject_key_identifier, "hash"}},
    });

    KeyPtr server_key = make_key();
    // Host checks use the subject alternative names, here one address and one name; the common
    // name is just a label. "keyid:always" requires the CA to have a key identifier, which its
    // "hash" extension provides.
    CertificatePtr server = make_certificate({
        .common_name = "Torva test server",
        .subject_key = server_key.get(),
        .issuer = ca.get(),
        .issuer_key = ca_key.get(),
        .extensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                       {NID_key_usage, "critical,digitalSignature"},
                       {NID_ext_key_usage, "serverAuth"},
                       {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                       {NID_subject_key_identifier, "hash"},
                       {NID_authority_key_identifier, "keyid:always"}},
    });

    write_certificate(ca_file_, ca.get());
    write_certificate(server_certificate_file_, server.get());
    write_key(server_key_file_, server_key.get());
}

}  // namespace torva::test
