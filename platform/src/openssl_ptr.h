#pragma once

// Owning pointers for OpenSSL objects, each freed with its own free function.

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace platform::internal {

template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
  void operator()(T* p) const { Free(p); }
};

template <typename T, void (*Free)(T*)>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter<T, Free>>;

using X509Ptr = OpenSslPtr<X509, X509_free>;

// The names of a subject alternative name extension.
inline void FreeGeneralNames(GENERAL_NAMES* names) { GENERAL_NAMES_free(names); }
using GeneralNamesPtr = OpenSslPtr<GENERAL_NAMES, FreeGeneralNames>;

}  // namespace platform::internal
