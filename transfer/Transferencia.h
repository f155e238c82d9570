#pragma once

#include "files/HuellaSha256.h"

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

class AvanceTransferencia;

/// Everything one transfer keeps: where its bytes go, what has come, the
/// answer to the running request and the stall watch. The libcurl callbacks
/// (LlamadasCurl) get it back through their context pointer; the retry
/// policy (DescargaActualizacion) reads what they left in it.
struct Transferencia {
    using Reloj = std::chrono::steady_clock;

    CURL* curl = nullptr;

    // Where the bytes go: a file, or memory until the whole file list is in.
    FILE* fichero = nullptr;
    std::string* memoria = nullptr;
    curl_off_t recibidos = 0;  // bytes of the file so far, earlier attempts included
    curl_off_t limite = -1;    // more is refused: the declared size, or the list's cap
    bool declarado = false;    // `limite` is the file's declared size
    // A file of undeclared size: the folder whose disk keeps its reserve.
    std::string carpetaReserva;
    curl_off_t proximoControlDisco = 0;
    curl_off_t aDisco = 0;  // bytes already sent on to the disk
    // The SHA-256 of what came, when the file's is declared; none otherwise.
    std::unique_ptr<HuellaSha256> hash;
    bool continuada = false;  // part of the file came from before: a cached part or a range

    // The answer to the running request.
    curl_off_t pedidoDesde = 0;
    bool cuerpoEmpezado = false;
    curl_off_t descartados = -1;  // the body of a redirect: read past, not kept
    std::string retryAfter;
    std::string rangoContenido;
    std::string codificacion;
    std::string etiqueta;
    std::string fecha;
    // The validator of the answer that began the file, sent back with a
    // range request (If-Range) so that a file changed since comes whole.
    std::string validador;
    // Why the callbacks abandoned the request.
    bool excedido = false;
    bool sinReserva = false;
    bool errorDisco = false;
    bool estancada = false;
    bool rangoInvalido = false;

    // Stall watch of the running request, on libcurl's own count of bytes:
    // `inactividad` seconds (0: none).
    long inactividad = 0;
    Reloj::time_point ultimoDato;
    curl_off_t ultimoRecibido = 0;
    Reloj::time_point inicioVentana;
    curl_off_t bytesVentana = 0;

    // Where progress goes (not owned; null: nowhere, and nothing stops the
    // transfer): figures for a release file, none for the file list.
    AvanceTransferencia* avance = nullptr;
    bool cifras = true;

    /// Whoever the progress goes to asked for the transfer to stop.
    bool detenida() const;
    /// Back to an empty file: what arrived cannot be continued. False when
    /// the file cannot be emptied, or the hash not begun again.
    bool reiniciar();
    /// The first bytes of an answer's body: whether they are the file, and
    /// from where. The body of a redirect is taken, to be read past.
    bool aceptarCuerpo();
    /// One header line of the answer, its line end included.
    void leerCabecera(const std::string& linea);
    /// A file of undeclared size never takes the last reserve of its disk:
    /// false when `bytes` more would.
    bool reservaIntacta(std::size_t bytes);

    static bool esRedireccion(long estado);
};
