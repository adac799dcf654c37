#pragma once

// The limits on a posted document.

#include <cstddef>
#include <string>

#include "tellbus/corestring.h"

namespace xmlapi {

// The most body bytes a request may carry at all; a longer body is not read (the transport may
// stop reading there too).
inline constexpr size_t kBodyHeapBytes = 4'194'304;

// The largest document handed to the dispatcher; a body of exactly this size is still accepted.
inline constexpr size_t kLargestRequestBody = 1'048'576;

// Stands in for a document over kLargestRequestBody, so that the client gets a protocol answer
// rather than a broken connection.
inline constexpr const char* kTooLargeDocument =
    "<?xml version=\"1.0\"?><broker version=\"7.0\"><content-blocked-as-too-large/></broker>";

// The document to dispatch for `body`: the body itself, or kTooLargeDocument for a body over
// kLargestRequestBody. False (logged) when the body is over kBodyHeapBytes.
bool ReadRequestBody(const std::string& body, CORE::corestring* document);

}  // namespace xmlapi
