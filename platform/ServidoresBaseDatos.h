#pragma once

/// The hosts of the release database the launcher was linked with.
namespace ServidoresBaseDatos {

/// The comma-separated list of hosts the release check tries in order; each
/// entry a name or address, optionally followed by ":port" ("[address]:port"
/// for an IPv6 address).
const char* lista();

} // namespace ServidoresBaseDatos
