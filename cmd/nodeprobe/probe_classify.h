#pragma once

// How a failure of the probe is classified: libcurl's verdicts, refused
// addresses, what the system said of a lookup or a connection, and the
// certificate errors of verification, each into a class and its detail.

#include <curl/curl.h>

#include "address.h"
#include "probe_failure.h"
#include "probe_transfer.h"
#include "resolve.h"

namespace nodeprobe {

/// libcurl's verdict on a request of t, with libcurl's own words.
ProbeError CurlFailure(CURLcode code, const Transfer& t);

/// A refused address (the first one, or a redirect's Location).
ProbeError AddressFailure(const AddressRefusal& refusal);

/// A failed lookup of the first hop's name.
ProbeError ResolveFailure(const NetworkError& e);

/// A failed connection to the first hop.
ProbeError ConnectFailure(const NetworkError& e);

}  // namespace nodeprobe
