/*
 * Maps each failure class and each detail to its class and its report label, using two constant
 * tables. Lookups index the tables directly by the numeric enum value, so each table's row order
 * must match its enumeration exactly. Compile-time checks tie the tables to that order, and the
 * accessors expose the rows for listing or answer single lookups.
 */
#include "probe/probe_failure.h"

#include <cstddef>

#include "common/enum_table.h"

namespace nodeprobe {

namespace {

// Row i must hold class i, because FailureLabel indexes this table by the class's value.
constexpr FailureName kNames[] = {
    {ProbeFailure::None, "none"},       {ProbeFailure::Address, "address"},   {ProbeFailure::Resolve, "resolve"},
    {ProbeFailure::Connect, "connect"}, {ProbeFailure::Tls, "tls"},           {ProbeFailure::Proxy, "proxy"},
    {ProbeFailure::Timeout, "timeout"}, {ProbeFailure::Protocol, "protocol"}, {ProbeFailure::Redirects, "redirects"},
};

using F = ProbeFailure;
using D = FailureDetail;

// One row for each detail, in the order of the enumeration.
constexpr DetailName kDetails[] = {
    {F::None, D::None, "none"},
    {F::Address, D::Unparsable, "unparsable"},
    {F::Address, D::BadEscape, "bad-escape"},
    {F::Address, D::Scheme, "scheme"},
    {F::Address, D::AddressOther, "other"},
    {F::Resolve, D::NoSuchName, "no-such-name"},
    {F::Resolve, D::NoAddress, "no-address"},
    {F::Resolve, D::ResolveOther, "other"},
    {F::Connect, D::Refused, "refused"},
    {F::Connect, D::Unreachable, "unreachable"},
    {F::Connect, D::Reset, "reset"},
    {F::Connect, D::ConnectOther, "other"},
    {F::Tls, D::CertificateExpired, "certificate-expired"},
    {F::Tls, D::CertificateNotYetValid, "certificate-not-yet-valid"},
    {F::Tls, D::UnknownIssuer, "unknown-issuer"},
    {F::Tls, D::SelfSigned, "self-signed"},
    {F::Tls, D::NameMismatch, "name-mismatch"},
    {F::Tls, D::Handshake, "handshake"},
    {F::Tls, D::TlsOther, "other"},
    {F::Proxy, D::ProxyAuth, "proxy-auth"},
    {F::Proxy, D::ProxyStatus, "proxy-status"},
    {F::Proxy, D::Socks, "socks"},
    {F::Proxy, D::Method, "method"},
    {F::Proxy, D::ProxyOther, "other"},
    {F::Timeout, D::ResolveTime, "resolve"},
    {F::Timeout, D::ConnectTime, "connect"},
    {F::Timeout, D::TlsTime, "tls"},
    {F::Timeout, D::ProxyTime, "proxy"},
    {F::Timeout, D::HeadersTime, "headers"},
    {F::Timeout, D::TimeoutOther, "other"},
    {F::Protocol, D::Malformed, "malformed"},
    {F::Protocol, D::Http2, "http2"},
    {F::Protocol, D::ProtocolOther, "other"},
    {F::Redirects, D::TooMany, "too-many"},
    {F::Redirects, D::RedirectsOther, "other"},
};

// Both tables are indexed by enum value, so these checks must still hold whenever an enumerator or
// a row is added.
static_assert(RowsInOrder(kNames, &FailureName::failure, ProbeFailure::Redirects));
static_assert(RowsInOrder(kDetails, &DetailName::detail, FailureDetail::RedirectsOther));

// For example, Refused is enumerator 8, so kDetails[8] gives {Connect, Refused, "refused"}.
const DetailName& RowOf(FailureDetail detail) { return kDetails[static_cast<std::size_t>(detail)]; }

}  // namespace

std::span<const FailureName> FailureNames() { return kNames; }

// Dropping row 0 leaves out None. Because rows follow the enumeration, the details stay grouped by
// class.
std::span<const DetailName> DetailNames() { return std::span<const DetailName>(kDetails).subspan(1); }

// None maps to class None through row 0.
ProbeFailure FailureOf(FailureDetail detail) { return RowOf(detail).failure; }

std::string_view DetailLabel(FailureDetail detail) { return RowOf(detail).label; }

// For example, Timeout has value 6, so kNames[6] gives "timeout".
std::string_view FailureLabel(ProbeFailure failure) { return kNames[static_cast<std::size_t>(failure)].label; }

}  // namespace nodeprobe
