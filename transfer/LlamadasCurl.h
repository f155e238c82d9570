#pragma once

#include <curl/curl.h>

#include <cstddef>

struct Transferencia;

/// The functions libcurl calls while a request runs: the body's bytes, the
/// header lines, the progress report and the trace. Each gets its
/// Transferencia back through the context pointer set by `enlazar`; what
/// they find wrong they leave in it for the retry policy to judge.
class LlamadasCurl {
public:
    LlamadasCurl() = delete;

    /// Hands `t` and the body, header and progress functions to `curl`.
    static void enlazar(CURL* curl, Transferencia& t);
    /// The transfer trace on standard error, through `traza`.
    static void trazar(CURL* curl);

    /// Body bytes: to the file or memory, within the declared size and the
    /// disk's reserve, into the hash. Answering short abandons the request.
    static std::size_t escribir(char* datos, std::size_t tamano, std::size_t cantidad,
                                void* contexto);
    /// One header line.
    static std::size_t cabecera(char* datos, std::size_t tamano, std::size_t cantidad,
                                void* contexto);
    /// At least once a second, data or not: the stop asked for, the stall
    /// watch, then the figures. Non-zero abandons the transfer.
    static int progreso(void* contexto, curl_off_t totalDescarga, curl_off_t descargado,
                        curl_off_t totalSubida, curl_off_t subido);
    /// libcurl's verbose trace, line by line, with credentials hidden.
    static int traza(CURL* curl, curl_infotype tipo, char* datos, std::size_t largo, void* contexto);
};
