#pragma once

// What libcurl shows of the exchange: the lines of the CONNECT answer and of
// each response's head, the request leaving, and the body (dropped).

#include <curl/curl.h>

#include <cstddef>

namespace nodeprobe {

/// CURLOPT_HEADERFUNCTION: one header line (status lines and the blank line
/// included) of either the CONNECT answer or a response. userData is the
/// request's Transfer. Returning less than the size stops libcurl.
size_t OnHeader(char* data, size_t size, size_t count, void* userData);

/// CURLOPT_WRITEFUNCTION: the body is never read; what libcurl holds is dropped.
size_t OnBody(char* data, size_t size, size_t count, void* userData);

/// CURLOPT_PREREQFUNCTION: the request itself is about to be sent.
int OnPrereq(void* userData, char* primaryIp, char* localIp, int primaryPort, int localPort);

/// CURLOPT_DEBUGFUNCTION: only used to see a CONNECT request leave.
int OnDebug(CURL* easy, curl_infotype type, char* data, size_t size, void* userData);

}  // namespace nodeprobe
