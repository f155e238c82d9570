#include "transfer/DescargaActualizacion.h"

#include "files/FicheroEntero.h"
#include "files/SelloFichero.h"
#include "platform/Plataforma.h"
#include "transfer/DireccionWeb.h"
#include "transfer/PoliticaReintentos.h"
#include "ui/DialogoActulizacion.h"
#include "files/RutasLauncher.h"
#include "ui/RefrescoVentana.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <glibmm/fileutils.h>
#include <glibmm/miscutils.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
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

// Module level keeps only what belongs to no single transfer: the user's
// close, which must also stop a transfer or a retry that has not begun yet
// (the window's handler reaches none of them), and the tests' seam for the
// stall watch.
// Everything a transfer keeps (its counts, hash, stall watch, speed interval
// and the panel it reports to) lives in its Transferencia, the context
// libcurl hands back to the write, header and progress callbacks.
bool cancelada = false;
long limiteInactividad = DescargaActualizacion::inactividadPorDefecto;

// A redirect's body is a line of text; one that goes on is not a redirect.
constexpr curl_off_t limiteCuerpoRedireccion = 64 * 1024;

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
    Cancelado,   // the user closed the window
    Corto,       // a whole answer with less than the rest, as HTTP allows: ask for the rest
};

// Written data is sent on to the disk every so many bytes.
const curl_off_t aDiscoCada = 8 << 20;
const long tamLectura = 1L << 20;

struct Transferencia {
    CURL* curl = nullptr;

    // Where the bytes go: a file, or memory until the whole file list is in.
    FILE* fichero = nullptr;
    std::string* memoria = nullptr;
    curl_off_t recibidos = 0;  // bytes of the file so far, earlier attempts included
    curl_off_t limite = -1;    // more is refused: the declared size, or the list's cap
    bool declarado = false;    // `limite` is the file's declared size
    // A file of undeclared size: the folder whose disk keeps reservaDisco.
    std::string carpetaReserva;
    curl_off_t proximoControlDisco = 0;
    curl_off_t aDisco = 0;  // bytes already sent on to the disk
    // SHA-256 by OpenSSL, which uses the processor's SHA instructions: over
    // five times libsodium's speed here, where the hash bounds the download.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash{nullptr, EVP_MD_CTX_free};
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

    // Stall watch of the running request, on libcurl's own count of bytes.
    Reloj::time_point ultimoDato;
    curl_off_t ultimoRecibido = 0;
    Reloj::time_point inicioVentana;
    curl_off_t bytesVentana = 0;

    // The panel: figures for a release file, only the event pump for the list.
    DialogoActulizacion* panel = nullptr;
    bool cifras = true;
    time_t comienzo = 0;
    time_t final = 0;
    double fraccionDesc1 = 0;
    double fraccionDesc2 = 0;
};

// Whatever way a file ends, its retry labels go.
class SinReintento {
public:
    explicit SinReintento(DialogoActulizacion* panel) : panel(panel) {}
    ~SinReintento()
    {
        if (panel)
            panel->limpiaReintento();
    }
    SinReintento(const SinReintento&) = delete;
    SinReintento& operator=(const SinReintento&) = delete;

private:
    DialogoActulizacion* panel;
};

std::string minusculas(std::string texto)
{
    for (char& c : texto)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return texto;
}

void rechazo(const std::string& url, const std::string& motivo)
{
    std::cerr << "Refused " << DireccionWeb::paraMostrar(url) << ": " << motivo << std::endl;
}

