#include "support/ReplicaPruebas.h"

#include "support/EntornoPruebas.h"
#include "support/ServidorPruebas.h"

#include <gtest/gtest.h>
#include <mysql++.h>

#include <cstdlib>

using namespace EntornoPruebas;

namespace {

// Rows of `sentencia` run as root over `socket`; a failure fails the test.
std::vector<std::vector<std::string>> comoRoot(const std::string& socket,
                                               const std::string& sentencia)
{
    std::vector<std::vector<std::string>> filas;
    mysqlpp::Connection conexion(false);
    if (!conexion.connect(nullptr, socket.c_str(), "root", "")) {
        ADD_FAILURE() << "cannot log in as root over " << socket << ": " << conexion.error();
        return filas;
    }
    mysqlpp::Query consulta = conexion.query(sentencia);
    const mysqlpp::StoreQueryResult resultado = consulta.store();
    if (!resultado) {
        ADD_FAILURE() << "query failed: " << consulta.error() << "\n" << sentencia;
        return filas;
    }
    for (size_t r = 0; r < resultado.num_rows(); ++r) {
        std::vector<std::string> fila;
        for (size_t c = 0; c < resultado.num_fields(); ++c)
            fila.emplace_back(resultado[r][c].is_null() ? "NULL" : std::string(resultado[r][c]));
        filas.push_back(fila);
    }
    return filas;
}

std::string ordenArranque()
{
    return carpetaFuentes() + "/server/start --dir '" + ReplicaPruebas::carpeta() + "' --db-port "
           + std::to_string(ReplicaPruebas::puerto()) + " --replica-of '" + carpetaServidor()
           + "' >/dev/null";
}

} // namespace

std::string ReplicaPruebas::carpeta() { return variable("TARSENVIK_TEST_REPLICA_DIR"); }
int ReplicaPruebas::puerto() { return std::atoi(variable("TARSENVIK_TEST_REPLICA_PORT").c_str()); }
std::string ReplicaPruebas::socket() { return carpeta() + "/mysqld.sock"; }

bool ReplicaPruebas::responde()
{
    mysqlpp::Connection conexion(false);
    return conexion.connect(nullptr, socket().c_str(), "root", "");
}

bool ReplicaPruebas::alDia()
{
    const auto posicion = comoRoot(ServidorPruebas::socket(), "SELECT @@gtid_binlog_pos");
    if (posicion.empty())
        return false;
    const auto espera =
        consultar("SELECT MASTER_GTID_WAIT('" + posicion[0][0] + "', 30)");
    const bool alDia = !espera.empty() && espera[0][0] == "0";
    if (!alDia)
        ADD_FAILURE() << "the replica did not catch up with " << posicion[0][0];
    return alDia;
}

std::vector<std::vector<std::string>> ReplicaPruebas::consultar(const std::string& sentencia)
{
    return comoRoot(socket(), sentencia);
}

bool ReplicaPruebas::detener()
{
    const int resultado =
        ejecutar(carpetaFuentes() + "/server/stop --dir '" + carpeta() + "' >/dev/null 2>&1");
    if (resultado != 0)
        ADD_FAILURE() << "server/stop of the replica failed with " << resultado;
    return resultado == 0;
}

bool ReplicaPruebas::reanudar()
{
    const int resultado = ejecutar(ordenArranque());
    if (resultado != 0)
        ADD_FAILURE() << "server/start --replica-of failed with " << resultado;
    return resultado == 0 && responde();
}

pid_t ReplicaPruebas::procesoBaseDatos(const std::string& carpetaServidor)
{
    const std::string texto = leerFichero(carpetaServidor + "/mysqld.pid");
    const long pid = std::atol(texto.c_str());
    return pid > 0 ? static_cast<pid_t>(pid) : -1;
}
