/*
 * An in-process HTTP or HTTPS server built on cpp-httplib, listening on a free loopback port and
 * serving scripted, possibly faulty answers for each path. responder stores a list of answers for
 * a path. Each GET to that path takes the next answer, and the last one repeats once the list runs
 * out. adaptar applies range requests and cuts, and atender then sends the body with an announced
 * length, in chunks, or until the connection closes. The scripts, the request log and the byte
 * counters are shared between handler threads in Estado under cerrojo. The destructor sets
 * parando, wakes every pause and stall, and stops the server.
 */
#include "support/ServidorDefectuoso.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

namespace {

// A stall that nobody ends still ends: the test has failed long before.
constexpr std::chrono::seconds estancamientoMaximo{60};
// How long the destructor waits for the server's threads.
constexpr std::chrono::seconds esperaParada{10};

bool esTipo(const std::string& cabecera)
{
    // Compares case-insensitively. Only the header name is lowered, because the literal is already
    // lowercase. "Content-Type" matches, and "content-types" fails on size.
    const std::string tipo = "content-type";
    return cabecera.size() == tipo.size()
           && std::equal(cabecera.begin(), cabecera.end(), tipo.begin(),
                         [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

int puertoDe(const sockaddr_in& direccion)
{
    // -1 never equals a real port, so non-IPv4 sockets are skipped.
    return direccion.sin_family == AF_INET ? ntohs(direccion.sin_port) : -1;
}

// Resets the server's end of the connection from port `remoto` to port
// `local`, as a crashed peer or a middlebox does: no linger, then closed.
// The library keeps its descriptor to itself, so it is found among this
// process's own; its number then holds an unconnected socket, which the
// library closes in its own time.
bool reiniciarConexion(int local, int remoto)
{
    std::error_code error;
    // The error_code form turns an unreadable /proc into no entries and a false result.
    // Descriptors that are not sockets fail getsockname and are skipped.
    for (const auto& entrada : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const int fd = std::atoi(entrada.path().filename().c_str());
        sockaddr_in propia{};
        sockaddr_in otra{};
        socklen_t largo = sizeof propia;
        // Every accepted connection shares the server's local port. Only the client's port tells
        // one connection from another.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&propia), &largo) != 0
            || puertoDe(propia) != local)
            continue;
        largo = sizeof otra;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&otra), &largo) != 0
            || puertoDe(otra) != remoto)
            continue;
        // What was sent reaches the client first: a reset throws away what
        // the server still holds, and the cut would not be where it was asked.
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int pendientes = 0;
        // SIOCOUTQ reports bytes still in the send queue. The loop polls every 5 ms for up to 5 s.
        while (ioctl(fd, SIOCOUTQ, &pendientes) == 0 && pendientes > 0
               && std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Linger on with a zero timeout makes the final close send a RST instead of a FIN.
        const linger sinEspera{1, 0};
        const int vacio = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // dup3 replaces the connection's descriptor with the fresh socket. If that was the
        // connection's last reference, it is closed with the RST. The library's number then names
        // an unconnected socket, so its later close touches nothing else.
        const bool hecho = vacio >= 0
                           && setsockopt(fd, SOL_SOCKET, SO_LINGER, &sinEspera, sizeof sinEspera) == 0
                           && dup3(vacio, fd, O_CLOEXEC) == fd;
        if (vacio >= 0)
            close(vacio);
        return hecho;
    }
    // No descriptor matched both ports.
    return false;
}

} // namespace

struct ServidorDefectuoso::Estado {
    // The server's and the client's port of a connection.
    using Conexion = std::pair<int, int>;

    // Owned here. The listening thread keeps Estado alive through its own shared_ptr.
    std::unique_ptr<httplib::Server> servidor;
    std::mutex cerrojo;
    std::condition_variable aviso;
    // Set once, by the destructor. Every wait on aviso ends when it is set.
    bool parando = false;
    // Scripted answers for each path. turnos holds the index of the next one, and responder resets
    // it to 0.
    std::map<std::string, std::vector<Respuesta>> respuestas;
    std::map<std::string, std::size_t> turnos;
    // Every request in arrival order, including those answered 404.
    std::vector<Peticion> pedidas;
    // Body bytes for each path, counted after each write is accepted.
    std::map<std::string, long long> servidos;

