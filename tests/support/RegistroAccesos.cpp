/*
 * Records the access log's byte size when the object is made. rutas sends a marker request and
 * waits until the marker appears in the log past that offset. It then returns the request path of
 * each line written since then, leaving out the marker.
 */
#include "support/RegistroAccesos.h"

#include "support/EntornoPruebas.h"
#include "support/ServidorPruebas.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>

namespace {

std::string ficheroRegistro()
{
    return EntornoPruebas::carpetaServidor() + "/lighttpd.access.log";
}

std::uintmax_t tamanoRegistro()
{
    std::error_code error;
    const std::uintmax_t tamano = std::filesystem::file_size(ficheroRegistro(), error);
    // A missing log counts as size 0, so everything written later is new.
    return error ? 0 : tamano;
}

} // namespace

RegistroAccesos::RegistroAccesos() : inicio(tamanoRegistro()) {}

std::vector<std::string> RegistroAccesos::rutas() const
{
    // The random number keeps a marker from an earlier call or run from being taken for this one.
    const std::string marca = "/marker-" + std::to_string(std::random_device()());
    EntornoPruebas::ejecutar("curl -s -o /dev/null '" + ServidorPruebas::urlBase() + marca + "'");
    std::string nuevo;
    const bool visto = EntornoPruebas::esperar(
        [&] {
            // The whole log is reread on each poll, and only the bytes after inicio are kept.
            nuevo = EntornoPruebas::leerFichero(ficheroRegistro()).substr(inicio);
            // The surrounding spaces keep "/marker-12" from matching inside "/marker-123".
            return nuevo.find(" " + marca + " ") != std::string::npos;
        },
        std::chrono::seconds(10));
    if (!visto)
        ADD_FAILURE() << "the access log never showed the marker request";
    // Lines like: 127.0.0.1 host - [date] "GET /path HTTP/1.1" 200 ...
    std::vector<std::string> rutas;
    std::istringstream lineas(nuevo);
    for (std::string linea; std::getline(lineas, linea);) {
        // For `"GET /a/b HTTP/1.1"`, the text after the first quote yields metodo GET and ruta
        // /a/b. Lines without a quote are skipped.
        const std::size_t comillas = linea.find('"');
        if (comillas == std::string::npos)
            continue;
        std::istringstream peticion(linea.substr(comillas + 1));
        std::string metodo;
        std::string ruta;
        peticion >> metodo >> ruta;
        if (ruta != marca)
            rutas.push_back(ruta);
    }
    return rutas;
}
