#include "release/ConexionBD.h"

#include "platform/ClavePublica.h"
#include "release/FirmaOferta.h"
#include "release/InstallTarsenvik.h"
#include "ui/UtilesLauncher.h"

#include <ConfiguracionCompilacion.h>
#include <mysql++.h>

#include <strings.h>

#include <cctype>
#include <climits>
#include <iostream>
#include <utility>

namespace {

const char* const prefijoError = "Failed to get item list: ";
const char* const columnasRequeridas[] = {"t_version", "t_plataforma", "t_descripcion",
                                          "t_path_fichero_xml"};
// Not required: a table from before signed offers lacks it, and then no row is signed.
const char* const columnaFirma = "t_firma";

int columna(const mysqlpp::StoreQueryResult& resultado, const char* nombre)
{
    for (size_t i = 0; i < resultado.num_fields(); ++i) {
        if (strcasecmp(resultado.field_name(static_cast<int>(i)).c_str(), nombre) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// MySQL++ renders NULL as the text "NULL"; an absent value is an empty text to us.
std::string texto(const mysqlpp::String& valor)
{
    if (valor.is_null())
        return std::string();
    return std::string(valor.data(), valor.length());
}

} // namespace

ConexionBD::ConexionBD()
    : baseDatos("tarsenvik_update"),
      servidor(ConfiguracionCompilacion::servidorActualizaciones),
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

bool ConexionBD::obtenerDatosBD(std::string plataforma, int versionInstalada,
                                InstallTarsenvik& fila)
{
    mysqlpp::Connection conexion(false);
    // Both are needed: the connect timeout alone does not bound the handshake,
    // and the read timeout also bounds the query.
    conexion.set_option(new mysqlpp::ConnectTimeoutOption(segundosEspera));
    conexion.set_option(new mysqlpp::ReadTimeoutOption(segundosEspera));
    conexion.set_option(new mysqlpp::WriteTimeoutOption(segundosEspera));
    if (!conexion.connect(baseDatos.c_str(), servidor.c_str(), usuario.c_str(), clave.c_str(),
                          puerto)) {
        std::cerr << prefijoError << conexion.error() << std::endl;
        return false;
    }

    std::vector<FilaVersion> filas;
    try {
        mysqlpp::Query consulta = conexion.query("select * from tarsenvik_version");
        const mysqlpp::StoreQueryResult resultado = consulta.store();
        if (!resultado) {
            std::cerr << prefijoError << consulta.error() << std::endl;
            return false;
        }
        int indices[4];
        for (int c = 0; c < 4; ++c) {
            indices[c] = columna(resultado, columnasRequeridas[c]);
            if (indices[c] < 0) {
                std::cerr << prefijoError << "Unknown column '" << columnasRequeridas[c]
                          << "' in table tarsenvik_version" << std::endl;
                return false;
            }
        }
        const int indiceFirma = columna(resultado, columnaFirma);
        filas.reserve(resultado.num_rows());
        for (size_t r = 0; r < resultado.num_rows(); ++r) {
            const mysqlpp::Row& row = resultado[r];
            FilaVersion leida;
            leida.versionNula = row[indices[0]].is_null();
            leida.version = texto(row[indices[0]]);
            leida.plataforma = texto(row[indices[1]]);
            leida.descripcion = texto(row[indices[2]]);
            leida.base = texto(row[indices[3]]);
            if (indiceFirma >= 0)
                leida.firma = texto(row[indiceFirma]);
            filas.push_back(std::move(leida));
        }
    } catch (const std::exception& error) {
        // MySQL++ throws on some bad data even with exceptions switched off.
        std::cerr << prefijoError << error.what() << std::endl;
        return false;
    }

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
    const std::string url = elegida.base + "/" + fila.getPlataforma() + "/"
                            + UtilesLauncher::converString(fila.getUltimaVersion());
    std::cout << url << std::endl;
    fila.setPathXmlListado(url);
    return true;
}