    void contar(const std::string& ruta, std::size_t bytes)
    {
        std::lock_guard<std::mutex> bloqueo(cerrojo);
        servidos[ruta] += static_cast<long long>(bytes);
    }

    // Sleeps unless the server stops first; false when it stops.
    bool pausar(std::chrono::milliseconds pausa)
    {
        std::unique_lock<std::mutex> bloqueo(cerrojo);
        // wait_for with a predicate returns the predicate's value, so a stop, even one made
        // earlier, gives false at once.
        return !aviso.wait_for(bloqueo, pausa, [this] { return parando; });
    }

    void estancar()
    {
        std::unique_lock<std::mutex> bloqueo(cerrojo);
        // Holds the connection until the server stops, or for 60 s at most.
        aviso.wait_for(bloqueo, estancamientoMaximo, [this] { return parando; });
    }

    // False when the client has gone or the server stops.
    bool enviarCuerpo(const std::string& ruta, const Respuesta& r, httplib::DataSink& destino)
    {
        // A trozo of 0 sends the body in one piece. The max with 1 keeps the step positive. For
        // example, 10 bytes with trozo 4 go out as 4, 4 and 2, with a pause before the second and
        // the third.
        const std::size_t trozo = r.trozo > 0 ? r.trozo : std::max<std::size_t>(1, r.cuerpo.size());
        for (std::size_t pos = 0; pos < r.cuerpo.size(); pos += trozo) {
            if (pos > 0 && r.pausa.count() > 0 && !pausar(r.pausa))
                return false;
            const std::size_t cantidad = std::min(trozo, r.cuerpo.size() - pos);
            if (!destino.write(r.cuerpo.data() + pos, cantidad))
                return false;
            contar(ruta, cantidad);
        }
        return true;
    }

    // A range request of a 200 answer becomes 206 (or 416), and a cut
    // becomes a body that stops short of its announced length.
    static Respuesta adaptar(Respuesta r, const std::string& rango)
    {
        const std::string prefijo = "bytes=";
        // Only open-ended forms are honoured. "bytes=400-" passes, while "bytes=400-499",
        // "bytes=-100" and "bytes=-" fail the checks, and the full 200 is sent instead.
        if (r.rangos && r.estado == 200 && rango.compare(0, prefijo.size(), prefijo) == 0
            && rango.size() > prefijo.size() + 1 && rango.back() == '-'
            && rango.find_first_not_of("0123456789", prefijo.size()) == rango.size() - 1) {
            const std::size_t desde = std::stoull(rango.substr(prefijo.size()));
            const std::size_t total = r.cuerpo.size();
            if (desde < total) {
                // For example, a 1000-byte body with "bytes=400-" gives 206, "bytes 400-999/1000"
                // and 600 bytes. An announced length of 1000 drops to 600.
                r.estado = 206;
                r.cabeceras.emplace_back("Content-Range", "bytes " + std::to_string(desde) + "-"
                                                              + std::to_string(total - 1) + "/"
                                                              + std::to_string(total));
                r.cuerpo = r.cuerpo.substr(desde);
                if (r.anunciada >= 0)
                    r.anunciada -= static_cast<long long>(desde);
            } else {
                r.estado = 416;
                r.cabeceras.emplace_back("Content-Range", "bytes */" + std::to_string(total));
                r.cuerpo.clear();
                r.anunciada = -1;
            }
        }
        // The cut applies after the range slice. For example, corte 100 on the 600-byte slice
        // keeps 100 bytes while 600 stay announced. Reinicio is kept, and any other ending becomes
        // Corte.
        if (r.corte >= 0 && static_cast<std::size_t>(r.corte) < r.cuerpo.size()) {
            if (r.longitud == Longitud::Anunciada && r.anunciada < 0)
                r.anunciada = static_cast<long long>(r.cuerpo.size());
            r.cuerpo.resize(static_cast<std::size_t>(r.corte));
            if (r.final != Final::Reinicio)
                r.final = Final::Corte;
        }
        return r;
    }

    // After a body that stops short: what the answer's fault says. The
    // provider then answers false, and the library closes the connection.
    void terminarCorto(const Respuesta& r, const Conexion& conexion)
    {
        // Estancar holds the connection open before it closes. Corte needs nothing more, because
        // the false return closes it.
        if (r.final == Final::Estancar)
            estancar();
        else if (r.final == Final::Reinicio && !reiniciarConexion(conexion.first, conexion.second))
            ADD_FAILURE() << "the connection to be reset was not found: it was closed cleanly";
    }

