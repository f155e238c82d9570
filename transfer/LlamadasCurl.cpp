#include "transfer/LlamadasCurl.h"

#include "transfer/AvanceTransferencia.h"
#include "transfer/DescargaActualizacion.h"
#include "transfer/Transferencia.h"

#include <fcntl.h>
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// A redirect's body is a line of text; one that goes on is not a redirect.
constexpr curl_off_t limiteCuerpoRedireccion = 64 * 1024;

// Written data is sent on to the disk every so many bytes.
constexpr curl_off_t aDiscoCada = 8 << 20;
// Reads of up to 1 MiB instead of libcurl's 16 KiB: on a fast line each
// read costs one round of the transfer loop (poll, progress, callback), and
// at 16 KiB those rounds, not the line, bound the speed.
constexpr long tamLectura = 1L << 20;

// Nothing for ever, or a trickle, is a stall. True when the request has
// stalled.
bool estancada(Transferencia& t, curl_off_t descargado)
{
    if (t.inactividad <= 0)
        return false;
    const auto ahora = Transferencia::Reloj::now();
    const auto ventana = std::chrono::seconds(t.inactividad);
    if (descargado != t.ultimoRecibido) {
        t.ultimoRecibido = descargado;
        t.ultimoDato = ahora;
    } else if (ahora - t.ultimoDato >= ventana) {
        return true;
    }
    if (ahora - t.inicioVentana >= ventana) {
        if (descargado - t.bytesVentana < DescargaActualizacion::velocidadMinima * t.inactividad)
            return true;
        t.inicioVentana = ahora;
        t.bytesVentana = descargado;
    }
    return false;
}

} // namespace

void LlamadasCurl::enlazar(CURL* curl, Transferencia& t)
{
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, tamLectura);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, escribir);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, cabecera);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progreso);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
}

void LlamadasCurl::trazar(CURL* curl)
{
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, traza);
}

std::size_t LlamadasCurl::escribir(char* datos, std::size_t tamano, std::size_t cantidad,
                                   void* contexto)
{
    Transferencia& t = *static_cast<Transferencia*>(contexto);
    const std::size_t bytes = tamano * cantidad;
    if (!t.cuerpoEmpezado) {
        t.cuerpoEmpezado = true;
        if (!t.aceptarCuerpo())
            return 0;  // abandons the request
    }
    if (t.descartados >= 0) {
        t.descartados += static_cast<curl_off_t>(bytes);
        return t.descartados <= limiteCuerpoRedireccion ? bytes : 0;
    }
    // Not a byte past the declared size reaches the disk: answering short
    // makes the transfer library abandon the transfer here and now.
    if (t.limite >= 0 && static_cast<curl_off_t>(bytes) > t.limite - t.recibidos) {
        t.excedido = true;
        return 0;
    }
    if (!t.carpetaReserva.empty() && !t.reservaIntacta(bytes)) {
        t.sinReserva = true;
        return 0;
    }
    if (t.memoria) {
        t.memoria->append(datos, bytes);
    } else if (std::fwrite(datos, 1, bytes, t.fichero) != bytes) {
        t.errorDisco = true;
        return 0;
    }
    t.recibidos += static_cast<curl_off_t>(bytes);
    if (t.hash)
        t.hash->anadir(datos, bytes);
    // The install syncs every file before it puts it in place: what arrives
    // goes on to the disk while the rest is still coming, not all at the end.
    if (t.aDisco > t.recibidos)
        t.aDisco = 0;  // started over
    if (t.fichero && t.recibidos - t.aDisco >= aDiscoCada && std::fflush(t.fichero) == 0) {
        sync_file_range(fileno(t.fichero), t.aDisco, t.recibidos - t.aDisco,
                        SYNC_FILE_RANGE_WRITE);
        t.aDisco = t.recibidos;
    }
    return bytes;
}

std::size_t LlamadasCurl::cabecera(char* datos, std::size_t tamano, std::size_t cantidad,
                                   void* contexto)
{
    const std::size_t bytes = tamano * cantidad;
    static_cast<Transferencia*>(contexto)->leerCabecera(std::string(datos, bytes));
    return bytes;
}

int LlamadasCurl::progreso(void* contexto, curl_off_t totalDescarga, curl_off_t descargado,
                           curl_off_t, curl_off_t)
{
    Transferencia& t = *static_cast<Transferencia*>(contexto);
    if (t.detenida())
        return 1;  // abandons the transfer
    // A server that sends nothing, or trickles, must not hold the update for ever.
    if (estancada(t, descargado)) {
        t.estancada = true;
        return 1;
    }
    if (t.avance == nullptr)
        return 0;
    if (!t.cifras) {
        t.avance->sinCifras();
        return 0;
    }
    // The file's own figures: what came before this request counts too, and
    // without a length from the server the declared size is the total.
    if (t.declarado) {
        t.avance->bytesRecibidos(t.recibidos, t.limite);
        return 0;
    }
    const curl_off_t total = totalDescarga > 0 ? t.pedidoDesde + totalDescarga : 0;
    t.avance->bytesRecibidos(t.pedidoDesde + descargado, total);
    return 0;
}

int LlamadasCurl::traza(CURL*, curl_infotype tipo, char* datos, std::size_t largo, void*)
{
    const char* prefijo = nullptr;
    switch (tipo) {
    case CURLINFO_TEXT: prefijo = "* "; break;
    case CURLINFO_HEADER_IN: prefijo = "< "; break;
    case CURLINFO_HEADER_OUT: prefijo = "> "; break;
    default: return 0;  // bodies and TLS records are not traced
    }
    const std::string texto(datos, largo);
    std::string traza;
    for (std::string::size_type inicio = 0; inicio < texto.size();) {
        std::string::size_type fin = texto.find('\n', inicio);
        if (fin == std::string::npos)
            fin = texto.size();
        std::string linea = texto.substr(inicio, fin - inicio);
        inicio = fin + 1;
        if (!linea.empty() && linea.back() == '\r')
            linea.pop_back();
        if (linea.empty())
            continue;
        if (tipo == CURLINFO_HEADER_OUT
            && (strncasecmp(linea.c_str(), "Authorization:", 14) == 0
                || strncasecmp(linea.c_str(), "Proxy-Authorization:", 20) == 0))
            linea = linea.substr(0, linea.find(':') + 1) + " ***";
        traza += prefijo + linea + '\n';
    }
    std::fwrite(traza.data(), 1, traza.size(), stderr);
    return 0;
}
