/*
 * Drives the test run's update server through the shell scripts in the source folder's server
 * directory, and reaches its MariaDB as root over the Unix socket in the server folder.
 * asegurarServidor first tries a login. Only when that fails does it run the start script and
 * register, once per process, an exit handler that stops the server with --purge; a server that
 * was already answering is left running. detener and reanudar stop and restart the same folder and
 * ports. sql, insertarVersion and comoRoot each open a connection of their own, and every failure
 * is reported as a non-fatal gtest failure as well as in the return value.
 */
#include "support/ServidorPruebas.h"

#include "support/EntornoPruebas.h"

#include <gtest/gtest.h>
#include <mysql++.h>

#include <cstdlib>

using namespace EntornoPruebas;

namespace {

// Stops the server this process started itself, when the process ends.
std::string ordenParada;

// Registered with atexit only once this process has itself started the server. While the command
// is empty, the server was already answering, so the handler does nothing.
void pararServidorPropio()
{
    if (!ordenParada.empty())
        ejecutar(ordenParada);
}

// A successful root login to "tarsenvik_update" over the socket is what counts as a running
// server. The false argument turns off exceptions, so a refused login comes back as false and does
// not throw.
bool servidorResponde()
{
    mysqlpp::Connection conexion(false);
    return conexion.connect("tarsenvik_update", ServidorPruebas::socket().c_str(), "root", "");
}

// Used by both reanudar and asegurarServidor, so a restart comes up on the same folder and the
// same database and HTTP ports. The folder is single-quoted for the shell; standard output is
// discarded, but error output is not.
std::string ordenArranque()
{
    return carpetaFuentes() + "/server/start --dir '" + carpetaServidor() + "' --db-port "
           + std::to_string(puertoBaseDatos()) + " --http-port " + std::to_string(puertoHttp())
           + " >/dev/null";
}

} // namespace

std::string ServidorPruebas::socket() { return carpetaServidor() + "/mysqld.sock"; }
std::string ServidorPruebas::carpetaWww() { return carpetaServidor() + "/www"; }
std::string ServidorPruebas::urlBase()
{
    return "http://127.0.0.1:" + std::to_string(puertoHttp());
}

// Both outputs of the stop script are discarded, so its exit status is the only sign of a failure.
bool ServidorPruebas::detener()
{
    const int resultado =
        ejecutar(carpetaFuentes() + "/server/stop --dir '" + carpetaServidor() + "' >/dev/null 2>&1");
    if (resultado != 0)
        ADD_FAILURE() << "server/stop failed with " << resultado;
    return resultado == 0;
}

// An exit status of 0 is not enough on its own: the restarted server must also accept a login
// before this returns true.
bool ServidorPruebas::reanudar()
{
    const int resultado = ejecutar(ordenArranque());
    if (resultado != 0)
        ADD_FAILURE() << "server/start failed with " << resultado;
    return resultado == 0 && servidorResponde();
}

bool ServidorPruebas::asegurarServidor()
{
    if (servidorResponde())
        return true;
    const int resultado = ejecutar(ordenArranque());
    if (resultado != 0) {
        ADD_FAILURE() << "server/start failed with " << resultado;
        return false;
    }
    // After the first start, later starts in the same process do not register the handler again,
    // so the stop runs at most once at exit.
    if (ordenParada.empty()) {
        ordenParada = carpetaFuentes() + "/server/stop --dir '" + carpetaServidor()
                      + "' --purge >/dev/null 2>&1";
        std::atexit(pararServidorPropio);
    }
    return servidorResponde();
}

bool ServidorPruebas::sql(const std::string& sentencias)
{
    mysqlpp::Connection conexion(false);
    // With multi-statements on, `sentencias` may hold several statements separated by semicolons.
    conexion.set_option(new mysqlpp::MultiStatementsOption(true));
    if (!conexion.connect("tarsenvik_update", socket().c_str(), "root", "")) {
        ADD_FAILURE() << "cannot log in as root: " << conexion.error();
        return false;
    }
    mysqlpp::Query consulta = conexion.query(sentencias);
    if (!consulta.exec()) {
        ADD_FAILURE() << "SQL failed: " << consulta.error() << "\n" << sentencias;
        return false;
    }
    // Each further result set is read, so that every statement's result is consumed before the
    // connection closes.
    while (consulta.more_results())
        consulta.store_next();
    return true;
}