// Back to an empty file: what arrived cannot be continued.
bool reiniciar(Transferencia& t)
{
    // An empty file is left as it is: ext4 flushes a file truncated to zero
    // when it is closed, which costs more than a small file's transfer.
    const bool vaciar = t.fichero && t.recibidos > 0;
    t.recibidos = 0;
    t.continuada = false;
    t.validador.clear();
    t.proximoControlDisco = 0;
    t.comienzo = time(nullptr);
    t.fraccionDesc1 = 0;
    if (t.memoria)
        t.memoria->clear();
    if (vaciar && (std::fflush(t.fichero) != 0 || ftruncate(fileno(t.fichero), 0) != 0))
        return false;
    return !t.hash || EVP_DigestInit_ex(t.hash.get(), EVP_sha256(), nullptr) == 1;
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
        return reiniciar(t);
    const Fichero lectura(std::fopen(ruta.c_str(), "rb"));
    if (!lectura)
        return reiniciar(t);
    std::vector<unsigned char> bloque(1 << 20);
    curl_off_t leidos = 0;
    while (leidos < tamano) {
        const std::size_t pedidos =
            static_cast<std::size_t>(std::min<curl_off_t>(tamano - leidos, bloque.size()));
        const std::size_t n = std::fread(bloque.data(), 1, pedidos, lectura.get());
        if (n == 0 || EVP_DigestUpdate(t.hash.get(), bloque.data(), n) != 1)
            break;
        leidos += static_cast<curl_off_t>(n);
    }
    if (leidos != tamano)
        return reiniciar(t);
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

bool esRedireccion(long estado)
{
    return estado == 301 || estado == 302 || estado == 303 || estado == 307 || estado == 308;
}

// The first bytes of an answer's body: whether they are the file, and from where.
bool aceptarCuerpo(Transferencia& t)
{
    long estado = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &estado);
    // The body of a redirect is read past: libcurl tells where it leads only
    // of an answer read to its end.
    if (esRedireccion(estado)) {
        t.descartados = 0;
        return true;
    }
    // An error page is not the file.
    if (estado < 200 || estado > 299)
        return false;
    if (estado == 206) {
        // Only asked for, and exactly where the file stopped, as the file
        // itself: a range of a compressed answer cannot be decoded alone.
        const std::string codificacion = minusculas(t.codificacion);
        if (t.pedidoDesde == 0 || comienzoRango(t.rangoContenido) != t.pedidoDesde
            || !(codificacion.empty() || codificacion == "identity")) {
            t.rangoInvalido = true;
            return false;
        }
        t.continuada = true;
    } else if (t.pedidoDesde > 0) {
        // The whole file instead of the rest: it starts over.
        if (!reiniciar(t)) {
            t.errorDisco = true;
            return false;
        }
        t.pedidoDesde = 0;
    }
    if (t.validador.empty()) {
        // Only a strong entity tag, or else the date, can ask for "the rest of this very file".
        if (!t.etiqueta.empty() && t.etiqueta.compare(0, 2, "W/") != 0)
            t.validador = t.etiqueta;
        else
            t.validador = t.fecha;
    }
    return true;
}

// A file of undeclared size never takes the last reservaDisco of its disk.
bool reservaIntacta(Transferencia& t, std::size_t bytes)
{
    const curl_off_t tras = t.recibidos + static_cast<curl_off_t>(bytes);
    if (tras < t.proximoControlDisco)
        return true;
    Plataforma::SistemaFicheros disco;
    if (!Plataforma::sistemaFicheros(t.carpetaReserva, disco))
        return false;
    const long long margen = static_cast<long long>(disco.libres)
                             - DescargaActualizacion::reservaDisco - static_cast<long long>(bytes);
    if (margen < 0)
        return false;
    // Until the next look, at most half of what is left above the reserve.
    t.proximoControlDisco = tras + std::min<long long>(margen / 2, 1LL << 20);
    return true;
}

