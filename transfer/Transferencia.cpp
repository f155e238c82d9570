#include "transfer/Transferencia.h"

#include "platform/Plataforma.h"
#include "transfer/AvanceTransferencia.h"
#include "transfer/DescargaActualizacion.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

std::string minusculas(std::string texto)
{
    for (char& c : texto)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return texto;
}

// "bytes A-B/C": A, or -1.
curl_off_t comienzoRango(const std::string& valor)
{
    const std::string prefijo = "bytes ";
    if (minusculas(valor.substr(0, prefijo.size())) != prefijo)
        return -1;
    const std::size_t guion = valor.find('-', prefijo.size());
    const std::string numero = valor.substr(prefijo.size(), guion - prefijo.size());
    if (guion == std::string::npos || numero.empty() || numero.size() > 18
        || numero.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return static_cast<curl_off_t>(std::strtoll(numero.c_str(), nullptr, 10));
}

} // namespace

bool Transferencia::detenida() const
{
    return avance != nullptr && avance->detener();
}

bool Transferencia::reiniciar()
{
    // An empty file is left as it is: ext4 flushes a file truncated to zero
    // when it is closed, which costs more than a small file's transfer.
    const bool vaciar = fichero && recibidos > 0;
    recibidos = 0;
    continuada = false;
    validador.clear();
    proximoControlDisco = 0;
    if (avance != nullptr && cifras)
        avance->inicioFichero(0);
    if (memoria)
        memoria->clear();
    if (vaciar && (std::fflush(fichero) != 0 || ftruncate(fileno(fichero), 0) != 0))
        return false;
    return !hash || hash->reiniciar();
}

bool Transferencia::esRedireccion(long estado)
{
    return estado == 301 || estado == 302 || estado == 303 || estado == 307 || estado == 308;
}

bool Transferencia::aceptarCuerpo()
{
    long estado = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &estado);
    // The body of a redirect is read past: libcurl tells where it leads only
    // of an answer read to its end.
    if (esRedireccion(estado)) {
        descartados = 0;
        return true;
    }
    // An error page is not the file.
    if (estado < 200 || estado > 299)
        return false;
    if (estado == 206) {
        // Only asked for, and exactly where the file stopped, as the file
        // itself: a range of a compressed answer cannot be decoded alone.
        const std::string forma = minusculas(codificacion);
        if (pedidoDesde == 0 || comienzoRango(rangoContenido) != pedidoDesde
            || !(forma.empty() || forma == "identity")) {
            rangoInvalido = true;
            return false;
        }
        continuada = true;
    } else if (pedidoDesde > 0) {
        // The whole file instead of the rest: it starts over.
        if (!reiniciar()) {
            errorDisco = true;
            return false;
        }
        pedidoDesde = 0;
    }
    if (validador.empty()) {
        // Only a strong entity tag, or else the date, can ask for "the rest of this very file".
        if (!etiqueta.empty() && etiqueta.compare(0, 2, "W/") != 0)
            validador = etiqueta;
        else
            validador = fecha;
    }
    return true;
}

void Transferencia::leerCabecera(const std::string& entera)
{
    std::string linea = entera;
    while (!linea.empty() && (linea.back() == '\n' || linea.back() == '\r'))
        linea.pop_back();
    // Each answer (a redirect, an interim 100) tells its own.
    if (linea.compare(0, 5, "HTTP/") == 0) {
        retryAfter.clear();
        rangoContenido.clear();
        codificacion.clear();
        etiqueta.clear();
        fecha.clear();
        return;
    }
    const std::size_t dosPuntos = linea.find(':');
    if (dosPuntos == std::string::npos)
        return;
    const std::string nombre = minusculas(linea.substr(0, dosPuntos));
    const std::size_t inicio = linea.find_first_not_of(" \t", dosPuntos + 1);
    const std::string valor = inicio == std::string::npos ? std::string() : linea.substr(inicio);
    if (nombre == "retry-after")
        retryAfter = valor;
    else if (nombre == "content-range")
        rangoContenido = valor;
    else if (nombre == "content-encoding")
        codificacion = valor;
    else if (nombre == "etag")
        etiqueta = valor;
    else if (nombre == "last-modified")
        fecha = valor;
}

bool Transferencia::reservaIntacta(std::size_t bytes)
{
    const curl_off_t tras = recibidos + static_cast<curl_off_t>(bytes);
    if (tras < proximoControlDisco)
        return true;
    Plataforma::SistemaFicheros disco;
    if (!Plataforma::sistemaFicheros(carpetaReserva, disco))
        return false;
    const long long margen = static_cast<long long>(disco.libres)
                             - DescargaActualizacion::reservaDisco - static_cast<long long>(bytes);
    if (margen < 0)
        return false;
    // Until the next look, at most half of what is left above the reserve.
    proximoControlDisco = tras + std::min<long long>(margen / 2, 1LL << 20);
    return true;
}
