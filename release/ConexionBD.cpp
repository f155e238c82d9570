#include "release/ConexionBD.h"

#include "platform/ClavePublica.h"
#include "platform/ServidoresBaseDatos.h"
#include "release/FirmaOferta.h"
#include "release/InstallTarsenvik.h"
#include "release/ServidoresBD.h"
#include "transfer/DireccionWeb.h"

#include <ConfiguracionCompilacion.h>
#include <dbdriver.h>
#include <mysql++.h>

#include <strings.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

const char* const prefijoError = "Failed to get item list: ";
const char* const columnasRequeridas[] = {"t_version", "t_plataforma", "t_descripcion",
                                          "t_path_fichero_xml"};
// Not required: a table from before signed offers lacks it, and then no row is signed.
const char* const columnaFirma = "t_firma";

int columna(const mysqlpp::ResultBase& resultado, const char* nombre)
{
    for (size_t i = 0; i < resultado.num_fields(); ++i) {
        if (strcasecmp(resultado.field_name(static_cast<int>(i)).c_str(), nombre) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

ConexionBD::ConexionBD()
    : baseDatos("tarsenvik_update"),
      servidor(ServidoresBaseDatos::lista()),
      usuario("tarsenvikUpdate"),
      clave("quarbelNightfox"),
      puerto(ConfiguracionCompilacion::puertoBaseDatos)
{
}

ConexionBD::ConexionBD(std::string baseDatos, std::string servidor, std::string usuario,
                       std::string clave, unsigned int puerto)
    : baseDatos(std::move(baseDatos)),
      servidor(std::move(servidor)),
      usuario(std::move(usuario)),
      clave(std::move(clave)),
      puerto(puerto)
{
}

ConexionBD::~ConexionBD() = default;

int ConexionBD::leerVersion(const std::string& texto, bool nulo)
{
    if (nulo)
        return 0;
    // atoi's reading (blanks, sign, digits), without its undefined overflow.
    size_t i = 0;
    while (i < texto.size() && std::isspace(static_cast<unsigned char>(texto[i])))
        ++i;
    bool negativo = false;
    if (i < texto.size() && (texto[i] == '+' || texto[i] == '-')) {
        negativo = texto[i] == '-';
        ++i;
    }
    long long valor = 0;
    for (; i < texto.size() && std::isdigit(static_cast<unsigned char>(texto[i])); ++i) {
        valor = valor * 10 + (texto[i] - '0');
        if (valor > static_cast<long long>(INT_MAX) + 1)
            return 0;
    }
    if (negativo)
        valor = -valor;
    if (valor > INT_MAX || valor < INT_MIN)
        return 0;
    return static_cast<int>(valor);
}

ConexionBD::Eleccion ConexionBD::elegirFila(const std::vector<FilaVersion>& filas,
                                            const std::string& plataforma, const std::string& clave)
{
    int mejor = 0;
    Eleccion eleccion;
    for (size_t i = 0; i < filas.size(); ++i) {
        const FilaVersion& fila = filas[i];
        const int numero = leerVersion(fila.version, fila.versionNula);
        if (numero <= 0 || fila.plataforma.compare(plataforma) != 0)
            continue;
        // A row its publisher did not sign is as if absent: an older one that
        // is signed may still be offered.
        if (!clave.empty()
            && !FirmaOferta::verificar(numero, fila.plataforma, fila.base, fila.descripcion,
                                       fila.firma, clave)) {
            ++eleccion.sinFirma;
            continue;
        }
        if (numero > mejor) {
            mejor = numero;
            eleccion.fila = static_cast<long>(i);
        }
    }
    return eleccion;
}

namespace {

// A blocking call (a name lookup, an exchange with one host), run by a worker
// that the caller waits for a bounded time. Everything the worker touches
// lives here, shared with the caller: a worker given up on keeps what it
// needs until it ends by itself.
template <typename Resultado>
struct Intercambio {
    std::mutex cerrojo;
    std::condition_variable terminado;
    bool listo = false;
    Resultado resultado{};
};

// Runs `trabajo` on a worker of its own and waits for it until `hasta`. False
// when it did not end in time, or no thread could be made (`error` says so).
// The worker given up on ends with the process, which the hand-over replaces.
template <typename Resultado, typename Trabajo>
bool aTiempo(Trabajo trabajo, std::chrono::steady_clock::time_point hasta, Resultado& resultado,
             std::string& error)
{
    auto intercambio = std::make_shared<Intercambio<Resultado>>();
    try {
        std::thread([intercambio, trabajo] {
            Resultado hecho = trabajo();
            const std::lock_guard<std::mutex> cierre(intercambio->cerrojo);
            intercambio->resultado = std::move(hecho);
            intercambio->listo = true;
            intercambio->terminado.notify_one();
        }).detach();
    } catch (const std::system_error& fallo) {
        error = fallo.what();
        return false;
    }
    std::unique_lock<std::mutex> cierre(intercambio->cerrojo);
    if (!intercambio->terminado.wait_until(cierre, hasta, [&] { return intercambio->listo; }))
        return false;
    resultado = std::move(intercambio->resultado);
    return true;
}

struct Cuenta {
    std::string baseDatos;
    std::string servidor;
    std::string usuario;
    std::string clave;
    unsigned int puerto;
};

// A value of a raw row: NULL is an empty text to us.
std::string texto(const MYSQL_ROW fila, const unsigned long* largos, int c)
{
    return fila[c] == nullptr ? std::string() : std::string(fila[c], largos[c]);
}

bool consultar(const Cuenta& cuenta, ConexionBD::Lectura& lectura)
{
    mysqlpp::Connection conexion(false);
    // The per-step limits end a dead connection early; the caller's deadline
    // bounds the whole exchange, whatever the server trickles.
    // Set on the client handle itself: MySQL++'s option objects are not
    // freed when a connection fails.
    const unsigned int segundos = ConexionBD::segundosEspera;
    for (const mysql_option limite :
         {MYSQL_OPT_CONNECT_TIMEOUT, MYSQL_OPT_READ_TIMEOUT, MYSQL_OPT_WRITE_TIMEOUT})
        conexion.driver()->set_option(limite, &segundos);
    // No single row may be larger than the whole answer may be.
    const unsigned long paquete = ConexionBD::limiteRespuesta;
    conexion.driver()->set_option(MYSQL_OPT_MAX_ALLOWED_PACKET, &paquete);
    if (!conexion.connect(cuenta.baseDatos.c_str(), cuenta.servidor.c_str(),
                          cuenta.usuario.c_str(), cuenta.clave.c_str(), cuenta.puerto)) {
        lectura.error = conexion.error();
        return false;
    }
    try {
        mysqlpp::Query consulta = conexion.query("select * from tarsenvik_version");
        // Row by row, counted as they come: a table (or a server) that holds
        // GiBs must not have them all in memory before anything is looked at.
        const mysqlpp::UseQueryResult resultado = consulta.use();
        if (!resultado) {
            lectura.error = consulta.error();
            return false;
        }
        int indices[4];
        for (int c = 0; c < 4; ++c) {
            indices[c] = columna(resultado, columnasRequeridas[c]);
            if (indices[c] < 0) {
                lectura.error = std::string("Unknown column '") + columnasRequeridas[c]
                                + "' in table tarsenvik_version";
                return false;
            }
        }
        const int indiceFirma = columna(resultado, columnaFirma);
        const int columnas = static_cast<int>(resultado.num_fields());
        long long leidos = 0;
        while (const MYSQL_ROW fila = resultado.fetch_raw_row()) {
            const unsigned long* largos = resultado.fetch_lengths();
            if (largos == nullptr)
                break;
            for (int c = 0; c < columnas; ++c)
                leidos += static_cast<long long>(largos[c]);
            if (leidos > ConexionBD::limiteRespuesta) {
                lectura.error = "the release table's answer is larger than "
                                + std::to_string(ConexionBD::limiteRespuesta >> 20) + " MiB";
                // Not read to its end when the result is freed: the socket
                // goes first, so the rest of the answer is never waited for.
                const MYSQL_RES* crudo = resultado;
                shutdown(mysql_get_socket(crudo->handle), SHUT_RDWR);
                return false;
            }
            ConexionBD::FilaVersion leida;
            leida.versionNula = fila[indices[0]] == nullptr;
            leida.version = texto(fila, largos, indices[0]);
            leida.plataforma = texto(fila, largos, indices[1]);
            leida.descripcion = texto(fila, largos, indices[2]);
            leida.base = texto(fila, largos, indices[3]);
            if (indiceFirma >= 0)
                leida.firma = texto(fila, largos, indiceFirma);
            lectura.filas.push_back(std::move(leida));
        }
        // The end of the rows, or a read that failed on the way.
        if (conexion.errnum() != 0) {
            lectura.error = conexion.error();
            return false;
        }
    } catch (const std::exception& error) {
        // MySQL++ throws on some bad data even with exceptions switched off.
        lectura.error = error.what();
        return false;
    }
    return true;
}

} // namespace

bool ConexionBD::leerTabla(Lectura& lectura) const
{
    using Reloj = std::chrono::steady_clock;
    // One budget for the whole check, whatever the hosts do: a server that
    // answers a byte at a time passes every per-step limit, and the
    // application must still start within segundosEspera.
    const Reloj::time_point fin = Reloj::now() + std::chrono::seconds(segundosEspera);
    const std::string sinRespuesta = "no answer from the release database within "
                                     + std::to_string(segundosEspera) + " s";
    const std::vector<ServidoresBD::Servidor> servidores = ServidoresBD::separar(servidor, puerto);
    lectura.error = "no release database host";
    for (std::size_t s = 0; s < servidores.size(); ++s) {
        const std::string nombre = servidores[s].nombre;
        const std::size_t nombresDespues = servidores.size() - s - 1;
        // A name not looked up yet counts as one attempt; its lookup comes
        // out of the share of its first address.
        struct Resolucion {
            std::vector<std::string> direcciones;
            std::string error;
        } resolucion;
        std::string error;
        const Reloj::time_point hastaResolver =
            Reloj::now() + ServidoresBD::parte(fin - Reloj::now(), 1 + nombresDespues);
        // An address needs no lookup: no worker for it, which every check would pay.
        if (ServidoresBD::esNumerica(nombre)) {
            resolucion.direcciones.push_back(nombre);
        } else if (!aTiempo(
                [nombre] {
                    Resolucion hecha;
                    hecha.direcciones = ServidoresBD::resolver(nombre, hecha.error);
                    return hecha;
                },
                hastaResolver, resolucion, error)) {
            lectura.error = !error.empty()        ? error
                            : hastaResolver >= fin ? sinRespuesta
                                                   : "no answer from the resolver for " + nombre;
            continue;
        }
        if (resolucion.direcciones.empty()) {
            lectura.error = resolucion.error;
            continue;
        }
        const std::vector<std::string>& direcciones = resolucion.direcciones;
        for (std::size_t d = 0; d < direcciones.size(); ++d) {
            const Reloj::duration plazo =
                ServidoresBD::parte(fin - Reloj::now(), direcciones.size() - d + nombresDespues);
            const Reloj::time_point hasta = Reloj::now() + plazo;
            const Cuenta cuenta{baseDatos, ServidoresBD::paraConexion(direcciones[d]), usuario,
                                clave, servidores[s].puerto};
            struct Intento {
                Lectura lectura;
                bool leida = false;
            } intento;
            if (!aTiempo(
                    [cuenta] {
                        Intento hecho;
                        hecho.leida = consultar(cuenta, hecho.lectura);
                        return hecho;
                    },
                    hasta, intento, error)) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(plazo);
                lectura.error = !error.empty() ? error
                                : hasta >= fin ? sinRespuesta
                                               : "no answer from " + direcciones[d] + " within "
                                                     + std::to_string(ms.count()) + " ms";
                continue;
            }
            if (intento.leida) {
                lectura = std::move(intento.lectura);
                return true;
            }
            lectura.error = intento.lectura.error;
        }
    }
    return false;
}

bool ConexionBD::obtenerDatosBD(std::string plataforma, int versionInstalada,
                                InstallTarsenvik& fila)
{
    Lectura lectura;
    if (!leerTabla(lectura)) {
        std::cerr << prefijoError << lectura.error << std::endl;
        return false;
    }
    const std::vector<FilaVersion>& filas = lectura.filas;

    const Eleccion eleccion = elegirFila(filas, plataforma, ClavePublica::base64());
    if (eleccion.sinFirma > 0) {
        // For whoever runs the server: rows it forgot to sign, or forged ones.
        std::cerr << "Ignored " << eleccion.sinFirma
                  << (eleccion.sinFirma == 1 ? " release row of " : " release rows of ")
                  << plataforma << " for a missing or wrong signature" << std::endl;
    }
    if (eleccion.fila < 0)
        return false;
    const FilaVersion& elegida = filas[static_cast<size_t>(eleccion.fila)];
    const int numero = leerVersion(elegida.version, elegida.versionNula);
    if (numero <= versionInstalada)
        return false;

    fila.setUltimaVersion(numero);
    fila.setPlataforma(elegida.plataforma);
    fila.setDescripcionActualizacion(elegida.descripcion);
    // Requested and printed with its control characters encoded: a line break
    // in the table must not forge console lines or request lines.
    const std::string url = DireccionWeb::codificarControles(elegida.base) + "/"
                            + fila.getPlataforma() + "/"
                            + std::to_string(numero);
    std::cout << DireccionWeb::paraMostrar(url) << std::endl;
    fila.setPathXmlListado(url);
    return true;
}
