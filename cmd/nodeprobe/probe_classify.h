#pragma once

// How libcurl's verdict on a request, and the certificate errors that
// verification reported, name the detail of the probe's failure.

#include <curl/curl.h>

#include "probe_failure.h"
#include "probe_transfer.h"

namespace nodeprobe {

/// libcurl's verdict on a request of t, with libcurl's own words.
ProbeError CurlFailure(CURLcode code, const Transfer& t);

}  // namespace nodeprobe
