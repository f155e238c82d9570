#pragma once

#include <string>

class AvanceTransferencia;
struct SelloFichero;

/// Fetches one URL of the update server into one local file with libcurl.
/// What a real network breaks is tried again (PoliticaReintentos), each retry
/// continuing from the bytes already received; redirects are followed.
/// Progress, retries and pauses go to the AvanceTransferencia set with
/// setAvance, which also says when to stop.
class DescargaActualizacion {
public:
    /// A transfer that receives nothing for this many seconds, or less than
    /// velocidadMinima bytes a second on average over as long, has stalled.
    static constexpr long inactividadPorDefecto = 60;
    static constexpr long velocidadMinima = 1024;

    /// Largest file list (and signature) taken: a server that sends more
    /// must not fill the settings folder's disk.
    static constexpr long long limiteXmlBytes = 16LL * 1024 * 1024;
    /// A release file of undeclared size stops before the disk it goes to
    /// keeps less than this free.
    static constexpr long long reservaDisco = 64LL * 1024 * 1024;
    /// Redirects followed for one request; http and https only, never from
    /// https to http.
    static constexpr int maximoRedirecciones = 5;

    /// What a release file must turn out to be, as its file list declares it.
    struct Esperado {
        /// Exact size in bytes; negative: not declared. More is abandoned at
        /// once, less fails at the end. Also the progress total when the
        /// server sends no length.
        long long bytes = -1;
        /// SHA-256 of the content, 64 hexadecimal digits; empty: not declared.
        std::string sha256;
        /// The bytes already at the output path are the start of this very
        /// file (or all of it): they are hashed again and only the rest is
        /// asked for. Needs both the size and the hash; otherwise the output
        /// starts empty.
        bool continuar = false;
    };

    /// Reports to nothing until setAvance.
    DescargaActualizacion();
    ~DescargaActualizacion();
    DescargaActualizacion(const DescargaActualizacion&) = delete;
    DescargaActualizacion& operator=(const DescargaActualizacion&) = delete;

    /// Where the transfers report, and whom they ask whether to stop (not
    /// owned; null: nowhere, and nothing stops them).
    void setAvance(AvanceTransferencia* avance);

    /// Fetches `url` into `ruta` (created or truncated), reporting progress to
    /// the AvanceTransferencia. True when the transfer succeeded.
    bool descargaDatos(std::string url, std::string ruta);
    /// The same, and true only when the content is what `esperado` declares,
    /// checked while it arrives. On failure `ruta` holds at most the
    /// declared size: what arrived of the file, for a later update to go on.
    /// `verificado`, when given and a SHA-256 was declared and matched, gets
    /// the seal of the file as it stood when it matched.
    bool descargaDatos(std::string url, std::string ruta, const Esperado& esperado,
                       SelloFichero* verificado = nullptr);

    /// Fetches the URL of `nombre` in the folder `urlBase` into the settings
    /// folder under `nombre`, at most limiteXmlBytes, without progress
    /// figures. The earlier copy there is replaced only by a whole new one.
    bool descargaFicheroXml(std::string urlBase, std::string nombre);

    /// The URL of the file `nombre` in the folder `urlBase`: the base, "/",
    /// and the name as one percent-encoded path segment (all but letters,
    /// digits and "-._~" encoded, UTF-8 bytes included).
    static std::string urlFichero(const std::string& urlBase, const std::string& nombre);

    /// Seconds of the stall watch (see inactividadPorDefecto); only the tests
    /// shorten it.
    static void setLimiteInactividad(long segundos);

private:
    // libcurl share (CURLSH) through which every transfer of this downloader
    // keeps its connection to the server open for the next file.
    void* conexiones;
    AvanceTransferencia* avance;  // not owned; null: no reports, no stop
};
