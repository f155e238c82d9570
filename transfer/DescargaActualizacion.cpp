#include "transfer/DescargaActualizacion.h"

#include "files/FicheroEntero.h"
#include "files/RutasLauncher.h"
#include "files/SelloFichero.h"
#include "transfer/AvanceTransferencia.h"
#include "transfer/DireccionWeb.h"
#include "transfer/LlamadasCurl.h"
#include "transfer/PoliticaReintentos.h"
#include "transfer/Transferencia.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <glibmm/miscutils.h>
#include <sodium.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Reloj = std::chrono::steady_clock;

// The tests' seam for the stall watch: the one setting of the module, the
// same for every transfer.
long limiteInactividad = DescargaActualizacion::inactividadPorDefecto;

struct LiberarCurl {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CerrarFichero {
    void operator()(FILE* fichero) const { std::fclose(fichero); }
};
struct LiberarLista {
    void operator()(curl_slist* lista) const { curl_slist_free_all(lista); }
};
struct LiberarTexto {
    void operator()(char* texto) const { curl_free(texto); }
};
using Curl = std::unique_ptr<CURL, LiberarCurl>;
using Fichero = std::unique_ptr<FILE, CerrarFichero>;
using Cabeceras = std::unique_ptr<curl_slist, LiberarLista>;
using TextoCurl = std::unique_ptr<char, LiberarTexto>;

// How one attempt ended.
enum class Fallo {
    Ninguno,
    Pasajero,    // the network or a busy server: again, from where it stopped
    DesdeCero,   // what arrived cannot be continued: again, from the first byte
    Permanente,  // trying again would give the same
    Cancelado,   // a stop was asked for (the user closed the window)
    Corto,       // a whole answer with less than the rest, as HTTP allows: ask for the rest
};

// Whatever way a file ends, no retry is due any more.
class SinReintento {
public:
    explicit SinReintento(AvanceTransferencia* avance) : avance(avance) {}
    ~SinReintento()
    {
        if (avance)
            avance->sinReintento();
    }
    SinReintento(const SinReintento&) = delete;
    SinReintento& operator=(const SinReintento&) = delete;

private:
    AvanceTransferencia* avance;
};

void rechazo(const std::string& url, const std::string& motivo)
{
    std::cerr << "Refused " << DireccionWeb::paraMostrar(url) << ": " << motivo << std::endl;
}

// Where the file starts: the bytes already at `ruta` when they may be
// continued (hashed again, so that the hash covers the whole file), or none.
bool partirDe(Transferencia& t, const std::string& ruta, bool continuar)
{
    struct stat estado {};
    if (fstat(fileno(t.fichero), &estado) != 0)
        return false;
    const curl_off_t tamano = static_cast<curl_off_t>(estado.st_size);
    // What is there counts as received, to be emptied unless it is continued.
    t.recibidos = tamano;
    if (!continuar || tamano <= 0 || tamano > t.limite)
        return t.reiniciar();
    const Fichero lectura(std::fopen(ruta.c_str(), "rb"));
    if (!lectura)
        return t.reiniciar();
    std::vector<unsigned char> bloque(1 << 20);
    curl_off_t leidos = 0;
    while (leidos < tamano) {
        const std::size_t pedidos =
            static_cast<std::size_t>(std::min<curl_off_t>(tamano - leidos, bloque.size()));
        const std::size_t n = std::fread(bloque.data(), 1, pedidos, lectura.get());
        if (n == 0)
            break;
        t.hash->anadir(bloque.data(), n);
        leidos += static_cast<curl_off_t>(n);
    }
    if (leidos != tamano)
        return t.reiniciar();
    t.continuada = true;
    return true;
}

// The output file at `ruta`, for appending: the part there when it is a
// file of our own (regular, no other name), else a new one. A hard link, a
// link or a FIFO in its place is removed, never written through: the bytes
// would land in some file elsewhere. -1 when it cannot be had.
int abrirSalida(const std::string& ruta)
{
    // O_NONBLOCK: a FIFO there must not hold the open; a regular file
    // ignores it.
    const int modo = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int fd = open(ruta.c_str(), modo | O_CREAT, 0644);
    struct stat datos {};
    if (fd >= 0 && fstat(fd, &datos) == 0 && S_ISREG(datos.st_mode) && datos.st_nlink == 1)
        return fd;
    if (fd >= 0)
        close(fd);
    if (unlink(ruta.c_str()) != 0 && errno != ENOENT)
        return -1;
    return open(ruta.c_str(), modo | O_CREAT | O_EXCL, 0644);
}

// Options common to every transfer. Certificates are verified: the release's
// files become programs on the user's machine.
void opcionesComunes(CURL* curl, const std::string& url, void* conexiones)
{
    if (conexiones != nullptr)
        curl_easy_setopt(curl, CURLOPT_SHARE, conexiones);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The release table names the server; it must not make us read local
    // files, nor may a redirect.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl ignores SSL_CERT_FILE by itself; users behind an inspecting
    // proxy rely on it to name their CA bundle.
    const char* certificados = std::getenv("SSL_CERT_FILE");
    if (certificados != nullptr && *certificados != '\0')
        curl_easy_setopt(curl, CURLOPT_CAINFO, certificados);
    LlamadasCurl::trazar(curl);
}

// The callbacks and their record; a server that never answers is one more stall.
void opcionesTransferencia(CURL* curl, Transferencia& t)
{
    t.inactividad = limiteInactividad;
    LlamadasCurl::enlazar(curl, t);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limiteInactividad);
}