std::size_t escribirDestino(void* datos, std::size_t tamano, std::size_t cantidad, void* contexto)
{
    Transferencia& t = *static_cast<Transferencia*>(contexto);
    const std::size_t bytes = tamano * cantidad;
    if (!t.cuerpoEmpezado) {
        t.cuerpoEmpezado = true;
        if (!aceptarCuerpo(t))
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
    if (!t.carpetaReserva.empty() && !reservaIntacta(t, bytes)) {
        t.sinReserva = true;
        return 0;
    }
    if (t.memoria) {
        t.memoria->append(static_cast<const char*>(datos), bytes);
    } else if (writeFunction(datos, 1, bytes, t.fichero) != bytes) {
        t.errorDisco = true;
        return 0;
    }
    t.recibidos += static_cast<curl_off_t>(bytes);
    if (t.hash && EVP_DigestUpdate(t.hash.get(), datos, bytes) != 1) {
        t.errorDisco = true;
        return 0;
    }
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

std::size_t leerCabecera(char* datos, std::size_t tamano, std::size_t cantidad, void* contexto)
{
    Transferencia& t = *static_cast<Transferencia*>(contexto);
    const std::size_t bytes = tamano * cantidad;
    std::string linea(datos, bytes);
    while (!linea.empty() && (linea.back() == '\n' || linea.back() == '\r'))
        linea.pop_back();
    // Each answer (a redirect, an interim 100) tells its own.
    if (linea.compare(0, 5, "HTTP/") == 0) {
        t.retryAfter.clear();
        t.rangoContenido.clear();
        t.codificacion.clear();
        t.etiqueta.clear();
        t.fecha.clear();
        return bytes;
    }
    const std::size_t dosPuntos = linea.find(':');
    if (dosPuntos == std::string::npos)
        return bytes;
    const std::string nombre = minusculas(linea.substr(0, dosPuntos));
    const std::size_t inicio = linea.find_first_not_of(" \t", dosPuntos + 1);
    const std::string valor = inicio == std::string::npos ? std::string() : linea.substr(inicio);
    if (nombre == "retry-after")
        t.retryAfter = valor;
    else if (nombre == "content-range")
        t.rangoContenido = valor;
    else if (nombre == "content-encoding")
        t.codificacion = valor;
    else if (nombre == "etag")
        t.etiqueta = valor;
    else if (nombre == "last-modified")
        t.fecha = valor;
    return bytes;
}

int progresoTransferencia(void* contexto, curl_off_t totalDescarga, curl_off_t descargado,
                          curl_off_t, curl_off_t)
{
    Transferencia& t = *static_cast<Transferencia*>(contexto);
    if (cancelada)
        return 1;  // abandons the transfer
    // Called at least once a second, data or not. A server that sends
    // nothing, or trickles, must not hold the update for ever.
    const auto ahora = Reloj::now();
    if (limiteInactividad > 0) {
        const auto ventana = std::chrono::seconds(limiteInactividad);
        if (descargado != t.ultimoRecibido) {
            t.ultimoRecibido = descargado;
            t.ultimoDato = ahora;
        } else if (ahora - t.ultimoDato >= ventana) {
            t.estancada = true;
            return 1;
        }
        if (ahora - t.inicioVentana >= ventana) {
            if (descargado - t.bytesVentana
                < DescargaActualizacion::velocidadMinima * limiteInactividad) {
                t.estancada = true;
                return 1;
            }
            t.inicioVentana = ahora;
            t.bytesVentana = descargado;
        }
    }
    if (t.panel == nullptr)
        return 0;
    if (!t.cifras) {
        RefrescoVentana::refrescarInterfaz();
        return 0;
    }
    // The file's own figures: what came before this request counts too, and
    // without a length from the server the declared size is the total.
    if (t.declarado)
        return progress_callback(&t, static_cast<double>(t.limite),
                                 static_cast<double>(t.recibidos), 0, 0);
    const double total = totalDescarga > 0 ? static_cast<double>(t.pedidoDesde + totalDescarga) : 0;
    return progress_callback(&t, total, static_cast<double>(t.pedidoDesde + descargado), 0, 0);
}

// The transfer trace on standard error, line by line as libcurl's own verbose
// print has it, but with the credentials that a base URL may carry hidden.
int trazaTransferencia(CURL*, curl_infotype tipo, char* datos, std::size_t largo, void*)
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
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, trazaTransferencia);
}

void opcionesTransferencia(CURL* curl, Transferencia& t)
{
    // Reads of up to 1 MiB instead of libcurl's 16 KiB: on a fast line each
    // read costs one round of the transfer loop (poll, progress, callback),
    // and at 16 KiB those rounds, not the line, bound the speed.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, tamLectura);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, escribirDestino);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, leerCabecera);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progresoTransferencia);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // A server that never answers is one more stall.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limiteInactividad);
}

// http or https only, and what began on https stays on https.
bool redireccionPermitida(const std::string& desde, const std::string& hacia)
{
    const std::string destino = minusculas(hacia.substr(0, 8));
    if (destino.compare(0, 8, "https://") == 0)
        return true;
    return destino.compare(0, 7, "http://") == 0
           && minusculas(desde.substr(0, 8)).compare(0, 8, "https://") != 0;
}

Fallo clasificar(Transferencia& t, CURLcode resultado, long estado, long& retryAfter,
                 const std::string& url)
{
    if (cancelada)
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
        if (!aceptarCuerpo(t))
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
    if (t.recibidos > 0 && !t.hash && t.validador.empty() && !reiniciar(t))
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
        if (!cancelada && esRedireccion(estado)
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

// The pause before retry `numero`: the window stays live and counts down;
// a close ends it at once. False when the user closed the window.
bool esperarReintento(DialogoActulizacion* panel, int numero, long segundos)
{
    const auto segundo = std::chrono::milliseconds(PoliticaReintentos::milisegundosPorSegundo());
    const auto fin = Reloj::now() + segundos * segundo;
    long mostrados = -1;
    for (;;) {
        if (cancelada)
            return false;
        const auto ahora = Reloj::now();
        if (ahora >= fin)
            break;
        if (panel) {
            const long restantes = static_cast<long>((fin - ahora + segundo - Reloj::duration(1)) / segundo);
            if (restantes != mostrados) {
                mostrados = restantes;
                panel->actualizaReintento(numero, PoliticaReintentos::maximoReintentos, restantes);
            }
            RefrescoVentana::actualizarInterfaz();
        }
        std::this_thread::sleep_for(std::min<Reloj::duration>(std::chrono::milliseconds(20), fin - ahora));
    }
    if (panel)
        panel->actualizaReintento(numero, PoliticaReintentos::maximoReintentos, 0);
    return !cancelada;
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
            if (!reiniciar(t))
                return false;
            retryAfter = 0;  // nothing to wait for: the server answered
        }
        long espera = 0;
        if (!politica.siguiente(retryAfter, espera)) {
            std::cerr << "Gave up on " << DireccionWeb::paraMostrar(url) << " after " << PoliticaReintentos::maximoReintentos
                      << " retries" << std::endl;
            return false;
        }
        if (!esperarReintento(t.panel, politica.reintentos(), espera))
            return false;
    }
}

} // namespace

