#pragma once

#include <string>

/// When a failed transfer is tried again, and after how long. A network that
/// drops a connection or a mirror that is busy for a moment must not end an
/// update; a file that is not there, or a server we must not trust, must end
/// it at once. One object follows one file.
class PoliticaReintentos {
public:
    /// Retries of one file after its first attempt.
    static constexpr int maximoReintentos = 4;
    /// A longer Retry-After is not waited for: the usual pause applies.
    static constexpr long maximoRetryAfter = 30;

    /// Failures of the network itself: refused, reset or closed early,
    /// timeouts. `codigoCurl` is a CURLcode.
    static bool codigoPasajero(int codigoCurl);
    /// HTTP statuses that say "not now": 408, 429, 500, 502, 503, 504.
    static bool estadoPasajero(long estadoHttp);
    /// Seconds a Retry-After value asks for: delta-seconds or an HTTP date
    /// (relative to `ahora`, seconds since the epoch). Negative when absent,
    /// unreadable or in the past.
    static long segundosRetryAfter(const std::string& valor, long long ahora);

    /// After a failed attempt that may be retried: true while retries are
    /// left, with the seconds to wait before the next one in `espera` (1, 2,
    /// 4, 8; a Retry-After of at most maximoRetryAfter instead).
    bool siguiente(long retryAfter, long& espera);
    /// Retries granted so far.
    int reintentos() const { return hechos; }

    /// Milliseconds of one second of waiting; only the tests shorten it.
    static void setMilisegundosPorSegundo(long ms);
    static long milisegundosPorSegundo();

private:
    int hechos = 0;
};