// http or https only, and what began on https stays on https.
bool redireccionPermitida(const std::string& desde, const std::string& hacia)
{
    if (strncasecmp(hacia.c_str(), "https://", 8) == 0)
        return true;
    return strncasecmp(hacia.c_str(), "http://", 7) == 0
           && strncasecmp(desde.c_str(), "https://", 8) != 0;
}

Fallo clasificar(Transferencia& t, CURLcode resultado, long estado, long& retryAfter,
                 const std::string& url)
{
    if (t.detenida())
        return Fallo::Cancelado;
    if (t.excedido) {
        rechazo(url, "more than the declared " + std::to_string(t.limite) + " bytes");
        return Fallo::Permanente;
    }
    if (t.sinReserva) {
        rechazo(url, "of unknown size, and its disk must keep "
                         + std::to_string(DescargaActualizacion::reservaDisco >> 20) + " MiB free");
        return Fallo::Permanente;
    }
    if (t.errorDisco)
        return Fallo::Permanente;
    if (t.estancada)
        return Fallo::Pasajero;
    if (t.rangoInvalido)
        return Fallo::DesdeCero;
    if (estado >= 400) {
        if (estado == 416 && t.pedidoDesde > 0)
            return Fallo::DesdeCero;
        retryAfter = PoliticaReintentos::segundosRetryAfter(t.retryAfter,
                                                            static_cast<long long>(time(nullptr)));
        return PoliticaReintentos::estadoPasajero(estado) ? Fallo::Pasajero : Fallo::Permanente;
    }
    if (resultado != CURLE_OK)
        return PoliticaReintentos::codigoPasajero(resultado) ? Fallo::Pasajero : Fallo::Permanente;
    if (estado < 200 || estado > 299)
        return Fallo::Permanente;
    if (!t.cuerpoEmpezado) {
        // An empty body: still the answer of this request.
        t.cuerpoEmpezado = true;
        if (!t.aceptarCuerpo())
            return t.rangoInvalido ? Fallo::DesdeCero : Fallo::Permanente;
    }
    if (t.declarado && t.recibidos < t.limite) {
        // A range answered in part is still progress: the rest is asked for
        // at once. One that brought nothing is a retry like any other.
        if (estado == 206)
            return t.recibidos > t.pedidoDesde ? Fallo::Corto : Fallo::Pasajero;
        // Without a length the connection's end ended the body: maybe early.
        curl_off_t anunciada = -1;
        curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &anunciada);
        if (anunciada < 0)
            return Fallo::Pasajero;
        rechazo(url, std::to_string(t.recibidos) + " bytes, not the declared "
                         + std::to_string(t.limite));
        return Fallo::Permanente;
    }
    return Fallo::Ninguno;
}

