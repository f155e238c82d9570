#include "transfer/PoliticaReintentos.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>

namespace {

// The tests' seam: a second of waiting in milliseconds. Process-wide, like
// the clock it stands in for.
long milisegundosSegundo = 1000;

} // namespace

bool PoliticaReintentos::codigoPasajero(int codigoCurl)
{
    switch (static_cast<CURLcode>(codigoCurl)) {
    case CURLE_COULDNT_CONNECT:     // refused, unreachable
    case CURLE_OPERATION_TIMEDOUT:  // the connection did not come up in time
    case CURLE_SEND_ERROR:          // reset while asking
    case CURLE_RECV_ERROR:          // reset while receiving
    case CURLE_GOT_NOTHING:         // closed before a word was said
    case CURLE_PARTIAL_FILE:        // closed before the announced end
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:        // a stream reset by the server or a proxy
        return true;
    default:
        return false;
    }
}

bool PoliticaReintentos::estadoPasajero(long estadoHttp)
{
    switch (estadoHttp) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
        return true;
    default:
        return false;
    }
}

long PoliticaReintentos::segundosRetryAfter(const std::string& valor, long long ahora)
{
    std::size_t inicio = valor.find_first_not_of(" \t");
    if (inicio == std::string::npos)
        return -1;
    const std::size_t fin = valor.find_last_not_of(" \t\r\n");
    const std::string limpio = valor.substr(inicio, fin - inicio + 1);
    if (limpio.find_first_not_of("0123456789") == std::string::npos) {
        // Ten digits already mean centuries: no overflow, no wait either way.
        if (limpio.size() > 9)
            return maximoRetryAfter + 1;
        return std::strtol(limpio.c_str(), nullptr, 10);
    }
    const time_t fecha = curl_getdate(limpio.c_str(), nullptr);
    if (fecha < 0 || static_cast<long long>(fecha) < ahora)
        return -1;
    const long long segundos = static_cast<long long>(fecha) - ahora;
    return segundos > maximoRetryAfter ? maximoRetryAfter + 1 : static_cast<long>(segundos);
}

bool PoliticaReintentos::siguiente(long retryAfter, long& espera)
{
    if (hechos >= maximoReintentos)
        return false;
    espera = retryAfter >= 0 && retryAfter <= maximoRetryAfter ? retryAfter : 1L << hechos;
    ++hechos;
    return true;
}

void PoliticaReintentos::setMilisegundosPorSegundo(long ms)
{
    milisegundosSegundo = ms;
}

long PoliticaReintentos::milisegundosPorSegundo()
{
    return milisegundosSegundo;
}
