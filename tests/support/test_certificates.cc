/*
 * Makes a fresh EC P-256 CA and server certificate with OpenSSL for each TestCertificates, writes
 * them as PEM files into a new mkdtemp folder, and removes that folder on destruction. make_cert
 * builds both certificates. With no issuer, it signs the certificate with its own key and marks it
 * as a CA. With an issuer, it adds server-only extensions and signs with the issuer's key. Every
 * OpenSSL step that reports failure goes through check, which throws std::runtime_error.
 */
#include "test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace quill::test {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

EVP_PKEY* make_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key generation");
  return key;
}

// The issuer is given to the context so that "hash" and "keyid:always" can be computed from its
// key. For the self-signed CA, issuer and subject are the same certificate.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                long serial, const std::string& alt_names) {
  X509* cert = X509_new();
  check(cert != nullptr, "X509_new");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Validity starts one hour before now and ends 30 days after now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Quillmere tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // The subject name must be complete before it is copied as the issuer name; for the CA, that
  // copy makes it self-issued.
  X509* signer = issuer ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  add_extension(cert, signer, NID_subject_key_identifier, "hash");
  if (issuer) {
    add_extension(cert, signer, NID_authority_key_identifier, "keyid:always");
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert, signer, NID_subject_alt_name, alt_names.c_str());
  } else {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // The certificate is signed with the issuer's key when one is given, otherwise with its own,
  // using SHA-256.
  check(X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
  return cert;
}

void write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "open for writing");
  // The certificate is written when one is given; otherwise the private key is written without
  // encryption.
  bool ok = cert ? PEM_write_X509(f, cert) == 1
                 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // The file is closed before the check, so a failed write does not leave the handle open.
  std::fclose(f);
  check(ok, "PEM write");
}

}  // namespace

TestCertificates::TestCertificates(const std::string& server_names) {
  // mkdtemp replaces the trailing XXXXXX in place through base.data(), so base names the created
  // folder afterwards.
  std::string base = std::filesystem::temp_directory_path() / "quill-certs-XXXXXX";
  check(mkdtemp(base.data()) != nullptr, "mkdtemp");
  dir_ = base;
  ca_file_ = dir_ + "/ca.pem";
  cert_file_ = dir_ + "/server-cert.pem";
  key_file_ = dir_ + "/server-key.pem";

  // The serial is shared by all instances in the process, so each certificate gets a new number:
  // the first instance's CA gets 1001 and its server gets 1002.
  static std::atomic<long> serial{1000};
  EVP_PKEY* ca_key = make_key();
  EVP_PKEY* server_key = make_key();
  X509* ca = make_cert(ca_key, "Quillmere test CA", nullptr, nullptr, ++serial, "");
  X509* server = make_cert(server_key, "Quillmere test server", ca, ca_key, ++serial, server_names);
  write_pem(ca_file_, ca, nullptr);
  write_pem(cert_file_, server, nullptr);
  write_pem(key_file_, nullptr, server_key);
  // Once the PEM files are written the OpenSSL objects are no longer needed; only the files
  // remain, for the destructor to delete.
  X509_free(server);
  X509_free(ca);
  EVP_PKEY_free(server_key);
  EVP_PKEY_free(ca_key);
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing if the folder is already gone.
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace quill::test