// One request for the rest of the file, following redirects.
Fallo intentar(Transferencia& t, const std::string& url, long& retryAfter)
{
    CURL* curl = t.curl;
    // The rest is asked for only when the result can be told apart: by the
    // declared hash, or by the validator the server sends back to compare.
    if (t.recibidos > 0 && !t.hash && t.validador.empty() && !t.reiniciar())
        return Fallo::Permanente;
    t.pedidoDesde = t.recibidos;
    const std::string rango = std::to_string(t.pedidoDesde) + "-";
    curl_easy_setopt(curl, CURLOPT_RANGE, t.pedidoDesde > 0 ? rango.c_str() : nullptr);
    Cabeceras cabeceras;
    if (t.pedidoDesde > 0 && !t.validador.empty())
        cabeceras.reset(curl_slist_append(nullptr, ("If-Range: " + t.validador).c_str()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cabeceras.get());
    // Sizes and hashes are of the file itself: compressed answers are
    // decoded. A range of one could not be, so the rest is asked for plain.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, t.pedidoDesde > 0 ? "identity" : "");

    std::string actual = url;
    for (int saltos = 0;; ++saltos) {
        curl_easy_setopt(curl, CURLOPT_URL, actual.c_str());
        t.cuerpoEmpezado = false;
        t.descartados = -1;
        t.excedido = t.sinReserva = t.errorDisco = t.estancada = t.rangoInvalido = false;
        const auto ahora = Reloj::now();
        t.ultimoDato = t.inicioVentana = ahora;
        t.ultimoRecibido = t.bytesVentana = 0;
        const CURLcode resultado = curl_easy_perform(curl);
        long estado = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &estado);
        const char* destino = nullptr;
        if (!t.detenida() && Transferencia::esRedireccion(estado)
            && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &destino) == CURLE_OK
            && destino != nullptr) {
            if (saltos >= DescargaActualizacion::maximoRedirecciones) {
                rechazo(url, "more than " + std::to_string(DescargaActualizacion::maximoRedirecciones)
                                 + " redirects");
                return Fallo::Permanente;
            }
            if (!redireccionPermitida(actual, destino)) {
                rechazo(url, "redirected to another protocol or from https to http");
                return Fallo::Permanente;
            }
            actual = destino;
            continue;
        }
        return clasificar(t, resultado, estado, retryAfter, url);
    }
}

// The pause before retry `numero`, counted down to `avance`; a stop asked
// for ends it at once. False when one was.
bool esperarReintento(AvanceTransferencia* avance, int numero, long segundos)
{
    const auto segundo = std::chrono::milliseconds(PoliticaReintentos::milisegundosPorSegundo());
    const auto fin = Reloj::now() + segundos * segundo;
    long mostrados = -1;
    for (;;) {
        if (avance && avance->detener())
            return false;
        const auto ahora = Reloj::now();
        if (ahora >= fin)
            break;
        if (avance) {
            const long restantes = static_cast<long>((fin - ahora + segundo - Reloj::duration(1)) / segundo);
            if (restantes != mostrados) {
                mostrados = restantes;
                avance->reintentoPendiente(numero, PoliticaReintentos::maximoReintentos, restantes);
            }
            avance->enPausa();
        }
        std::this_thread::sleep_for(std::min<Reloj::duration>(std::chrono::milliseconds(20), fin - ahora));
    }
    if (avance)
        avance->reintentoPendiente(numero, PoliticaReintentos::maximoReintentos, 0);
    return !(avance && avance->detener());
}

// Attempts until the file is in, retrying what may pass. False when it
// cannot be had (or the user closed the window).
bool transferir(Transferencia& t, const std::string& url)
{
    PoliticaReintentos politica;
    for (;;) {
        long retryAfter = -1;
        const Fallo fallo = intentar(t, url, retryAfter);
        if (fallo == Fallo::Ninguno)
            return true;
        if (fallo == Fallo::Permanente || fallo == Fallo::Cancelado)
            return false;
        // Each short answer brings bytes, and no more than the declared size
        // can come: this ends, and spends none of the retries.
        if (fallo == Fallo::Corto)
            continue;
        if (fallo == Fallo::DesdeCero) {
            if (!t.reiniciar())
                return false;
            retryAfter = 0;  // nothing to wait for: the server answered
        }
        long espera = 0;
        if (!politica.siguiente(retryAfter, espera)) {
            std::cerr << "Gave up on " << DireccionWeb::paraMostrar(url) << " after " << PoliticaReintentos::maximoReintentos
                      << " retries" << std::endl;
            return false;
        }
        if (!esperarReintento(t.avance, politica.reintentos(), espera))
            return false;
    }
}

} // namespace