DescargaActualizacion::DescargaActualizacion()
    : conexiones(curl_share_init()), avanceDescarga(nullptr)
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

void DescargaActualizacion::setDialogoProgreso(DialogoActulizacion& dialogo)
{
    avanceDescarga = &dialogo;
}

void DescargaActualizacion::setLimiteInactividad(long segundos)
{
    limiteInactividad = segundos;
}

void DescargaActualizacion::setCancelada(bool valor)
{
    cancelada = valor;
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
    if (cancelada)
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
    t.panel = avanceDescarga;
    if (!t.declarado)
        t.carpetaReserva = Glib::path_get_dirname(ruta);
    if (conHash) {
        t.hash.reset(EVP_MD_CTX_new());
        if (!t.hash || EVP_DigestInit_ex(t.hash.get(), EVP_sha256(), nullptr) != 1)
            return false;
    }
    opcionesTransferencia(curl.get(), t);
    if (!partirDe(t, ruta, esperado.continuar && conHash && t.declarado))
        return false;
    const SinReintento sinReintento(t.panel);
    t.comienzo = time(nullptr);
    t.fraccionDesc1 = static_cast<double>(t.recibidos);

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
        unsigned char hash[EVP_MAX_MD_SIZE];
        unsigned int largo = 0;
        if (EVP_DigestFinal_ex(t.hash.get(), hash, &largo) == 1 && largo == sizeof hashEsperado
            && sodium_memcmp(hash, hashEsperado, sizeof hashEsperado) == 0) {
            if (verificado != nullptr)
                *verificado = SelloFichero::deDescriptor(fileno(salida.get()));
            return true;
        }
        // A part from before, or a range, may have joined two different
        // files: once more from the first byte before giving up.
        if (vuelta > 0 || !t.continuada)
            break;
        rechazo(url, "its SHA-256 is not the declared one; fetching it again from its first byte");
        if (!reiniciar(t))
            return false;
    }
    rechazo(url, "its SHA-256 is not the declared one");
    // Nothing of it can serve a later update.
    reiniciar(t);
    return false;
}

bool DescargaActualizacion::descargaFicheroXml(std::string urlBase, std::string nombre)
{
    const std::string url = urlFichero(urlBase, nombre);
    std::cout << DireccionWeb::paraMostrar(url) << std::endl;
    if (cancelada)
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
    t.panel = avanceDescarga;
    t.cifras = false;
    opcionesTransferencia(curl.get(), t);
    const SinReintento sinReintento(t.panel);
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

std::size_t writeFunction(void* datos, std::size_t tamano, std::size_t cantidad, void* salida)
{
    return std::fwrite(datos, tamano, cantidad, static_cast<FILE*>(salida)) * tamano;
}

int progress_callback(void* contexto, double totalDescarga, double descargado, double, double)
{
    if (contexto == nullptr)
        return 0;
    Transferencia& t = *static_cast<Transferencia*>(contexto);
    DialogoActulizacion* avance = t.panel;
    if (avance == nullptr)
        return 0;
    if (t.comienzo != 0 && descargado != 0) {
        t.final = time(nullptr);
        t.fraccionDesc2 = descargado;
        const double transcurrido = difftime(t.final, t.comienzo);
        if (transcurrido >= 0.2) {
            avance->actualizaVelocidad((t.fraccionDesc2 - t.fraccionDesc1) / 1024 / transcurrido);
            t.comienzo = time(nullptr);
            t.fraccionDesc1 = descargado;
            avance->actualizaInfoDescarga(descargado / 1024, totalDescarga / 1024);
        }
    }
    // The last fraction of a file is always set, and drawn at the next refresh.
    const bool completo = totalDescarga > 0 && descargado >= totalDescarga;
    const bool refrescar = RefrescoVentana::refrescarInterfaz();
    if ((refrescar || completo) && totalDescarga > 0 && descargado <= totalDescarga)
        avance->actualizaEstado(descargado / totalDescarga);
    return 0;
}