    // After the body of an answer without length: the provider's result.
    bool terminarSinLongitud(const Respuesta& r, const Conexion& conexion, httplib::DataSink& destino)
    {
        // done() marks the body complete, so the client receives a proper end.
        if (r.final == Final::Completo) {
            destino.done();
            return true;
        }
        terminarCorto(r, conexion);
        return false;
    }

    void atender(const httplib::Request& peticion, httplib::Response& respuesta)
    {
        // Each answer decides on ranges itself: the library's own handling
        // would cut every body, also those that must ignore the range.
        const std::string rango = peticion.get_header_value("Range");
        // The header is read before the ranges are cleared, so adaptar still sees it.
        const_cast<httplib::Request&>(peticion).ranges.clear();
        Respuesta r;
        {
            std::lock_guard<std::mutex> bloqueo(cerrojo);
            pedidas.push_back({peticion.path, rango, peticion.get_header_value("If-Range"),
                               peticion.get_header_value("Accept-Encoding")});
            const auto encontrada = respuestas.find(peticion.path);
            // An unknown path or an empty list gives 404 without using up a turn.
            if (encontrada == respuestas.end() || encontrada->second.empty()) {
                respuesta.status = 404;
                respuesta.set_content("not found\n", "text/plain");
                return;
            }
            std::size_t& turno = turnos[peticion.path];
            // For example, with 3 answers, the fifth request has turno 4, and min(4, 2) picks the
            // third answer.
            r = encontrada->second[std::min(turno, encontrada->second.size() - 1)];
            ++turno;
        }
        // Works on a copy, outside the lock, so other requests are not held up.
        r = adaptar(r, rango);
        const std::string ruta = peticion.path;
        // The handler thread is held until the server stops or 60 s pass. Only then does the 503
        // go out.
        if (r.sinRespuesta) {
            estancar();
            respuesta.status = 503;
            return;
        }

        respuesta.status = r.estado;
        std::string tipo = "application/octet-stream";
        // The content type is passed separately to set_content and the providers. Each matching
        // header overwrites tipo, so the last one wins.
        for (const auto& cabecera : r.cabeceras) {
            if (esTipo(cabecera.first))
                tipo = cabecera.second;
            else
                respuesta.set_header(cabecera.first, cabecera.second);
        }

        // The providers run after atender returns, so they share ownership of their own copy of
        // the answer.
        const auto compartida = std::make_shared<Respuesta>(r);
        // Kept in case this answer ends in a reset.
        const Conexion conexion{peticion.local_port, peticion.remote_port};
        switch (r.longitud) {
        case Longitud::Anunciada: {
            // For example, anunciada 1000 with a 100-byte body announces 1000 and sends 100.
            const std::size_t longitud = r.anunciada < 0 ? r.cuerpo.size()
                                                         : static_cast<std::size_t>(r.anunciada);
            // The plain case. Its bytes are counted when the content is set, not as they are
            // written.
            if (longitud == r.cuerpo.size() && r.trozo == 0 && r.final == Final::Completo) {
                respuesta.set_content(r.cuerpo, tipo.c_str());
                contar(ruta, r.cuerpo.size());
                return;
            }
            // The whole body goes out in the first call, even beyond the
            // announced length; what follows depends on the fault.
            respuesta.set_content_provider(
                longitud, tipo,
                [this, compartida, longitud, ruta, conexion](std::size_t desde, std::size_t,
                                                             httplib::DataSink& destino) {
                    // Any later call, at a nonzero offset, ends the answer.
                    if (desde != 0 || !enviarCuerpo(ruta, *compartida, destino))
                        return false;
                    // Any bytes beyond the announced length have already gone out.
                    if (compartida->cuerpo.size() >= longitud)
                        return true;
                    // The body fell short of the announced length, so the answer's fault decides
                    // how it ends.
                    terminarCorto(*compartida, conexion);
                    return false;
                });
            return;
        }
        case Longitud::Troceada:
            // Chunked transfer. The end comes from done() or from the connection closing.
            respuesta.set_chunked_content_provider(
                tipo, [this, compartida, ruta, conexion](std::size_t, httplib::DataSink& destino) {
                    return enviarCuerpo(ruta, *compartida, destino)
                           && terminarSinLongitud(*compartida, conexion, destino);
                });
            return;
        case Longitud::HastaCierre:
            // No length is given, so only the closing of the connection marks the body's end.
            respuesta.set_content_provider(
                tipo, [this, compartida, ruta, conexion](std::size_t, httplib::DataSink& destino) {
                    return enviarCuerpo(ruta, *compartida, destino)
                           && terminarSinLongitud(*compartida, conexion, destino);
                });
            return;
        }
    }
};