DescargaActualizacion::DescargaActualizacion()
    : conexiones(curl_share_init()), avance(nullptr)
{
    // Hashes are compared by libsodium; a second sodium_init only answers
    // again, and a failed one is seen where a hash is compared.
    [[maybe_unused]] const bool sodio = sodium_init() >= 0;
    // Without the share every file would open a connection of its own.
    if (conexiones != nullptr)
        curl_share_setopt(conexiones, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
}

DescargaActualizacion::~DescargaActualizacion()
{
    if (conexiones != nullptr)
        curl_share_cleanup(conexiones);
}

void DescargaActualizacion::setAvance(AvanceTransferencia* receptor)
{
    avance = receptor;
}

void DescargaActualizacion::setLimiteInactividad(long segundos)
{
    limiteInactividad = segundos;
}

std::string DescargaActualizacion::urlFichero(const std::string& urlBase, const std::string& nombre)
{
    const TextoCurl segmento(curl_easy_escape(nullptr, nombre.data(), static_cast<int>(nombre.size())));
    if (!segmento)
        return std::string();
    return urlBase + "/" + segmento.get();
}

bool DescargaActualizacion::descargaDatos(std::string url, std::string ruta)
{
    return descargaDatos(std::move(url), std::move(ruta), Esperado());
}

bool DescargaActualizacion::descargaDatos(std::string url, std::string ruta,
                                          const Esperado& esperado, SelloFichero* verificado)
{
    if (avance && avance->detener())
        return false;
    unsigned char hashEsperado[32];
    const bool conHash = !esperado.sha256.empty();
    if (conHash) {
        size_t largo = 0;
        const char* fin = nullptr;
        if (sodium_init() < 0
            || sodium_hex2bin(hashEsperado, sizeof hashEsperado, esperado.sha256.data(),
                              esperado.sha256.size(), nullptr, &largo, &fin)
                   != 0
            || largo != sizeof hashEsperado || fin != esperado.sha256.data() + esperado.sha256.size())
            return false;
    }

    const Curl curl(curl_easy_init());
    if (!curl)
        return false;
    opcionesComunes(curl.get(), url, conexiones);
    // Appending: a part already there may be continued; otherwise it is
    // emptied before the first request.
    const int fd = abrirSalida(ruta);
    const Fichero salida(fd >= 0 ? fdopen(fd, "ab") : nullptr);
    if (!salida) {
        if (fd >= 0)
            close(fd);
        return false;
    }

    Transferencia t;
    t.curl = curl.get();
    t.fichero = salida.get();
    t.limite = esperado.bytes;
    t.declarado = esperado.bytes >= 0;
    t.avance = avance;
    if (!t.declarado)
        t.carpetaReserva = Glib::path_get_dirname(ruta);
    if (conHash) {
        t.hash = std::make_unique<HuellaSha256>();
    }
    opcionesTransferencia(curl.get(), t);
    if (!partirDe(t, ruta, esperado.continuar && conHash && t.declarado))
        return false;
    const SinReintento sinReintento(t.avance);
    if (t.avance)
        t.avance->inicioFichero(t.recibidos);

    for (int vuelta = 0; vuelta < 2; ++vuelta) {
        // The whole file already here (a cached copy): no request at all.
        const bool entero = t.continuada && t.declarado && t.recibidos == t.limite;
        if (!entero && !transferir(t, url))
            return false;
        // What the stream still buffers must reach the disk: the hash speaks
        // of the bytes received, not of the file.
        if (std::fflush(salida.get()) != 0)
            return false;
        if (!conHash)
            return true;
        if (HuellaSha256::iguales(t.hash->hex(), esperado.sha256)) {
            if (verificado != nullptr)
                *verificado = SelloFichero::deDescriptor(fileno(salida.get()));
            return true;
        }
        // A part from before, or a range, may have joined two different
        // files: once more from the first byte before giving up.
        if (vuelta > 0 || !t.continuada)
            break;
        rechazo(url, "its SHA-256 is not the declared one; fetching it again from its first byte");
        if (!t.reiniciar())
            return false;
    }
    rechazo(url, "its SHA-256 is not the declared one");
    // Nothing of it can serve a later update.
    t.reiniciar();
    return false;
}

bool DescargaActualizacion::descargaFicheroXml(std::string urlBase, std::string nombre)
{
    const std::string url = urlFichero(urlBase, nombre);
    std::cout << DireccionWeb::paraMostrar(url) << std::endl;
    if (avance && avance->detener())
        return false;
    const Curl curl(curl_easy_init());
    if (!curl)
        return false;
    opcionesComunes(curl.get(), url, conexiones);

    std::string contenido;
    Transferencia t;
    t.curl = curl.get();
    t.memoria = &contenido;
    t.limite = limiteXmlBytes;
    t.avance = avance;
    t.cifras = false;
    opcionesTransferencia(curl.get(), t);
    const SinReintento sinReintento(t.avance);
    if (!transferir(t, url))
        return false;
    // Written whole, then put in place: a failed fetch (or a kill) leaves the
    // earlier copy as it was, and a power cut no empty list.
    std::string motivo;
    if (!FicheroEntero::escribir(RutasLauncher::direccionConfig(nombre), contenido, &motivo)) {
        std::cerr << "The file list cannot be stored: " << motivo << std::endl;
        return false;
    }
    return true;
}