void ServidorPruebas::vaciarVersiones()
{
    sql("DELETE FROM tarsenvik_version");
}

void ServidorPruebas::insertarVersion(int version, const std::string& plataforma,
                                      const std::string& descripcion, const std::string& base)
{
    mysqlpp::Connection conexion(false);
    if (!conexion.connect("tarsenvik_update", socket().c_str(), "root", "")) {
        ADD_FAILURE() << "cannot log in as root: " << conexion.error();
        return;
    }
    mysqlpp::Query consulta = conexion.query();
    // Platform, description and base go through mysqlpp::quote, so quotes inside them are escaped;
    // the version is written as a bare number.
    consulta << "INSERT INTO tarsenvik_version (t_version, t_plataforma, t_descripcion, "
                "t_path_fichero_xml) VALUES ("
             << version << ", " << mysqlpp::quote << plataforma << ", " << mysqlpp::quote
             << descripcion << ", " << mysqlpp::quote << base << ")";
    if (!consulta.exec())
        ADD_FAILURE() << "INSERT failed: " << consulta.error();
}

std::string ServidorPruebas::herramientaFirma()
{
    return carpetaCompilacion() + "/bin/tarsenvik-sign";
}

// The notes go to a file named after the folder plus ".notas". The signing tool reaches the script
// through TARSENVIK_SIGN_TOOL, and --key is added only for a non-empty key. `opciones` is inserted
// unquoted, so it can carry several flags. Example: publicar("/tmp/r7", 7, "n") runs publish with
// --release 7 --platform 'win32' --notes-file '/tmp/r7.notas' and the folder '/tmp/r7' last. The
// return value is the script's raw status.
int ServidorPruebas::publicar(const std::string& carpeta, int version, const std::string& notas,
                              const std::string& claveSecreta, const std::string& plataforma,
                              const std::string& opciones)
{
    const std::string notasFichero = carpeta + ".notas";
    escribirFichero(notasFichero, notas);
    return ejecutar("TARSENVIK_SIGN_TOOL='" + herramientaFirma() + "' " + carpetaFuentes()
                    + "/server/publish --dir '" + carpetaServidor() + "' --release "
                    + std::to_string(version) + " --platform '" + plataforma + "' --notes-file '"
                    + notasFichero + "'"
                    + (claveSecreta.empty() ? "" : " --key '" + claveSecreta + "'") + " " + opciones
                    + " '" + carpeta + "' >/dev/null 2>&1");
}

// A version of 0 leaves out --release.
int ServidorPruebas::firmarOfertas(const std::string& claveSecreta, int version)
{
    return ejecutar("TARSENVIK_SIGN_TOOL='" + herramientaFirma() + "' " + carpetaFuentes()
                    + "/server/sign-offers --dir '" + carpetaServidor() + "' --key '" + claveSecreta
                    + "'" + (version != 0 ? " --release " + std::to_string(version) : "")
                    + " >/dev/null");
}

std::vector<std::vector<std::string>> ServidorPruebas::comoRoot(const std::string& socket,
                                                              const std::string& sentencia,
                                                              const char* base)
{
    std::vector<std::vector<std::string>> filas;
    mysqlpp::Connection conexion(false);
    // A null `base` connects with no default database, so `sentencia` must then name its tables'
    // database itself.
    if (!conexion.connect(base, socket.c_str(), "root", "")) {
        ADD_FAILURE() << "cannot log in as root over " << socket << ": " << conexion.error();
        return filas;
    }
    mysqlpp::Query consulta = conexion.query(sentencia);
    const mysqlpp::StoreQueryResult resultado = consulta.store();
    if (!resultado) {
        ADD_FAILURE() << "query failed: " << consulta.error() << "\n" << sentencia;
        return filas;
    }
    // Rows keep the order of the result, and columns keep the order of its fields.
    for (size_t r = 0; r < resultado.num_rows(); ++r) {
        std::vector<std::string> fila;
        for (size_t c = 0; c < resultado.num_fields(); ++c)
            fila.emplace_back(resultado[r][c].is_null() ? "NULL" : std::string(resultado[r][c]));
        filas.push_back(fila);
    }
    return filas;
}