ServidorDefectuoso::ServidorDefectuoso()
{
    arrancar(false, std::string(), std::string());
}

ServidorDefectuoso::ServidorDefectuoso(const std::string& certificado, const std::string& clave)
{
    arrancar(true, certificado, clave);
}

void ServidorDefectuoso::arrancar(bool conTls, const std::string& certificado,
                                  const std::string& clave)
{
    // Writing to a client that has gone must fail the write, not end the tests.
    std::signal(SIGPIPE, SIG_IGN);

    https = conTls;
    estado = std::make_shared<Estado>();
    if (conTls)
        estado->servidor.reset(new httplib::SSLServer(certificado.c_str(), clave.c_str()));
    else
        estado->servidor.reset(new httplib::Server());
    httplib::Server& servidor = *estado->servidor;
    // For example, an unreadable certificate makes the server invalid. No port is bound and no
    // thread is started, so the destructor has nothing to join.
    if (!servidor.is_valid())
        return;
    // Short waits, so that stopping never waits long for an idle connection.
    servidor.set_keep_alive_timeout(1);
    servidor.set_read_timeout(2, 0);
    servidor.set_write_timeout(2, 0);
    // A raw pointer is used because the handler is stored inside Estado's own server. A shared_ptr
    // there would keep Estado alive forever.
    Estado* compartido = estado.get();
    // The pattern matches every GET path.
    servidor.Get(".*", [compartido](const httplib::Request& peticion,
                                     httplib::Response& respuesta) {
        compartido->atender(peticion, respuesta);
    });

    // The kernel chooses the port. A value ≤ 0 means binding failed.
    numeroPuerto = servidor.bind_to_any_port("127.0.0.1");
    if (numeroPuerto <= 0)
        return;
    // The future lets the destructor wait for the thread with a time limit instead of joining
    // blindly.
    std::promise<void> terminado;
    fin = terminado.get_future();
    // The thread's own shared_ptr keeps Estado alive even if the thread is detached.
    hilo = std::thread([propio = estado, terminado = std::move(terminado)]() mutable {
        propio->servidor->listen_after_bind();
        terminado.set_value();
    });
    // stop() only acts on a running server: wait until it runs.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits up to 5 s.
    while (!servidor.is_running() && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

ServidorDefectuoso::~ServidorDefectuoso()
{
    {
        // parando is set under the lock, so every predicate waiting on aviso sees it when woken.
        std::lock_guard<std::mutex> bloqueo(estado->cerrojo);
        estado->parando = true;
    }
    estado->aviso.notify_all();
    if (!hilo.joinable())
        return;
    // Stopping ends listen_after_bind, which lets the thread fulfil its promise.
    estado->servidor->stop();
    if (fin.wait_for(esperaParada) == std::future_status::ready)
        hilo.join();
    else
        hilo.detach();  // it holds the shared state; better a leak than a hang
}

void ServidorDefectuoso::responder(const std::string& ruta, const Respuesta& respuesta)
{
    responder(ruta, std::vector<Respuesta>{respuesta});
}

void ServidorDefectuoso::responder(const std::string& ruta,
                                   const std::vector<Respuesta>& respuestas)
{
    std::lock_guard<std::mutex> bloqueo(estado->cerrojo);
    // Replaces any earlier list. The next request takes the first answer.
    estado->respuestas[ruta] = respuestas;
    estado->turnos[ruta] = 0;
}

std::string ServidorDefectuoso::url() const
{
    return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(numeroPuerto);
}

std::vector<std::string> ServidorDefectuoso::rutasPedidas() const
{
    std::vector<std::string> rutas;
    for (const Peticion& peticion : peticiones())
        rutas.push_back(peticion.ruta);
    return rutas;
}

std::vector<ServidorDefectuoso::Peticion> ServidorDefectuoso::peticiones() const
{
    std::lock_guard<std::mutex> bloqueo(estado->cerrojo);
    // Returns a copy, so the caller can read it while handlers keep appending.
    return estado->pedidas;
}

long long ServidorDefectuoso::bytesServidos(const std::string& ruta) const
{
    std::lock_guard<std::mutex> bloqueo(estado->cerrojo);
    const auto servidos = estado->servidos.find(ruta);
    // A path that was never served gives 0.
    return servidos == estado->servidos.end() ? 0 : servidos->second;
}

namespace {

bool anadirExtension(X509* certificado, int nid, const char* valor)
{
    X509V3_CTX contexto;
    // No configuration database is needed, and the certificate is both issuer and subject.
    X509V3_set_ctx_nodb(&contexto);
    X509V3_set_ctx(&contexto, certificado, certificado, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &contexto, nid, valor);
    if (extension == nullptr)
        return false;
    const bool anadida = X509_add_ext(certificado, extension, -1) == 1;
    // X509_add_ext stores its own copy, so this one is freed here.
    X509_EXTENSION_free(extension);
    return anadida;
}

bool escribirPem(const std::string& ruta, const std::function<bool(FILE*)>& escribir)
{
    FILE* fichero = std::fopen(ruta.c_str(), "wb");
    if (fichero == nullptr)
        return false;
    const bool escrito = escribir(fichero);
    // Buffered writes can fail only at fclose, so both the writer and the close must succeed.
    return std::fclose(fichero) == 0 && escrito;
}

} // namespace

bool ServidorDefectuoso::crearCertificado(const std::string& rutaCertificado,
                                         const std::string& rutaClave)
{
    EVP_PKEY* clave = EVP_EC_gen("P-256");
    X509* certificado = X509_new();
    bool correcto = clave != nullptr && certificado != nullptr;
    if (correcto) {
        unsigned char serie[8];
        RAND_bytes(serie, sizeof serie);
        // Clearing the top bit keeps the 8-byte serial positive with no extra leading zero in its
        // encoding.
        serie[0] &= 0x7f;
        BIGNUM* numero = BN_bin2bn(serie, sizeof serie, nullptr);
        BN_to_ASN1_INTEGER(numero, X509_get_serialNumber(certificado));
        BN_free(numero);
        // The value 2 means X.509 v3, which is needed for extensions.
        X509_set_version(certificado, 2);
        // Valid from an hour ago for one day, which tolerates a client clock that runs slightly
        // behind.
        X509_gmtime_adj(X509_getm_notBefore(certificado), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificado), 24 * 3600);
        X509_set_pubkey(certificado, clave);
        X509_NAME* nombre = X509_get_subject_name(certificado);
        X509_NAME_add_entry_by_txt(nombre, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Tarsenvik tests"), -1,
                                   -1, 0);
        X509_NAME_add_entry_by_txt(nombre, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // The issuer is the subject, so the certificate is self-signed.
        X509_set_issuer_name(certificado, nombre);
        // CA:TRUE and keyCertSign let the certificate serve as its own trust anchor. Clients check
        // the IP address against the subject alternative name.
        correcto = anadirExtension(certificado, NID_basic_constraints, "critical,CA:TRUE")
                   && anadirExtension(certificado, NID_key_usage,
                                      "critical,digitalSignature,keyCertSign,cRLSign")
                   && anadirExtension(certificado, NID_subject_key_identifier, "hash")
                   && anadirExtension(certificado, NID_subject_alt_name, "IP:127.0.0.1")
                   && X509_sign(certificado, clave, EVP_sha256()) > 0;
    }
    if (correcto) {
        // The key is written before the certificate. Either failure makes the result false.
        correcto = escribirPem(rutaClave,
                               [clave](FILE* f) {
                                   return PEM_write_PrivateKey(f, clave, nullptr, nullptr, 0,
                                                               nullptr, nullptr)
                                          == 1;
                               })
                   && escribirPem(rutaCertificado, [certificado](FILE* f) {
                          return PEM_write_X509(f, certificado) == 1;
                      });
    }
    // Both free functions accept null, so cleanup runs on every path.
    X509_free(certificado);
    EVP_PKEY_free(clave);
    return correcto;
}
