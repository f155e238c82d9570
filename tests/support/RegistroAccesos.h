#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// The requests that the test update server's HTTP server answers, read from
/// its access log: from the moment the object is made on.
class RegistroAccesos {
public:
    RegistroAccesos();

    /// Request paths since the object was made, in order. The server writes
    /// its log a little late: a marker request is sent and waited for (a
    /// bounded time) first, so that nothing before it is missing.
    std::vector<std::string> rutas() const;

private:
    std::uintmax_t inicio;
};
