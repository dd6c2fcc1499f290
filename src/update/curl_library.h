#pragma once

// libcurl, and the few OpenSSL functions the HTTP client needs for extra trusted certificates,
// loaded on first use instead of at program start. With their thirty-odd dependencies (GnuTLS,
// LDAP, SSH and others come with libcurl) they added about 16 ms to every start-up, before the
// first window, and only the updater uses them, on a thread of its own.

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "support/result.h"

namespace halverd::update {

struct CurlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_version_info) version_info;

  decltype(&BIO_new_mem_buf) bio_new_mem_buf;
  decltype(&BIO_free) bio_free;
  decltype(&PEM_read_bio_X509) pem_read_bio_x509;
  decltype(&X509_free) x509_free;
  decltype(&SSL_CTX_get_cert_store) ssl_ctx_get_cert_store;
  decltype(&X509_STORE_add_cert) x509_store_add_cert;
  decltype(&ERR_peek_last_error) err_peek_last_error;
  decltype(&ERR_clear_error) err_clear_error;
};

// Loaded, with curl_global_init run, by the first call; every later call returns the same
// functions or the same error. The libraries stay loaded until the process ends.
Result<const CurlLibrary*> curl_library();

}  // namespace halverd::update
